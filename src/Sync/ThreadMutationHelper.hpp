#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "API/GmailAPIClient.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Sync/BulkOperationResult.hpp"

namespace quill {

// Tells the server about label changes of threads: one thread's modify call, trash and
// untrash, and the same over many threads with at most five requests in flight. An actor that
// holds nothing but the client and never touches the store: the engine changes the store
// first and puts it back when this reports a failure. Nothing here retries (the client does)
// and nothing here logs (the callers do).
//
// Every call names the account whose token it carries, so that an account switch while a
// change is on its way cannot send it as another account.
class ThreadMutationHelper {
public:
    static constexpr std::size_t kWindow = 5;

    explicit ThreadMutationHelper(GmailAPIClient& apiClient);
    ThreadMutationHelper(const ThreadMutationHelper&) = delete;
    ThreadMutationHelper& operator=(const ThreadMutationHelper&) = delete;

    // An empty list is left out of the body; with both empty the body is "{}".
    Task<void> modify(std::string threadId, std::vector<std::string> addLabelIds, std::vector<std::string> removeLabelIds,
                      std::string accountEmail);
    Task<void> trash(std::string threadId, std::string accountEmail);
    Task<void> untrash(std::string threadId, std::string accountEmail);

    // One request per listed id (duplicates included); never throws.
    Task<BulkOperationResult> bulkModify(std::vector<std::string> threadIds, std::vector<std::string> addLabelIds,
                                         std::vector<std::string> removeLabelIds, std::string accountEmail);
    Task<BulkOperationResult> bulkTrash(std::vector<std::string> threadIds, std::string accountEmail);

private:
    using Operation = std::function<Task<void>(const std::string&)>;
    Task<BulkOperationResult> performBulk(std::vector<std::string> threadIds, Operation operation);

    GmailAPIClient& apiClient_;
    SerialExecutor actor_{"ThreadMutation"};
};

}  // namespace quill
