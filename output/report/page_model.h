// The page model of the report: every finished page is a list of text items
// with their position, font and alignment. The page files (Windows
// metafiles), the preview PDF and the PNG thumbnails are all drawn from it,
// so every output shows the same page.
//
// Units are thousandths of an inch from the top left corner of the page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace srfs::output {

// Size of the page: 11 × 8.5 inches with the long side across, the only way
// the report's 19 columns (up to x 10813) and its page footer (down to
// y 8355) fit on a letter sheet.
constexpr int kPageWidth = 11000;
constexpr int kPageHeight = 8500;

struct Font {
    std::string face = "Liberation Sans";  // metric-compatible with Arial
    double points = 6;
    std::uint32_t color = 0;  // 0x00BBGGRR, as the host keeps colours; 0 = black
    int weight = 400;         // 400 regular, 700 bold
    bool italic = false;
    bool underline = false;
    bool strikeout = false;
    double widthScale = 1;  // < 1: letters drawn narrower so a heading fits
    bool operator==(const Font&) const = default;
};

enum class Align { Left, Right };

// One text on the page. A left-aligned text starts at x; a right-aligned one
// ends at x. y is the top of the text's line.
struct TextItem {
    int x = 0;
    int y = 0;
    Align align = Align::Left;
    std::string text;  // UTF-8, as drawn (outer blanks removed)
    // Where it comes from, for whoever reads the page back:
    int fieldX = 0;         // the field's position in the layout (band origin added)
    std::string picture;    // the picture it was formatted with ("" for labels)
    std::string formatted;  // the full formatted text, blanks included
    int clipWidth = 0;      // > 0: the text is cut to this width (a sized field)
    Font font;
};

struct Page {
    int number = 0;  // 1, 2, ...
    int width = kPageWidth;
    int height = kPageHeight;
    bool landscape = false;
    int details = 0;  // detail lines on the page
    std::vector<TextItem> items;
};

}  // namespace srfs::output
