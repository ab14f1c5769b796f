// Helpers of the run tests: a private folder for the text files, a printer
// that records what it is asked, and employee rows.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/context.h"
#include "output/report.h"
#include "state/run_state.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"

namespace srfs::test {

// A fresh folder, removed at the end of the test. Its name is short so that
// the web file name (folder, "SRFS1", user, ".txt") fits the 60 of TMPFILE.
class TempFolder {
public:
    TempFolder() {
        static std::atomic<int> n{0};
        path_ = "/tmp/srfr" + std::to_string(::getpid()) + "_" + std::to_string(n++) + "/";
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::vector<std::string> files() const {
        std::vector<std::string> r;
        for (const auto& e : std::filesystem::directory_iterator(path_)) r.push_back(e.path().filename().string());
        return r;
    }

private:
    std::string path_;
};

// The columns of a '|'-separated text-file line.
inline std::vector<std::string> columns(const std::string& line) {
    std::vector<std::string> r;
    std::size_t pos = 0, bar;
    while ((bar = line.find('|', pos)) != std::string::npos) {
        r.push_back(line.substr(pos, bar - pos));
        pos = bar + 1;
    }
    return r;
}

class RecordingPrinting : public host::Printing {
public:
    std::string selected = "Impresora";
    std::vector<std::string> calls;
    std::string selectedPrinter() override { return selected; }
    void selectPrinter(std::string_view name) override { calls.push_back("select:" + std::string(name)); }
    void setCopies(int copies) override { calls.push_back("copies:" + std::to_string(copies)); }
    void setPrintToFile(bool on, std::string_view file) override {
        calls.push_back(std::string("tofile:") + (on ? "on:" : "off:") + std::string(file));
    }
    bool printPages(const std::vector<std::string>&, std::string&, std::string&) override {
        calls.emplace_back("print");
        return true;
    }
};

// The printer, progress window and report of interactive mode around a
// part of a run, as the frame sets them up and closes them.
class InteractiveOutputs {
public:
    InteractiveOutputs(RunState& rs, output::Outputs& out, bool interactive) : rs_(rs), out_(out), on_(interactive) {
        if (!on_) return;
        output::setupPrinterAndProgress(rs_, out_);
        output::openReport(rs_, out_);
    }
    ~InteractiveOutputs() {
        if (on_) output::closeReport(rs_, out_);
    }
    InteractiveOutputs(const InteractiveOutputs&) = delete;
    InteractiveOutputs& operator=(const InteractiveOutputs&) = delete;

private:
    RunState& rs_;
    output::Outputs& out_;
    bool on_;
};

// An employee row as the selection returns it: blank state, procedure "2".
inline host::EmpRecord empRow(std::string_view code, DayNumber hired, std::string_view procedure = "2") {
    host::EmpRecord e;
    e.EMPLEADO = code;
    e.APELLIDOS = "APELLIDO " + std::string(code);
    e.NOMBRES = "NOMBRE";
    e.F_ANTIGUEDAD = hired;
    e.NOMINA = "M";
    e.Procedimto = procedure;
    e.PORC_RFTE = 1.5;
    return e;
}

// A company whose employees all have the same amounts: income 60,500,000,
// vouchers 6,000,000, pension 4,800,000.40, health 2,400,000, the 2016
// table; the policy computation gives 2.73 %.
inline void configureWorkedExample(Fixture& f) {
    auto bracket = [&](double from, double to, double rate, double lower, double add) {
        host::TimRecord t;
        t.CLASE = "RF16";
        t.DESDE_UVT = from;
        t.HASTA_UVT = to;
        t.TASA = rate;
        t.DESCUENTO_UVT = lower;
        t.ADICION_UVT = add;
        f.svc.brackets.push_back(t);
    };
    bracket(-1e18, 95, 0, 0, 0);
    bracket(95, 150, 19, 95, 0);
    bracket(150, 360, 28, 150, 10);
    bracket(360, 1e18, 33, 360, 69);
    f.svc.accFn = [](std::string_view g, DayNumber, DayNumber) {
        const std::string code(rtrim(g));
        if (code == "BAS") return 60'500'000.0;
        if (code == "TIK") return 6'000'000.0;
        if (code == "PEN") return 4'800'000.40;
        if (code == "SAL") return 2'400'000.0;
        return 0.0;
    };
    f.svc.set("RetSemBas", "BAS");
    f.svc.set("RetAgTik", "TIK");
    f.svc.set("RetSemPen", "PEN");
    f.svc.set("PrfAgrup_Cpt_Sl", "SAL");
    f.svc.set("RetSemDenB", "12");
    f.svc.set("RetSemDenP", "12");
    f.svc.set("RetSemDenS", "12");
    f.svc.set("RetSemDenD", "12");
    host::PrfRecord prf;
    prf.Clase_TImp = "RF16";
    prf.Exn_Sem = 25;
    f.db.prfRows.push_back(prf);
}

inline bool contains(const std::vector<std::string>& rows, std::string_view text) {
    for (const auto& r : rows)
        if (r.find(text) != std::string::npos) return true;
    return false;
}

// Index of the first row containing a text, or -1.
inline int rowIndex(const std::vector<std::string>& rows, std::string_view text) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
}

}  // namespace srfs::test
