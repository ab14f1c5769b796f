// Drawing the page model with cairo: the preview PDF and PNG thumbnails.
#pragma once

#include <cairo.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/out_file.h"
#include "output/report/page_model.h"

namespace srfs::output {

// Width of a text drawn in a font, in the page's units.
double textWidth(const Font& font, std::string_view text);

// A PDF written page by page, so a long report never has to be held whole;
// the file is written safely (host/out_file.h).
class PdfWriter {
public:
    PdfWriter() = default;
    ~PdfWriter();
    PdfWriter(const PdfWriter&) = delete;
    PdfWriter& operator=(const PdfWriter&) = delete;

    // Starts the document at the first page; false when it cannot be written.
    bool add(const Page& page, const std::string& path);
    // Finishes the document; false when it could not be written whole.
    bool finish();
    int pages() const { return pages_; }
    bool open() const { return surface_ != nullptr; }
    // One sentence when the file could not be written ("" otherwise).
    const std::string& error() const { return file_.error(); }
    const std::string& shownError() const { return file_.shownError(); }

private:
    static cairo_status_t writeChunk(void* self, const unsigned char* data, unsigned int length);

    host::OutFile file_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    int pages_ = 0;
    bool failed_ = false;
};
// Writes one PNG per page at the given resolution; false when one failed.
bool renderPng(const Page& page, const std::string& path, double dotsPerInch);

}  // namespace srfs::output
