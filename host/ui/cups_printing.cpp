#include "host/ui/cups_printing.h"

namespace srfs::host {
namespace {
class CupsPrinting : public Printing {
public:
    std::string selectedPrinter() override { return printer_; }
    void selectPrinter(std::string_view name) override { printer_ = name; }
    void setCopies(int) override {}
    void setPrintToFile(bool, std::string_view) override {}
    bool printPages(const std::vector<std::string>&, std::string& why) override {
        why = "Printing is not available yet.";
        return false;
    }
private:
    std::string printer_;
};
}  // namespace
std::unique_ptr<Printing> makeCupsPrinting() { return std::make_unique<CupsPrinting>(); }
}  // namespace srfs::host
