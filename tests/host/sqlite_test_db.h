// A small database file built by a test: a temporary folder, `srfs1 init`'s
// tables, and a helper to run SQL on it through a separate connection.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/sqlite/sqlite_host.h"
#include "tests/support/sqlite_files.h"

namespace srfs::test {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "srfs-host-XXXXXX").string();
        char* p = ::mkdtemp(tmpl.data());
        if (!p) throw std::runtime_error("mkdtemp failed");
        dir_ = p;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string file(const std::string& name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_;
};

// A database of ours in a temporary folder.
struct TestDb {
    TempDir dir;
    std::string path = dir.file("host.db");
    TestDb() { host::initDatabase(path); }
    void exec(const std::string& sql) const { execSql(path, sql); }
    std::string text(const std::string& sql) const { return queryText(path, sql); }
};

}  // namespace srfs::test
