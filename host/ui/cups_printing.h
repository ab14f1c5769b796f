// The host's printing system on CUPS (`lp`), with print-to-file as PDF.
#pragma once

#include <memory>

#include "host/context.h"

namespace srfs::host {

std::unique_ptr<Printing> makeCupsPrinting();

}  // namespace srfs::host
