/*
 * Tells which folders under a shared root still belong to a live process by an exclusive flock on
 * a file inside each. A folder is built under a staging name, locked, then renamed, and the open
 * descriptor stays in the object, so the kernel drops the lock however the process ends. The
 * sweeping side tries the same lock without waiting: getting it shows that no holder is left.
 */
#include "ThreadDetail/TemporaryFiles/InstanceFolder.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

namespace quill {
namespace {

constexpr const char* kLockName = ".lock";
// A folder being made: it gets its final name only once locked, so no sweep takes it meanwhile.
constexpr const char* kStagingPrefix = ".new-";

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

}  // namespace

InstanceFolder::InstanceFolder(const std::filesystem::path& root) {
    gchar* uuid = g_uuid_string_random();
    std::string name(uuid);
    g_free(uuid);
    std::filesystem::path staging = root / (kStagingPrefix + name);
    if (::mkdir(staging.c_str(), 0700) != 0) fail("Could not create the instance folder", staging, errno);
    std::filesystem::path lock = staging / kLockName;
    // Close-on-exec keeps the descriptor out of programs this process starts, which would
    // otherwise hold the lock after it ended.
    lock_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The errno is saved at once, since the clean-up calls below may overwrite it; each further
    // step runs only while it is 0.
    int error = lock_ < 0 ? errno : 0;
    if (!error && ::flock(lock_, LOCK_EX | LOCK_NB) != 0) error = errno;
    path_ = root / name;
    if (!error && ::rename(staging.c_str(), path_.c_str()) != 0) error = errno;
    if (error) {
        // No destructor runs for an object whose constructor throws, so the descriptor is closed
        // here.
        if (lock_ >= 0) ::close(lock_);
        ::unlink(lock.c_str());
        ::rmdir(staging.c_str());
        fail("Could not lock the instance folder", staging, error);
    }
}

InstanceFolder::~InstanceFolder() {
    if (lock_ >= 0) ::close(lock_);
}

std::filesystem::path InstanceFolder::ofThisProcess(const std::filesystem::path& root) {
    struct Made {
        pid_t process;
        std::unique_ptr<InstanceFolder> folder;
    };
    static std::mutex mutex;
    // The map is never destroyed, so its locks last until the process itself ends, not merely
    // until static destruction.
    static auto& made = *new std::map<std::filesystem::path, Made>;
    std::lock_guard lock(mutex);
    Made& entry = made[root];
    struct stat info {};
    if (entry.folder && entry.process == ::getpid() && ::lstat(entry.folder->path().c_str(), &info) == 0 &&
        S_ISDIR(info.st_mode))
        return entry.folder->path();
    // A fork keeps its parent's lock only while it runs; it gets a folder of its own.
    entry.folder = std::make_unique<InstanceFolder>(root);
    // Reached only once the new folder is locked: a throw above leaves the entry as it was, and
    // the next call tries again.
    entry.process = ::getpid();
    return entry.folder->path();
}

InstanceFolder::Sweep InstanceFolder::removeIfEnded(const std::filesystem::path& folder) {
    struct stat info {};
    // Staging names are refused before the lock is tried: a folder not locked yet would look
    // ended.
    if (folder.filename().string().starts_with(kStagingPrefix) || ::lstat(folder.c_str(), &info) != 0 ||
        !S_ISDIR(info.st_mode))
        return Sweep::notAnInstanceFolder;
    int lock = ::open((folder / kLockName).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (lock < 0) return Sweep::notAnInstanceFolder;
    // A flock belongs to the open file, not the process, so this process's own folder also counts
    // as running here.
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        return Sweep::running;
    }
    // Held while removing: the folder is nobody's any more.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    ::close(lock);
    return Sweep::removed;
}

}  // namespace quill
