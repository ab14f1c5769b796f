// The '|'-separated text output file: a heading line and one detail line per
// processed employee, CR LF line ends. The file is written safely (see
// host/out_file.h): it takes its name only once it is complete, and a file
// that could not be written whole is kept as NAME.partial with one sentence
// saying why; the run goes on and the failure is reported at its end.
#pragma once

#include <string>
#include <string_view>

#include "host/out_file.h"

namespace srfs {
struct RunState;
}

namespace srfs::output {

struct Outputs;

class TextFile {
public:
    TextFile() = default;
    ~TextFile();
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // Starts a new file of that name; `what` names it in sentences. An
    // existing file of that name is replaced when this one is complete.
    void create(std::string_view name, std::string_view what = "text file");
    void appendLine(std::string_view line);
    // From now on the lines wait in the file's buffer until handLines() (or
    // a full buffer) gives them to the system, instead of going one by one.
    void handLinesInBatches() { batched_ = true; }
    // Gives the lines written so far to the system; false when the file
    // failed (now or before).
    bool handLines();
    // Puts the complete file in place; false when it could not be written.
    bool close();
    // Gives the file up: an earlier file of the name goes, what was written
    // is kept as NAME.partial (partialName()).
    void abandon() { file_.abandon(); }
    const std::string& partialName() const { return file_.partialName(); }
    bool isOpen() const { return file_.isOpen(); }
    bool failed() const { return file_.failed(); }
    // One sentence saying what failed ("" when nothing did).
    const std::string& error() const { return file_.error(); }
    const std::string& shownError() const { return file_.shownError(); }
    const std::string& name() const { return name_; }

private:
    std::string name_;  // the 255-character name buffer
    host::OutFile file_;
    bool batched_ = false;
};

// The heading line: the 19 column headings, each followed by "|".
std::string headingLine();
// The detail line of the current employee.
std::string detailLine(const RunState& rs);

// Creation, heading line, detail line and closing as the run calls them.
void createTextFile(RunState& rs, Outputs& out);
void writeHeading(RunState& rs, Outputs& out);
void writeDetail(RunState& rs, Outputs& out);
// The same with the line already made (the run keeps it for its record too).
void writeDetail(Outputs& out, std::string_view line);
// On a host that commits the run's writes in batches, the lines are given to
// the system once before each commit instead of one by one: the host asks
// the file before it commits, and stops the run when the file cannot take
// them, so that no commit makes an employee written whose line is missing.
void handLinesAtCommits(RunState& rs, Outputs& out);
void closeTextFile(RunState& rs, Outputs& out);
// The run's text file could not be written (the run changes no further
// employee); false when the run has none.
bool textFileFailed(const Outputs& out);

// A failed output of the run: one sentence in the trace (whatever the
// switch) and in the run's summary, which makes the run end as failed.
void noteOutputFault(RunState& rs, const std::string& sentence);
// The same with the sentence in English for the trace and in the user's
// language for the run's summary.
void noteOutputFault(RunState& rs, const std::string& english, const std::string& shown);

}  // namespace srfs::output
