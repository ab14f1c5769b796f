// The printed report of interactive mode: printer set-up, the progress
// window, the report with its bands, page files, print preview and printing.
// Web mode never calls these.
#pragma once

#include "output/outputs.h"
#include "state/run_state.h"

namespace srfs::output {

// Printer ("Disco": print to file), copies, progress window.
void setupPrinterAndProgress(RunState& rs, Outputs& out);
// Opens the report with the host's font and orientation.
void openReport(RunState& rs, Outputs& out);
// Prints the detail band of the current employee.
void printDetail(RunState& rs, Outputs& out);
// Shows the current employee's names on the progress window.
void showProgress(RunState& rs, Outputs& out);
// Finishes the report: page files, "MetaFile" copies, preview, printing
// at the end of the run.
void finishReport(RunState& rs, Outputs& out);
// Closes the report, puts the saved printer back, empties the page list
// after the text file is closed.
void closeReport(RunState& rs, Outputs& out);

}  // namespace srfs::output
