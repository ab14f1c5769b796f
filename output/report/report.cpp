// The printed report of interactive mode: printer set-up and progress
// window, the report writer with its bands, page files, "MetaFile" copies,
// print preview and printing.
#include "output/report.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "host/i18n.h"
#include "host/out_file.h"
#include "host/text.h"
#include "output/report/layout.h"
#include "output/report/render.h"
#include "output/report/report_run.h"
#include "output/report/wmf.h"
#include "output/text_file.h"
#include "state/picture.h"

extern char** environ;

namespace srfs::output {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProgressTitle = "Generando Reporte";
constexpr std::string_view kPageListFirstLine =
    "#REPORT,AT(344,2302,9333,8188),PAPER(256,10000,11000)#DETAIL,AT(,,,146)";
constexpr std::string_view kPrintQuestion = "¿Imprimir el reporte?";
constexpr std::string_view kPrintCaption = "Vista previa";
constexpr long kMaxCopiedPages = 999;  // three-digit numbers of the copies
constexpr double kThumbnailDotsPerInch = 100;

bool isDisco(const host::Syf& syf) { return syf.DESTINO == "Disco"; }
bool isMetaFile(const host::Syf& syf) { return rtupper(syf.DESTINO.str()) == "METAFILE"; }

void startPage(RunState& rs, ReportRun& r) {
    r.current = Page{};
    r.current.number = static_cast<int>(r.pages.size()) + 1;
    r.current.landscape = r.landscape;
    addPageHeader(rs, r.font, r.current);
    r.pageOpen = true;
    r.usedHeight = 0;
}

bool wantThumbnails(const ReportRun& r) {
    const char* env = std::getenv("SRFS_PREVIEW_PNG");
    return r.pngThumbnails || (env != nullptr && *env != '\0');
}

// Renders the finished page into its page file and adds it to the page list;
// draws it into the preview (and its thumbnail) at once, so only the page
// being filled is held in memory. A page file that cannot be written is
// still listed (the copies skip what they cannot read) and makes the run a
// failure, told once.
void finishPage(RunState& rs, Outputs& out, ReportRun& r) {
    if (!r.pageOpen) return;
    r.pageOpen = false;
    r.pages.push_back(std::move(r.current));
    Page& page = r.pages.back();
    const std::string& dir = r.folder();
    char name[32];
    std::snprintf(name, sizeof name, "page%04d.wmf", page.number);
    const std::string file = dir.empty() ? std::string() : dir + "/" + name;
    if (!file.empty()) {
        std::string why;
        if (!writePageFile(page, file, why) && !r.pageFileFault) {
            r.pageFileFault = true;
            noteOutputFault(rs, why);
        }
        (void)r.pdf.add(page, r.previewFile(".pdf"));
        if (wantThumbnails(r)) {
            std::snprintf(name, sizeof name, "-%03d.png", page.number);
            const std::string png = r.previewFile(name);
            if (renderPng(page, png, kThumbnailDotsPerInch)) r.previewPngs.push_back(png);
        }
    }
    r.pageFiles.push_back(file);
    out.pageList.push_back(file);
    if (!r.keepPages) {
        page.items.clear();
        page.items.shrink_to_fit();
    }
}

// The bytes of a readable page file with content: the rule for copying it.
std::optional<std::string> pageContent(const std::string& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || bytes.empty()) return std::nullopt;
    return bytes;
}

std::string copyName(const std::string& base, long number) {
    return base + formatNumber(static_cast<double>(number), "n03") + ".wmf";
}

// "MetaFile": the numbered copies of the page files with content and the
// page-list file naming them. The page list of an earlier run goes first
// (it would name this run's pages among its own), the copies are written,
// the copies of an earlier run beyond this run's count go, and the page
// list comes last, once every page it names is in place. A copy that
// cannot be written ends the copying: no page list is made.
void saveMetaFiles(RunState& rs, Outputs& out) {
    const std::string base(rs.h().syf.TMPFILE.trimmed());
    const std::string listName = base + ".wsy";
    if (!host::removeEarlierOutput(listName)) {
        noteOutputFault(rs, "The page list " + listName +
                                " of an earlier run could not be removed: remove it by hand and run again.");
        return;
    }
    std::vector<std::string> copies;
    // A page this run could not write would leave a gap the numbers close
    // over: the copies would not be the report. None is made.
    bool failed = reportOf(out).pageFileFault;
    for (const std::string& file : failed ? std::vector<std::string>{} : out.pageList) {
        const std::optional<std::string> bytes = pageContent(file);
        if (!bytes) continue;  // unreadable or empty: left out, no gap in the numbers
        if (static_cast<long>(copies.size()) == kMaxCopiedPages) {
            std::fprintf(
                stderr,
                _("srfs1: only the first %ld pages were saved as page files: three-digit numbers go no further\n"),
                kMaxCopiedPages);
            break;
        }
        const std::string copy = copyName(base, static_cast<long>(copies.size()) + 1);
        std::string why, shown;
        if (!host::writeWholeFile(copy, "page file", *bytes, why, true, &shown)) {
            noteOutputFault(rs, why, shown);
            failed = true;
            break;
        }
        copies.push_back(copy);
    }
    // Pages of an earlier, longer report would read as this run's.
    const long firstOld = static_cast<long>(copies.size()) + (failed && !reportOf(out).pageFileFault ? 2 : 1);
    for (long n = firstOld; n <= kMaxCopiedPages; ++n) (void)host::removeEarlierOutput(copyName(base, n));
    if (failed || copies.empty()) return;
    TextFile list;
    list.create(listName, "page list");
    list.appendLine(kPageListFirstLine);
    for (const std::string& c : copies) list.appendLine(c);
    if (!list.close()) noteOutputFault(rs, list.error(), list.shownError());
}

