#pragma once

// Saves a downloaded attachment into a folder the user chose, under a cleaned-up name that
// is not taken yet. An existing file is never replaced, even one that appears while saving.

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace quill {

struct AttachmentFileStoreError : std::exception {
    enum class Kind { folderPermissionRequired };
    Kind kind = Kind::folderPermissionRequired;

    static AttachmentFileStoreError folderPermissionRequired() { return {}; }
    bool operator==(const AttachmentFileStoreError& other) const { return kind == other.kind; }
    const char* what() const noexcept override;
};

class AttachmentFileStore {
public:
    AttachmentFileStore() = delete;

    // Writes `data` completely under a new name in `folder` and returns that file's path.
    // Throws AttachmentFileStoreError when the folder refuses writing, otherwise
    // std::filesystem::filesystem_error.
    static std::filesystem::path saveReceivedAttachment(std::string_view data, std::string_view filename,
                                                        const std::filesystem::path& folder);

    // The name a suggested file name is saved under (before numbering).
    static std::string sanitizedFilename(std::string_view suggested);

    // The name for attempt `n`: the name itself for 0, else "-n" before the extension,
    // kept within the file-name limit.
    static std::string numberedFilename(const std::string& name, unsigned long long n);

    // `base`, `suffix`, then "." and `extension` when there is one, within the file-name
    // limit: the base is cut by bytes at a character boundary (an extension too long to keep
    // is cut with the rest).
    static std::string joinedFilename(std::string_view base, std::string_view suffix, std::string_view extension);

    static constexpr std::size_t maxNameBytes = 255;
    // An extension longer than this is not worth keeping when a name must be shortened.
    static constexpr std::size_t maxKeptExtensionBytes = 64;
};

}  // namespace quill
