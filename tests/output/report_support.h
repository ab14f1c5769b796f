// A run state in interactive mode with a few employees to report, a printing
// system that records what it is asked, and a temporary folder for the
// page files and the outputs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "output/report.h"
#include "output/report/report_run.h"
#include "tests/support/fixture.h"

namespace srfs::test {

namespace fs = std::filesystem;

class RecordingPrinting : public host::Printing {
public:
    std::string systemPrinter = "Oficina";
    // One list for all the printer calls, so that a test can check their order as well as their
    // arguments.
    std::vector<std::string> calls;
    std::vector<std::vector<std::string>> printed;
    bool succeed = true;

    std::string selectedPrinter() override {
        calls.push_back("selected?");
        return systemPrinter;
    }
    void selectPrinter(std::string_view name) override { calls.push_back("select:" + std::string(name)); }
    void setCopies(int copies) override { calls.push_back("copies:" + std::to_string(copies)); }
    void setPrintToFile(bool on, std::string_view file) override {
        calls.push_back(std::string(on ? "tofile:" : "nofile:") + std::string(file));
    }
    // The pages are recorded before the result is decided, so a failed attempt also appears in
    // printed. The two reasons are filled in only on failure.
    bool printPages(const std::vector<std::string>& pages, std::string& why, std::string& whyShown) override {
        printed.push_back(pages);
        if (!succeed) why = whyShown = "No CUPS printer is available.";
        return succeed;
    }
};

// A progress window that records every call, bar included.
class BarProgress : public host::ProgressWindow {
public:
    // The log is borrowed, not owned: entries stay readable after the window is destroyed, but the
    // vector must outlive the window.
    explicit BarProgress(std::vector<std::string>& log) : log_(log) {}
    void open(std::string_view title) override { log_.push_back("open:" + std::string(title)); }
    void setEmployeeLine(std::string_view text) override { log_.push_back("line:" + std::string(text)); }
    void advance(long done, long total) override {
        log_.push_back("bar:" + std::to_string(done) + "/" + std::to_string(total));
    }
    void close() override { log_.push_back("close"); }

private:
    std::vector<std::string>& log_;
};

class BarSystem : public ScriptedSystem {
public:
    using ScriptedSystem::ScriptedSystem;
    std::vector<std::string> log;
    // Set to false to play a host without a progress window: makeProgressWindow then returns null,
    // which the report has to cope with.
    bool window = true;
    std::unique_ptr<host::ProgressWindow> makeProgressWindow() override {
        if (!window) return nullptr;
        return std::make_unique<BarProgress>(log);
    }
};

// The texts are plain pointers, so whatever they point to must live as long as the Person is in
// use. Literals do; runReport has to keep its generated code alive itself.
struct Person {
    const char* code;
    const char* apellidos;
    const char* nombres;
    DayNumber hired;
    // The rows of people() are filled by position, so a figure added or moved here shifts the
    // values of all the rows.
    double anterior, actual, salario, pension, vivienda, salud, dependiente, baseSalud, base, exento, gravable, mes,
        uvt, divisor;
};

// Employees as a payroll clerk would see them: semester figures in pesos.
inline const std::vector<Person>& people() {
    // The tests pick rows by index and compare their exact figures, so keep the order. Figures
    // within a row agree: for 1001, exento 9,570,000 is a quarter of base 38,280,000, gravable is
    // the remaining 28,710,000, and mes is that divided by 6, 4,785,000.
    static const std::vector<Person> p = {
        {"1001", "GARCÍA PÉREZ", "JUAN CARLOS", dayNumber(2009, 3, 2), 8.12, 8.35, 54000000, 4320000, 1800000, 900000,
         2700000, 2160000, 38280000, 9570000, 28710000, 4785000, 160.82, 6},
        {"1002", "RODRÍGUEZ GÓMEZ", "MARÍA FERNANDA", dayNumber(2014, 8, 19), 3.4, 2.96, 36500000.5, 2920000, 0,
         600000, 0, 1460000, 32980000, 8245000, 24735000, 4122500, 138.56, 6},
        {"1003", "MARTÍNEZ LÓPEZ", "ANDRÉS FELIPE", dayNumber(2016, 2, 15), 0, 0, 18750000, 1500000, 0, 0, 0, 750000,
         17250000, 4312500, 12937500, 3013393, 101.28, 4.29},
        {"1004", "HERNÁNDEZ CASTRO", "LUZ ÁNGELA DEL PILAR DE LAS NIEVES", dayNumber(2001, 11, 30), 15.7, 16.02,
         96400000, 9600000, 6000000, 3000000, 7200000, 4800000, 94200000, 23550000, 70650000, 11775000, 395.76, 6},
        {"1005", "OSPINA VÉLEZ", "CAROLINA", dayNumber(2012, 5, 7), 5.1, 5.48, 42600000, 3408000, 2400000, 0, 0,
         1704000, 36792000, 9198000, 27594000, 4599000, 154.57, 6},
        {"1006", "QUINTERO RAMÍREZ", "JOSÉ DAVID", dayNumber(2015, 9, 1), 0, 0, 15600000, 1248000, 0, 0, 0, 624000,
         14352000, 3588000, 10764000, 1794000, 60.30, 6},
        {"1007", "SUÁREZ MEJÍA", "PAOLA ANDREA", dayNumber(2010, 1, 18), 10.25, 11.4, 78300000, 6264000, 3600000,
         1800000, 4698000, 3132000, 58206000, 14551500, 43654500, 7275750, 244.54, 6},
        {"1008", "ZAPATA MONTOYA", "LUIS EDUARDO", dayNumber(2016, 4, 4), 0, 0.87, 21000000, 1680000, 0, 0, 0, 840000,
         19320000, 4830000, 14490000, 4830000, 162.34, 3},
    };
    return p;
}

struct ReportFixture : Fixture {
    output::Outputs out;
    // h belongs to the base class, so it is already constructed when this member takes it.
    BarSystem bar{h};
    RecordingPrinting printer;
    fs::path dir;
    std::string oldTmp;