bool onPath(const char* tool) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string_view rest(path);
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        if (!dir.empty() && ::access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

bool desktopSession() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return ((x != nullptr && *x != '\0') || (w != nullptr && *w != '\0')) && onPath("xdg-open");
}

// Opens a file with the desktop's viewer; the viewer runs on by itself.
void openWithViewer(const std::string& file) {
    std::string tool = "xdg-open";
    std::vector<char*> argv{tool.data(), const_cast<char*>(file.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        (void)::waitpid(pid, &status, 0);  // xdg-open hands the file over and returns
    }
}

// The print preview: the report's pages as one PDF (and PNG thumbnails when
// asked), opened with the desktop's viewer or named on standard error; then
// the question whether to print.
void preview(RunState& rs, Outputs& out, ReportRun& r) {
    const int pages = r.pdf.pages();
    if (out.pageList.empty() || pages == 0) {
        static constexpr const char* kNoFolder =
            N_("The report preview could not be written: no temporary folder "
               "could be made (TMPDIR, else /tmp); check that folder and run "
               "again.");
        if (out.pageList.empty())
            std::fprintf(stderr, _("srfs1: print preview: the report has no pages (no employee was reported)\n"));
        else if (!r.pdf.error().empty())
            noteOutputFault(rs, r.pdf.error(), r.pdf.shownError());
        else
            noteOutputFault(rs, kNoFolder, _(kNoFolder));
        return;
    }
    const std::string pdf = r.previewFile(".pdf");
    if (!r.pdf.finish()) {
        static constexpr const char* kNotWritten =
            N_("The report preview {} could not be written: check its folder and run again.");
        if (r.pdf.error().empty())
            noteOutputFault(rs, english(kNotWritten, pdf), _f(kNotWritten, pdf));
        else
            noteOutputFault(rs, r.pdf.error(), r.pdf.shownError());
        return;
    }
    r.previewPdf = pdf;
    std::fprintf(stderr,
                 n_("srfs1: print preview: %s (%d page)\n", "srfs1: print preview: %s (%d pages)\n",
                    static_cast<unsigned long>(pages)),
                 pdf.c_str(), pages);
    if (!r.previewPngs.empty())
        std::fprintf(stderr, _("srfs1: page images: %s ...\n"), r.previewPngs.front().c_str());
    if (desktopSession()) openWithViewer(pdf);

    host::SystemServices* sys = rs.h().sys;
    if (sys == nullptr) return;  // nobody to ask: nothing is printed
    if (sys->messageBox(kPrintQuestion, kPrintCaption, host::Icon::Question, host::Buttons::OkNoDefaultNo) !=
        host::Answer::Ok)
        return;
    host::Printing* printing = rs.h().printing;
    if (printing == nullptr) {
        std::fprintf(stderr, _("srfs1: this host has no printing system: the report was not printed\n"));
        return;
    }
    std::string why, whyShown;
    // The preview PDF holds every page of the page list: it is what goes to
    // the printer, or into the print file for "Disco".
    if (printing->printPages({pdf}, why, whyShown))
        r.printed = true;
    else if (isDisco(rs.h().syf))
        noteOutputFault(rs, why, whyShown);  // the print file is an output of the run
    else
        std::fprintf(stderr, "srfs1: %s\n", whyShown.c_str());
}

}  // namespace

ReportRun::~ReportRun() { removePageFiles(); }

void ReportRun::removePageFiles() {
    for (const std::string& file : pageFiles)
        if (!file.empty()) (void)::unlink(file.c_str());
    pageFiles.clear();
    // The folder goes with them when nothing else is left in it.
    if (!tempDir.empty() && ::rmdir(tempDir.c_str()) == 0) tempDir.clear();
}

