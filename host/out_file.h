// Output files written safely: the text file, the page files, the page list,
// the preview and the files of `srfs1 export`.
//
// A file is written to a new temporary file in the folder of its final name
// (NAME.XXXXXX.tmp, created O_CREAT|O_EXCL|O_NOFOLLOW with mode 0600 and
// locked while the run writes it) and renamed over NAME once complete; every
// write, fsync (of the file and of its folder), close and rename is checked.
// A planted link is never followed, and two runs writing the same name each
// leave a whole file. When anything fails, NAME no longer holds an earlier
// run's figures (it is removed when it is still the file found at the
// start) and what was written is kept as NAME.partial.
//
// A name that is a character device or a pipe (/dev/null, /dev/stdout, a
// FIFO) is no file to replace: it is written straight into, every write and
// the close checked. A link to one is followed only when the link itself is
// a name the system keeps (under /dev/ or /proc/); a link elsewhere is
// replaced as any other. A block device or a socket is refused.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace srfs::host {

// The steps of writing an output file that can fail.
enum class FileStep { Create, Write, Sync, Close, Rename, SyncFolder };

// Fault injection for tests: called before each step; a nonzero result is
// the error number the step then fails with. nullptr (the default) injects
// nothing.
using FileFault = int (*)(FileStep);
void setFileFault(FileFault fault);

class OutFile {
public:
    OutFile() = default;
    ~OutFile();  // a file neither committed nor abandoned is abandoned
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;

    // Starts writing `finalName`; `what` names the file in sentences ("the
    // text file"). Temporaries of that name left by a dead run go first.
    // A file the run removes again itself (a page file in the run's private
    // folder) need not reach the disk: `durable` false skips both fsyncs.
    bool open(std::string_view finalName, std::string_view what, bool durable = true);
    // Buffered; false once anything failed.
    bool write(std::string_view bytes);
    // Hands the buffered bytes to the system.
    bool flush();
    // Flush, fsync, close, rename over the final name, fsync of the folder.
    bool commit();
    // Gives up: the final name is removed when it still is the file found
    // at open, what was written is kept as NAME.partial.
    void abandon();

    bool isOpen() const { return fd_ >= 0; }
    bool failed() const { return !error_.empty(); }
    bool committed() const { return committed_; }
    // One sentence: what failed and what to do ("" while nothing failed).
    // That sentence in English (the trace keeps it) and in the user's language.
    const std::string& error() const { return error_; }
    const std::string& shownError() const { return shown_.empty() ? error_ : shown_; }
    const std::string& name() const { return final_; }
    const std::string& partialName() const { return partial_; }

private:
    bool fail(std::string_view step, int err);
    void keepPartial(const std::string& from);

    std::string final_, what_, temp_, folder_, partial_, error_, shown_, buffer_;
    int fd_ = -1;
    bool committed_ = false;
    bool durable_ = true;
    bool direct_ = false;       // written straight into a device or a pipe
    bool hadEarlier_ = false;   // a regular file held the final name at open
    bool earlierLeft_ = false;  // that file could not be removed
    dev_t earlierDev_ = 0;
    ino_t earlierIno_ = 0;
    dev_t mineDev_ = 0;  // the file this one writes
    ino_t mineIno_ = 0;
};

// Writes a whole file safely; false with one sentence in `why` (in English,
// and in the user's language in `whyShown` when given).
bool writeWholeFile(std::string_view finalName, std::string_view what, std::string_view bytes, std::string& why,
                    bool durable = true, std::string* whyShown = nullptr);

// Removes a file of ours left by an earlier run (a regular file, never a
// folder, never through a link: a link itself goes); false when a file or
// folder that is not ours to remove keeps the name.
bool removeEarlierOutput(const std::string& name);

}  // namespace srfs::host
