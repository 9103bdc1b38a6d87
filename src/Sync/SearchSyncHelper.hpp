#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "API/GmailAPIClient.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Store/ModelContainer.hpp"
#include "Sync/BackgroundPersistence.hpp"

namespace quill {

// Runs a Gmail search on the server one page of 50 threads at a time, fetches in full the
// listed threads that the store lacks or holds another version of (at most five requests in
// flight, off the main actor), stores them through the persistence actor and answers the
// listed ids in the server's order. Main actor; keeps no state between calls: the caller keeps
// the page token and hands it back for the next page.
class SearchSyncHelper {
public:
    static constexpr std::int64_t kPageSize = 50;

    struct Page {
        std::vector<std::string> threadIds;  // every listed id in reply order, 404s included
        std::optional<std::string> nextPageToken;
        bool operator==(const Page&) const = default;
    };

    SearchSyncHelper(GmailAPIClient& apiClient, std::shared_ptr<ModelContainer> modelContainer,
                     BackgroundPersistence& backgroundPersistence);
    SearchSyncHelper(const SearchSyncHelper&) = delete;
    SearchSyncHelper& operator=(const SearchSyncHelper&) = delete;

    // Told the listed ids, in reply order, as soon as the page is listed and before any thread
    // is fetched, so that the threads already stored can be shown at once.
    using ListedIds = std::function<void(const std::vector<std::string>& threadIds)>;

    // `query` is sent as "q" unchanged (also when empty); "includeSpamTrash" only when set.
    // Throws every error except a thread's 404, which leaves that thread out silently. An
    // empty page ends the search: its token is dropped (and `onListed` is not called). The
    // threads are stored for `accountEmail` (while it is the active account) before this returns.
    Task<Page> search(std::string query, bool includeSpamTrash, std::optional<std::string> pageToken,
                      std::string accountEmail, ListedIds onListed = {});

private:
    GmailAPIClient& apiClient_;
    std::shared_ptr<ModelContainer> modelContainer_;
    BackgroundPersistence& backgroundPersistence_;
    // Where the fetched threads are decoded, so that the main actor stays free.
    SerialExecutor fetcher_{"SearchSync"};
};

}  // namespace quill
