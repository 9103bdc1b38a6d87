/*
 * Fetches attachment bytes, asks for a target folder and writes the file there. A single download
 * ends in the pending_ queue, and the coroutine that finds no other one asking for a folder drains
 * that queue for all of them. Saving everything asks once, then works through the list in order.
 * Both paths share downloading_, the ids in progress, and go through save(), whose exceptions they
 * turn into error text.
 */
#include "ThreadDetail/Attachments/AttachmentDownloads.hpp"

#include <exception>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/Text/ErrorDescription.hpp"
#include "Shared/AttachmentFileStore.hpp"

namespace quill {

void AttachmentDownloads::setError(std::string text) {
    error_ = std::move(text);
    changed();
}

void AttachmentDownloads::clearError() {
    error_.reset();
    changed();
}

Task<void> AttachmentDownloads::save(MessageAttachment attachment, std::string data, std::filesystem::path folder) {
    // The bytes move into the worker job, but the name is copied because the whole attachment is
    // still needed for recording. A failed write throws here, so no path is recorded for it.
    auto path = co_await onWorker([data = std::move(data), name = attachment.filename, folder = std::move(folder)] {
        return AttachmentFileStore::saveReceivedAttachment(data, name, folder);
    });
    co_await recordSavedCopy_(std::move(attachment), path.string());
}

Task<void> AttachmentDownloads::downloadAttachment(MessageAttachment attachment) {
    if (!pending_.empty()) {
        setError(kFinishFolderChoice);
        co_return;
    }
    // insert() tells whether the id was new, so a second request for a running download does
    // nothing.
    if (!downloading_.insert(attachment.attachmentId).second) co_return;
    if (!download_) {
        downloading_.erase(attachment.attachmentId);
        setError(kNoSession);
        co_return;
    }
    changed();
    std::string data;
    std::exception_ptr failure;
    try {
        data = co_await download_(messageId_, attachment.attachmentId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The id is dropped before setError() notifies the view, which then already sees the
        // attachment as no longer downloading.
        downloading_.erase(attachment.attachmentId);
        setError(errorDescription(failure, kUnknownErrorText));
        co_return;
    }
    // A download that ends while another one's folder is being asked for neither replaces
    // nor drops that save: it waits for its own panel.
    pending_.push_back(PendingSave{std::move(attachment), std::move(data)});
    changed();
    // The coroutine that set the flag is still in its loop and will reach this entry too.
    if (isAskingForFolder_) co_return;
    co_await savePendingInTurn();
}

Task<void> AttachmentDownloads::savePendingInTurn() {
    isAskingForFolder_ = true;
    while (!pending_.empty()) {
        auto folder = co_await chooseFolder_(kFolderTitle, kOneFolderMessage);
        // The entry stays queued while the panel is open, which makes downloadAttachment() refuse
        // new requests meanwhile. It is moved out before pop_front() destroys it.
        PendingSave pending = std::move(pending_.front());
        pending_.pop_front();
        std::exception_ptr failure;
        // A cancelled panel discards this entry's bytes without an error, and the loop goes on to
        // the next.
        if (folder) {
            try {
                co_await save(pending.attachment, std::move(pending.data), *folder);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        downloading_.erase(pending.attachment.attachmentId);
        if (failure) {
            setError(errorDescription(failure, kUnknownErrorText));
        } else {
            changed();
        }
    }
    isAskingForFolder_ = false;
}

Task<void> AttachmentDownloads::downloadAllAttachments(std::vector<MessageAttachment> visibleAttachments) {
    if (!canStartAttachmentDownload()) {
        setError(kFinishCurrent);
        co_return;
    }
    if (visibleAttachments.empty()) co_return;
    if (!download_) {
        setError(kNoSession);
        co_return;
    }
    auto folder = co_await chooseFolder_(kFolderTitle, kAllFolderMessage);
    if (!folder) co_return;

    isDownloadingAll_ = true;
    // Marked together up front, so attachments still waiting their turn also count as downloading.
    for (const auto& attachment : visibleAttachments) downloading_.insert(attachment.attachmentId);
    changed();
    std::vector<std::string> failed;
    for (const auto& attachment : visibleAttachments) {
        bool ok = true;
        try {
            auto data = co_await download_(messageId_, attachment.attachmentId);
            co_await save(attachment, std::move(data), *folder);
        } catch (...) {
            ok = false;
        }
        if (!ok) failed.push_back(attachment.filename);
    }
    if (!failed.empty()) {
        std::string text = kSomeFailed;
        for (std::size_t i = 0; i < failed.size(); ++i) text += (i ? ", " : "") + failed[i];
        // Set directly rather than through setError(), so that the view is notified once, after
        // the ids and the flag are cleared.
        error_ = std::move(text);
    }
    for (const auto& attachment : visibleAttachments) downloading_.erase(attachment.attachmentId);
    isDownloadingAll_ = false;
    changed();
}

}  // namespace quill
