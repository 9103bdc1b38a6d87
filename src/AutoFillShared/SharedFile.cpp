/*
 * Reads and replaces one file in a folder that several processes may use. Plain reads take no
 * lock. A writer calls lock(), which returns a Session owning the descriptors of the folder and
 * the lock file, and the lock lasts as long as that Session. Session::write fills a temporary
 * file, syncs it and renames it over the real one, so a reader sees the old or the new content but
 * no mixture. Files are opened relative to the folder's descriptor, so a session stays with the
 * folder it locked.
 */
#include "AutoFillShared/SharedFile.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quill {

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// Atomic because a test may swap it while another thread writes; Session::write loads it once and
// uses that one function for both the file and the folder.
std::atomic<int (*)(int)> syncFile{::fsync};

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor to a new owner, so the destructor no longer closes it.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes and reports the close's own failure (delayed write errors surface here).
    int close() {
        int result = fd_ >= 0 ? ::close(fd_) : 0;
        // Cleared even when close failed: Linux frees the number anyway, and a second close could
        // hit a descriptor another thread has just opened.
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

void makeFolderOwnerOnly(int dirFd, const std::filesystem::path& folder) {
    struct stat st {};
    if (::fstat(dirFd, &st) != 0) throwErrno(errno, "stat " + folder.string());
    // The mask includes the setuid, setgid and sticky bits. A folder at 0755 is changed to 0700;
    // one already at 0700 is left alone.
    if ((st.st_mode & 07777) != kFolderMode && ::fchmod(dirFd, kFolderMode) != 0)
        throwErrno(errno, "chmod " + folder.string());
}

// What the waiting thread and the caller share; whoever comes second cleans up.
struct LockWait {
    // Guards the fields below. Under it either finished or abandoned gets set, not both, so the
    // two threads agree on who has the lock.
    std::mutex mutex;
    std::condition_variable granted;
    bool finished = false;
    bool abandoned = false;
    int error = 0;
};

// Blocks in flock on a thread of its own while the caller waits with a bound. The thread locks
// through a duplicate of the caller's descriptor: both name one open file, so the lock it takes
// is the caller's. A caller that gives up leaves the thread to release the lock it may still get.
bool lockWithin(int lockFd, std::chrono::milliseconds bound) {
    // Tries without blocking first, so a free lock costs no thread. The loop repeats just for an
    // interrupted call.
    while (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) throwErrno(errno, "flock");
        // The thread needs its own descriptor because a caller that gives up closes lockFd while
        // flock may still be blocked.
        FileDescriptor waitFd(::fcntl(lockFd, F_DUPFD_CLOEXEC, 0));
        if (!waitFd.valid()) throwErrno(errno, "dup");
        auto wait = std::make_shared<LockWait>();
        std::thread([wait, fd = waitFd.release()] {
            int result;
            do {
                result = ::flock(fd, LOCK_EX);
            } while (result != 0 && errno == EINTR);
            // Saved at once, since later calls may change errno.
            const int error = result == 0 ? 0 : errno;
            {
                std::lock_guard guard(wait->mutex);
                if (wait->abandoned) {
                    // Closing fd alone would not free the lock while the caller's descriptor is
                    // still open; an explicit unlock frees it for both.
                    if (result == 0) ::flock(fd, LOCK_UN);
                } else {
                    // The close of fd further down does not drop the lock, because the caller's
                    // descriptor still refers to the same open file.
                    wait->finished = true;
                    wait->error = error;
                }
            }
            wait->granted.notify_one();
            ::close(fd);
        }).detach();
        std::unique_lock guard(wait->mutex);
        // The condition is checked once more at the deadline with the mutex held, so a lock
        // reported just in time counts as granted.
        if (!wait->granted.wait_for(guard, bound, [&] { return wait->finished; })) {
            wait->abandoned = true;
            return false;
        }
        if (wait->error != 0) throwErrno(wait->error, "flock");
        return true;
    }
    return true;
}

void removeLeftoverTemporaries(int dirFd, std::string_view prefix) {
    // closedir closes the descriptor it was given, and dirFd is still needed. The duplicate shares
    // its read position, hence the rewind. Failures here are ignored: leftovers do not stop a
    // writer.
    int listFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (listFd < 0) return;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    ::rewinddir(dir);
    // Names are gathered first so that nothing is deleted while the folder is being listed.
    std::vector<std::string> leftovers;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name.starts_with(prefix)) leftovers.emplace_back(name);
    }
    ::closedir(dir);
    for (const auto& name : leftovers) ::unlinkat(dirFd, name.c_str(), 0);
}

std::string readAll(int fd, const std::string& what) {
    std::string content;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, "read " + what);
        }
        if (n == 0) return content;
        content.append(buffer, static_cast<size_t>(n));
    }
}

void writeAll(int fd, std::string_view bytes, const std::string& what) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, "write " + what);
        }
        // write may take less than asked: if it takes 60 of 100 bytes, the loop goes on with the
        // last 40.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

// The content of `name` in `dirFd`; none when it does not exist.
std::optional<std::string> readIn(int dirFd, const std::string& name, const std::string& what) {
    // O_NONBLOCK: a FIFO planted in place of the file must not hang the reader.
    FileDescriptor file(::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!file.valid()) {
        // Just a missing file counts as no content. A symbolic link is refused by O_NOFOLLOW and
        // ends in the throw below.
        if (errno == ENOENT) return std::nullopt;
        throwErrno(errno, "open " + what);
    }
    struct stat st {};
    // Checks the opened descriptor rather than the name, so what is tested is what gets read.
    if (::fstat(file.get(), &st) != 0) throwErrno(errno, "stat " + what);
    if (!S_ISREG(st.st_mode)) throwErrno(EINVAL, what + " is not a regular file");
    return readAll(file.get(), what);
}

