#include "host/ui/terminal_progress.h"

namespace srfs::host {
namespace {
class TerminalProgress : public ProgressWindow {
public:
    void open(std::string_view) override {}
    void setEmployeeLine(std::string_view) override {}
    void close() override {}
};
}  // namespace
std::unique_ptr<ProgressWindow> makeTerminalProgress() { return std::make_unique<TerminalProgress>(); }
}  // namespace srfs::host
