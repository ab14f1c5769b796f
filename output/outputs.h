// The outputs of one run: the text file, the printed report with its progress
// window, and the page files the report wrote. The run frame owns them and
// hands them to the steps that write an output; they are released when the
// run ends, after the run has been ended on the database.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/context.h"
#include "output/text_file.h"

namespace srfs::output {

// State of the report of one run; the report writer derives its own state
// from it.
struct ReportState {
    virtual ~ReportState() = default;
};

struct Outputs {
    std::unique_ptr<TextFile> textFile;
    std::unique_ptr<ReportState> report;
    std::unique_ptr<host::ProgressWindow> progress;
    std::vector<std::string> pageList;  // the report's page files, in order
};

}  // namespace srfs::output
