/*
 * Fetches a list of threads through a sliding window of requests. A 404 becomes an empty optional
 * instead of an exception, so one vanished thread does not end the fetch. The empty results are
 * dropped at the end, which can leave fewer threads than ids.
 */
#include "Sync/FullThreadFetch.hpp"

#include "Platform/Concurrency/SlidingWindow.hpp"

namespace quill {

namespace {

// Takes the id and account by value, so the coroutine's frame owns them while the request is
// suspended; `client` is only referenced and must outlive it.
Task<std::optional<ThreadDTO>> fetchThread(GmailAPIClient& client, std::string id, std::string accountEmail,
                                           std::function<void(const std::string&)> onNotFound) {
    try {
        co_return co_await client.request<std::optional<ThreadDTO>>(APIEndpoint::getThread(id, MessageFormat::full),
                                                                     accountEmail);
    } catch (const APIError& error) {
        if (error.kind() != APIError::Kind::notFound) throw;
    }
    // Reached only after a 404: success has returned and other errors were rethrown.
    if (onNotFound) onNotFound(id);
    co_return std::nullopt;
}

}  // namespace

Task<std::vector<ThreadDTO>> fetchFullThreads(GmailAPIClient& client, std::vector<std::string> threadIds,
                                              std::string accountEmail,
                                              std::function<void(const std::string&)> onNotFound) {
    auto fetch = [&client, accountEmail, onNotFound](const std::string& id) {
        return fetchThread(client, id, accountEmail, onNotFound);
    };
    auto results = co_await slidingWindow(kThreadFetchWindow, std::move(threadIds), std::move(fetch), true);
    std::vector<ThreadDTO> threads;
    threads.reserve(results.size());
    for (auto& thread : results)
        if (thread) threads.push_back(std::move(*thread));
    co_return threads;
}

}  // namespace quill
