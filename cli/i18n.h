// Starts the translation of the program's messages: the user's language
// (LC_MESSAGES) and character set (LC_CTYPE) from the environment, and the
// catalogs found beside the program. Numbers, dates and times keep the "C"
// conventions whatever the locale, so no file the program writes or reads
// changes with it.
#pragma once

#include <string>

namespace srfs::cli {

void startTranslations();

// The folder the catalogs were bound to (empty before startTranslations).
const std::string& catalogFolder();

}  // namespace srfs::cli