// Shared by write and the cleanup in lock(); if the two differed, leftovers would not be found.
std::string temporaryPrefix(const std::string& fileName) { return "." + fileName + ".tmp-"; }

}  // namespace

SharedFile::LockTimeout::LockTimeout() : std::runtime_error("The shared file stayed locked by another writer.") {}

SharedFile::SharedFile(std::filesystem::path directory, std::string fileName, std::chrono::milliseconds lockTimeout)
    : directory_(std::move(directory)), fileName_(std::move(fileName)), lockTimeout_(lockTimeout) {}

void SharedFile::createFolder(const std::filesystem::path& folder) {
    // Missing parents get default permissions; the owner-only mode applies to the last folder.
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path());
    // EEXIST also covers a plain file of that name, which the O_DIRECTORY open below then rejects.
    if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) throwErrno(errno, "mkdir " + folder.string());
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) throwErrno(errno, "mkdir " + folder.string());
    makeFolderOwnerOnly(dir.get(), folder);
}

std::optional<std::string> SharedFile::read() const {
    FileDescriptor dir(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        // A folder not yet created means the same to a reader as a missing file.
        if (errno == ENOENT) return std::nullopt;
        throwErrno(errno, "open " + directory_.string());
    }
    return readIn(dir.get(), fileName_, path().string());
}

SharedFile::Session SharedFile::lock() const {
    FileDescriptor dir(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) throwErrno(errno, "open " + directory_.string());
    makeFolderOwnerOnly(dir.get(), directory_);

    const std::string lockName = lockFileName();
    // write replaces the content file by renaming, so a lock on that file would stay with the old
    // one and not hold off the next writer. The lock file is left in place after use, for the same
    // reason.
    FileDescriptor lockFd(::openat(dir.get(), lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode));
    if (!lockFd.valid()) throwErrno(errno, "open " + (directory_ / lockName).string());
    if (!lockWithin(lockFd.get(), lockTimeout_)) throw LockTimeout();
    // Every writer holds the lock while its temporary file exists, so one found now is left
    // over from a writer that died.
    removeLeftoverTemporaries(dir.get(), temporaryPrefix(fileName_));
    // Until this point a throw closes both descriptors, and with them the lock.
    return Session(*this, dir.release(), lockFd.release());
}

void SharedFile::setSyncForTesting(int (*sync)(int)) { syncFile = sync ? sync : ::fsync; }

SharedFile::Session::Session(const SharedFile& file, int dirFd, int lockFd)
    : file_(file), dirFd_(dirFd), lockFd_(lockFd) {}

SharedFile::Session::Session(Session&& other) noexcept
    : file_(other.file_), dirFd_(other.dirFd_), lockFd_(other.lockFd_) {
    // Without this the moved-from session's destructor would close both descriptors and release
    // the lock.
    other.dirFd_ = -1;
    other.lockFd_ = -1;
}

SharedFile::Session::~Session() {
    // Closing the lock's descriptor releases the lock.
    if (lockFd_ >= 0) ::close(lockFd_);
    if (dirFd_ >= 0) ::close(dirFd_);
}

std::optional<std::string> SharedFile::Session::read() const {
    return readIn(dirFd_, file_.fileName_, file_.path().string());
}

void SharedFile::Session::write(std::string_view content) const {
    // Two 32-bit numbers as 8 hex digits each, plus the terminating zero: 17.
    char suffix[17];
    g_snprintf(suffix, sizeof suffix, "%08x%08x", g_random_int(), g_random_int());
    const std::string temporary = temporaryPrefix(file_.fileName_) + suffix;
    const std::string folderText = file_.directory_.string();
    // O_EXCL makes a name that is already taken an error instead of writing into that file.
    FileDescriptor out(
        ::openat(dirFd_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode));
    // Thrown outside the try block, as there is no temporary file of ours to remove.
    if (!out.valid()) throw CreationError(errno, std::generic_category(), "create a temporary file in " + folderText);
    const auto sync = syncFile.load();
    try {
        // The mode is set before any content is written, whatever the process's umask.
        if (::fchmod(out.get(), kFileMode) != 0) throwErrno(errno, "chmod " + temporary);
        writeAll(out.get(), content, temporary);
        // Must precede the rename; otherwise a crash could leave the real name pointing at
        // incomplete content.
        if (sync(out.get()) != 0) throwErrno(errno, "fsync " + temporary);
        // Closed before the rename so that a late write error still leaves the old file in place.
        if (out.close() != 0) throwErrno(errno, "close " + temporary);
        if (::renameat(dirFd_, temporary.c_str(), dirFd_, file_.fileName_.c_str()) != 0)
            throwErrno(errno, "rename to " + file_.path().string());
    } catch (...) {
        ::unlinkat(dirFd_, temporary.c_str(), 0);
        // Each step that can throw here comes before the rename takes effect, so the previous
        // content survives.
        throw;
    }
    // Makes the rename itself durable; the content is complete either way.
    sync(dirFd_);
}

}  // namespace quill
