#pragma once

// Downloading a message's attachments and saving them into a folder the user picks: one
// attachment (downloaded first, folder asked afterwards) or all listed ones (folder first,
// then one download after another). Single downloads that end while a folder is being asked
// for wait their turn: one folder panel at a time, each save with its own bytes. Saved files never replace existing ones; the saved
// path is recorded on the attachment. Every failure ends as one text for the bubble's
// "Attachment Download Failed" alert. Toolkit free: the folder panel, the download and the
// recording of the path are handed in.

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Data/MessageAttachment.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "ThreadDetail/InlineImages/InlineImageReferences.hpp"

namespace quill {

class AttachmentDownloads {
public:
    static constexpr const char* kFolderTitle = "Select Download Location";
    static constexpr const char* kOneFolderMessage = "Choose a folder to save the attachment.";
    static constexpr const char* kAllFolderMessage = "Choose a folder to save all attachments.";
    static constexpr const char* kNoSession = "No authenticated Gmail session is available.";
    static constexpr const char* kFinishFolderChoice =
        "Finish selecting a folder for the current attachment before downloading another.";
    static constexpr const char* kFinishCurrent =
        "Finish the current attachment download before downloading all attachments.";
    static constexpr const char* kSomeFailed = "Some attachments could not be downloaded: ";

    // The folder the user picked, or none when the panel was cancelled.
    using FolderChooser = std::function<Task<std::optional<std::filesystem::path>>(std::string title, std::string message)>;
    // Stores the saved copy's path on the attachment row (off the main loop); throws when the
    // store refuses.
    using SavedCopyRecorder = std::function<Task<void>(MessageAttachment attachment, std::string path)>;

    AttachmentDownloads(std::string messageId, FolderChooser chooseFolder, SavedCopyRecorder recordSavedCopy)
        : messageId_(std::move(messageId)),
          chooseFolder_(std::move(chooseFolder)),
          recordSavedCopy_(std::move(recordSavedCopy)) {}

    // Absent while there is no signed-in REST client.
    void setDownload(InlineImageReferences::AttachmentDownload download) { download_ = std::move(download); }

    // Called whenever the state changes, so the view can redraw its buttons and spinners.
    std::function<void()> onChanged;

    Task<void> downloadAttachment(MessageAttachment attachment);
    Task<void> downloadAllAttachments(std::vector<MessageAttachment> visibleAttachments);

    bool canStartAttachmentDownload() const {
        return !isDownloadingAll_ && pending_.empty() && downloading_.empty();
    }
    bool isDownloading(const std::string& attachmentId) const { return downloading_.contains(attachmentId); }
    bool isDownloadingAllAttachments() const { return isDownloadingAll_; }
    const std::optional<std::string>& error() const { return error_; }
    void clearError();

private:
    struct PendingSave {
        MessageAttachment attachment;
        std::string data;
    };
    void setError(std::string text);
    void changed() {
        if (onChanged) onChanged();
    }
    // Writes the bytes under a free name (on a worker) and records the path; throws on failure.
    Task<void> save(MessageAttachment attachment, std::string data, std::filesystem::path folder);
    // Asks for a folder for each pending save in turn and saves it there, until none is left.
    Task<void> savePendingInTurn();

    std::string messageId_;
    FolderChooser chooseFolder_;
    SavedCopyRecorder recordSavedCopy_;
    InlineImageReferences::AttachmentDownload download_;
    std::set<std::string> downloading_;
    bool isDownloadingAll_ = false;
    std::deque<PendingSave> pending_;
    bool isAskingForFolder_ = false;
    std::optional<std::string> error_;
};

}  // namespace quill
