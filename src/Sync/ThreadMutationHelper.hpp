#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "API/GmailAPIClient.hpp"
#include "API/ThreadDTO.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Sync/BulkOperationResult.hpp"

namespace quill {

// Tells the server about label changes: one thread's modify call, trash and untrash, the same
// over many threads with at most five requests in flight, and one message's trash. The engine
// sends every label change through here and nowhere else, and stores each answer through a call
// that records it as answered (OptimisticThreadStore::settle for the changes it showed first,
// BackgroundPersistence::storeAnsweredMessageChange for the others), so that no copy fetched
// before the answer brings the old labels back. An actor that holds nothing but the client and
// never touches the store. Nothing here retries (the client does) and nothing here logs (the
// callers do).
//
// Every call names the account whose token it carries, so that an account switch while a
// change is on its way cannot send it as another account.
class ThreadMutationHelper {
public:
    static constexpr std::size_t kWindow = 5;

    explicit ThreadMutationHelper(GmailAPIClient& apiClient);
    ThreadMutationHelper(const ThreadMutationHelper&) = delete;
    ThreadMutationHelper& operator=(const ThreadMutationHelper&) = delete;

    // Each answers the thread as the server holds it after the change (its version and every
    // message with its labels); none when the reply does not decode, which fails nothing: the
    // change was made. An empty list is left out of the body; with both empty the body is "{}".
    Task<std::optional<ThreadDTO>> modify(std::string threadId, std::vector<std::string> addLabelIds,
                                          std::vector<std::string> removeLabelIds, std::string accountEmail);
    Task<std::optional<ThreadDTO>> trash(std::string threadId, std::string accountEmail);
    Task<std::optional<ThreadDTO>> untrash(std::string threadId, std::string accountEmail);
    // The server's reply: the message with its labels now. A reply that does not decode fails
    // with the decoder's own error.
    Task<MessageDTO> trashMessage(std::string messageId, std::string accountEmail);

    // One request per listed id (duplicates included); never throws.
    Task<BulkOperationResult> bulkModify(std::vector<std::string> threadIds, std::vector<std::string> addLabelIds,
                                         std::vector<std::string> removeLabelIds, std::string accountEmail);
    Task<BulkOperationResult> bulkTrash(std::vector<std::string> threadIds, std::string accountEmail);

private:
    using Operation = std::function<Task<std::optional<ThreadDTO>>(const std::string&)>;
    Task<BulkOperationResult> performBulk(std::vector<std::string> threadIds, Operation operation);

    GmailAPIClient& apiClient_;
    SerialExecutor actor_{"ThreadMutation"};
};

}  // namespace quill
