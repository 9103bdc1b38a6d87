/*
 * Keeps a list of written files under a mutex until each is removed singly or the closing hands
 * them all to a worker. The closed flag and the list change under the same lock, so a file
 * recorded during closing is either in the list taken or removed by its recorder. The sweep uses
 * none of this state: it works from the folder's contents alone.
 */
#include "ThreadDetail/TemporaryFiles/TemporaryFileLedger.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Concurrency/Executor.hpp"
#include "ThreadDetail/TemporaryFiles/InstanceFolder.hpp"

namespace quill {

bool TemporaryFileLedger::record(const std::filesystem::path& file, bool withFolder) {
    Entry entry{file, withFolder};
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            files_.push_back(std::move(entry));
            return true;
        }
    }
    // Reached only when closed, so the entry was not moved from. The deletion runs outside the
    // mutex, and a slow disk holds up no other caller.
    removeEntry(entry);
    return false;
}

void TemporaryFileLedger::remove(const std::filesystem::path& file) {
    Entry entry;
    {
        std::lock_guard lock(mutex_);
        for (auto it = files_.begin(); it != files_.end(); ++it) {
            // Only the first match goes: a path recorded twice keeps its second entry.
            if (it->file != file) continue;
            entry = std::move(*it);
            files_.erase(it);
            break;
        }
    }
    // An empty path means nothing was found, for instance because the ledger was closed first;
    // then nothing is deleted here.
    if (!entry.file.empty()) removeEntry(entry);
}

void TemporaryFileLedger::close() {
    std::vector<Entry> files;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        files.swap(files_);
    }
    if (files.empty()) return;
    // The task owns the list and calls a static method, so the ledger may be gone before it runs.
    workerPool().post([files = std::move(files)] {
        for (const auto& entry : files) removeEntry(entry);
    });
}

void TemporaryFileLedger::removeEntry(const Entry& entry) {
    ::unlink(entry.file.c_str());
    // Only when empty: a folder of its own.
    if (entry.withFolder) ::rmdir(entry.file.parent_path().c_str());
}

void TemporaryFileLedger::sweep(const std::filesystem::path& folder, std::chrono::system_clock::time_point before) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return;
    std::error_code error;
    std::vector<std::filesystem::path> old;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        // Only what is no instance folder goes on to the age test, which is also how an abandoned
        // staging folder gets cleared.
        if (InstanceFolder::removeIfEnded(entry.path()) != InstanceFolder::Sweep::notAnInstanceFolder) continue;
        struct stat entryInfo {};
        if (::lstat(entry.path().c_str(), &entryInfo) != 0) continue;
        auto changed = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(entryInfo.st_mtim.tv_sec) + std::chrono::nanoseconds(entryInfo.st_mtim.tv_nsec)));
        if (changed < before) old.push_back(entry.path());
    }
    // remove_all takes a link itself away, never what it points to.
    for (const auto& path : old) std::filesystem::remove_all(path, error);
}

}  // namespace quill
