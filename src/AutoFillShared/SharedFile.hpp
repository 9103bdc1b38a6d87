#pragma once

// One small file in an owner-only folder that the application and the AutoFill helper both
// change. A change is a read-modify-write under an exclusive flock on a sidecar lock file
// ("<name>.lock"); the new content replaces the old by an atomic rename of an owner-only
// temporary file, so a reader without the lock sees the old or the new content, never a mix.
// Nothing follows a symbolic link in place of the file or its lock.

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace quill {

class SharedFile {
public:
    // The lock was not granted within the bound.
    class LockTimeout : public std::runtime_error {
    public:
        LockTimeout();
    };

    // The temporary file that would hold the new content could not be created.
    class CreationError : public std::system_error {
    public:
        using std::system_error::system_error;
    };

    // A writer may hold the lock for several slow fsyncs; others queue behind it this long.
    static constexpr std::chrono::milliseconds kDefaultLockTimeout{30000};

    SharedFile(std::filesystem::path directory, std::string fileName,
               std::chrono::milliseconds lockTimeout = kDefaultLockTimeout);

    // Creates `folder` (and missing parents) and makes it owner-only (0700).
    static void createFolder(const std::filesystem::path& folder);

    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path path() const { return directory_ / fileName_; }
    std::string lockFileName() const { return fileName_ + ".lock"; }

    // The content without taking the lock; none when the folder or the file does not exist.
    std::optional<std::string> read() const;

    class Session;

    // Waits for the lock (a blocking flock on a worker thread, so the wait is in arrival order
    // as far as the kernel wakes waiters, and ends at the bound) and removes temporary files
    // that a writer which died left behind. The folder must exist; it is made owner-only.
    Session lock() const;

    // Tests stand in for fsync to make durable writes slow; null restores fsync.
    static void setSyncForTesting(int (*sync)(int fd));

private:
    std::filesystem::path directory_;
    std::string fileName_;
    std::chrono::milliseconds lockTimeout_;
};

// Holds the exclusive lock from `SharedFile::lock()` until it is destroyed.
class SharedFile::Session {
public:
    Session(Session&&) noexcept;
    Session& operator=(Session&&) = delete;
    ~Session();

    // The content; none when no file exists. Anything but a regular file is an error.
    std::optional<std::string> read() const;
    // Replaces the file with `content`, mode 0600, durably.
    void write(std::string_view content) const;

private:
    friend class SharedFile;
    Session(const SharedFile& file, int dirFd, int lockFd);
    SharedFile file_;
    int dirFd_;
    int lockFd_;
};

}  // namespace quill
