// The report of one run: the open page, the finished pages with their page
// files, the temporary folder and the preview files.
#pragma once

#include <string>
#include <vector>

#include "output/report.h"
#include "output/report/layout.h"
#include "output/report/page_model.h"
#include "output/report/render.h"

namespace srfs::output {

struct ReportRun : ReportState {
    ~ReportRun() override;

    bool open = false;  // opened by openReport, until closeReport
    Font font;
    bool landscape = false;
    int areaHeight = kAreaHeight;

    Page current;  // the page being filled
    bool pageOpen = false;
    int usedHeight = 0;                  // of the report area on the current page
    std::vector<Page> pages;             // finished pages, in order (their texts only when keepPages)
    bool keepPages = false;              // keep every finished page's texts (for whoever reads them back)
    PdfWriter pdf;                       // the preview, written page by page
    std::vector<std::string> pageFiles;  // the temporary page files, removed at the end

    std::string tempDir;     // per-run folder of the temporary page files, removed at the end
    std::string outputBase;  // SYF:TMPFILE: the preview is kept beside the other output files
    std::string previewPdf;  // set by finishReport when there were pages
    std::vector<std::string> previewPngs;
    bool pngThumbnails = false;  // also when SRFS_PREVIEW_PNG is set
    bool printed = false;        // the pages went to the printer (or print file)
    bool pageFileFault = false;  // a page file could not be written (told once)

    long total = -1;  // employees selected, for the progress bar; -1 = not counted yet

    // The per-run temporary folder, made on first use; "" when none could be made.
    const std::string& folder();
    void removePageFiles();
    // The preview PDF (and its thumbnails): next to the run's other output
    // files, replaced by the next run of that name, so that previews of
    // payroll data never pile up in a temporary folder.
    std::string previewFile(std::string_view suffix);
};

// The report state of a run, made when first needed.
ReportRun& reportOf(Outputs& out);

}  // namespace srfs::output
