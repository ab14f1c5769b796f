// Page files: a report page written as a placeable Windows metafile, the
// form the host's tools and any metafile reader open.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "output/report/page_model.h"

namespace srfs::output {

// Logical units of the page files: one per thousandth of an inch.
constexpr std::uint16_t kWmfUnitsPerInch = 1000;

// The metafile bytes of a page.
std::vector<std::uint8_t> pageMetafile(const Page& page);
// Writes the page's metafile safely; false with one sentence in `why`.
bool writePageFile(const Page& page, const std::string& path, std::string& why);

// A UTF-8 text in the Windows-1252 code page the metafile's texts use; a
// character outside it becomes "?".
std::string toWindows1252(std::string_view utf8);

}  // namespace srfs::output
