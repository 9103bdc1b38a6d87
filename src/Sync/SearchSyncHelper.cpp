/*
 * Turns one page of a server search into stored threads. The listing comes first and its ids go to
 * the caller; then the threads whose stored copy will not do are fetched on the helper's own
 * executor and handed to the persistence actor. The page is answered only after that write has
 * ended.
 */
#include "Sync/SearchSyncHelper.hpp"

#include <map>

#include "Sync/FullThreadFetch.hpp"
#include "Sync/ListedThreadsToFetch.hpp"
#include "Platform/Store/ModelContext.hpp"

namespace quill {

SearchSyncHelper::SearchSyncHelper(GmailAPIClient& apiClient, std::shared_ptr<ModelContainer> modelContainer,
                                   BackgroundPersistence& backgroundPersistence)
    : apiClient_(apiClient), modelContainer_(std::move(modelContainer)), backgroundPersistence_(backgroundPersistence) {}

Task<SearchSyncHelper::Page> SearchSyncHelper::search(std::string query, bool includeSpamTrash,
                                                      std::optional<std::string> pageToken, std::string accountEmail,
                                                      ListedIds onListed) {
    auto list = co_await apiClient_.request<ThreadListDTO>(
        APIEndpoint::listThreads(kPageSize, std::move(pageToken), std::move(query), std::nullopt, includeSpamTrash),
        accountEmail);
    if (!list.threads || list.threads->empty()) co_return Page{};

    std::map<std::string, std::string> snippets;
    std::vector<std::string> ids;
    ids.reserve(list.threads->size());
    for (const ThreadRefDTO& reference : *list.threads) {
        // emplace keeps the first snippet of an id listed twice, while ids holds both entries.
        snippets.emplace(reference.id, reference.snippet.value_or(""));
        ids.push_back(reference.id);
    }
    if (onListed) onListed(ids);

    GmailAPIClient& client = apiClient_;
    // Opened before the first thread request, so that a label change answered while the requests
    // run counts as newer than these copies.
    UnconfirmedLabelChanges::Fetch fetch = backgroundPersistence_.beginFetch();
    auto threads = co_await fetcher_.run(
        [&client, container = modelContainer_, references = std::move(*list.threads), accountEmail]() -> Task<std::vector<ThreadDTO>> {
            std::vector<std::string> stale;
            {
                // The scope closes the context before the first suspension, so none stays open
                // during the requests.
                ModelContext context(*container);
                stale = listedThreadsToFetch(context, references, accountEmail);
            }
            co_return co_await fetchFullThreads(client, std::move(stale), accountEmail);
        });
    co_await backgroundPersistence_.persistThreads(std::move(threads), std::move(snippets), accountEmail, {},
                                                   fetch.since());
    co_return Page{std::move(ids), std::move(list.nextPageToken)};
}

}  // namespace quill
