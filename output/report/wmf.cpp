// Placeable Windows metafile of one page.
//
// File layout: the 22-byte placeable header (key, bounding box in logical
// units, units per inch, checksum), the 18-byte metafile header, then the
// records: mapping mode, window origin and extent, transparent text
// background, the white sheet, and per font: the font created, selected, the texts with their
// alignment and colour, the font deleted; the end-of-file record.
#include "output/report/wmf.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "host/out_file.h"

namespace srfs::output {

namespace {

// Record functions.
constexpr std::uint16_t kSetBkMode = 0x0102;
constexpr std::uint16_t kSetMapMode = 0x0103;
constexpr std::uint16_t kSetWindowOrg = 0x020B;
constexpr std::uint16_t kSetWindowExt = 0x020C;
constexpr std::uint16_t kSetTextColor = 0x0209;
constexpr std::uint16_t kSetTextAlign = 0x012E;
constexpr std::uint16_t kSelectObject = 0x012D;
constexpr std::uint16_t kDeleteObject = 0x01F0;
constexpr std::uint16_t kCreateFontIndirect = 0x02FB;
constexpr std::uint16_t kTextOut = 0x0521;
constexpr std::uint16_t kExtTextOut = 0x0A32;
constexpr std::uint16_t kCreateBrushIndirect = 0x02FC;
constexpr std::uint16_t kCreatePenIndirect = 0x02FA;
constexpr std::uint16_t kRectangle = 0x041B;
constexpr std::uint16_t kEof = 0x0000;

constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::uint16_t kAnisotropic = 8;
constexpr std::uint16_t kTransparent = 1;
constexpr std::uint16_t kTaLeftTop = 0;
constexpr std::uint16_t kTaRightTop = 2;
constexpr std::uint16_t kEtoClipped = 0x0004;
constexpr std::uint16_t kSolidBrush = 0;
constexpr std::uint16_t kNullPen = 5;
constexpr std::uint32_t kWhite = 0x00FFFFFF;
constexpr std::size_t kFaceNameBytes = 32;
constexpr double kPointsPerInch = 72.0;
constexpr double kAverageWidthEm = 0.442;  // Arial's average letter width

class Writer {
public:
    void u16(std::uint16_t v) {
        b_.push_back(static_cast<std::uint8_t>(v & 0xFF));
        b_.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    void i16(int v) { u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(v))); }
    void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v & 0xFFFF));
        u16(static_cast<std::uint16_t>(v >> 16));
    }
    void u8(std::uint8_t v) { b_.push_back(v); }
    void bytes(std::string_view s) { b_.insert(b_.end(), s.begin(), s.end()); }
    void pad() {
        if (b_.size() % 2 != 0) b_.push_back(0);
    }
    std::size_t size() const { return b_.size(); }
    std::vector<std::uint8_t>& data() { return b_; }

private:
    std::vector<std::uint8_t> b_;
};

// Records are collected first so the header can give the file size and the
// largest record.
class Records {
public:
    // Starts a record; the size is patched when the next one starts or at the end.
    void begin(std::uint16_t function) {
        finish();
        start_ = w_.size();
        w_.u32(0);
        w_.u16(function);
        open_ = true;
    }
    Writer& w() { return w_; }
    void finish() {
        if (!open_) return;
        w_.pad();
        const std::size_t words = (w_.size() - start_) / 2;
        auto& d = w_.data();
        for (int i = 0; i < 4; ++i) d[start_ + i] = static_cast<std::uint8_t>((words >> (8 * i)) & 0xFF);
        maxRecord_ = std::max(maxRecord_, words);
        open_ = false;
    }
    std::size_t maxRecord() const { return maxRecord_; }
    std::vector<std::uint8_t>& data() { return w_.data(); }

private:
    Writer w_;
    std::size_t start_ = 0;
    std::size_t maxRecord_ = 0;
    bool open_ = false;
};

int fontHeight(const Font& f) {
    // Negative: the character height (em) in logical units.
    return -static_cast<int>(std::lround(f.points * kWmfUnitsPerInch / kPointsPerInch));
}

void createFont(Records& r, const Font& f) {
    r.begin(kCreateFontIndirect);
    Writer& w = r.w();
    w.i16(fontHeight(f));
    // Width: the face's own, or narrower letters for a heading made to fit.
    w.i16(f.widthScale == 1 ? 0 : static_cast<int>(std::lround(-fontHeight(f) * kAverageWidthEm * f.widthScale)));
    w.i16(0);  // escapement
    w.i16(0);  // orientation
    w.i16(f.weight);
    w.u8(f.italic ? 1 : 0);
    w.u8(f.underline ? 1 : 0);
    w.u8(f.strikeout ? 1 : 0);
    w.u8(0);     // ANSI character set (Windows-1252)
    w.u8(0);     // output precision: default
    w.u8(0);     // clip precision: default
    w.u8(0);     // quality: default
    w.u8(0x22);  // variable pitch, sans-serif family
    std::string face = toWindows1252(f.face).substr(0, kFaceNameBytes - 1);
    face.resize(kFaceNameBytes, '\0');
    w.bytes(face);
}

