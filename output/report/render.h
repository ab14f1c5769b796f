// Drawing the page model with cairo: the preview PDF and PNG thumbnails.
#pragma once

#include <string>
#include <vector>

#include "output/report/page_model.h"

namespace srfs::output {

// Writes the pages, in order, as one PDF; false when it could not be written.
bool renderPdf(const std::vector<const Page*>& pages, const std::string& path);
// Writes one PNG per page at the given resolution; false when one failed.
bool renderPng(const Page& page, const std::string& path, double dotsPerInch);

}  // namespace srfs::output
