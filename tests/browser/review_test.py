#!/usr/bin/env python3
"""The review pages in a real browser: a dry run of the demo company watched to
its end, the results sorted by change, an employee's derivation, apply, a
second apply refused, and undo, with the database checked after each step.
Screenshots of each page go into the folder given with --screenshots.

Skips (exit 77) when chromium, its driver or selenium is missing, unless
SRFS_REQUIRE_SERVERS=1, which makes that a failure."""
import argparse
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

SKIP = 77


def missing_browser():
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "python3-selenium"
    for exe in ("chromium", "chromedriver"):
        if not shutil.which(exe):
            return exe
    return None


def payroll(db):
    """EMP's percentages and procedures and every EMV row."""
    con = sqlite3.connect(db)
    try:
        emp = con.execute("SELECT EMPLEADO, PORC_RFTE, PROCEDIMTO FROM EMP ORDER BY EMPLEADO").fetchall()
        emv = con.execute("SELECT EMPLEADO, VARIABLE, VALOR FROM EMV ORDER BY EMPLEADO, VARIABLE").fetchall()
        return emp, emv
    finally:
        con.close()


def rows(db, sql, *args):
    con = sqlite3.connect(db)
    try:
        return con.execute(sql, args).fetchall()
    finally:
        con.close()


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--srfs1", required=True)
    ap.add_argument("--screenshots", required=True)
    args = ap.parse_args()

    why = missing_browser()
    if why:
        if os.environ.get("SRFS_REQUIRE_SERVERS") == "1":
            print(f"browser test: {why} is missing and SRFS_REQUIRE_SERVERS=1; install the test packages "
                  "(bash scripts/install-deps.sh --tests).")
            return 1
        print(f"browser test skipped: {why} is missing (bash scripts/install-deps.sh --tests installs it).")
        return SKIP

    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as EC
    from selenium.webdriver.support.ui import WebDriverWait

    os.makedirs(args.screenshots, exist_ok=True)
    work = tempfile.mkdtemp(prefix="srfs1-browser-")
    db = os.path.join(work, "demo.db")
    subprocess.run([args.srfs1, "demo", db], check=True, capture_output=True)
    before = payroll(db)

    out = open(os.path.join(work, "serve.out"), "w+")
    err = open(os.path.join(work, "serve.err"), "w+")
    server = subprocess.Popen([args.srfs1, "serve", db, "--port", "0", "--output", work, "--print-url"],
                              stdout=out, stderr=err,
                              stdin=subprocess.DEVNULL)
    driver = None
    ok = False
    try:
        link = None
        for _ in range(200):
            out.seek(0)
            lines = out.read().splitlines()
            if lines:
                link = lines[0].strip()  # --print-url: the link alone
            if link or server.poll() is not None:
                break
            time.sleep(0.05)
        check(link, "srfs1 serve printed no link")

        opts = webdriver.ChromeOptions()
        for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                  "--window-size=1400,1100", "--lang=es"):
            opts.add_argument(a)
        opts.binary_location = shutil.which("chromium")
        opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=opts)
        wait = WebDriverWait(driver, 60)

        def console_clean(where):
            # The page's own script and style must pass its Content-Security-Policy.
            bad = [e["message"] for e in driver.get_log("browser")
                   if e.get("level") == "SEVERE" or "Content Security Policy" in e.get("message", "")]
            check(not bad, where + ": the browser reported " + "; ".join(bad))

        def shot(name):
            driver.save_screenshot(os.path.join(args.screenshots, name + ".png"))

        def full_shot(name):
            # The whole page, beyond the window.
            import base64
            width = driver.execute_script("return document.documentElement.scrollWidth")
            height = driver.execute_script("return document.documentElement.scrollHeight")
            png = driver.execute_cdp_cmd("Page.captureScreenshot", {
                "format": "png", "captureBeyondViewport": True,
                "clip": {"x": 0, "y": 0, "width": width, "height": height, "scale": 1}})
            with open(os.path.join(args.screenshots, name + ".png"), "wb") as f:
                f.write(base64.b64decode(png["data"]))

        # The company page, with the dry run ticked by default.
        driver.get(link)
        wait.until(EC.presence_of_element_located((By.ID, "selectable")))
        check(driver.find_element(By.ID, "selectable").text == "19", "the company page counts 19 employees")
        check(driver.find_element(By.ID, "dry_run").is_selected(), "the dry run is ticked by default")
        console_clean("company page")
        full_shot("01-empresa")

        # A dry run, watched to its end.
        driver.find_element(By.ID, "start").click()
        wait.until(EC.url_contains("/runs/"))
        wait.until(EC.presence_of_element_located((By.ID, "results")))
        dry = driver.current_url.rsplit("/", 1)[1]
        check(rows(db, "SELECT KIND, DRY_RUN, OUTCOME FROM SRFS_RUN WHERE ID = ?", dry) == [("run", 1, "done")],
              "the page's run is a finished dry run")
        check(payroll(db) == before, "a dry run writes nothing to EMP or EMV")
        check(len(driver.find_elements(By.CSS_SELECTOR, "#results tbody tr")) == 19, "one row per selected employee")
        check(driver.find_elements(By.ID, "dl-report") and driver.find_elements(By.ID, "dl-text"),
              "the report and the text file can be downloaded")

        # Sorted by change, largest first.
        head = driver.find_element(By.ID, "sort-change")
        head.click()
        head.click()
        changes = [c.get_attribute("data-v") for c in driver.find_elements(By.CSS_SELECTOR, "#results tbody td.change")]
        numbers = [float(v) for v in changes if v]
        check(numbers == sorted(numbers, reverse=True) and changes[0] != "", "sorted by change, largest first")
        # Filtered: the rows and the totals follow what is typed.
        box = driver.find_element(By.ID, "filter-rows")
        box.send_keys("CASTRO")
        shown = [r for r in driver.find_elements(By.CSS_SELECTOR, "#results tbody tr") if r.is_displayed()]
        check(len(shown) == 1 and "1003" in shown[0].text, "the search keeps employee 1003 only")
        check(driver.find_element(By.ID, "shown-count").text == "1", "the count of rows shown")
        new_1003 = rows(db, "SELECT printf('%.2f', NEW_PORC_RFTE) FROM SRFS_RUN_EMP WHERE RUN = ? AND "
                            "EMPLEADO = '1003'", dry)[0][0]
        check(driver.find_element(By.CSS_SELECTOR, "tfoot td[data-col='3']").text == new_1003,
              "the totals are those of the rows shown")
        box.clear()
        box.send_keys(" ")  # an input event with nothing to look for
        check(driver.find_element(By.ID, "shown-count").text == "19", "every row again")
        console_clean("results page")
        full_shot("02-resultados")

        # The employee with the largest change: his derivation and trace button.
        first = driver.find_element(By.CSS_SELECTOR, "#results tbody tr td a")
        code = first.text
        first.click()
        wait.until(EC.presence_of_element_located((By.ID, "derivation")))
        steps = driver.find_elements(By.CSS_SELECTOR, "#derivation tbody tr")
        check(len(steps) >= 15, "the derivation has its steps")
        recorded = rows(db, "SELECT printf('%.2f', NEW_PORC_RFTE) FROM SRFS_RUN_EMP WHERE RUN = ? AND EMPLEADO = ?",
                        dry, code)[0][0]
        check(driver.find_element(By.ID, "emp-new").text == recorded, "the page shows the recorded percentage")
        if not driver.find_elements(By.ID, "trace"):
            # The run did not trace him: an explanation does, writing nothing.
            driver.find_element(By.ID, "explain").click()
            wait.until(EC.presence_of_element_located((By.ID, "trace")))
        check("INICIA CALCULO EMPLEADO " + code in driver.find_element(By.ID, "trace").text, "his trace lines")
        check(payroll(db) == before, "an explanation writes nothing")
        console_clean("employee page")
        full_shot("03-empleado")

        # Apply the reviewed dry run.
        driver.get(link.split("?", 1)[0] + "runs/" + dry)
        driver.find_element(By.ID, "apply").click()
        driver.switch_to.alert.accept()
        wait.until(lambda d: "/runs/" in d.current_url and dry not in d.current_url)
        wait.until(EC.presence_of_element_located((By.ID, "results")))
        applied = driver.current_url.rsplit("/", 1)[1]
        check(rows(db, "SELECT KIND, DRY_RUN, OUTCOME FROM SRFS_RUN WHERE ID = ?", applied) == [("apply", 0, "done")],
              "the apply is a finished real run")
        expected = rows(db, "SELECT EMPLEADO, printf('%.2f', NEW_PORC_RFTE) FROM SRFS_RUN_EMP WHERE RUN = ? AND "
                            "EMP_WRITTEN = 1 ORDER BY EMPLEADO", applied)
        reviewed = dict(rows(db, "SELECT EMPLEADO, printf('%.2f', NEW_PORC_RFTE) FROM SRFS_RUN_EMP WHERE RUN = ?", dry))
        now = dict(rows(db, "SELECT EMPLEADO, printf('%.2f', PORC_RFTE) FROM EMP"))
        check(expected and all(reviewed[e] == p and now[e] == p for e, p in expected),
              "EMP holds the reviewed percentages")
        check(payroll(db) != before, "the apply wrote")
        full_shot("04-aplicado")

        # Applying the same review again is refused, first of all because it
        # was applied (naming that run), and writes nothing, not even a check.
        after_apply = payroll(db)
        runs_before = rows(db, "SELECT count(*) FROM SRFS_RUN")
        driver.get(link.split("?", 1)[0] + "runs/" + dry)
        driver.find_element(By.ID, "apply").click()
        driver.switch_to.alert.accept()
        wait.until(EC.presence_of_element_located((By.ID, "error")))
        check(applied in driver.find_element(By.ID, "error").text, "the refusal names the applied run")
        check(payroll(db) == after_apply, "a refused apply writes nothing")
        check(rows(db, "SELECT count(*) FROM SRFS_RUN") == runs_before, "a refused apply records no check")
        # The refusal's own status is the only complaint the browser logs.
        refused = [e["message"] for e in driver.get_log("browser") if e.get("level") == "SEVERE"]
        check(all("/apply " in m and "status of 400" in m for m in refused), "only the refusal: " + "; ".join(refused))
        full_shot("05-rechazado")

        # Undo the applied run: EMP and EMV as before the apply.
        driver.get(link.split("?", 1)[0] + "runs/" + applied)
        driver.find_element(By.ID, "undo").click()
        driver.switch_to.alert.accept()
        wait.until(lambda d: "/runs/" in d.current_url and applied not in d.current_url)
        undone = driver.current_url.rsplit("/", 1)[1]
        check(rows(db, "SELECT KIND, UNDOES, OUTCOME FROM SRFS_RUN WHERE ID = ?", undone) == [("undo", applied, "done")],
              "the undo is recorded")
        check(payroll(db) == before, "EMP and EMV after undo equal those before apply")
        console_clean("undo page")
        full_shot("06-deshecho")
        ok = True
    finally:
        if driver is not None:
            driver.quit()
        server.terminate()
        try:
            server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            server.kill()
        if ok:
            shutil.rmtree(work, ignore_errors=True)
        else:
            err.seek(0)
            print("server's messages:\n" + err.read())
            print("work folder kept: " + work)
    print("browser test passed; screenshots in " + args.screenshots)
    return 0


if __name__ == "__main__":
    sys.exit(main())
