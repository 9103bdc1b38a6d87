#pragma once

// Opening an image or PDF attachment in the in-app preview: the copy the user saved, else a
// private copy this bubble wrote before, else the attachment downloaded into a new private
// copy. One fetch per attachment at a time; the copies this bubble wrote go with it, also
// one whose write ends after the bubble went.
// Failures become one text for the bubble's alert. Toolkit free: the download, the
// preview window and the thumbnail hand-off are given.

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "Data/MessageAttachment.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "ThreadDetail/InlineImages/InlineImageReferences.hpp"

namespace quill {

class TemporaryFileLedger;

class AttachmentPreviews {
public:
    // `folder`: where private copies go (made private before use); empty: the user's own
    // preview folder.
    AttachmentPreviews(std::string messageId, std::filesystem::path folder = {});
    ~AttachmentPreviews();
    AttachmentPreviews(const AttachmentPreviews&) = delete;
    AttachmentPreviews& operator=(const AttachmentPreviews&) = delete;

    // The signed-in client's download, read at the start of each fetch; none: no client.
    std::function<std::optional<InlineImageReferences::AttachmentDownload>()> download;
    // Shows the file (the preview opens).
    std::function<void(const std::filesystem::path&, const MessageAttachment&)> show;
    // The downloaded bytes, before the copy is written (the thumbnail takes an image from them).
    std::function<void(const MessageAttachment&, const std::string& bytes)> downloaded;
    // The text for the bubble's alert.
    std::function<void(const std::string&)> failed;
    // A fetch started or ended.
    std::function<void()> onChanged;

    Task<void> preview(MessageAttachment attachment);
    bool isLoading(const std::string& attachmentId) const { return loading_.contains(attachmentId); }
    // The private copy written for the attachment, if any.
    std::optional<std::filesystem::path> temporaryCopy(const std::string& attachmentId) const;

private:
    void changed() {
        if (onChanged) onChanged();
    }

    std::string messageId_;
    std::filesystem::path folder_;
    std::set<std::string> loading_;
    std::map<std::string, std::filesystem::path> temporaryURLs_;
    std::shared_ptr<TemporaryFileLedger> copies_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quill
