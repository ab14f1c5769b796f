// The report of interactive mode: pages and page breaks, the layout read
// back from the page model and from an independent metafile reader, the
// "MetaFile" copies and page list, "Disco", the preview and the progress
// window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "output/report/layout.h"
#include "output/report/render.h"
#include "output/report/wmf.h"
#include "state/picture.h"
#include "tests/output/report_support.h"

namespace srfs::test {
namespace {

using output::Align;
using output::Page;
using output::TextItem;

// Both origins are in page units, 1000 to the inch as the page file declares. The expected
// positions below are written relative to them: a header text at x 31 is found on the page at 167
// + 31 = 198.
constexpr int kHx = 167, kHy = 240;   // page header band
// Detail line n of a page has its top at kDy + (n - 1) * 146.
constexpr int kDx = 167, kDy = 1646;  // report area

// ------------------------------------------------------------ pages and breaks

struct BreakCase {
    int employees;
    bool landscape;
    // One entry per page, so the length of the list is also the expected number of pages.
    std::vector<int> details;  // detail lines per page
};

class PageBreaks : public ::testing::TestWithParam<BreakCase> {};

// The pages are checked in memory and on disk between finishReport, which writes the last page,
// and closeReport, which removes the page files. Checks on the files have to stay between these
// two calls.
TEST_P(PageBreaks, FillTheReportAreaThenStartANewPageWithItsHeader) {
    const BreakCase c = GetParam();
    ReportFixture f;
    f.h.syf.LANDSCAPE = c.landscape ? 1 : 0;
    f.runReport(c.employees);
    output::finishReport(*f.rs, f.out);
    output::ReportRun& r = f.report();

    ASSERT_EQ(r.pages.size(), c.details.size());
    ASSERT_EQ(f.out.pageList.size(), c.details.size());
    // The two heights differ but hold the same number of lines: 44 * 146 = 6424 fits in both, and
    // a 45th line would need 6570.
    EXPECT_EQ(r.areaHeight, c.landscape ? 6490 : 6531);
    for (std::size_t i = 0; i < r.pages.size(); ++i) {
        const Page& p = r.pages[i];
        SCOPED_TRACE("page " + std::to_string(i + 1));
        EXPECT_EQ(p.details, c.details[i]);
        EXPECT_EQ(p.landscape, c.landscape);
        // Every page has its header with its own number.
        const std::string number = formatPage(static_cast<long>(i + 1));
        ASSERT_EQ(itemsWith(p, number).size(), 1u);
        EXPECT_EQ(itemsWith(p, number)[0]->formatted, formatPage(static_cast<long>(i + 1)));
        EXPECT_EQ(itemsWith(p, "Empleado").size(), 1u);
        // Detail lines one under the other, 146 apart, the last inside the area.
        int lastY = 0;
        for (const TextItem& t : p.items)
            if (t.fieldX == kDx + 21) lastY = std::max(lastY, t.y);
        // A full page ends with its 44th line at 1646 + 43 * 146 = 7924.
        EXPECT_EQ(lastY, kDy + (c.details[i] - 1) * 146);
        EXPECT_LE(lastY + 146 - kDy, r.areaHeight);
        // The page file is a placeable metafile.
        const std::string bytes = readAll(f.out.pageList[i]);
        // 22 bytes is the length of the placeable header; a shorter file could not hold one.
        ASSERT_GE(bytes.size(), 22u);
        // These are the bytes of the key 0x9AC6CDD7, lowest byte first.
        EXPECT_EQ(bytes.substr(0, 4), std::string("\xD7\xCD\xC6\x9A", 4));
    }
    EXPECT_FALSE(r.previewPdf.empty());
    // The names are copied because closeReport empties the list, and they are needed afterwards to
    // see that the files are gone.
    const std::vector<std::string> files = f.out.pageList;
    const std::string folder = r.tempDir;
    output::closeReport(*f.rs, f.out);
    EXPECT_TRUE(f.out.pageList.empty());
    // The temporary page files go with the report, and their folder; the
    // preview stays beside the other output files, under their name.
    for (const std::string& file : files) EXPECT_FALSE(fs::exists(file)) << file;
    // An empty name would make the next check pass without proving anything, since no file exists
    // under it.
    EXPECT_FALSE(folder.empty());
    EXPECT_FALSE(fs::exists(folder)) << folder;
    EXPECT_TRUE(fs::exists(r.previewPdf));
    EXPECT_EQ(r.previewPdf, std::string(f.h.syf.TMPFILE.trimmed()) + ".pdf");
}

TEST(Report, FinishedPagesAreNotHeldInMemory) {
    ReportFixture f;
    // This has to be set before the report runs, because pages are finished while the employees
    // are still being printed.
    f.report().keepPages = false;
    f.bar.answers = {host::Answer::No};
    f.runReport(100);
    output::finishReport(*f.rs, f.out);
    const output::ReportRun& r = f.report();
    // 100 employees at 44 lines a page make 44 + 44 + 12. The count of details stays with a page
    // after its texts are dropped.
    ASSERT_EQ(r.pages.size(), 3u);
    for (const Page& p : r.pages) EXPECT_TRUE(p.items.empty());
    EXPECT_EQ(r.pages[2].details, 12);
    // The preview is still written although no page holds its texts at the end, so its making must
    // not come to depend on them.
    EXPECT_EQ(readAll(r.previewPdf).substr(0, 5), "%PDF-");
}

// 40 lines stay below the 44 that fit on a page, and 200 are four full pages and 24 lines over.
// Landscape has to break at the same places as portrait.
INSTANTIATE_TEST_SUITE_P(Report, PageBreaks,
                         ::testing::Values(BreakCase{1, false, {1}}, BreakCase{40, false, {40}},
                                           BreakCase{200, false, {44, 44, 44, 44, 24}},
                                           BreakCase{200, true, {44, 44, 44, 44, 24}}));

TEST(Report, WithoutEmployeesIsOnePageWithItsHeaderInThePreview) {
    ReportFixture f;
    f.runReport(0);
    output::finishReport(*f.rs, f.out);
    ASSERT_EQ(f.report().pages.size(), 1u);
    // No detail line was printed, yet the page with its header exists, both in memory and in the
    // page list.
    EXPECT_EQ(f.report().pages[0].details, 0);
    EXPECT_EQ(f.out.pageList.size(), 1u);
    EXPECT_EQ(readAll(f.report().previewPdf).substr(0, 5), "%PDF-");
    EXPECT_EQ(f.bar.messages, std::vector<std::string>{"Vista previa|¿Imprimir el reporte?"});
    EXPECT_EQ(f.printer.printed.size(), 1u);  // the fixture answers yes: printed like any report
}

// ------------------------------------------------------------ layout

struct Expect {
    const char* text;
    // The header test gives positions relative to the header band, while the test with the
    // converted pages adds the origins itself and gives places on the page.
    int x;
    int y;
    Align align;
    // Empty for a fixed text. The test with the converted pages leaves it empty throughout and
    // does not compare it.
    const char* picture;
};

TEST(Report, PageHeaderTextsAtTheirPositionsAndPictures) {
    ReportFixture f;
    f.rs->RetVlrUVT = 29753;
    f.runReport(1);
    output::finishReport(*f.rs, f.out);
    const Page& p = f.report().pages.at(0);
    // A number is placed by its right edge, so its expected x is the field's x plus the field's
    // width. That width depends on the font and is therefore measured, not written down.
    const int uvtWidth = output::numberFieldWidth(f.report().font, "n10.2");

    // The page number's picture gives the number four places filled with blanks, so page 1 shows
    // four blanks after the word: one from the picture's own text and three from the padding.
    const std::vector<Expect> header = {
        {"Industrias Andinas de Colombia S.A.S.", 31, 21, Align::Left, "s40"},
        {"Cálculo Semestral de Retención en la Fuente", 4979, 42, Align::Left, ""},
        {"Página    1", 9396, 21, Align::Left, "pPágina <<<#p"},
        {"Sistema - Tarvelon", 31, 198, Align::Left, ""},
        {"Fecha :", 9302, 198, Align::Left, ""},
        {"15.07.2016", 9656, 198, Align::Left, "d6."},
        {"Ref - SRFS1", 31, 365, Align::Left, ""},
        {"mgomez", 1583, 365, Align::Left, "s12"},
        {"Hora :", 9365, 365, Align::Left, ""},
        {"14.05.09", 9656, 365, Align::Left, "t4."},
        {"Del :", 4896, 406, Align::Left, ""},
        {"01.01.2016", 5198, 406, Align::Left, "d6."},
        {"Al :", 6063, 406, Align::Left, ""},
        {"30.06.2016", 6313, 406, Align::Left, "d6."},
        {"Valor UVT :", 5073, 604, Align::Left, ""},
        {"29,753.00", 5563 + uvtWidth, 604, Align::Right, "n10.2"},
        {"Para el Año :", 6125, 604, Align::Left, ""},
        {"2016", 6625, 604, Align::Left, "s4"},
        {"Procedimiento", 1958, 917, Align::Left, ""},
        {"Variables y/o Deducciones", 4604, 917, Align::Left, ""},
        {"Fecha", 10000, 917, Align::Left, ""},
        {"Empleado", 146, 1104, Align::Left, ""},
        {"Apellidos         Nombre", 542, 1104, Align::Left, ""},
        {"Ded. Pensiones y AFC", 3500, 1104, Align::Left, ""},
        {"Divisor", 10302, 1104, Align::Left, ""},
        {"Antiguedad", 9885, 1104, Align::Left, ""},
    };
    for (const Expect& e : header) {
        SCOPED_TRACE(e.text);
        const auto found = itemsWith(p, e.text);
        // Exactly one match is demanded before the first is used: a missing text would leave
        // nothing to index, and a double one would hide a heading printed twice.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0]->x, kHx + e.x);
        EXPECT_EQ(found[0]->y, kHy + e.y);
        EXPECT_EQ(found[0]->align, e.align);
        EXPECT_EQ(found[0]->picture, e.picture);
        EXPECT_EQ(found[0]->font.face, "Liberation Sans");
        EXPECT_EQ(found[0]->font.points, 6);
        EXPECT_EQ(found[0]->font.weight, 400);
    }
    // "Base " of column 13 sits 10 higher than the second row; that of
    // column 15 is in the first row.
    std::vector<int> baseRows;
    for (const TextItem* t : itemsWith(p, "Base")) baseRows.push_back(t->y - kHy);
    // Sorted because only the heights matter here, not the order in which the headings were
    // printed.
    std::sort(baseRows.begin(), baseRows.end());
    EXPECT_EQ(baseRows, (std::vector<int>{917, 917, 917, 1094}));
    // The company name is cut to its field.
    EXPECT_EQ(itemsWith(p, "Industrias Andinas de Colombia S.A.S.")[0]->clipWidth, 3573);
}

TEST(Report, DetailFieldsReadBackWithTheirOwnPictureAndPrintedWithTheLayoutsPicture) {
    ReportFixture f;
    // The figures expected of the second line agree with this value: 28,710,000 / 6.00 =
    // 4,785,000, and 4,785,000 / 29,753 = 160.82.
    f.rs->RetVlrUVT = 29753;
    output::setupPrinterAndProgress(*f.rs, f.out);
    output::openReport(*f.rs, f.out);
    f.setEmployee(people()[1]);
    f.rs->rpt.BASE = 0;  // "n9.2b": a zero base in UVT prints nothing
    output::printDetail(*f.rs, f.out);
    f.setEmployee(people()[0]);
    output::printDetail(*f.rs, f.out);
    output::finishReport(*f.rs, f.out);
    const Page& p = f.report().pages.at(0);

    struct Col {
        int x;
        const char* picture;
        const char* text;  // second employee (line 2)
    };
    // Numbers end where the widest value of their picture would end; texts
    // start at x.
    const std::vector<Col> cols = {
        {21, "s12", "1001"},         {542, "s30", "GARCÍA PÉREZ JUAN CARLOS"},
        {2156, "s1", "2"},           {2302, "s1", "2"},
        {2385, "n5.2", "8.12"},      {2615, "n5.2", "8.35"},
        {2833, "N15", "54,000,000"}, {3542, "N15", "4,320,000"},
        {4292, "n12", "1,800,000"},  {4906, "n12", "900,000"},
        {5510, "n12", "2,700,000"},  {6135, "N13", "2,160,000"},
        {6771, "n15", "38,280,000"}, {7510, "n12", "9,570,000"},
        {8125, "n15", "28,710,000"}, {8875, "n13", "4,785,000"},
        {9469, "n9.2b", "160.82"},   {9865, "d6.", "02.03.2009"},
        {10313, "n5.2", "6.00"},
    };
    for (const Col& c : cols) {
        SCOPED_TRACE(std::string(c.picture) + " at " + std::to_string(c.x));
        const TextItem* line2 = nullptr;
        // The search goes by the field's left edge, since the x of a number is its right edge and
        // moves with the font.
        for (const TextItem& t : p.items)
            if (t.fieldX == kDx + c.x && t.y == kDy + 146) line2 = &t;
        ASSERT_NE(line2, nullptr);
        EXPECT_EQ(line2->text, c.text);
        EXPECT_EQ(line2->picture, c.picture);
        // Pictures that begin with n or N are numbers and align right; those of texts and dates
        // align left.
        const bool number = c.picture[0] == 'n' || c.picture[0] == 'N';
        EXPECT_EQ(line2->align, number ? Align::Right : Align::Left);
        if (number) {
            // The formatted value keeps the full width of its picture, while the text is without
            // the padding: "54,000,000" has 10 characters, its value in "N15" has 15.
            EXPECT_EQ(line2->formatted.size(), parseNumPicture(c.picture).width);
            EXPECT_EQ(line2->x, kDx + c.x + output::numberFieldWidth(f.report().font, c.picture));
        } else {
            EXPECT_EQ(line2->x, kDx + c.x);
        }
    }
    // First line: 36,500,000.50 kept to the cent in "n13.2" prints 36,500,001
    // in "N15" (half away from zero), the zero base in UVT prints nothing.
    std::vector<std::string> line1;
    for (const TextItem& t : p.items)
        if (t.y == kDy) line1.push_back(t.text);
    EXPECT_NE(std::find(line1.begin(), line1.end(), "36,500,001"), line1.end());
    EXPECT_EQ(std::find(line1.begin(), line1.end(), "138.56"), line1.end());
    // The layout has 19 columns; the blank base in UVT adds no item, which leaves 18.
    EXPECT_EQ(line1.size(), 18u);
}

// An amount too wide for its field's own picture is printed from the amount
// itself; one with more digits than its column's picture shows is drawn in a
// smaller font, whole and inside its column.
TEST(Report, AmountsTooWideArePrintedWholeInsideTheirColumn) {
    struct Case {
        const char* what;
        // 120,000,000.00 needs 14 characters where "n13.2" has 13, but without cents it takes 11
        // and fits "N15". 12,345,678,901,234 needs 18 and fits neither.
        double salario;
        int fieldX;
        const char* text;
        bool smaller;
    } cases[] = {
        {"n13.2 overflows, N15 holds it", 120000000, 2833, "120,000,000", false},
        {"wider than N15 too", 12345678901234.0, 2833, "12,345,678,901,234", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReportFixture f;
        output::setupPrinterAndProgress(*f.rs, f.out);
        output::openReport(*f.rs, f.out);
        f.setEmployee(people()[3]);
        f.rs->rpt.SALARIO = c.salario;
        // The case proves something only if the field itself cannot hold the amount, so this is
        // checked before printing.
        ASSERT_TRUE(f.rs->rpt.SALARIO.overflow());
        output::printDetail(*f.rs, f.out);
        output::finishReport(*f.rs, f.out);
        const Page& p = f.report().pages.at(0);
        ASSERT_EQ(itemsWith(p, c.text).size(), 1u);
        const TextItem& t = *itemsWith(p, c.text)[0];
        EXPECT_EQ(t.fieldX, kDx + c.fieldX);
        // It does not cover the new percentage printed to its left.
        EXPECT_GE(t.x - output::textWidth(t.font, t.text), t.fieldX - 1.0);
        if (c.smaller)
            EXPECT_LT(t.font.points, f.report().font.points);
        else
            EXPECT_EQ(t.font.points, f.report().font.points);
        // The whole page is searched, not just the salary column, so that no other field shows a
        // '#' where digits belong.
        for (const TextItem& any : p.items) EXPECT_EQ(any.text.find('#'), std::string::npos) << any.text;
    }
}

// Narrowing changes the width scale, with 0.8 as the lowest accepted. Headings with enough room
// must keep a scale of 1, which shows that the narrowing is not applied to every heading.
TEST(Report, HeadingsThatWouldTouchTheNextOneAreNarrowedToKeepAGap) {
    ReportFixture f;
    f.runReport(1);
    output::finishReport(*f.rs, f.out);
    const Page& p = f.report().pages.at(0);
    for (const char* narrow : {"Procedimiento", "Antiguedad"}) {
        ASSERT_EQ(itemsWith(p, narrow).size(), 1u);
        const TextItem& t = *itemsWith(p, narrow)[0];
        EXPECT_LT(t.font.widthScale, 1) << narrow;
        EXPECT_GE(t.font.widthScale, 0.8) << narrow;
    }
    for (const char* wide : {"Porcentaje", "Devengados", "Valor UVT :"})
        EXPECT_EQ(itemsWith(p, wide)[0]->font.widthScale, 1) << wide;
}

// The name starts at 542 and the next column at 2156, which leaves 1614 units. The first name has
// to fit by narrowing alone; the second goes down to the lowest scale, 0.8, and is then cut as
// well.
TEST(Report, ALongNameInCapitalsStaysClearOfTheProcedureColumn) {
    ReportFixture f;
    output::setupPrinterAndProgress(*f.rs, f.out);
    output::openReport(*f.rs, f.out);
    f.setEmployee(people()[0]);
    f.rs->loc.APENMB = "GOMEZ RESTREPO ANDREA CAROLINA";  // 30 capitals
    output::printDetail(*f.rs, f.out);
    // Only the name changes; the other fields of the second line are those of the same employee.
    f.rs->loc.APENMB = "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW";  // too wide even narrowed: cut
    output::printDetail(*f.rs, f.out);
    output::finishReport(*f.rs, f.out);
    const Page& p = f.report().pages.at(0);
    const TextItem& name = *itemsWith(p, "GOMEZ RESTREPO ANDREA CAROLINA").at(0);
    EXPECT_LT(name.font.widthScale, 1);
    EXPECT_LE(name.x + output::textWidth(name.font, name.text), kDx + 2156);
    // A clip width of 0 means that the text is not cut.
    EXPECT_EQ(name.clipWidth, 0);
    // The item is found by all its 30 letters: the cut lies in the clip width and leaves the text
    // itself whole.
    const TextItem& wide = *itemsWith(p, "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW").at(0);
    EXPECT_EQ(wide.font.widthScale, 0.8);
    EXPECT_GT(wide.clipWidth, 0);
    EXPECT_LE(wide.x + wide.clipWidth, kDx + 2156);
}

TEST(Report, TheHostsFontReplacesArialOnEveryText) {
    ReportFixture f;
    // The font settings have to be in place before runReport, which creates the items that carry
    // them.
    f.h.syf.SLCFONT = 1;
    f.h.syf.TYPEFACE = "DejaVu Serif";
    f.h.syf.FONTSIZE = 7;
    // The value is in the Windows order 0x00BBGGRR, so the 80 stands in the blue byte.
    f.h.syf.FONTCOLOR = 0x00800000;  // dark blue
    // One number holds two settings: the weight, 700, and the bit 0x1000 for italic. They come
    // back below as separate fields of the font.
    f.h.syf.FONTSTYLE = 700 | 0x1000;
    f.runReport(2);
    output::finishReport(*f.rs, f.out);
    const Page& p = f.report().pages.at(0);
    for (const TextItem& t : p.items) {
        EXPECT_EQ(t.font.face, "DejaVu Serif");
        EXPECT_EQ(t.font.points, 7);
        EXPECT_EQ(t.font.color, 0x00800000u);
        EXPECT_EQ(t.font.weight, 700);
        EXPECT_TRUE(t.font.italic);
    }
    const std::vector<std::uint8_t> wmf = output::pageMetafile(p);
    const std::string bytes(wmf.begin(), wmf.end());
    EXPECT_NE(bytes.find("DejaVu Serif"), std::string::npos);
}

// ------------------------------------------------------------ the page files

TEST(PageFile, PlaceableHeaderAndRecordsAreWellFormed) {
    // A page built by hand with a single text is enough to check the file format, without a report
    // or a fixture.
    Page page;
    page.number = 1;
    TextItem t;
    t.x = 100;
    t.y = 200;
    t.text = "Página";
    page.items.push_back(t);
    const std::vector<std::uint8_t> b = output::pageMetafile(page);
    // The format stores its numbers lowest byte first; reading byte by byte gives the same result
    // on any machine.
    auto u16 = [&](std::size_t at) { return static_cast<unsigned>(b[at] | (b[at + 1] << 8)); };
    auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
    EXPECT_EQ(u32(0), 0x9AC6CDD7u);
    EXPECT_EQ(u16(10), 11000u);  // right
    EXPECT_EQ(u16(12), 8500u);   // bottom
    EXPECT_EQ(u16(14), 1000u);   // units per inch
    // The checksum is the exclusive or of the ten 16-bit words before it, bytes 0 to 19, and is
    // stored at byte 20.
    unsigned sum = 0;
    for (std::size_t i = 0; i < 20; i += 2) sum ^= u16(i);
    EXPECT_EQ(u16(20), sum);
    // Metafile header: the size in words covers everything after the placeable header.
    EXPECT_EQ(u16(22 + 2), 9u);
    // The header states the size in 16-bit words, hence the doubling; its own length above, 9
    // words, is 18 bytes.
    EXPECT_EQ(u32(22 + 6) * 2, b.size() - 22);
    // Records chain to the end-of-file record.
    std::size_t at = 22 + 18;
    std::vector<unsigned> functions;
    // A record begins with a 4-byte size in words and a 2-byte function number, so 6 bytes must be
    // left to read one.
    while (at + 6 <= b.size()) {
        const unsigned words = u32(at);
        functions.push_back(u16(at + 4));
        // 3 words are the least a record can have. A size of 0 would leave the position where it
        // is and the loop would not end.
        ASSERT_GE(words, 3u);
        at += words * 2;
    }
    // The chain has to end exactly at the end of the file, with neither a record cut short nor
    // bytes left over, and its last record is the one with function 0.
    EXPECT_EQ(at, b.size());
    EXPECT_EQ(functions.back(), 0u);
    EXPECT_NE(std::find(functions.begin(), functions.end(), 0x02FBu), functions.end());  // font
    EXPECT_NE(std::find(functions.begin(), functions.end(), 0x0521u), functions.end());  // text
    // The text in Windows-1252.
    const std::string s(b.begin(), b.end());
    EXPECT_NE(s.find("P\xE1gina"), std::string::npos);
}

// The texts of a converted page with their place in page units: the
// reader draws the page at (svg width / page width) pixels per unit, each
// text at its baseline.
struct SvgText {
    double x;
    double y;
    std::string text;
};

// Gives no texts and leaves scale untouched when the svg width is not found. The caller therefore
// starts scale at 0 and checks it afterwards.
std::vector<SvgText> svgTexts(const std::string& svg, double& scale) {
    std::smatch m;
    if (!std::regex_search(svg, m, std::regex("<svg width=\"([0-9.]+)\""))) return {};
    // For a page 11000 units wide, an svg width of 1100 gives 0.1, and a text at pixel 50 then
    // lies at unit 500.
    scale = std::stod(m[1]) / output::kPageWidth;
    std::vector<SvgText> r;
    // Only texts drawn without scaling or turning match; the three groups are x, the baseline y
    // and the text. The expression needs a name because the iterator keeps a pointer to it.
    const std::regex text("matrix\\(1\\.0+ -?0\\.0+ -?0\\.0+ 1\\.0+ (-?[0-9.]+) (-?[0-9.]+)\\)\"\\s*>([^<]*)</text>");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text); it != std::sregex_iterator(); ++it)
        r.push_back({std::stod((*it)[1]) / scale, std::stod((*it)[2]) / scale, (*it)[3]});
    return r;
}

TEST(PageFile, AnIndependentReaderConvertsEveryPageWithItsTextsInPlace) {
    if (std::system("command -v wmf2svg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "wmf2svg (libwmf-bin) is not installed";
    ReportFixture f;
    f.rs->RetVlrUVT = 29753;
    // 44 lines go on the first page and 6 on the second.
    f.runReport(50);  // two pages
    output::finishReport(*f.rs, f.out);
    ASSERT_EQ(f.out.pageList.size(), 2u);
    std::vector<std::vector<SvgText>> pages;
    for (std::size_t i = 0; i < 2; ++i) {
        const fs::path svg = f.dir / ("page" + std::to_string(i + 1) + ".svg");
        const std::string cmd = "wmf2svg -o '" + svg.string() + "' '" + f.out.pageList[i] + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        double scale = 0;
        pages.push_back(svgTexts(readAll(svg), scale));
        ASSERT_GT(scale, 0);
    }
    // Returns a pointer to the first match inside the given list, or null. The list must outlive
    // the pointer.
    auto find = [](const std::vector<SvgText>& texts, std::string_view s) -> const SvgText* {
        for (const SvgText& t : texts)
            if (t.text == s) return &t;
        return nullptr;
    };
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        const std::vector<SvgText>& texts = pages[i];
        // The texts come through in Windows-1252, as the page file holds them.
        for (const std::string& s :
             std::vector<std::string>{"Industrias Andinas de Colombia S.A.S.",
                                      "C\xE1lculo Semestral de Retenci\xF3n en la Fuente",
                                      "P\xE1gina    " + std::to_string(i + 1), "Fecha :", "15.07.2016",
                                      "Valor UVT :", "29,753.00", "Para el A\xF1o :", "Divisor", "Empleado"})
            EXPECT_NE(find(texts, s), nullptr) << s;
    }
    // Left-aligned texts start where the layout puts them; baselines keep the
    // layout's distances.
    const std::vector<SvgText>& first = pages[0];
    const SvgText* company = find(first, "Industrias Andinas de Colombia S.A.S.");
    ASSERT_NE(company, nullptr);
    // The reader gives baselines while the layout gives tops. The distance measured on the company
    // name is taken off the other texts too, which works because they share one font size. The
    // height check of the company name itself holds by construction; those of the other texts
    // carry the test.
    const double ascent = company->y - (kHy + 21);
    // The strings are in Windows-1252. "GARC\xCD" is closed before the A because A is a
    // hexadecimal digit, and the compiler would read it as part of the escape.
    const std::vector<Expect> placed = {
        {"Industrias Andinas de Colombia S.A.S.", kHx + 31, kHy + 21, Align::Left, ""},
        {"C\xE1lculo Semestral de Retenci\xF3n en la Fuente", kHx + 4979, kHy + 42, Align::Left, ""},
        {"Fecha :", kHx + 9302, kHy + 198, Align::Left, ""},
        {"30.06.2016", kHx + 6313, kHy + 406, Align::Left, ""},
        {"Procedimiento", kHx + 1958, kHy + 917, Align::Left, ""},
        {"Divisor", kHx + 10302, kHy + 1104, Align::Left, ""},
        {"2000", kDx + 21, kDy, Align::Left, ""},
        {"GARC\xCD"
         "A P\xC9REZ JUAN CARLOS",
         kDx + 542, kDy, Align::Left, ""},
        {"02.03.2009", kDx + 9865, kDy, Align::Left, ""},
        {"2001", kDx + 21, kDy + 146, Align::Left, ""},
    };
    for (const Expect& e : placed) {
        SCOPED_TRACE(e.text);
        const SvgText* t = find(first, e.text);
        ASSERT_NE(t, nullptr);
        // 10 units are a hundredth of an inch, room for the rounding of the conversion but far
        // less than the 146 between two lines.
        EXPECT_NEAR(t->x, e.x, 10);
        EXPECT_NEAR(t->y - ascent, e.y, 10);
    }
    // The first employee's figures.
    for (const char* s : {"54,000,000", "4,320,000", "38,280,000", "160.82", "8.35", "6.00"})
        EXPECT_NE(find(first, s), nullptr) << s;
}

// ------------------------------------------------------------ "MetaFile"

struct MetaCase {
    const char* name;
    int employees;            // 100 = three pages
    std::vector<int> damage;  // 1-based pages: negative = empty file, positive = unreadable
    int copies;
};

class MetaFile : public ::testing::TestWithParam<MetaCase> {};

// The contents of the page files are noted before any copy is made. Those that are not empty, in
// page order, must then be the contents of the copies 001, 002 and so on.
TEST_P(MetaFile, CopiesThePagesWithContentNumberedWithoutGapsAndListsThem) {
    const MetaCase c = GetParam();
    ReportFixture f;
    // The odd capitals are deliberate input: this destination is recognized in any case, unlike
    // "Disco".
    f.h.syf.DESTINO = "metaFILE";
    f.bar.answers = {host::Answer::No};
    f.runReport(c.employees);
    // Damage page files before the report is finished: the last page is
    // written by the finishing step itself, so damage only finished ones.
    output::ReportRun& r = f.report();
    (void)r;
    std::vector<std::string> originals;
    for (int d : c.damage) {
        // Before finishReport the list holds just the finished pages. With 100 employees these are
        // 1 and 2, so a damage entry of 3 would make at() throw.
        const std::string& file = f.out.pageList.at(static_cast<std::size_t>(std::abs(d) - 1));
        if (d < 0)
            std::ofstream(file, std::ios::trunc).close();
        else
            fs::remove(file);
    }
    // An empty file and a missing one are both noted as an empty string, since neither may yield a
    // copy.
    for (const std::string& file : f.out.pageList) originals.push_back(fs::exists(file) ? readAll(file) : "");
    output::finishReport(*f.rs, f.out);
    // The last page exists only after finishReport, so its content is added here, after those of
    // the earlier pages.
    originals.push_back(readAll(f.out.pageList.back()));

    const std::string base(f.h.syf.TMPFILE.trimmed());
    std::vector<std::string> kept;
    for (const std::string& o : originals)
        if (!o.empty()) kept.push_back(o);
    // With pages 1 and 2 damaged just page 3 is left, and it has to become copy 001.
    ASSERT_EQ(static_cast<int>(kept.size()), c.copies);
    // Runs to 4, one past the largest expected count, to show that no copy too many is made.
    for (int n = 1; n <= 4; ++n) {
        char num[16];
        std::snprintf(num, sizeof num, "%03d", n);
        const fs::path copy = base + num + ".wmf";
        EXPECT_EQ(fs::exists(copy), n <= c.copies) << copy;
        if (n <= c.copies) { EXPECT_EQ(readAll(copy), kept[static_cast<std::size_t>(n - 1)]) << copy; }
    }
    const fs::path wsy = base + ".wsy";
    if (c.copies == 0) {
        EXPECT_FALSE(fs::exists(wsy));
        return;
    }
    // The list starts with the layout line, where 146 is the height of a detail line, and then
    // names the copies, not the temporary page files. Lines end in carriage return and line feed.
    std::string expected = "#REPORT,AT(344,2302,9333,8188),PAPER(256,10000,11000)#DETAIL,AT(,,,146)\r\n";
    for (int n = 1; n <= c.copies; ++n) {
        char num[16];
        std::snprintf(num, sizeof num, "%03d", n);
        expected += base + num + ".wmf\r\n";
    }
    EXPECT_EQ(readAll(wsy), expected);
}

INSTANTIATE_TEST_SUITE_P(Report, MetaFile,
                         ::testing::Values(MetaCase{"three_pages", 100, {}, 3},
                                           MetaCase{"second_unreadable", 100, {2}, 2},
                                           MetaCase{"first_empty_second_unreadable", 100, {-1, 2}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Report, MetaFileWithoutAnyPageWithContentMakesNoCopyAndNoPageList) {
    ReportFixture f;
    f.h.syf.DESTINO = "MetaFile";
    f.runReport(1);
    // The only page is written when the report is finished: make its file
    // unwritable by putting a folder in its way.
    const std::string& dir = f.report().folder();
    // A file cannot take the place of a folder of the same name, so finishing page 1 fails. The
    // folder has to be made before finishReport runs.
    fs::create_directory(dir + "/page0001.wmf");
    output::finishReport(*f.rs, f.out);
    const std::string base(f.h.syf.TMPFILE.trimmed());
    EXPECT_FALSE(fs::exists(base + "001.wmf"));
    EXPECT_FALSE(fs::exists(base + ".wsy"));
    // The page that could not be written makes the run a failure.
    ASSERT_EQ(f.h.summary.outputFaults.size(), 1u);
    EXPECT_EQ(f.h.summary.outputFaults[0].rfind("The page file " + dir + "/page0001.wmf could not be put in place",
                                                0),
              0u)
        << f.h.summary.outputFaults[0];
}

TEST(Report, OtherDestinationsMakeNoCopies) {
    ReportFixture f;
    f.h.syf.DESTINO = "Archivo";
    f.runReport(3);
    output::finishReport(*f.rs, f.out);
    const std::string base(f.h.syf.TMPFILE.trimmed());
    EXPECT_FALSE(fs::exists(base + "001.wmf"));
    EXPECT_FALSE(fs::exists(base + ".wsy"));
}

// ------------------------------------------------------------ printer, preview, printing

struct DiscoCase {
    const char* destination;
    // True when the output must go through the printer named in GENPRINT into a file.
    bool redirected;
};

class Disco : public ::testing::TestWithParam<DiscoCase> {};

TEST_P(Disco, OnlyTheExactNamePrintsToTheFileAndThePrinterIsPutBack) {
    const DiscoCase c = GetParam();
    ReportFixture f;
    f.h.syf.DESTINO = c.destination;
    f.h.syf.GENPRINT = "PDF-Generico";
    f.bar.answers = {host::Answer::Ok};
    f.runReport(2);
    output::finishReport(*f.rs, f.out);
    output::closeReport(*f.rs, f.out);
    const std::string file(f.h.syf.TMPFILE.trimmed());
    // The calls are compared in order. A redirected run asks for the current printer before
    // selecting another, names the file before printing, and later selects the first printer
    // again. The number of copies and the clearing of the file name are expected for every
    // destination.
    std::vector<std::string> expected;
    if (c.redirected) expected = {"selected?", "select:PDF-Generico", "tofile:" + file};
    expected.push_back("copies:2");
    if (c.redirected) expected.push_back("select:Oficina");
    expected.push_back("nofile:");
    EXPECT_EQ(f.printer.calls, expected);
    // The name of the earlier printer is saved just in the redirected runs; otherwise there is
    // nothing to put back.
    EXPECT_EQ(f.h.syf.SAVPRINTER == "Oficina", c.redirected);
    ASSERT_EQ(f.printer.printed.size(), 1u);
    EXPECT_TRUE(f.out.pageList.empty());
}

// Trailing blanks do not matter, but capitals do: "Disco    " redirects and "disco" does not.
INSTANTIATE_TEST_SUITE_P(Report, Disco,
                         ::testing::Values(DiscoCase{"Disco", true}, DiscoCase{"Disco    ", true},
                                           DiscoCase{"disco", false}, DiscoCase{"DISCO", false},
                                           DiscoCase{"Printer", false}));

TEST(Report, PreviewIsAPdfOfEveryPageAndNoMeansNothingIsPrinted) {
    for (const host::Answer answer : {host::Answer::No, host::Answer::Ok}) {
        ReportFixture f;
        f.bar.answers = {answer};
        f.runReport(60);
        output::finishReport(*f.rs, f.out);
        const output::ReportRun& r = f.report();
        ASSERT_FALSE(r.previewPdf.empty());
        const std::string pdf = readAll(r.previewPdf);
        EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
        // Two pages of the page list, two pages in the document.
        std::size_t pages = 0;
        // "/Type /Page" also matches the start of "/Type /Pages", the node above the pages, so the
        // twelfth character decides. Moving on by one keeps the search from finding the same place
        // again.
        for (std::size_t at = 0; (at = pdf.find("/Type /Page", at)) != std::string::npos; ++at)
            if (pdf.compare(at, 12, "/Type /Pages") != 0) ++pages;
        EXPECT_EQ(pages, 2u);
        ASSERT_EQ(f.bar.messages.size(), 1u);
        EXPECT_EQ(f.bar.messages[0], "Vista previa|¿Imprimir el reporte?");
        if (answer == host::Answer::No) {
            EXPECT_TRUE(f.printer.printed.empty());
        } else {
            ASSERT_EQ(f.printer.printed.size(), 1u);
            // Printing is one job with one file, the same PDF that was shown as preview.
            EXPECT_EQ(f.printer.printed[0], std::vector<std::string>{r.previewPdf});
        }
    }
}

TEST(Report, PrintingThatFailsOrIsMissingEndsTheRunNormally) {
    ReportFixture f;
    f.printer.succeed = false;
    f.runReport(1);
    output::finishReport(*f.rs, f.out);
    EXPECT_FALSE(f.report().printed);
    output::closeReport(*f.rs, f.out);

    ReportFixture g;
    // A host may have no printing at all. This has to end like a printer that fails: the report
    // closes and is marked as not printed.
    g.h.printing = nullptr;
    g.runReport(1);
    output::finishReport(*g.rs, g.out);
    output::closeReport(*g.rs, g.out);
    EXPECT_FALSE(g.report().printed);
}

TEST(Report, ThumbnailsWhenAsked) {
    ReportFixture f;
    f.bar.answers = {host::Answer::No};
    ::setenv("SRFS_PREVIEW_PNG", "1", 1);
    f.runReport(50);
    output::finishReport(*f.rs, f.out);
    ::unsetenv("SRFS_PREVIEW_PNG");
    const output::ReportRun& r = f.report();
    // 50 employees fill two pages, and each page gets its own picture. The variable is removed
    // again above, so that later tests in the same process do not make pictures.
    ASSERT_EQ(r.previewPngs.size(), 2u);
    // A PNG file starts with the byte 0x89, so the letters are found from the second byte on.
    EXPECT_EQ(readAll(r.previewPngs[0]).substr(1, 3), "PNG");
}

// The page of the documentation: SRFS_KEEP_REPORT_SAMPLE=FILE.pdf keeps it.
TEST(Report, SampleForTheDocumentation) {
    const char* keep = std::getenv("SRFS_KEEP_REPORT_SAMPLE");
    if (keep == nullptr) GTEST_SKIP() << "set SRFS_KEEP_REPORT_SAMPLE to keep a sample page";
    ReportFixture f;
    f.bar.answers = {host::Answer::No};
    output::setupPrinterAndProgress(*f.rs, f.out);
    output::openReport(*f.rs, f.out);
    // Prints each person of the fixture's list once, by calling the steps directly instead of
    // runReport with a number of employees.
    for (const Person& p : people()) {
        f.setEmployee(p);
        output::printDetail(*f.rs, f.out);
    }
    output::finishReport(*f.rs, f.out);
    fs::copy_file(f.report().previewPdf, keep, fs::copy_options::overwrite_existing);
}

TEST(Report, ProgressWindowShowsEachEmployeeAndTheBar) {
    ReportFixture f;
    f.h.summary.selected = 3;  // the loop counts the rows it fetched
    f.runReport(3);
    output::finishReport(*f.rs, f.out);
    output::closeReport(*f.rs, f.out);
    // Last and first names are joined and cut to 30 characters, and blanks at the end are dropped,
    // as the window shows them.
    auto names = [](std::size_t i) {
        return "line:" +
               std::string(Text<30>(std::string(people()[i].apellidos) + " " + people()[i].nombres).trimmed());
    };
    // The bar counts employees already done: it stands at 0/3 when the first name appears and
    // reaches 3/3 only after the last. The window opens with an empty line, and closeReport is run
    // before the log is read, so that it includes the closing.
    const std::vector<std::string> expected = {"open:Generando Reporte",
                                               "line:",
                                               names(0),
                                               "bar:0/3",
                                               names(1),
                                               "bar:1/3",
                                               names(2),
                                               "bar:2/3",
                                               "bar:3/3",
                                               "close"};
    EXPECT_EQ(f.bar.log, expected);

    ReportFixture g;  // a host without a window
    // Without a window the report must still run through to its close, with progress left false.
    g.bar.window = false;
    g.runReport(2);
    output::finishReport(*g.rs, g.out);
    output::closeReport(*g.rs, g.out);
    EXPECT_FALSE(g.out.progress);
}

}  // namespace
}  // namespace srfs::test
