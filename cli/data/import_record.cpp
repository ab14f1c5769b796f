/*
 * Ties each import to the content it came from, so that loading the same bytes into the same table
 * twice can be refused. The size and SHA-256 of the input are computed first, looked up in
 * SRFS_IMPORT, and stored there by recordImport for later lookups to find. Separately, rows added
 * by a load are compared with those before them, using the highest row number from before the load
 * as the boundary.
 */
#include "cli/data/import_record.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unordered_map>

#include "cli/records/run_record.h"
#include "host/i18n.h"

namespace srfs::cli {

// Hashes in blocks of 64 KiB, so memory use doesn't grow with the file, and counts the size from
// the bytes actually read.
FileDigest digestFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw UsageError(_f("Cannot read the file {}.", file));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error(_("The SHA-256 digest of the file cannot be computed (the crypto library failed)."));
    FileDigest d;
    char buf[1 << 16];
    while (in) {
        in.read(buf, sizeof buf);
        const std::streamsize n = in.gcount();
        // The last, short read sets the stream's fail state yet still delivers bytes, so the count
        // decides, not the state. It is 0 for an empty file or after a size that is an exact
        // multiple of the buffer.
        if (n <= 0) break;
        d.size += n;
        if (EVP_DigestUpdate(ctx.get(), buf, static_cast<std::size_t>(n)) != 1)
            throw std::runtime_error(
                _("The SHA-256 digest of the file cannot be computed (the crypto library failed)."));
    }
    // End of file and a read error both end the loop; only the bad bit tells them apart.
    if (in.bad()) throw UsageError(_f("The file {} could not be read to its end.", file));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1)
        throw std::runtime_error(_("The SHA-256 digest of the file cannot be computed (the crypto library failed)."));
    static const char* hex = "0123456789abcdef";
    for (unsigned int i = 0; i < len; ++i) {
        // High half first: byte 167 gives 10 and 7, written "a7".
        d.sha256 += hex[md[i] >> 4];
        d.sha256 += hex[md[i] & 15];
    }
    return d;
}

// Gives the same digest as digestFile for the same bytes, so either result can be looked up or
// recorded.
FileDigest digestBytes(std::string_view bytes) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 || EVP_DigestFinal_ex(ctx.get(), md, &len) != 1)
        throw std::runtime_error(_("The SHA-256 digest of the file cannot be computed (the crypto library failed)."));
    FileDigest d;
    d.size = static_cast<long long>(bytes.size());
    static const char* hex = "0123456789abcdef";
    for (unsigned int i = 0; i < len; ++i) {
        d.sha256 += hex[md[i] >> 4];
        d.sha256 += hex[md[i] & 15];
    }
    return d;
}

// Matches on table and content, not on name: a renamed copy is refused, while the same file may go
// into another table. Call it before recordImport, whose row would otherwise match its own load.
void refuseLoadedBefore(Db& db, const std::string& table, const std::string& file, const FileDigest& d, bool again) {
    if (again) return;
    Stmt s =
        db.prepare("SELECT FILE, LOADED FROM SRFS_IMPORT WHERE TABLA = ? AND SHA256 = ? ORDER BY ID DESC LIMIT 1");
    s.bind(1, table).bind(2, d.sha256);
    if (!s.step()) return;
    throw UsageError(
        _f("{} has the same content as {}, loaded into {} on {}; nothing was loaded (load it "
           "once more with --again)",
           file, s.text(0), table, s.text(1)));
}

long long lastRowid(Db& db, const std::string& table) {
    // max() over an empty table is NULL, which becomes 0.
    Stmt s = db.prepare(fmt::format("SELECT coalesce(max(rowid), 0) FROM {}", db.quoteName(table)));
    return s.step() ? s.whole(0) : 0;
}

// Returns input lines in row number order, with 0 for a new row that has no entry in the added
// list.
std::vector<long> repeatedLines(Db& db, const std::string& table, long long before,
                                const std::vector<std::pair<long long, long>>& added) {
    std::vector<long> lines;
    if (added.empty()) return lines;
    // Every column but an INTEGER PRIMARY KEY (the row number itself).
    std::string same;
    for (const std::string& c : db.valueColumnsOf(table)) {
        const std::string col = db.quoteName(c);
        same += " AND " + db.sameValueSql("o." + col, "n." + col);
    }
    std::unordered_map<long long, long> lineOf;
    for (const auto& [rowid, line] : added) lineOf[rowid] = line;
    // Earlier rows include those of the same load. With before = 10 and rows 11 and 12 equal only
    // to each other, just 12 is reported; if row 4 equals them too, both are.
    Stmt s =
        db.prepare(fmt::format("SELECT n.rowid FROM {0} n WHERE n.rowid > ? AND EXISTS (SELECT 1 FROM "
                               "{0} o WHERE o.rowid < n.rowid{1}) ORDER BY n.rowid",
                               db.quoteName(table), same));
    s.bind(1, before);
    while (s.step()) {
        auto it = lineOf.find(s.whole(0));
        lines.push_back(it == lineOf.end() ? 0 : it->second);
    }
    return lines;
}

void recordImport(Db& db, const std::string& table, const std::string& file, const FileDigest& d, long rows,
                  bool replaced) {
    std::error_code ec;
    // Kept in SRFS_IMPORT: the same words in every locale.
    std::string name = file == "-" ? std::string("standard input") : std::filesystem::absolute(file, ec).string();
    // The error_code overload doesn't throw, so a path that can't be made absolute is recorded as
    // given.
    if (ec) name = file;
    Stmt s =
        db.prepare(fmt::format("INSERT INTO SRFS_IMPORT(TABLA, FILE, SIZE, SHA256, ROWS, LOADED, OS_USER, REPLACED) "
                               "VALUES (?, ?, ?, ?, ?, {}, ?, ?)",
                               db.localTimestampSql()));
    s.bind(1, table).bind(2, name).bind(3, d.size).bind(4, d.sha256).bind(5, rows).bind(6, osUser());
    s.bind(7, replaced ? 1 : 0);
    s.run();
}

}  // namespace srfs::cli
