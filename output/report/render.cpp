/*
 * Draws pages of the page model with cairo, as a PDF document or as a single PNG image, and
 * measures texts. Both outputs go through drawPage, which scales the context so that drawItem can
 * work in page units throughout. A PdfWriter opens its file at the first add, streams cairo's
 * bytes into it through writeChunk, and puts it in place or drops it in finish. Errors met on the
 * way are kept in failed_ and in cairo's surface, and finish weighs both.
 */
#include "output/report/render.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <cmath>

namespace srfs::output {

namespace {

constexpr double kPointsPerInch = 72.0;
constexpr double kUnitsPerInch = 1000.0;  // the page model's units
// 1000 / 72 = 13.89 units to a point, so a 6 point font has an em of 83.3 units.
constexpr double kUnitsPerPoint = kUnitsPerInch / kPointsPerInch;
constexpr double kLineWidthEm = 0.06;  // underline and strike-out strokes

// Red sits in the lowest byte: 0x000000FF gives pure red.
void setColor(cairo_t* cr, std::uint32_t c) {
    cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
}

// Cairo's simple font selection knows two weights only, so 600 and up is drawn bold. widthScale
// narrows the letters across and leaves their height alone.
void selectFont(cairo_t* cr, const Font& f) {
    cairo_select_font_face(cr, f.face.c_str(), f.italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           f.weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    const double em = f.points * kUnitsPerPoint;
    cairo_matrix_t m;
    cairo_matrix_init_scale(&m, em * f.widthScale, em);
    cairo_set_font_matrix(cr, &m);
}

void drawItem(cairo_t* cr, const TextItem& t) {
    const Font& f = t.font;
    const double em = f.points * kUnitsPerPoint;
    selectFont(cr, f);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    cairo_text_extents_t te;
    cairo_text_extents(cr, t.text.c_str(), &te);
    const double left = t.align == Align::Right ? t.x - te.x_advance : t.x;
    // Cairo places text by its baseline while the model gives the top of the line, hence the added
    // ascent.
    const double baseline = t.y + fe.ascent;

    cairo_save(cr);
    if (t.clipWidth > 0) {
        // A right-aligned field ends at x: with x 1000 and clipWidth 300 the box runs from 700 to
        // 1000. The surrounding save and restore keep the clip from cutting later items.
        const double boxLeft = t.align == Align::Right ? t.x - t.clipWidth : t.x;
        cairo_rectangle(cr, boxLeft, t.y, t.clipWidth, fe.ascent + fe.descent);
        cairo_clip(cr);
    }
    setColor(cr, f.color);
    cairo_move_to(cr, left, baseline);
    cairo_show_text(cr, t.text.c_str());
    if (f.underline || f.strikeout) {
        cairo_set_line_width(cr, em * kLineWidthEm);
        if (f.underline) {
            cairo_move_to(cr, left, baseline + em * 0.1);
            cairo_rel_line_to(cr, te.x_advance, 0);
        }
        if (f.strikeout) {
            cairo_move_to(cr, left, baseline - em * 0.3);
            cairo_rel_line_to(cr, te.x_advance, 0);
        }
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

void drawPage(cairo_t* cr, const Page& page, double scale) {
    cairo_save(cr);
    cairo_scale(cr, scale, scale);
    // The sheet is painted first because a new RGB24 image starts out black.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, 0, 0, page.width, page.height);
    cairo_fill(cr);
    for (const TextItem& t : page.items)
        if (!t.text.empty()) drawItem(cr, t);
    cairo_restore(cr);
}

}  // namespace

// The measuring context is unscaled, so the advance comes back in page units. The font is selected
// on every call since the context is shared between calls.
double textWidth(const Font& font, std::string_view text) {
    // One measuring context per thread, kept for the thread's life.
    struct Measure {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
        cairo_t* cr = cairo_create(s);
        ~Measure() {
            cairo_destroy(cr);
            cairo_surface_destroy(s);
        }
    };
    thread_local Measure m;
    selectFont(m.cr, font);
    // Cairo needs a terminated string, which a string_view does not promise.
    const std::string str(text);
    cairo_text_extents_t te;
    cairo_text_extents(m.cr, str.c_str(), &te);
    return te.x_advance;
}

// A document still open is completed and committed here, not dropped; file_ is still alive for the
// last bytes.
PdfWriter::~PdfWriter() { (void)finish(); }

bool PdfWriter::add(const Page& page, const std::string& path) {
    const double w = page.width / kUnitsPerPoint;
    const double h = page.height / kUnitsPerPoint;
    if (surface_ == nullptr) {
        // A failed start is final: later pages are refused without trying the file again.
        if (failed_) return false;
        if (!file_.open(path, "report preview")) {
            failed_ = true;
            return false;
        }
        // Cairo keeps this pointer until the surface is finished, so the writer must stay at its
        // address.
        surface_ = cairo_pdf_surface_create_for_stream(&PdfWriter::writeChunk, this, w, h);
        cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE,
                                       "Cálculo Semestral de Retención en la Fuente");
        cr_ = cairo_create(surface_);
        if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
            // Set before finish so that it abandons the file.
            failed_ = true;
            (void)finish();
            return false;
        }
    }
    // The size must be set before anything is drawn on the page; 11000 by 8500 units become 792 by
    // 612 points.
    cairo_pdf_surface_set_size(surface_, w, h);
    drawPage(cr_, page, 1.0 / kUnitsPerPoint);
    cairo_show_page(cr_);
    ++pages_;
    return cairo_status(cr_) == CAIRO_STATUS_SUCCESS;
}

// A write error returned here stays in the surface's status, where finish finds it.
cairo_status_t PdfWriter::writeChunk(void* self, const unsigned char* data, unsigned int length) {
    auto* w = static_cast<PdfWriter*>(self);
    return w->file_.write(std::string_view(reinterpret_cast<const char*>(data), length)) ? CAIRO_STATUS_SUCCESS
                                                                                         : CAIRO_STATUS_WRITE_ERROR;
}

bool PdfWriter::finish() {
    // Repeated calls only report the earlier result; with no page added the answer is false.
    if (surface_ == nullptr) return !failed_ && pages_ > 0;
    cairo_destroy(cr_);
    // This pushes the remaining bytes through writeChunk, so the status is read and the file
    // committed only afterwards.
    cairo_surface_finish(surface_);
    bool ok = cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS && !failed_;
    cairo_surface_destroy(surface_);
    surface_ = nullptr;
    cr_ = nullptr;
    // The document is put in place only when cairo wrote it whole.
    if (ok)
        ok = file_.commit();
    else
        file_.abandon();
    if (!ok) failed_ = true;
    return ok;
}

bool renderPng(const Page& page, const std::string& path, double dotsPerInch) {
    const double scale = dotsPerInch / kUnitsPerInch;
    // Rounded up so a partial pixel is kept: 8500 units at 75 dots per inch make 637.5, hence 638
    // rows.
    const int w = static_cast<int>(std::ceil(page.width * scale));
    const int h = static_cast<int>(std::ceil(page.height * scale));
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(s);
    drawPage(cr, page, scale);
    cairo_destroy(cr);
    // Written safely like every output: beside its name, in place when whole.
    host::OutFile file;
    auto chunk = [](void* f, const unsigned char* data, unsigned int length) {
        return static_cast<host::OutFile*>(f)->write(std::string_view(reinterpret_cast<const char*>(data), length))
                   ? CAIRO_STATUS_SUCCESS
                   : CAIRO_STATUS_WRITE_ERROR;
    };
    // Each step runs only if the one before succeeded, so commit never follows a broken write.
    bool ok = file.open(path, "page image") &&
              cairo_surface_write_to_png_stream(s, chunk, &file) == CAIRO_STATUS_SUCCESS && file.commit();
    if (!ok) file.abandon();
    cairo_surface_destroy(s);
    return ok;
}

}  // namespace srfs::output
