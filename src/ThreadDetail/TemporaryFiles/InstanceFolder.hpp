#pragma once

// The private folder of one running instance of the application under a root that every
// instance shares (preview copies, dragged pictures). Its process keeps a lock file inside
// it locked until the process ends, a crash included, so that the start-up sweep of another
// instance can tell what is still in use. Toolkit free; the file work blocks.

#include <filesystem>

namespace quill {

class InstanceFolder {
public:
    // Makes a new folder (0700) in `root`, an existing private folder, and locks it; it appears
    // under its final name already locked. Throws std::filesystem::filesystem_error.
    explicit InstanceFolder(const std::filesystem::path& root);
    // Unlocks it; the folder stays for the next start-up sweep.
    ~InstanceFolder();
    InstanceFolder(const InstanceFolder&) = delete;
    InstanceFolder& operator=(const InstanceFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // This process's folder in `root`, made on first use, and again when it was removed or
    // when this process is a fork of the one that made it. Thread safe.
    static std::filesystem::path ofThisProcess(const std::filesystem::path& root);

    enum class Sweep { notAnInstanceFolder, running, removed };
    // Removes `folder` when it is an instance folder whose instance ended (never through a
    // link); leaves it when its instance runs or it is no instance folder.
    static Sweep removeIfEnded(const std::filesystem::path& folder);

private:
    std::filesystem::path path_;
    int lock_ = -1;
};

}  // namespace quill
