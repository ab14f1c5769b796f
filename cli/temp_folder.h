// A private folder under /tmp for the files of a run the user never sees (a
// check's dry run, an explanation, a verified case), removed with everything
// in it when it goes out of scope.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace srfs::cli {

class TempFolder {
public:
    // Makes /tmp/NAME-XXXXXX; made() tells whether it could.
    explicit TempFolder(const std::string& name) {
        std::string pattern = "/tmp/" + name + "-XXXXXX";
        if (mkdtemp(pattern.data())) path_ = pattern + "/";
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool made() const { return !path_.empty(); }
    // The folder, ending in '/'.
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace srfs::cli
