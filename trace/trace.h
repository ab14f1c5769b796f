// The diagnostic trace: lines built from labels (which carry their own
// blanks) and values, appended as rows of the host's trace table RRU.
//
// Two ways to append:
// - LOG_RRU: through the failure handling (web mode: the error line is
//   appended once more; interactive mode: the stop prompt);
// - appendDirect: no failure handling.
// A line that waits for the tracing switch is written `TRACE(rs) << ...`
// (through the failure handling) or `TRACE_DIRECT(rs) << ...` (appended
// directly): while tracing is off the switch is tested and nothing is built.
// A line written whatever the switch keeps its own form,
// `LOG_RRU(rs, Line() << ...)` or `appendDirect(rs, Line() << ...)`.
#pragma once

#include <cstdint>
#include <exception>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "host/text.h"
#include "state/picture.h"

namespace srfs {

struct RunState;

// A date value, written with "D6."/"d6.".
struct D6 {
    DayNumber day;
    explicit D6(DayNumber d) : day(d) {}
    explicit D6(double d) : day(static_cast<DayNumber>(d)) {}  // truncated toward zero
};

// Builds one trace line.
class Line {
public:
    Line() = default;
    Line& operator<<(std::string_view s) {
        s_.append(s);
        return *this;
    }
    Line& operator<<(const std::string& s) {
        s_.append(s);
        return *this;
    }
    Line& operator<<(const char* s) {
        s_.append(s);
        return *this;
    }
    Line& operator<<(char c) {
        s_.push_back(c);
        return *this;
    }
    // Doubles as plain decimals.
    Line& operator<<(double v) {
        s_.append(traceNumber(v));
        return *this;
    }
    // Whole numbers as they are.
    template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, char> && !std::is_same_v<I, bool>) Line& operator<<(I v) {
        s_.append(std::to_string(static_cast<long long>(v)));
        return *this;
    }
    Line& operator<<(D6 d) {
        s_.append(formatDate(d.day));
        return *this;
    }
    // Fixed-width texts as stored, trailing blanks included.
    template <std::size_t N>
    Line& operator<<(const Text<N>& t) {
        s_.append(t.str());
        return *this;
    }
    template <std::size_t N>
    Line& operator<<(const CText<N>& t) {
        s_.append(t.str());
        return *this;
    }
    // Formatted-number fields as their stored text.
    Line& operator<<(const NumField& f) {
        s_.append(f.text());
        return *this;
    }

    const std::string& str() const { return s_; }

private:
    std::string s_;
};

// A trace line that appends itself when the full expression that builds it
// ends. Made only by TRACE and TRACE_DIRECT, after the switch was tested.
class TracedLine : public Line {
public:
    TracedLine(RunState& rs, bool direct) : rs_(rs), direct_(direct), errorsBefore_(std::uncaught_exceptions()) {}
    TracedLine(const TracedLine&) = delete;
    TracedLine& operator=(const TracedLine&) = delete;
    // Appending may fail by throwing (no memory): the failure reaches the
    // caller. A line whose building was cut short by an error is not written.
    ~TracedLine() noexcept(false);

private:
    RunState& rs_;
    bool direct_;
    int errorsBefore_;  // errors already passing through when the line was begun
};

// `TRACE(rs) << " LABEL " << value;` appends the line through the failure
// handling when tracing is on; `TRACE(rs);` appends an empty line. The
// if/else form keeps the macro one statement, safe before an `else`.
#define TRACE(rs)          \
    if (!(rs).tracing()) { \
    } else                 \
        ::srfs::TracedLine { (rs), false }
// The same, appended directly (no failure handling).
#define TRACE_DIRECT(rs)   \
    if (!(rs).tracing()) { \
    } else                 \
        ::srfs::TracedLine { (rs), true }

// Appends a line through the failure handling.
void LOG_RRU(RunState& rs, const Line& line);
void LOG_RRU(RunState& rs, std::string_view line);
// Appends a line without failure handling.
void appendDirect(RunState& rs, const Line& line);
void appendDirect(RunState& rs, std::string_view line);

// Cuts or fills a line to the 1500 characters of RRU:RECORD.
std::string traceRecord(std::string_view line);

// Reports a failed file or statement operation: web mode, appended directly
// to the trace; interactive mode, the stop prompt.
void reportFailure(RunState& rs, std::string_view text);

// Marks the employee as not calculable because a divisor is zero: ERR# := 2
// and one trace line, written whatever the tracing switch, that names the
// employee and the divisor. Returns true when `divisor` is zero (or not a
// finite number) so the caller can stop.
// The step that found it is named in the employee's row of the run record.
bool zeroDivisor(RunState& rs, double divisor, std::string_view name,
                 std::source_location where = std::source_location::current());

}  // namespace srfs
