#include "output/report/layout.h"

#include <cmath>

#include <algorithm>
#include <map>
#include <tuple>

#include "output/report/render.h"
#include "state/picture.h"

namespace srfs::output {

namespace {

constexpr double kThousandthsPerPoint = 1000.0 / 72.0;
constexpr double kDefaultPoints = 6;
constexpr double kAscentEm = 0.905;  // the ascent of Arial and Liberation Sans

// Style word of the host's font: the weight in the low bits (0 = regular),
// then italic, underline and strike-out flags.
constexpr int kWeightMask = 0x0FFF;
constexpr int kItalic = 0x1000;
constexpr int kUnderline = 0x2000;
constexpr int kStrikeout = 0x4000;
constexpr int kRegular = 400;

// A text as valid UTF-8: a character cut in two by a field width is dropped
// and a byte that starts no character becomes "?", so no output refuses it.
std::string validUtf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        const auto c = static_cast<unsigned char>(in[i]);
        std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0) {
            out.push_back('?');
            ++i;
            continue;
        }
        if (i + len > in.size()) break;  // cut at the end of the field
        bool ok = true;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(in[i + k]) & 0xC0) != 0x80) ok = false;
        if (!ok) {
            out.push_back('?');
            ++i;
            continue;
        }
        out.append(in.substr(i, len));
        i += len;
    }
    return out;
}

struct Placer {
    const Font& font;
    Page& page;
    int originX;
    int originY;

    void label(std::string_view text, int x, int y, int clip = 0) {
        TextItem t;
        t.x = t.fieldX = originX + x;
        t.y = originY + y;
        t.align = Align::Left;
        t.text = validUtf8(rtrim(text));
        t.formatted = std::string(text);
        t.clipWidth = clip;
        t.font = font;
        if (!t.text.empty()) page.items.push_back(std::move(t));
    }
    // A text, date or time field: left-aligned, trailing blanks dropped.
    void text(std::string_view formatted, std::string_view picture, int x, int y, int clip = 0) {
        TextItem t;
        t.x = t.fieldX = originX + x;
        t.y = originY + y;
        t.align = Align::Left;
        t.text = validUtf8(rtrim(formatted));
        t.formatted = std::string(formatted);
        t.picture = std::string(picture);
        t.clipWidth = clip;
        t.font = font;
        if (!t.text.empty()) page.items.push_back(std::move(t));
    }
    // A number: right-aligned on the right edge of its field.
    void number(std::string_view formatted, std::string_view picture, int x, int y) {
        TextItem t;
        t.fieldX = originX + x;
        const int fieldWidth = numberFieldWidth(font, picture);
        t.x = t.fieldX + fieldWidth;
        t.y = originY + y;
        t.align = Align::Right;
        t.text = std::string(ltrim(formatted));
        t.formatted = std::string(formatted);
        t.picture = std::string(picture);
        t.font = font;
        // An amount with more digits than the picture shows (or the "#" of
        // a value that is not a number) is drawn in a smaller font, so that
        // the figure stays whole inside its column instead of covering the
        // figure to its left.
        if (fieldWidth > 0) {
            const double points = t.font.points;
            // Glyph widths do not scale exactly: measured again until it fits.
            for (int tries = 0; tries < 6; ++tries) {
                const double width = textWidth(t.font, t.text);
                if (width <= fieldWidth) break;
                t.font.points *= fieldWidth / width * 0.99;
            }
            // Texts are placed by their top: moved down so that the smaller
            // figure stands on the same baseline as the rest of its line.
            t.y += static_cast<int>(std::lround((points - t.font.points) * kThousandthsPerPoint * kAscentEm));
        }
        if (!t.text.empty()) page.items.push_back(std::move(t));
    }
    // A formatted-number field read back with its own picture and printed
    // with the layout's picture, exactly to the cent. An amount too wide for
    // the field's own picture is printed from the amount itself, never as a
    // false 0, and with all its digits (in a smaller font when the column's
    // picture is too narrow for them).
    void field(const NumField& f, std::string_view picture, int x, int y) {
        number(f.formatFull(parseNumPicture(picture)), picture, x, y);
    }
};

}  // namespace

