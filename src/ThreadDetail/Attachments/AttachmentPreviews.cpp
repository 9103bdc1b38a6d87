/*
 * Finds or fetches a local file for an attachment and passes it to `show`. preview() tries the
 * saved copy, then the path kept in temporaryURLs_, then a download whose write runs on a worker.
 * loading_ holds the ids being fetched, and changed() is called after an id enters or leaves it.
 * Since the object can be destroyed while the coroutine is suspended, alive_ is tested after a
 * wait before any member is used.
 */
#include "ThreadDetail/Attachments/AttachmentPreviews.hpp"

#include "Platform/Text/ErrorDescription.hpp"
#include "ThreadDetail/Attachments/AttachmentDownloads.hpp"
#include "ThreadDetail/Attachments/AttachmentGrid.hpp"
#include "ThreadDetail/Attachments/AttachmentPreviewFiles.hpp"
#include "ThreadDetail/TemporaryFiles/TemporaryFileLedger.hpp"

namespace quill {

AttachmentPreviews::AttachmentPreviews(std::string messageId, std::filesystem::path folder)
    : messageId_(std::move(messageId)), folder_(std::move(folder)), copies_(std::make_shared<TemporaryFileLedger>()) {}

AttachmentPreviews::~AttachmentPreviews() {
    *alive_ = false;
    // The private copies go with the bubble that wrote them (on a worker); a preview already
    // open keeps its file open.
    copies_->close();
}

std::optional<std::filesystem::path> AttachmentPreviews::temporaryCopy(const std::string& attachmentId) const {
    auto found = temporaryURLs_.find(attachmentId);
    if (found == temporaryURLs_.end()) return std::nullopt;
    return found->second;
}

Task<void> AttachmentPreviews::preview(MessageAttachment attachment) {
    if (!AttachmentGrid::isPreviewable(attachment)) co_return;
    std::error_code ignored;
    if (attachment.localFileURL && !attachment.localFileURL->empty() &&
        std::filesystem::is_regular_file(*attachment.localFileURL, ignored)) {
        if (show) show(*attachment.localFileURL, attachment);
        co_return;
    }
    // The remembered path may point to a file that has since gone. The code then falls through to
    // a new download, which replaces the entry.
    if (auto copy = temporaryCopy(attachment.attachmentId); copy && std::filesystem::is_regular_file(*copy, ignored)) {
        if (show) show(*copy, attachment);
        co_return;
    }
    // insert() reports false for an id already being fetched, so a second request ends here and
    // the first one shows the file.
    if (!loading_.insert(attachment.attachmentId).second) co_return;
    changed();
    // The coroutine holds its own reference to the flag, so it can read it after the object is
    // gone.
    auto alive = alive_;
    std::optional<std::string> failure;
    std::optional<std::filesystem::path> written;
    auto fetch = download ? download() : std::nullopt;
    if (!fetch) {
        failure = AttachmentDownloads::kNoSession;
    } else {
        try {
            std::string bytes = co_await (*fetch)(messageId_, attachment.attachmentId);
            if (!*alive) co_return;
            if (downloaded) downloaded(attachment, bytes);
            written = co_await onWorker([folder = folder_, copies = copies_, attachment, bytes = std::move(bytes)] {
                std::filesystem::path target = folder;
                if (target.empty())
                    target = AttachmentPreviewFiles::privateFolder();
                else
                    AttachmentPreviewFiles::preparePrivateFolder(target);
                auto copy = AttachmentPreviewFiles::writePrivateCopy(
                    target, AttachmentPreviewFiles::temporaryFilename(attachment), bytes);
                // A bubble gone while this was written never shows the copy: it goes at once.
                copies->record(copy);
                return copy;
            });
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            failure = errorDescription(std::current_exception());
        }
    }
    if (!*alive) co_return;
    loading_.erase(attachment.attachmentId);
    changed();
    if (failure) {
        if (failed) failed(*failure);
        co_return;
    }
    // `written` has a value here, because each path that leaves it empty has set `failure` or left
    // the coroutine.
    temporaryURLs_[attachment.attachmentId] = *written;
    if (show) show(*written, attachment);
}

}  // namespace quill
