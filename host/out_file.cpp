#include "host/out_file.h"
#include "host/i18n.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

namespace srfs::host {

namespace {

constexpr std::size_t kBufferSize = std::size_t{64} * 1024;
constexpr std::size_t kSuffixLength = 6;
constexpr std::string_view kTempEnd = ".tmp";
constexpr std::string_view kPartialEnd = ".partial";
constexpr int kCreateTries = 100;

std::atomic<FileFault> gFault{nullptr};

int injected(FileStep step) {
    const FileFault f = gFault.load(std::memory_order_relaxed);
    return f == nullptr ? 0 : f(step);
}

std::string folderOf(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return name.substr(0, slash);
}

std::string baseOf(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string randomSuffix() {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 gen{std::random_device{}() ^ (static_cast<std::uint64_t>(::getpid()) << 32)};
    std::string s(kSuffixLength, 'A');
    for (char& c : s) c = kChars[gen() % (sizeof kChars - 1)];
    return s;
}

bool ours(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == ::geteuid(); }

// A temporary of `base` (BASE.XXXXXX.tmp) whose run is gone: a live run
// holds the lock on its temporary for as long as it writes it.
void removeDeadTemporaries(const std::string& folder, const std::string& base) {
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return;
    const int dfd = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n(e->d_name);
        if (n.size() != base.size() + 1 + kSuffixLength + kTempEnd.size()) continue;
        if (n.substr(0, base.size()) != base || n[base.size()] != '.' || !n.ends_with(kTempEnd)) continue;
        const int fd = ::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && ours(st) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            struct stat now {};
            // Still the same file under that name: it is removed while locked.
            if (::fstatat(dfd, e->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
                now.st_ino == st.st_ino)
                (void)::unlinkat(dfd, e->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(d);
}

const char* advice(int err) {
    switch (err) {
        case ENOSPC:
        case EDQUOT: return N_("free some space on that disk and run again");
        case EROFS:
        case EACCES:
        case EPERM: return N_("choose a folder you may write in and run again");
        case EISDIR: return N_("a folder has that name: remove or rename it and run again");
        case ENOTSUP: return N_("that name is a device or a socket, not a file: choose another name and run again");
        default: return N_("check the disk and run again");
    }
}

// The names the outputs go by in the sentences, with the article the
// translations need ("The {} {} could not be written").
[[maybe_unused]] constexpr const char* kOutputNames[] = {N_("text file"),  N_("page file"),      N_("page list"),
                                                         N_("page image"), N_("report preview"), N_("print file"),
                                                         N_("export file")};

// The system's reason in English, whatever the locale.
std::string englishError(int err) {
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c != static_cast<locale_t>(nullptr) ? ::strerror_l(err, c) : std::strerror(err);
}

}  // namespace

void setFileFault(FileFault fault) { gFault.store(fault); }

OutFile::~OutFile() {
    if (fd_ >= 0 || !temp_.empty()) abandon();
}

bool OutFile::open(std::string_view finalName, std::string_view what, bool durable) {
    if (fd_ >= 0 || !temp_.empty()) abandon();
    final_.assign(finalName);
    what_.assign(what);
    folder_ = folderOf(final_);
    partial_.clear();
    error_.clear();
    shown_.clear();
    buffer_.clear();
    committed_ = false;
    durable_ = durable;
    earlierLeft_ = false;
    direct_ = false;
    struct stat st {};
    const bool exists = ::lstat(final_.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        // Replacing /dev/null or a pipe with a file would break what reads
        // or relies on it: such a name is written straight into.
        struct stat target = st;
        const bool systemLink =
            S_ISLNK(st.st_mode) && (final_.rfind("/dev/", 0) == 0 || final_.rfind("/proc/", 0) == 0);
        if (systemLink && ::stat(final_.c_str(), &target) != 0) return fail("create", errno);
        if (S_ISBLK(target.st_mode) || S_ISSOCK(target.st_mode)) return fail("create", ENOTSUP);
        if (S_ISCHR(target.st_mode) || S_ISFIFO(target.st_mode)) {
            if (const int err = injected(FileStep::Create)) return fail("create", err);
            const int fd = ::open(final_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) return fail("create", errno);
            fd_ = fd;
            direct_ = true;
            hadEarlier_ = false;
            return true;
        }
    }
    hadEarlier_ = exists && ours(st);
    earlierDev_ = hadEarlier_ ? st.st_dev : 0;
    earlierIno_ = hadEarlier_ ? st.st_ino : 0;

    removeDeadTemporaries(folder_, baseOf(final_));
    for (int tries = 0; tries < kCreateTries; ++tries) {
        const std::string temp = final_ + "." + randomSuffix() + std::string(kTempEnd);
        if (const int err = injected(FileStep::Create)) return fail("create", err);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return fail("create", errno);
        }
        // A run cleaning up may test the new file's lock, or take its name,
        // between the creation and the lock: then another name is tried.
        // (A folder whose file system has no locks is written unlocked.)
        const bool lockTaken = ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
        struct stat mine {
        }, named{};
        const bool stillMine = ::fstat(fd, &mine) == 0 && ::lstat(temp.c_str(), &named) == 0 &&
                               mine.st_ino == named.st_ino && mine.st_dev == named.st_dev;
        if (!lockTaken || !stillMine) {
            if (stillMine) (void)::unlink(temp.c_str());
            ::close(fd);
            continue;
        }
        fd_ = fd;
        temp_ = temp;
        mineDev_ = mine.st_dev;
        mineIno_ = mine.st_ino;
        return true;
    }
    return fail("create", EEXIST);
}

bool OutFile::write(std::string_view bytes) {
    if (failed() || fd_ < 0) return false;
    buffer_.append(bytes);
    if (buffer_.size() >= kBufferSize) return flush();
    return true;
}

bool OutFile::flush() {
    if (failed() || fd_ < 0) return false;
    std::size_t done = 0;
    while (done < buffer_.size()) {
        if (const int err = injected(FileStep::Write)) return fail("write", err);
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("write", errno);
        if (n == 0) return fail("write", EIO);
        done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
    return true;
}

bool OutFile::commit() {
    if (committed_) return true;
    if (failed() || fd_ < 0) return false;
    if (!flush()) return false;
    if (direct_) {
        const int fd = fd_;
        fd_ = -1;
        int err = injected(FileStep::Close);
        if (err != 0)
            ::close(fd);
        else if (::close(fd) != 0)
            err = errno;
        if (err != 0) return fail("write", err);
        committed_ = true;
        return true;
    }
    if (durable_) {
        if (const int err = injected(FileStep::Sync)) return fail("write", err);
        if (::fsync(fd_) != 0) return fail("write", errno);
    }
    // Renamed while still open and locked: a run cleaning up dead
    // temporaries never takes this one for a killed run's.
    if (const int err = injected(FileStep::Rename)) return fail("rename", err);
    if (::rename(temp_.c_str(), final_.c_str()) != 0) return fail("rename", errno);
    temp_.clear();
    const int fd = fd_;
    fd_ = -1;
    int err = injected(FileStep::Close);
    if (err != 0)
        ::close(fd);
    else if (::close(fd) != 0)
        err = errno;
    const char* step = "write";
    // The rename is on disk only once the folder is.
    if (err == 0 && durable_) {
        step = "save";
        err = injected(FileStep::SyncFolder);
        if (err == 0) {
            const int dfd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dfd < 0) {
                err = errno;
            } else {
                if (::fsync(dfd) != 0 && errno != EINVAL) err = errno;
                ::close(dfd);
            }
        }
    }
    if (err != 0) {
        // The file is under its name but not known whole on disk: it is
        // taken away from the final name, as every failed output is.
        temp_ = final_;
        hadEarlier_ = false;
        return fail(step, err);
    }
    committed_ = true;
    return true;
}

void OutFile::keepPartial(const std::string& from) {
    partial_ = final_ + std::string(kPartialEnd);
    if (from == final_) {
        // Already renamed into place: taken back only while it is still
        // this file (another run may have put its own there since).
        struct stat st {};
        if (::lstat(from.c_str(), &st) != 0 || st.st_dev != mineDev_ || st.st_ino != mineIno_) {
            partial_.clear();
            return;
        }
    }
    if (::rename(from.c_str(), partial_.c_str()) != 0) {
        (void)::unlink(from.c_str());
        partial_.clear();
    }
}

void OutFile::abandon() {
    if (committed_) return;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty() && !direct_) {
        keepPartial(temp_);
        temp_.clear();
    }
    // The final name must not show an earlier run's figures as this run's.
    if (hadEarlier_) {
        struct stat st {};
        if (::lstat(final_.c_str(), &st) == 0 && ours(st) && st.st_dev == earlierDev_ && st.st_ino == earlierIno_ &&
            ::unlink(final_.c_str()) != 0 && errno != ENOENT)
            earlierLeft_ = true;
        hadEarlier_ = false;
    }
    buffer_.clear();
    if (error_.empty()) {
        static constexpr const char* kUnfinished = N_("The {} {} was not finished.");
        static constexpr const char* kUnfinishedKept =
            N_("The {} {} was not finished; what was written is kept as {}.");
        if (partial_.empty()) {
            error_ = english(kUnfinished, what_, final_);
            shown_ = _f(kUnfinished, _(what_.c_str()), final_);
        } else {
            error_ = english(kUnfinishedKept, what_, final_, partial_);
            shown_ = _f(kUnfinishedKept, _(what_.c_str()), final_, partial_);
        }
    }
}

bool OutFile::fail(std::string_view step, int err) {
    if (failed()) return false;
    error_ = " ";  // marks the failure while abandoning
    abandon();
    const char* failure = step == "create"   ? N_("The {} {} could not be created ({})")
                          : step == "rename" ? N_("The {} {} could not be put in place ({})")
                          : step == "save"   ? N_("The {} {} could not be saved to disk ({})")
                                             : N_("The {} {} could not be written ({})");
    static constexpr const char* kKept = N_(", what was written is kept as {}");
    static constexpr const char* kEarlier =
        N_(", and it still holds the file of an earlier run, which could not be removed");
    std::string s = english(failure, what_, final_, englishError(err));
    std::string shown = _f(failure, _(what_.c_str()), final_, std::strerror(err));
    if (!partial_.empty()) {
        s += english(kKept, partial_);
        shown += _f(kKept, partial_);
    }
    if (earlierLeft_) {
        s += kEarlier;
        shown += _(kEarlier);
    }
    error_ = s + ": " + advice(err) + ".";
    shown_ = shown + ": " + _(advice(err)) + ".";
    return false;
}

bool writeWholeFile(std::string_view finalName, std::string_view what, std::string_view bytes, std::string& why,
                    bool durable, std::string* whyShown) {
    OutFile f;
    if (f.open(finalName, what, durable) && f.write(bytes) && f.commit()) return true;
    why = f.error();
    if (whyShown) *whyShown = f.shownError();
    return false;
}

bool removeEarlierOutput(const std::string& name) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) return errno == ENOENT;
    // A link is no earlier output: it goes when it can (the target is never
    // touched) and is replaced, not followed, when the name is written.
    if (S_ISLNK(st.st_mode)) {
        (void)::unlink(name.c_str());
        return true;
    }
    if (!ours(st)) return false;
    return ::unlink(name.c_str()) == 0 || errno == ENOENT;
}

}  // namespace srfs::host