void textOut(Records& r, const TextItem& t) {
    const std::string s = toWindows1252(t.text);
    if (t.clipWidth > 0) {
        r.begin(kExtTextOut);
        Writer& w = r.w();
        w.i16(t.y);
        w.i16(t.x);
        w.i16(static_cast<int>(s.size()));
        w.u16(kEtoClipped);
        const int left = t.align == Align::Left ? t.x : t.x - t.clipWidth;
        const int height = static_cast<int>(std::lround(t.font.points * kWmfUnitsPerInch / kPointsPerInch * 1.25));
        w.i16(left);
        w.i16(t.y);
        w.i16(left + t.clipWidth);
        w.i16(t.y + height);
        w.bytes(s);
        w.pad();
    } else {
        r.begin(kTextOut);
        Writer& w = r.w();
        w.i16(static_cast<int>(s.size()));
        w.bytes(s);
        w.pad();
        w.i16(t.y);
        w.i16(t.x);
    }
}

}  // namespace

std::string toWindows1252(std::string_view in) {
    // Code points of 0x80..0x9F in Windows-1252.
    static constexpr std::uint32_t k80[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                              0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                              0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                              0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        const auto c = static_cast<unsigned char>(in[i]);
        std::uint32_t cp = 0;
        std::size_t len = 1;
        if (c < 0x80)
            cp = c;
        else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else {
            out.push_back('?');
            ++i;
            continue;
        }
        if (i + len > in.size()) {
            out.push_back('?');
            break;
        }
        bool ok = true;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(in[i + k]);
            if ((cc & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok) {
            out.push_back('?');
            ++i;
            continue;
        }
        i += len;
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out.push_back(static_cast<char>(cp));
            continue;
        }
        char mapped = '?';
        for (int k = 0; k < 32; ++k)
            if (k80[k] == cp && cp != 0) mapped = static_cast<char>(0x80 + k);
        out.push_back(mapped);
    }
    return out;
}

std::vector<std::uint8_t> pageMetafile(const Page& page) {
    Records r;
    r.begin(kSetMapMode);
    r.w().u16(kAnisotropic);
    r.begin(kSetWindowOrg);
    r.w().i16(0);  // y
    r.w().i16(0);  // x
    r.begin(kSetWindowExt);
    r.w().i16(page.height);
    r.w().i16(page.width);
    r.begin(kSetBkMode);
    r.w().u16(kTransparent);

    // The white sheet: the page is drawn whole, so a reader that sizes the
    // picture by what is drawn still sees the full page.
    r.begin(kCreateBrushIndirect);
    r.w().u16(kSolidBrush);
    r.w().u32(kWhite);
    r.w().u16(0);
    r.begin(kSelectObject);
    r.w().u16(0);
    r.begin(kCreatePenIndirect);
    r.w().u16(kNullPen);
    r.w().i16(0);
    r.w().i16(0);
    r.w().u32(0);
    r.begin(kSelectObject);
    r.w().u16(1);
    r.begin(kRectangle);
    r.w().i16(page.height);  // bottom, right, top, left
    r.w().i16(page.width);
    r.w().i16(0);
    r.w().i16(0);
    r.begin(kDeleteObject);
    r.w().u16(0);
    r.begin(kDeleteObject);
    r.w().u16(1);

    // Items grouped by font, in page order within each font.
    std::vector<Font> fonts;
    for (const TextItem& t : page.items)
        if (std::find(fonts.begin(), fonts.end(), t.font) == fonts.end()) fonts.push_back(t.font);
    for (const Font& f : fonts) {
        createFont(r, f);
        r.begin(kSelectObject);
        r.w().u16(0);
        int align = -1;
        std::int64_t color = -1;
        for (const TextItem& t : page.items) {
            if (!(t.font == f) || t.text.empty()) continue;
            const int a = t.align == Align::Right ? kTaRightTop : kTaLeftTop;
            if (a != align) {
                r.begin(kSetTextAlign);
                r.w().u16(static_cast<std::uint16_t>(a));
                align = a;
            }
            if (color != f.color) {
                r.begin(kSetTextColor);
                r.w().u32(f.color);
                color = f.color;
            }
            textOut(r, t);
        }
        r.begin(kDeleteObject);
        r.w().u16(0);
    }
    r.begin(kEof);
    r.finish();

    std::vector<std::uint8_t>& records = r.data();
    constexpr std::size_t kHeaderWords = 9;
    const std::size_t totalWords = kHeaderWords + records.size() / 2;

    Writer out;
    // Placeable header.
    out.u32(kPlaceableKey);
    out.u16(0);  // handle
    out.i16(0);
    out.i16(0);
    out.i16(page.width);
    out.i16(page.height);
    out.u16(kWmfUnitsPerInch);
    out.u32(0);
    std::uint16_t checksum = 0;
    for (std::size_t i = 0; i < 20; i += 2)
        checksum ^= static_cast<std::uint16_t>(out.data()[i] | (out.data()[i + 1] << 8));
    out.u16(checksum);
    // Metafile header.
    out.u16(1);  // in memory
    out.u16(kHeaderWords);
    out.u16(0x0300);  // version
    out.u32(static_cast<std::uint32_t>(totalWords));
    out.u16(2);  // objects at once: brush and pen, later one font
    out.u32(static_cast<std::uint32_t>(r.maxRecord()));
    out.u16(0);
    std::vector<std::uint8_t>& d = out.data();
    d.insert(d.end(), records.begin(), records.end());
    return std::move(d);
}

bool writePageFile(const Page& page, const std::string& path, std::string& why) {
    const std::vector<std::uint8_t> bytes = pageMetafile(page);
    // The run's own page files are removed at its end: they need not reach
    // the disk (their copies for "MetaFile" do).
    return host::writeWholeFile(path, "page file",
                                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), why,
                                /*durable=*/false);
}

}  // namespace srfs::output
