/*
 * Turns label changes of threads and messages into API requests, each run through the helper's own
 * serial executor. A single thread's call passes through answeredThread, which separates a change
 * that failed from one that succeeded with an unreadable reply. The bulk calls wrap those same
 * single calls in performBulk, where a sliding window limits the requests in flight and each
 * thread's exception becomes a value. The outcomes are then folded into one result of counts,
 * errors and answers by thread id.
 */
#include "Sync/ThreadMutationHelper.hpp"

#include <utility>

#include "API/APIError.hpp"
#include "Platform/Concurrency/SlidingWindow.hpp"

namespace quill {

namespace {

// An empty list becomes an absent field of the request body, so modify can hand over both lists
// without checking them.
std::optional<std::vector<std::string>> presentList(std::vector<std::string> list) {
    if (list.empty()) return std::nullopt;
    return list;
}

// One request's result inside a bulk run. A set `error` means failure; with `error` null the
// change was made, even when `answer` is empty.
struct ThreadOutcome {
    std::string threadId;
    std::exception_ptr error;
    std::optional<ThreadDTO> answer;
};

// The server's answer to a thread change. The change is made once the server answered; an answer
// that does not decode only leaves the thread's version unknown.
Task<std::optional<ThreadDTO>> answeredThread(Task<ThreadDTO> request) {
    try {
        co_return co_await std::move(request);
    } catch (const APIError& error) {
        // Just a decoding failure is swallowed, since the server had already answered. Any other
        // APIError goes on to the caller, as do exceptions of other types, which this handler
        // never catches.
        if (error.kind() != APIError::Kind::decodingError) throw;
    }
    co_return std::nullopt;
}

}  // namespace

ThreadMutationHelper::ThreadMutationHelper(GmailAPIClient& apiClient) : apiClient_(apiClient) {}

Task<std::optional<ThreadDTO>> ThreadMutationHelper::modify(std::string threadId, std::vector<std::string> addLabelIds,
                                                            std::vector<std::string> removeLabelIds,
                                                            std::string accountEmail) {
    ModifyRequest body{presentList(std::move(addLabelIds)), presentList(std::move(removeLabelIds))};
    // The closure gets the client by reference and owns the id, body and address, so the job needs
    // no reference to this call's parameters.
    GmailAPIClient& client = apiClient_;
    co_return co_await actor_.run([&client, threadId = std::move(threadId), body = std::move(body),
                                   accountEmail = std::move(accountEmail)]() -> Task<std::optional<ThreadDTO>> {
        co_return co_await answeredThread(
            client.request<ThreadDTO>(APIEndpoint::modifyThread(threadId), body, accountEmail));
    });
}

Task<std::optional<ThreadDTO>> ThreadMutationHelper::trash(std::string threadId, std::string accountEmail) {
    GmailAPIClient& client = apiClient_;
    co_return co_await actor_.run([&client, threadId = std::move(threadId),
                                   accountEmail = std::move(accountEmail)]() -> Task<std::optional<ThreadDTO>> {
        co_return co_await answeredThread(client.request<ThreadDTO>(APIEndpoint::trashThread(threadId), accountEmail));
    });
}

Task<std::optional<ThreadDTO>> ThreadMutationHelper::untrash(std::string threadId, std::string accountEmail) {
    GmailAPIClient& client = apiClient_;
    co_return co_await actor_.run([&client, threadId = std::move(threadId),
                                   accountEmail = std::move(accountEmail)]() -> Task<std::optional<ThreadDTO>> {
        co_return co_await answeredThread(client.request<ThreadDTO>(APIEndpoint::untrashThread(threadId), accountEmail));
    });
}

Task<MessageDTO> ThreadMutationHelper::trashMessage(std::string messageId, std::string accountEmail) {
    GmailAPIClient& client = apiClient_;
    co_return co_await actor_.run(
        [&client, messageId = std::move(messageId), accountEmail = std::move(accountEmail)]() -> Task<MessageDTO> {
            // No answeredThread here: the caller needs the message's labels, so an undecodable
            // reply has to surface as an error.
            co_return co_await client.trashMessage(messageId, accountEmail);
        });
}

Task<BulkOperationResult> ThreadMutationHelper::bulkModify(std::vector<std::string> threadIds,
                                                           std::vector<std::string> addLabelIds,
                                                           std::vector<std::string> removeLabelIds,
                                                           std::string accountEmail) {
    // The lambda holds `this`, so the helper must outlive the bulk run. modify takes the id by
    // value, so its task does not depend on the reference passed in.
    co_return co_await performBulk(std::move(threadIds), [this, addLabelIds, removeLabelIds, accountEmail](
                                                             const std::string& id) {
        return modify(id, addLabelIds, removeLabelIds, accountEmail);
    });
}

Task<BulkOperationResult> ThreadMutationHelper::bulkTrash(std::vector<std::string> threadIds, std::string accountEmail) {
    co_return co_await performBulk(std::move(threadIds),
                                   [this, accountEmail](const std::string& id) { return trash(id, accountEmail); });
}

Task<BulkOperationResult> ThreadMutationHelper::performBulk(std::vector<std::string> threadIds, Operation operation) {
    if (threadIds.empty()) co_return BulkOperationResult{};
    auto outcomes = co_await actor_.run([threadIds = std::move(threadIds), operation = std::move(operation)]() {
        // One thread's failure stops nothing: each child answers its own outcome.
        auto runOne = [operation](const std::string& id) -> Task<ThreadOutcome> {
            try {
                co_return ThreadOutcome{id, nullptr, co_await operation(id)};
            } catch (...) {
                // Whatever was thrown is kept as this thread's outcome, so the window goes on to
                // the remaining ids.
                co_return ThreadOutcome{id, std::current_exception(), std::nullopt};
            }
        };
        return slidingWindow(kWindow, threadIds, std::move(runOne));
    });
    BulkOperationResult result;
    for (auto& outcome : outcomes) {
        if (outcome.error) {
            // Errors are keyed by thread id, so an id listed twice that fails twice leaves one
            // entry, while successes are counted per request.
            result.errors[outcome.threadId] = outcome.error;
        } else {
            ++result.successCount;
            // A success without a readable answer still counts. With three ids, one refused and
            // one undecodable, successCount is 2 and there is one answer and one error.
            if (outcome.answer) result.answers.insert_or_assign(outcome.threadId, std::move(*outcome.answer));
        }
    }
    result.failureCount = static_cast<std::int64_t>(result.errors.size());
    co_return result;
}

}  // namespace quill