    ReportFixture() {
        h.syf.PROCESO_WEB = "SRFS1HOST.EXE";  // interactive mode
        h.sys = &bar;
        h.printing = &printer;
        h.glo.EMPRESA = "Industrias Andinas de Colombia S.A.S.";
        h.glo.USUARIO = "mgomez";
        h.glo.FECHA = dayNumber(2016, 7, 15);
        // Hundredths of a second since midnight, counted from 1: 50,709 seconds become 5,070,901.
        h.glo.HORA = (14 * 3600 + 5 * 60 + 9) * 100 + 1;  // 14:05:09
        h.syf.DESTINO = "Printer";
        h.syf.NCOPIAS = 2;
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/srfs1-report-test-XXXXXX";
        dir = ::mkdtemp(tmpl);
        // The old value is copied into a string because setenv may invalidate the pointer that
        // getenv returned.
        if (const char* t = std::getenv("TMPDIR")) oldTmp = t;
        ::setenv("TMPDIR", dir.c_str(), 1);
        ::unsetenv("DISPLAY");  // never open a viewer from a test
        ::unsetenv("WAYLAND_DISPLAY");
        // TMPFILE is a stem, not a file: the tests look for outputs named after it with "001.wmf",
        // ".wsy" or ".pdf" added.
        h.syf.TMPFILE = (dir / "out" / "RTF").string();
        fs::create_directories(dir / "out");
        newRun();
        output::reportOf(out).keepPages = true;  // the tests read every page back
    }
    ~ReportFixture() {
        if (oldTmp.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", oldTmp.c_str(), 1);
        // With an error code remove_all reports trouble without throwing, which matters in a
        // destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    output::ReportRun& report() { return output::reportOf(out); }

    // Makes person p the current employee with its report fields.
    void setEmployee(const Person& p) {
        RunState& r = *rs;
        host::EmpRecord& e = employee(p.code, p.hired);
        e.APELLIDOS = p.apellidos;
        e.NOMBRES = p.nombres;
        r.loc.APENMB = std::string(p.apellidos) + " " + p.nombres;
        r.loc.PROCEDIMTO = "2";
        r.loc.PROCEDIMTO2 = "2";
        r.rpt.RFTE_ANT = p.anterior;
        r.rpt.RFTE_ACT = p.actual;
        r.rpt.SALARIO = p.salario;
        r.rpt.DED_OBL = p.pension;
        r.rpt.VAR_VIV = p.vivienda;
        r.rpt.VAR_SAL = p.salud;
        r.rpt.VAR_DEP = p.dependiente;
        r.rpt.BASESAL = p.baseSalud;
        r.rpt.BASE_GRAVA = p.base;
        r.rpt.SLR_EXN = p.exento;
        // The names cross over here: base goes to BASE_GRAVA, gravable to BASE_GRAV, and the field
        // called BASE takes uvt.
        r.rpt.BASE_GRAV = p.gravable;
        r.rpt.BASE_GRAVM = p.mes;
        r.rpt.BASE = p.uvt;
        r.rpt.DENOM_1 = p.divisor;
    }

    // The frame's interactive steps around n reported employees.
    void runReport(int n) {
        RunState& r = *rs;
        output::setupPrinterAndProgress(r, out);
        output::openReport(r, out);
        for (int i = 0; i < n; ++i) {
            // Works on a copy because the code is replaced. The list wraps round: employee 8 is
            // the first person again, under code 2008.
            Person p = people()[static_cast<std::size_t>(i) % people().size()];
            const std::string code = std::to_string(2000 + i);
            p.code = code.c_str();
            setEmployee(p);
            output::showProgress(r, out);
            output::printDetail(r, out);
            // Counted after the line is printed, so showProgress sees the employees already done:
            // 0 for the first one.
            ++r.processed;
        }
    }
};

// Binary mode keeps line ends and metafile bytes as they are. A file that cannot be opened gives
// an empty string, the same as an empty file.
inline std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The items of a page whose drawn text is `text`.
inline std::vector<const output::TextItem*> itemsWith(const output::Page& page, std::string_view text) {
    std::vector<const output::TextItem*> r;
    for (const output::TextItem& t : page.items)
        if (t.text == text) r.push_back(&t);
    return r;
}

}  // namespace srfs::test
