#!/usr/bin/env python3
"""bench/review-table.py - the results page with 100,000 employees in a real browser.

Usage: python3 bench/review-table.py [--srfs1 build/srfs1] [--rows 100000] [--repeat 5]

What it does:
  1. Makes the demo company in a temporary folder, runs a dry run of it, and
     copies the recorded employees of that run (their percentages, outcomes
     and figures, with changed codes, names and percentages) until the run
     holds --rows employees.
  2. Serves the pages (srfs1 serve) and opens the run's results page in
     headless chromium (chromium-driver and python3-selenium, the browser
     test's packages).
  3. Measures, --repeat times each, in milliseconds of the page's own clock
     (performance.now() around the event, which the page handles at once):
       load    the page opened until every row is loaded and the first page shown
       sort    a click on a heading (change, then name): the whole run sorted
               and its first page shown
       search  typing a word into the search box ("munoz": the whole run searched,
               ignoring case and accents), and clearing it again
     and prints the fastest and the median of each, with the size of the
     rows' answer.

The figures are for docs/performance.md; nothing here is a pass or a fail."""
import argparse
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time


def grow_run(db, run, rows):
    """Copies the run's employees until it holds `rows` of them."""
    con = sqlite3.connect(db)
    have = con.execute("SELECT count(*) FROM SRFS_RUN_EMP WHERE RUN = ?", (run,)).fetchone()[0]
    base = con.execute("SELECT * FROM SRFS_RUN_EMP WHERE RUN = ? ORDER BY SEQ", (run,)).fetchall()
    cols = [d[1] for d in con.execute("PRAGMA table_info(SRFS_RUN_EMP)")]
    seq, code, name, old, new = (cols.index(c) for c in ("SEQ", "EMPLEADO", "NOMBRE", "OLD_PORC_RFTE",
                                                         "NEW_PORC_RFTE"))
    surnames = ["MUÑOZ", "PEÑA", "GÓMEZ", "RODRÍGUEZ", "LÓPEZ", "CASTAÑO", "OSPINA", "RESTREPO", "ZAPATA"]
    batch = []
    for i in range(have, rows):
        r = list(base[i % len(base)])
        r[seq] = i + 1
        r[code] = str(100000 + i)
        r[name] = f"{surnames[i % len(surnames)]} {surnames[(i // 9) % len(surnames)]} EMPLEADO {i}"
        if r[new] is not None:
            r[old] = round((i * 37 % 2000) / 100.0, 2)
            r[new] = round((i * 53 % 2500) / 100.0, 2)
        batch.append(r)
    con.executemany(f"INSERT INTO SRFS_RUN_EMP VALUES ({', '.join('?' * len(cols))})", batch)
    con.commit()
    con.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--srfs1", default="build/srfs1")
    ap.add_argument("--rows", type=int, default=100000)
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()

    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    srfs1 = os.path.abspath(args.srfs1)
    work = tempfile.mkdtemp(prefix="srfs1-review-bench-")
    db = os.path.join(work, "demo.db")
    subprocess.run([srfs1, "demo", db], check=True, capture_output=True)
    subprocess.run([srfs1, "run", db, "--web", "--dry-run", "--from", "2016-01-01", "--to", "2016-06-30",
                    "--pathbase", work + "/"], check=True, capture_output=True, stdin=subprocess.DEVNULL)
    run = sqlite3.connect(db).execute("SELECT ID FROM SRFS_RUN ORDER BY rowid DESC LIMIT 1").fetchone()[0]
    grow_run(db, run, args.rows)

    out = open(os.path.join(work, "serve.out"), "w+")
    server = subprocess.Popen([srfs1, "serve", db, "--port", "0", "--output", work, "--print-url"], stdout=out,
                              stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    driver = None
    try:
        link = None
        for _ in range(400):
            out.seek(0)
            lines = out.read().splitlines()
            if lines:
                link = lines[0].strip()  # --print-url: the link alone, in every language
            if link:
                break
            time.sleep(0.05)
        if not link:
            raise SystemExit("srfs1 serve printed no link")
        opts = webdriver.ChromeOptions()
        for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                  "--window-size=1400,1100"):
            opts.add_argument(a)
        opts.binary_location = shutil.which("chromium")
        driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=opts)
        driver.set_script_timeout(300)
        wait = WebDriverWait(driver, 300)
        driver.get(link)
        page = link.split("?", 1)[0] + "runs/" + run

        times = {k: [] for k in ("load", "sort by change", "sort by name", "search", "clear search")}
        size = 0
        for _ in range(args.repeat):
            driver.get(page)
            wait.until(lambda d: d.find_element(By.ID, "results").get_attribute("data-loaded") == str(args.rows))
            times["load"].append(float(driver.find_element(By.ID, "results").get_attribute("data-loaded-ms")))
            size = driver.execute_script(
                "const r = performance.getEntriesByType('resource').find(e => e.name.endsWith('/rows'));"
                "return r ? r.encodedBodySize : 0;")
            for key, label in (("change", "sort by change"), ("name", "sort by name")):
                times[label].append(driver.execute_script(
                    "const th = document.querySelector(`th[data-key='${arguments[0]}']`);"
                    "const t = performance.now(); th.click(); return performance.now() - t;", key))
            for value, label in (("munoz", "search"), ("", "clear search")):
                times[label].append(driver.execute_script(
                    "const box = document.getElementById('filter-rows'); box.value = arguments[0];"
                    "const t = performance.now(); box.dispatchEvent(new Event('input'));"
                    "return performance.now() - t;", value))
        print(f"results page, {args.rows:,} employees, rows answer {size / 1e6:.1f} MB, {args.repeat} rounds "
              "(milliseconds: fastest, median)")
        for label, ms in times.items():
            print(f"  {label:<15} {min(ms):9.0f} {statistics.median(ms):9.0f}")
    finally:
        if driver is not None:
            driver.quit()
        server.terminate()
        server.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