std::string ReportRun::previewFile(std::string_view suffix) {
    if (!outputBase.empty()) return outputBase + std::string(suffix);
    const std::string& dir = folder();
    return dir.empty() ? std::string() : dir + "/reporte" + std::string(suffix);
}

const std::string& ReportRun::folder() {
    if (!tempDir.empty()) return tempDir;
    const char* env = std::getenv("TMPDIR");
    std::string base = (env != nullptr && *env != '\0') ? env : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string pattern = base + "/srfs1-report-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) tempDir = pattern;
    return tempDir;
}

ReportRun& reportOf(Outputs& out) {
    if (!out.report) out.report = std::make_unique<ReportRun>();
    return static_cast<ReportRun&>(*out.report);
}

void setupPrinterAndProgress(RunState& rs, Outputs& out) {
    host::HostContext& h = rs.h();
    if (host::Printing* printing = h.printing) {
        if (isDisco(h.syf)) {
            h.syf.SAVPRINTER = printing->selectedPrinter();
            printing->selectPrinter(h.syf.GENPRINT.trimmed());
            printing->setPrintToFile(true, h.syf.TMPFILE.trimmed());
        }
        printing->setCopies(h.syf.NCOPIAS);
    }
    (void)reportOf(out);
    if (h.sys != nullptr) out.progress = h.sys->makeProgressWindow();
    if (out.progress) {
        out.progress->open(kProgressTitle);
        out.progress->setEmployeeLine("");
    }
}

void openReport(RunState& rs, Outputs& out) {
    ReportRun& r = reportOf(out);
    const host::Syf& syf = rs.h().syf;
    r.outputBase = std::string(syf.TMPFILE.trimmed());
    r.font = reportFont(syf);
    r.landscape = syf.LANDSCAPE != 0;
    r.areaHeight = r.landscape ? kAreaHeightLandscape : kAreaHeight;
    r.open = true;
}

void printDetail(RunState& rs, Outputs& out) {
    ReportRun& r = reportOf(out);
    if (!r.open) return;
    if (r.pageOpen && r.usedHeight + kDetailHeight > r.areaHeight) finishPage(rs, out, r);
    if (!r.pageOpen) startPage(rs, r);
    addDetail(rs, r.font, kAreaY + r.usedHeight, r.current);
    r.usedHeight += kDetailHeight;
    ++r.current.details;
}

void showProgress(RunState& rs, Outputs& out) {
    if (!out.progress) return;
    ReportRun& r = reportOf(out);
    if (r.total < 0) {
        // Counted once, with the employee selection as sent (never the
        // statement sent last, which may be an employee's service history).
        long n = -1;
        if (!rs.selectionSql.empty() && rs.h().db != nullptr) n = rs.h().db->countRows(rs.selectionSql);
        r.total = n > 0 ? n : 0;
    }
    const long total = r.total > 0 ? r.total : rs.h().summary.selected;
    out.progress->setEmployeeLine(rs.loc.APENMB.trimmed());
    out.progress->advance(rs.processed, total);
}

void finishReport(RunState& rs, Outputs& out) {
    ReportRun& r = reportOf(out);
    if (!r.open) return;
    if (out.progress) {
        // Every selected employee has been gone through: the bar is full, and
        // the window goes before the preview speaks on the terminal.
        const long total = r.total > 0 ? r.total : std::max(rs.processed, rs.h().summary.selected);
        out.progress->advance(total, total);
        out.progress->close();
        out.progress.reset();
    }
    // A report without a detail line (no employee reported, or the checks
    // of the run parameters failed) is still a report: its page with the
    // header and the column headings goes to the preview.
    if (!r.pageOpen && r.pages.empty()) startPage(rs, r);
    finishPage(rs, out, r);
    if (isMetaFile(rs.h().syf)) saveMetaFiles(rs, out);
    preview(rs, out, r);
}

void closeReport(RunState& rs, Outputs& out) {
    host::HostContext& h = rs.h();
    if (out.progress) {
        out.progress->close();
        out.progress.reset();
    }
    if (out.report) {
        ReportRun& r = reportOf(out);
        r.open = false;
        // The temporary page files go; the preview stays for its viewer.
        r.removePageFiles();
    }
    if (host::Printing* printing = h.printing) {
        // A blank saved printer (the run did not change the printer) selects nothing.
        if (!h.syf.SAVPRINTER.blank()) printing->selectPrinter(h.syf.SAVPRINTER.trimmed());
        printing->setPrintToFile(false, "");
    }
    out.pageList.clear();
}

}  // namespace srfs::output
