// The import record: every file `srfs1 import` loaded (table, name, size,
// SHA-256, rows, time, user), so that the same payroll is never loaded twice
// by mistake, and the check for rows that exactly repeat others.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/database.h"

namespace srfs::cli {

struct FileDigest {
    long long size = 0;
    std::string sha256;  // lower-case hexadecimal
};

// The size and SHA-256 of a file; throws UsageError when it cannot be read.
FileDigest digestFile(const std::string& file);
// The same of bytes already read (a file, or standard input).
FileDigest digestBytes(std::string_view bytes);

// Refuses (UsageError) content already loaded into the table, naming when,
// unless `again`.
void refuseLoadedBefore(Db& db, const std::string& table, const std::string& file, const FileDigest& d, bool again);

// The largest rowid of the table now: rows added after it are the file's.
long long lastRowid(Db& db, const std::string& table);

// Of the rows added after `before` (rowid and file line of each, in order),
// the lines of those that exactly repeat a row already in the table or an
// earlier row of the file (every column but the row number).
std::vector<long> repeatedLines(Db& db, const std::string& table, long long before,
                                const std::vector<std::pair<long long, long>>& added);

// Adds the file to the import record, inside the loading transaction.
void recordImport(Db& db, const std::string& table, const std::string& file, const FileDigest& d, long rows,
                  bool replaced);

}  // namespace srfs::cli
