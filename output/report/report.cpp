// The printed report of interactive mode (first version: the calls exist and
// keep the page list empty).
#include "output/report.h"

namespace srfs::output {

void setupPrinterAndProgress(RunState& rs) {
    if (rs.h().sys != nullptr) {
        rs.progress = rs.h().sys->makeProgressWindow();
        if (rs.progress) rs.progress->open("Generando Reporte");
    }
}
void openReport(RunState&) {}
void printDetail(RunState&) {}
void showProgress(RunState& rs) {
    if (rs.progress) rs.progress->setEmployeeLine(rs.loc.APENMB.trimmed());
}
void finishReport(RunState&) {}
void closeReport(RunState& rs) {
    if (rs.progress) rs.progress->close();
    rs.pageList.clear();
}

}  // namespace srfs::output
