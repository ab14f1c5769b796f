// The '|'-separated text output file: a heading line and one detail line per
// processed employee, CR LF line ends. No operation reports a failure: a line
// that cannot be written is lost and the run goes on.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace srfs {
struct RunState;
}

namespace srfs::output {

class TextFile {
public:
    TextFile() = default;
    ~TextFile();
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // Replaces any file of that name with an empty one and opens it.
    void create(std::string_view name);
    void appendLine(std::string_view line);
    void close();
    bool isOpen() const { return f_ != nullptr; }
    const std::string& name() const { return name_; }

private:
    std::string name_;   // the 255-character name buffer
    std::FILE* f_ = nullptr;
};

// The heading line: the 19 column headings, each followed by "|".
std::string headingLine();
// The detail line of the current employee.
std::string detailLine(const RunState& rs);

// Creation, heading line, detail line and closing as the run calls them.
void createTextFile(RunState& rs);
void writeHeading(RunState& rs);
void writeDetail(RunState& rs);
void closeTextFile(RunState& rs);

}  // namespace srfs::output