namespace {

constexpr double kMinGapEm = 0.3;  // the least room between two texts of a row
constexpr double kMinWidthScale = 0.8;
constexpr double kWidestLetterEm = 0.95;  // no letter of a sans-serif face is wider

// Where an item's ink starts.
double startOf(const TextItem& t) { return t.align == Align::Left ? t.x : t.x - textWidth(t.font, t.text); }

// A left-aligned text that would run into the next column of its row is
// drawn with narrower letters, down to 80 %, so a gap stays between them
// ("Procedimiento" and "Porcentaje" at 6 points, a long name in capitals);
// what still does not fit is cut at the next column.
void fitRow(Page& page, std::size_t from) {
    for (std::size_t i = from; i < page.items.size(); ++i) {
        TextItem& t = page.items[i];
        if (t.align != Align::Left) continue;
        const TextItem* next = nullptr;
        for (std::size_t k = from; k < page.items.size(); ++k) {
            const TextItem& o = page.items[k];
            if (o.y == t.y && o.fieldX > t.fieldX && (next == nullptr || o.fieldX < next->fieldX)) next = &o;
        }
        if (next == nullptr) continue;
        const double em = t.font.points * kThousandthsPerPoint;
        const double bound = static_cast<double>(t.text.size()) * kWidestLetterEm * em * t.font.widthScale;
        if (t.x + bound + kMinGapEm * em <= next->fieldX) continue;  // fits whatever its letters
        const double room = startOf(*next) - t.x - kMinGapEm * em;
        if (room <= 0) continue;
        const double width = textWidth(t.font, t.text);
        if (width <= room) continue;
        t.font.widthScale = std::max(kMinWidthScale, room / width);
        if (width * t.font.widthScale > room) t.clipWidth = static_cast<int>(room);
    }
}

}  // namespace

Font reportFont(const host::Syf& syf) {
    Font f;
    f.points = kDefaultPoints;
    if (syf.SLCFONT == 0) return f;
    if (!syf.TYPEFACE.blank()) f.face = std::string(syf.TYPEFACE.trimmed());
    if (syf.FONTSIZE > 0) f.points = syf.FONTSIZE;
    f.color = static_cast<std::uint32_t>(syf.FONTCOLOR) & 0x00FFFFFF;
    const int weight = syf.FONTSTYLE & kWeightMask;
    f.weight = weight == 0 ? kRegular : weight;
    f.italic = (syf.FONTSTYLE & kItalic) != 0;
    f.underline = (syf.FONTSTYLE & kUnderline) != 0;
    f.strikeout = (syf.FONTSTYLE & kStrikeout) != 0;
    return f;
}

int numberFieldWidth(const Font& f, std::string_view picture) {
    // Measured once per font and picture on each thread.
    struct Key {
        Font font;
        std::string picture;
        bool operator<(const Key& o) const {
            return std::tie(font.face, font.points, font.weight, font.italic, font.widthScale, picture) <
                   std::tie(o.font.face, o.font.points, o.font.weight, o.font.italic, o.font.widthScale, o.picture);
        }
    };
    thread_local std::map<Key, int> widths;
    Key key{f, std::string(picture)};
    if (auto it = widths.find(key); it != widths.end()) return it->second;
    // The widest value: the most nines the picture shows without overflowing.
    const NumPicture pic = parseNumPicture(picture);
    std::string widest;
    double nines = 0;
    for (int digits = 1; digits <= 15; ++digits) {
        nines = nines * 10 + 9;
        const std::string s = formatNumber(nines / std::pow(10.0, pic.decimals), pic);
        if (s.find('#') != std::string::npos) break;
        widest = s;
    }
    const int width = static_cast<int>(std::lround(textWidth(f, ltrim(widest))));
    widths.emplace(std::move(key), width);
    return width;
}

