#include "cli/i18n.h"

#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <system_error>

#include "host/i18n.h"

#ifndef SRFS_LOCALEDIR_FROM_BINDIR
#define SRFS_LOCALEDIR_FROM_BINDIR "../share/locale"
#endif
#ifndef SRFS_LOCALEDIR
#define SRFS_LOCALEDIR "/usr/local/share/locale"
#endif

namespace srfs::cli {

namespace {

std::string& folder() {
    static std::string f;
    return f;
}

// The catalogs sit in "locale" beside the program in the build tree and in
// share/locale of the installation prefix once installed; a program moved
// elsewhere looks in the folder it was configured to install them in.
std::string findCatalogs() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path dir = exe.parent_path();
        for (const fs::path& candidate : {dir / "locale", dir / SRFS_LOCALEDIR_FROM_BINDIR}) {
            if (fs::is_directory(candidate / "es" / "LC_MESSAGES", ec)) return candidate.lexically_normal().string();
        }
    }
    return SRFS_LOCALEDIR;
}

}  // namespace

void startTranslations() {
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    folder() = findCatalogs();
    ::bindtextdomain(kTextDomain, folder().c_str());
    ::bind_textdomain_codeset(kTextDomain, "UTF-8");
    ::textdomain(kTextDomain);
}

const std::string& catalogFolder() { return folder(); }

}  // namespace srfs::cli
