// The report's layout: bands, the page header texts, the column headings and
// the detail line, placed in the page model.
//
// Alignment: numbers (numeric pictures) are right-aligned on the right edge
// of their field, which starts at the layout's position and is as wide as
// the widest value the picture can show, drawn in the report's font (for
// "n5.2" the width of "99.99", for "N15" that of "999,999,999,999"); labels,
// texts ("s" pictures), dates, times and the page number are left-aligned at
// the layout's position.
#pragma once

#include <string>

#include "output/report/page_model.h"
#include "state/run_state.h"

namespace srfs::output {

// Bands (thousandths of an inch).
constexpr int kAreaX = 167;  // report area: room for detail lines
constexpr int kAreaY = 1646;
constexpr int kAreaWidth = 10646;
constexpr int kAreaHeight = 6531;
constexpr int kAreaHeightLandscape = 6490;
constexpr int kHeaderX = 167;  // page header
constexpr int kHeaderY = 240;
constexpr int kHeaderWidth = 10656;
constexpr int kHeaderHeight = 1406;
constexpr int kDetailHeight = 146;  // detail: full width
constexpr int kFooterX = 177;       // page footer: empty
constexpr int kFooterY = 8167;
constexpr int kFooterWidth = 10635;
constexpr int kFooterHeight = 188;

// The report's font: Arial 6 points regular (drawn with the metric-compatible
// Liberation Sans), or the host's font when SYF:SLCFONT is nonzero.
Font reportFont(const host::Syf& syf);

// Width of a number field with that picture in that font (see above), in
// thousandths of an inch.
int numberFieldWidth(const Font& f, std::string_view picture);

// Adds the page header band: header texts and column headings.
void addPageHeader(const RunState& rs, const Font& f, Page& page);
// Adds the detail band of the current employee with its top at bandY.
void addDetail(const RunState& rs, const Font& f, int bandY, Page& page);

}  // namespace srfs::output
