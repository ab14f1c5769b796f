// A file layer for the host's tests: while it is SQLite's default it fails
// the n-th read (an I/O error) or the n-th write (a full disk) of the files
// opened through it, either every file or only the temporary ones, and
// counts the reads. The files' own methods do the rest.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace srfs::test {

class FileFaults {
public:
    enum class Files { All, Temporary };
    explicit FileFaults(Files which) : which_(which) {
        real_ = sqlite3_vfs_find(nullptr);
        vfs_ = *real_;
        vfs_.zName = "srfs-file-faults";
        vfs_.pAppData = this;
        vfs_.xOpen = open;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~FileFaults() {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(real_, 1);
    }
    FileFaults(const FileFaults&) = delete;
    FileFaults& operator=(const FileFaults&) = delete;
    // From now on the n-th read, or the n-th write, fails (0: none); both are
    // counted anew.
    void failRead(long n) { restart(0, n); }
    void failWrite(long n) { restart(n, 0); }
    long reads() const { return reads_; }

private:
    struct Methods {
        sqlite3_io_methods ours;  // first: the file's pMethods points here
        const sqlite3_io_methods* real;
        FileFaults* faults;
    };
    void restart(long writeAt, long readAt) {
        writes_ = reads_ = 0;
        writeAt_ = writeAt;
        readAt_ = readAt;
    }
    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* out) {
        auto* self = static_cast<FileFaults*>(vfs->pAppData);
        const int rc = self->real_->xOpen(self->real_, name, f, flags, out);
        const bool mine = self->which_ == Files::All || (flags & SQLITE_OPEN_TEMP_JOURNAL) != 0;
        if (rc == SQLITE_OK && f->pMethods && mine) {
            const std::lock_guard<std::mutex> lock(self->lock_);
            Methods*& m = self->methods_[f->pMethods];
            if (!m) {
                self->kept_.push_back(std::make_unique<Methods>(Methods{*f->pMethods, f->pMethods, self}));
                m = self->kept_.back().get();
                m->ours.xRead = read;
                m->ours.xWrite = write;
            }
            f->pMethods = &m->ours;
        }
        return rc;
    }
    static int read(sqlite3_file* f, void* into, int n, sqlite3_int64 offset) {
        const auto* m = reinterpret_cast<const Methods*>(f->pMethods);
        if (++m->faults->reads_ == m->faults->readAt_) return SQLITE_IOERR_READ;
        return m->real->xRead(f, into, n, offset);
    }
    static int write(sqlite3_file* f, const void* from, int n, sqlite3_int64 offset) {
        const auto* m = reinterpret_cast<const Methods*>(f->pMethods);
        if (++m->faults->writes_ == m->faults->writeAt_) return SQLITE_FULL;
        return m->real->xWrite(f, from, n, offset);
    }

    Files which_;
    sqlite3_vfs* real_ = nullptr;
    sqlite3_vfs vfs_{};
    std::atomic<long> writeAt_{0}, readAt_{0}, writes_{0}, reads_{0};
    std::mutex lock_;
    std::map<const sqlite3_io_methods*, Methods*> methods_;
    std::vector<std::unique_ptr<Methods>> kept_;
};

}  // namespace srfs::test
