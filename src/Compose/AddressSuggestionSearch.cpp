/*
 * Asks the mail server and the desktop's address book for matching recipients concurrently and
 * joins both answers into one short list. Each search carries its source number with its result,
 * so the lists can be put back in server-first order before `merged` removes repeats and applies
 * the cap.
 */
#include "Compose/AddressSuggestionSearch.hpp"

#include "API/GmailAPIClient.hpp"
#include "Compose/SystemContactSuggestionProvider.hpp"
#include "Platform/Concurrency/SlidingWindow.hpp"

namespace quill {

std::vector<ContactSuggestion> AddressSuggestionSearch::merged(const std::vector<ContactSuggestion>& server,
                                                               const std::vector<ContactSuggestion>& contacts) {
    std::vector<ContactSuggestion> joined = server;
    joined.insert(joined.end(), contacts.begin(), contacts.end());
    std::vector<ContactSuggestion> unique = ContactSuggestion::deduplicated(joined);
    // Cut after removing repeats, so duplicates take no places. With 15 server and 10 address book
    // entries, all distinct, the 15 stay and 5 of the others follow.
    if (unique.size() > kMaximumSuggestions) unique.resize(kMaximumSuggestions);
    return unique;
}

Task<std::vector<ContactSuggestion>> AddressSuggestionSearch::searchSuggestions(std::string query) {
    using Found = std::pair<int, std::vector<ContactSuggestion>>;
    // Both sources at once; neither fails (a failed server search counts as empty).
    auto searchOne = [this, query](int& which) -> Task<Found> {
        std::vector<ContactSuggestion> found;
        try {
            // Without a client, source 0 falls through both branches and yields an empty list.
            if (which == 0 && client_)
                found = co_await client_->searchAddressSuggestions(query, accountEmail_);
            else if (which == 1)
                found = co_await contacts_.search(query, kContactsLimit);
        } catch (...) {
        }
        co_return Found{which, std::move(found)};
    };
    std::vector<Found> results = co_await slidingWindow(2, std::vector<int>{0, 1}, std::move(searchOne));
    std::vector<ContactSuggestion> server, contacts;
    for (auto& [which, found] : results) (which == 0 ? server : contacts) = std::move(found);
    co_return merged(server, contacts);
}

}  // namespace quill
