// The printed report of interactive mode: printer set-up, the progress
// window, the report with its bands, page files, print preview and printing.
// Web mode never calls these.
#pragma once

#include "run/run_state.h"

namespace srfs::output {

// State of the report of one run (owned by the run state); the report
// writer derives its own state from it.
struct ReportState {
    virtual ~ReportState() = default;
};

// Printer ("Disco": print to file), copies, progress window.
void setupPrinterAndProgress(RunState& rs);
// Opens the report with the host's font and orientation.
void openReport(RunState& rs);
// Prints the detail band of the current employee.
void printDetail(RunState& rs);
// Shows the current employee's names on the progress window.
void showProgress(RunState& rs);
// Finishes the report: page files, "MetaFile" copies, preview, printing
// at the end of the run.
void finishReport(RunState& rs);
// Closes the report, puts the saved printer back, empties the page list
// after the text file is closed.
void closeReport(RunState& rs);

}  // namespace srfs::output
