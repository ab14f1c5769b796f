// Drawing the page model with cairo: the preview PDF and PNG thumbnails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "output/report/page_model.h"

namespace srfs::output {

// Width of a text drawn in a font, in the page's units.
double textWidth(const Font& font, std::string_view text);

// Writes the pages, in order, as one PDF; false when it could not be written.
bool renderPdf(const std::vector<const Page*>& pages, const std::string& path);
// Writes one PNG per page at the given resolution; false when one failed.
bool renderPng(const Page& page, const std::string& path, double dotsPerInch);

}  // namespace srfs::output