void addPageHeader(const RunState& rs, const Font& f, Page& page) {
    const host::HostContext& h = rs.h();
    Placer p{f, page, kHeaderX, kHeaderY};
    p.text(formatString(h.glo.EMPRESA.str(), "s40"), "s40", 31, 21, 3573);
    p.label("Cálculo Semestral de Retención en la Fuente", 4979, 42);
    // The page number in the four positions of its picture: "Página    2".
    {
        const std::string formatted = formatPage(page.number);
        TextItem t;
        t.x = t.fieldX = kHeaderX + 9396;
        t.y = kHeaderY + 21;
        t.text = formatted;
        t.formatted = formatted;
        t.picture = "pPágina <<<#p";
        t.font = f;
        page.items.push_back(std::move(t));
    }
    p.label("Sistema - Tarvelon", 31, 198, 2063);
    p.label("Fecha :", 9302, 198);
    p.text(formatDate(h.glo.FECHA), "d6.", 9656, 198);
    p.label("Ref - SRFS1", 31, 365, 1438);
    p.text(formatString(h.glo.USUARIO.str(), "s12"), "s12", 1583, 365, 1563);
    p.label("Hora :", 9365, 365);
    p.text(formatTime(h.glo.HORA), "t4.", 9656, 365);
    p.label("Del :", 4896, 406);
    p.text(formatDate(h.glo.F_I), "d6.", 5198, 406);
    p.label("Al :", 6063, 406);
    p.text(formatDate(h.glo.F_F), "d6.", 6313, 406);
    p.label("Valor UVT :", 5073, 604);
    p.number(formatNumber(rs.RetVlrUVT, "n10.2"), "n10.2", 5563, 604);
    p.label("Para el Año :", 6125, 604);
    p.text(formatString(h.syf.ANO.str(), "s4"), "s4", 6625, 604);

    // Column headings: first row at y 917, second at y 1104.
    constexpr int kRow1 = 917;
    constexpr int kRow2 = 1104;
    const std::size_t headings = page.items.size();
    p.label("Procedimiento", 1958, kRow1);
    p.label("Porcentaje", 2490, kRow1);
    p.label("Variables y/o Deducciones", 4604, kRow1);
    p.label("Salario", 7677, kRow1);
    p.label("Base ", 8344, kRow1);
    p.label("Base", 9094, kRow1);
    p.label("Base", 9646, kRow1);
    p.label("Fecha", 10000, kRow1);
    p.label("Empleado", 146, kRow2);
    p.label("Apellidos         Nombre", 542, kRow2);
    p.label("Ant.", 2083, kRow2);
    p.label("Act.", 2302, kRow2);
    p.label("Ant.", 2490, kRow2);
    p.label("Act.", 2677, kRow2);
    p.label("Devengados", 2969, kRow2);
    p.label("Ded. Pensiones y AFC", 3500, kRow2);
    p.label("Vivienda", 4365, kRow2);
    p.label("Salud Prep", 4938, kRow2);
    p.label("Dependiente", 5521, kRow2);
    p.label("Salud", 6344, kRow2);
    p.label("Base ", 7031, 1094);
    p.label("Excento", 7667, kRow2);
    p.label("Gravable", 8281, kRow2);
    p.label("Mes", 9104, kRow2);
    p.label("UVT", 9656, kRow2);
    p.label("Antiguedad", 9885, kRow2);
    p.label("Divisor", 10302, kRow2);
    fitRow(page, headings);
}

void addDetail(const RunState& rs, const Font& f, int bandY, Page& page) {
    const host::EmpRecord& emp = rs.emp();
    const RptGroup& rpt = rs.rpt;
    Placer p{f, page, kAreaX, bandY};
    const std::size_t first = page.items.size();
    p.text(formatString(emp.EMPLEADO.str(), "s12"), "s12", 21, 0);
    p.text(formatString(rs.loc.APENMB.str(), "s30"), "s30", 542, 0);
    p.text(formatString(rs.loc.PROCEDIMTO.str(), "s1"), "s1", 2156, 0);
    p.text(formatString(rs.loc.PROCEDIMTO2.str(), "s1"), "s1", 2302, 0);
    p.field(rpt.RFTE_ANT, "n5.2", 2385, 0);
    p.field(rpt.RFTE_ACT, "n5.2", 2615, 0);
    p.field(rpt.SALARIO, "N15", 2833, 0);
    p.field(rpt.DED_OBL, "N15", 3542, 0);
    p.field(rpt.VAR_VIV, "n12", 4292, 0);
    p.field(rpt.VAR_SAL, "n12", 4906, 0);
    p.field(rpt.VAR_DEP, "n12", 5510, 0);
    p.field(rpt.BASESAL, "N13", 6135, 0);
    p.field(rpt.BASE_GRAVA, "n15", 6771, 0);
    p.field(rpt.SLR_EXN, "n12", 7510, 0);
    p.field(rpt.BASE_GRAV, "n15", 8125, 0);
    p.field(rpt.BASE_GRAVM, "n13", 8875, 0);
    p.field(rpt.BASE, "n9.2b", 9469, 0);
    p.text(formatDate(emp.F_ANTIGUEDAD), "d6.", 9865, 0);
    p.field(rpt.DENOM_1, "n5.2", 10313, 0);
    fitRow(page, first);
}

}  // namespace srfs::output
