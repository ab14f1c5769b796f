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


def co(number):
    """A number as printf('%.2f') writes it, in the Colombian form of the pages (1.234,50)."""
    whole, _, frac = number.partition(".")
    sign = "-" if whole.startswith("-") else ""
    whole = whole.lstrip("-")
    groups = []
    while len(whole) > 3:
        groups.insert(0, whole[-3:])
        whole = whole[:-3]
    groups.insert(0, whole)
    return sign + ".".join(groups) + ("," + frac if frac else "")


def printed_columns_fit(pdf, headings):
    """The printed PDF's pages (pdftotext -bbox): whether every heading is on the
    first page and no word runs past a page's right edge."""
    import re
    out = subprocess.run(["pdftotext", "-bbox", pdf, "-"], check=True, capture_output=True, text=True).stdout
    pages = re.findall(r'<page width="([\d.]+)" height="([\d.]+)">(.*?)</page>', out, re.S)
    words = [re.findall(r'xMax="([\d.]+)"[^>]*>([^<]*)</word>', body) for _, _, body in pages]
    first = " ".join(w for _, w in words[0]) if words else ""
    missing = [h for h in headings if h not in first]
    landscape = all(float(w) > float(h) for w, h, _ in pages)
    overflow = [w for (width, _, _), page in zip(pages, words) for x, w in page if float(x) > float(width)]
    return missing, overflow, landscape, len(pages)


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
    from selenium.webdriver.support.ui import Select, WebDriverWait

    os.makedirs(args.screenshots, exist_ok=True)
    work = tempfile.mkdtemp(prefix="srfs1-browser-")
    db = os.path.join(work, "demo.db")
    subprocess.run([args.srfs1, "demo", db], check=True, capture_output=True)
    # A name with an accent, for the search that ignores them.
    con = sqlite3.connect(db)
    con.execute("UPDATE EMP SET APELLIDOS = 'HERRERA MUÑOZ' WHERE EMPLEADO = '1006'")
    con.commit()
    con.close()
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
        wait.until(lambda d: d.find_element(By.ID, "results").get_attribute("data-loaded") == "19")
        body_rows = lambda: driver.find_elements(By.CSS_SELECTOR, "#results tbody tr")
        check(len(body_rows()) == 19, "one row per selected employee")
        check(driver.find_elements(By.ID, "dl-report") and driver.find_elements(By.ID, "dl-text") and
              driver.find_elements(By.ID, "dl-xlsx"), "the report, the text file and the spreadsheet can be downloaded")
        console_clean("results page")
        # Printed: landscape pages with every column of the table on them.
        import base64
        pdf = os.path.join(args.screenshots, "07-resultados-impresos.pdf")
        printed = driver.execute_cdp_cmd("Page.printToPDF", {"preferCSSPageSize": True, "printBackground": True})
        with open(pdf, "wb") as f:
            f.write(base64.b64decode(printed["data"]))
        subprocess.run(["pdftoppm", "-r", "70", "-png", "-f", "1", "-l", "1", pdf,
                        os.path.join(args.screenshots, "07-resultados-impresos")], check=True)
        headings = ["Empleado", "Nombre", "% anterior", "% nuevo", "Cambio", "Procedimiento", "Base gravable",
                    "Base mensual UVT", "Resultado"]
        missing, overflow, landscape, pages = printed_columns_fit(pdf, headings)
        check(not missing and not overflow and landscape,
              f"the printed results: headings missing {missing}, words past the edge {overflow[:5]}, "
              f"landscape {landscape}, {pages} pages")

        # In pages of 10: two pages, the second with the other 9.
        Select(driver.find_element(By.ID, "page-size")).select_by_visible_text("10")
        check(len(body_rows()) == 10, "ten rows on the first page")
        check(driver.find_element(By.ID, "page-info").text == "filas 1 a 10, página 1 de 2", "the pager says where")
        # Sorted by change, largest first, over the whole run: page 2 goes on
        # where page 1 stops, the employees without a change last.
        head = driver.find_element(By.ID, "sort-change")
        head.click()
        head.click()

        def changes():
            return [c.get_attribute("data-v") for c in driver.find_elements(By.CSS_SELECTOR, "#results tbody td.change")]
        first_page = changes()
        driver.find_element(By.ID, "page-next").click()
        second_page = changes()
        check(len(second_page) == 9, "nine rows on the second page")
        values = first_page + second_page
        numbers = [float(v) for v in values if v]
        check(numbers == sorted(numbers, reverse=True) and values[0] != "" and values[-1] == "",
              "sorted by change across the pages, largest first: " + repr(values))
        check(len(numbers) == 14, "the 14 calculated employees have a change")
        shown_change = driver.find_element(By.CSS_SELECTOR, "#results tbody td.change").text
        check(shown_change == "" or "," in shown_change, "a change in the Colombian form")
        # Searched over the whole run, ignoring case and accents; the totals
        # follow what is kept.
        box = driver.find_element(By.ID, "filter-rows")
        for word, code in (("munoz", "1006"), ("MUÑOZ", "1006"), ("castro", "1003")):
            box.clear()
            box.send_keys(word)
            kept = body_rows()
            check(len(kept) == 1 and code in kept[0].text, f"the search for {word} keeps employee {code} only")
            check(driver.find_element(By.ID, "shown-count").text == "1", "the count of rows shown")
        new_1003 = rows(db, "SELECT printf('%.2f', NEW_PORC_RFTE) FROM SRFS_RUN_EMP WHERE RUN = ? AND "
                            "EMPLEADO = '1003'", dry)[0][0]
        check(driver.find_element(By.ID, "total-new").text == co(new_1003),
              "the totals are those of the rows kept, in the Colombian form")
        box.clear()
        box.send_keys(" ")  # an input event with nothing to look for
        check(driver.find_element(By.ID, "shown-count").text == "19", "every row again")
        Select(driver.find_element(By.ID, "page-size")).select_by_visible_text("100")
        base_sum = rows(db, "SELECT count(*) FROM SRFS_RUN_EMP WHERE RUN = ? AND NEW_PORC_RFTE IS NOT NULL", dry)[0][0]
        check(driver.find_element(By.ID, "totals-count").text == str(base_sum), "the totals count the calculated")
        # The spreadsheet of the page's run is a workbook.
        cookies = {c["name"]: c["value"] for c in driver.get_cookies()}
        import urllib.request
        req = urllib.request.Request(link.split("?", 1)[0] + "runs/" + dry + "/results.xlsx",
                                     headers={"Cookie": "; ".join(f"{k}={v}" for k, v in cookies.items())})
        with urllib.request.urlopen(req) as answer:
            book = answer.read()
        check(book[:4] == b"PK\x03\x04", "the download is an .xlsx workbook")
        try:
            import io
            import openpyxl
        except ImportError:
            openpyxl = None
        if openpyxl is not None:
            # Spanish, as the pages are, whatever the server's locale.
            sheet = openpyxl.load_workbook(io.BytesIO(book)).active
            check([c.value for c in sheet[1]][:4] == ["Código", "Nombre", "% anterior", "% nuevo"],
                  "the workbook's headings are Spanish")
            check(sheet["H2"].value == "no grabado: simulación: no se grabó nada", "its outcomes are Spanish")
        console_clean("results page")
        full_shot("02-resultados")

        # The employee with the largest change: his derivation and trace button.
        first = driver.find_element(By.CSS_SELECTOR, "#results tbody tr td a")
        code = first.text
        first.click()
        wait.until(EC.presence_of_element_located((By.ID, "derivation")))
        steps = driver.find_elements(By.CSS_SELECTOR, "#derivation tbody tr")
        check(len(steps) >= 15, "the derivation has its steps")
        check("Base gravable del período" in driver.find_element(By.ID, "derivation").text,
              "the derivation is told in Spanish, as the pages are, whatever the server's locale")
        recorded = rows(db, "SELECT printf('%.2f', NEW_PORC_RFTE) FROM SRFS_RUN_EMP WHERE RUN = ? AND EMPLEADO = ?",
                        dry, code)[0][0]
        check(driver.find_element(By.ID, "emp-new").text == co(recorded), "the page shows the recorded percentage")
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

        # An employee the run cannot calculate (a taxable base too wide for its
        # field): marked, and kept alone by the filter of the not calculated.
        con = sqlite3.connect(db)
        con.executemany("INSERT INTO MOV (EMPLEADO, CONCEPTO, FECHA, VALOR, CANTIDAD) VALUES ('1019', '001', ?, "
                        "200000000000, 0)", [(f"2016-0{m}-28",) for m in range(1, 7)])
        con.commit()
        con.close()
        driver.get(link)
        wait.until(EC.presence_of_element_located((By.ID, "start"))).click()
        wait.until(EC.url_contains("/runs/"))
        wait.until(lambda d: d.find_element(By.ID, "results").get_attribute("data-loaded") == "19")
        Select(driver.find_element(By.ID, "row-kind")).select_by_value("notcalc")
        kept = driver.find_elements(By.CSS_SELECTOR, "#results tbody tr")
        check(len(kept) == 1 and "1019" in kept[0].text and "marked" in kept[0].get_attribute("class"),
              "the filter keeps the employee not calculated, marked")
        console_clean("results of a run with an employee not calculated")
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
