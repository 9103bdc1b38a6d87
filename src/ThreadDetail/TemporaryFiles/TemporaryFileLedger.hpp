#pragma once

// The temporary files one owner (a bubble's previews, a web view's dragged pictures) wrote
// on workers, so that they go with the owner. A file whose write ends after its owner went is
// removed by the writing worker itself: no file outlives the owner because the owner did not
// wait for it. Thread safe.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <vector>

namespace quill {

class TemporaryFileLedger {
public:
    // Called by the worker that wrote `file`: true when it is kept for the owner; false when
    // the ledger was closed meanwhile, and the file (with its folder, for `withFolder`) is
    // removed before this returns.
    bool record(const std::filesystem::path& file, bool withFolder = false);
    // The file goes now (blocking): the owner no longer needs it.
    void remove(const std::filesystem::path& file);
    // The owner goes: every recorded file is removed on the worker pool, and later records
    // are refused.
    void close();

    // What ended instances left in `folder`, never following a link: the instance folders
    // (InstanceFolder) whose instance ended, and the other entries last changed before `before`
    // (this instance's start). A running instance's folder stays, however old. Blocking.
    static void sweep(const std::filesystem::path& folder, std::chrono::system_clock::time_point before);

private:
    struct Entry {
        std::filesystem::path file;
        bool withFolder = false;
    };
    static void removeEntry(const Entry& entry);

    std::mutex mutex_;
    std::vector<Entry> files_;
    bool closed_ = false;
};

}  // namespace quill
