/*
 * Computes how a thread's label change moves it through the loaded pages, and how to follow the
 * server's verdict later. Nothing here changes the loaded pages: apply and revert read them and
 * return whole replacement pages per key for the caller to write. apply also records where the
 * thread was added and where it was taken from, and revert uses that record against the pages as
 * they are by then. idsToDate is asked first, for the ids whose dates the sorted insertion in
 * apply needs.
 */
#include "Sync/ThreadPageMove.hpp"

#include <algorithm>

#include "Data/GmailThread.hpp"
#include "Sync/Chunked.hpp"

namespace quill {

namespace {

using Page = ThreadPageMove::Page;
using Pages = ThreadPageMove::Pages;

// A key's pages as the writes so far leave them; none for a key that was never loaded.
const Pages* pagesOf(const ThreadPageMove::PageMap& loaded, const ThreadPageMove::PageWrites& writes,
                     const std::string& key) {
    // Searched from the back because a key may have been written twice and the latest write
    // counts. The pointer returned may point into `writes`, so it must not be used after the next
    // append.
    for (auto write = writes.rbegin(); write != writes.rend(); ++write)
        if (write->first == key) return &write->second;
    auto it = loaded.find(key);
    return it == loaded.end() ? nullptr : &it->second;
}

bool contains(const Pages& pages, const std::string& threadId) {
    return std::any_of(pages.begin(), pages.end(), [&](const Page& page) {
        return std::find(page.begin(), page.end(), threadId) != page.end();
    });
}

}  // namespace

// Additions go before removals, so a key in both lists ends up without the thread.
ThreadPageMove::Applied ThreadPageMove::apply(const PageMap& loaded, std::string threadId,
                                              const std::vector<std::string>& addKeys,
                                              const std::vector<std::string>& removeKeys,
                                              const std::map<std::string, Date>& dates) {
    Applied applied{ThreadPageMove(std::move(threadId)), {}};
    ThreadPageMove& move = applied.move;
    PageWrites& writes = applied.writes;
    for (const std::string& key : addKeys) {
        const Pages* pages = pagesOf(loaded, writes, key);
        // A list that was never listed gets no ids.
        if (!pages) continue;
        // Recorded just when the thread was new to the list; a thread already there is merely
        // sorted again, and revert must not treat it as inserted.
        if (!contains(*pages, move.threadId_)) move.addedTo_.insert(key);
        writes.emplace_back(key, reinserting(*pages, move.threadId_, dates));
    }
    for (const std::string& key : removeKeys) {
        const Pages* current = pagesOf(loaded, writes, key);
        if (!current) continue;
        Pages pages = *current;
        bool found = false;
        // The first occurrence gives the position, yet the loop visits the later pages too, so
        // that a duplicate is erased as well. Removing b from a first page of a, b, c records page
        // 0, index 1, previous a, next c, and leaves a, c. Neighbours come from the same page
        // only, so the first id of a page has no previous.
        for (std::size_t p = 0; p < pages.size(); ++p) {
            Page& page = pages[p];
            for (std::size_t i = 0; i < page.size() && !found; ++i) {
                if (page[i] != move.threadId_) continue;
                Position position{p, i, std::nullopt, std::nullopt};
                if (i > 0) position.previous = page[i - 1];
                if (i + 1 < page.size()) position.next = page[i + 1];
                move.removedFrom_[key] = position;
                found = true;
            }
            // The gaps stay: pages are not re-cut, an emptied page keeps its place.
            std::erase(page, move.threadId_);
        }
        writes.emplace_back(key, std::move(pages));
    }
    return applied;
}

// `settledLabels` says per key whether the thread belongs in that list now. A key whose pages
// already agree gets no write, and neither does one that should carry the thread when this move
// never took it out.
ThreadPageMove::PageWrites ThreadPageMove::revert(const PageMap& loaded,
                                                  const std::map<std::string, bool>& settledLabels) const {
    PageWrites writes;
    for (const auto& [key, carries] : settledLabels) {
        const Pages* current = pagesOf(loaded, writes, key);
        if (!current) continue;
        Pages pages = *current;
        if (carries) {
            auto removed = removedFrom_.find(key);
            if (removed == removedFrom_.end()) continue;
            if (contains(pages, threadId_)) continue;
            // Back beside the neighbour it had, else where it stood.
            const Position& position = removed->second;
            // Looks through all pages, since the neighbour may have moved to another one in the
            // meantime.
            auto insertBeside = [&](const std::string& neighbour, bool after) {
                for (Page& page : pages) {
                    auto at = std::find(page.begin(), page.end(), neighbour);
                    if (at == page.end()) continue;
                    page.insert(after ? at + 1 : at, threadId_);
                    return true;
                }
                return false;
            };
            if (!(position.previous && insertBeside(*position.previous, true)) &&
                !(position.next && insertBeside(*position.next, false))) {
                // An empty list has no last page to clamp to: size() - 1 would wrap around.
                if (pages.empty()) {
                    pages.push_back({threadId_});
                } else {
                    // Both numbers are clamped because the list may have shrunk. A thread taken
                    // from page 2, index 10, goes to the end of page 1 when two pages are left and
                    // the last holds four ids.
                    Page& page = pages[std::min(position.page, pages.size() - 1)];
                    page.insert(page.begin() + static_cast<std::ptrdiff_t>(std::min(position.index, page.size())),
                                threadId_);
                }
            }
        } else {
            if (!contains(pages, threadId_)) continue;
            if (addedTo_.contains(key)) {
                // The insertion re-cut the pages; taking the id out cuts them the same way again.
                std::vector<std::string> ids;
                for (const Page& page : pages)
                    for (const std::string& id : page)
                        if (id != threadId_) ids.push_back(id);
                pages = chunked(ids, kPageSize);
            } else {
                // This move did not insert the thread here, so the other pages keep their cut and
                // only a gap is left.
                for (Page& page : pages) std::erase(page, threadId_);
            }
        }
        writes.emplace_back(key, std::move(pages));
    }
    return writes;
}

// The set drops ids that appear under several keys. The moving thread itself is included only if
// one of these lists already holds it.
std::vector<std::string> ThreadPageMove::idsToDate(const PageMap& loaded, const std::vector<std::string>& addKeys) {
    std::set<std::string> ids;
    for (const std::string& key : addKeys) {
        auto it = loaded.find(key);
        if (it == loaded.end()) continue;
        for (const Page& page : it->second) ids.insert(page.begin(), page.end());
    }
    return {ids.begin(), ids.end()};
}

// Takes out any old copy, appends the id and sorts the whole list, so the old position has no
// influence. Cutting afresh also closes gaps: pages of 49 and 50 ids plus a new thread become 50
// and 50.
ThreadPageMove::Pages ThreadPageMove::reinserting(const Pages& pages, const std::string& threadId,
                                                  const std::map<std::string, Date>& dates) {
    std::vector<std::string> ids;
    for (const Page& page : pages)
        for (const std::string& id : page)
            if (id != threadId) ids.push_back(id);
    ids.push_back(threadId);
    auto dateOf = [&](const std::string& id) {
        auto it = dates.find(id);
        // A thread without a known date is treated as having the earliest one possible.
        return it == dates.end() ? Date::min() : it->second;
    };
    std::stable_sort(ids.begin(), ids.end(), [&](const std::string& a, const std::string& b) {
        return GmailThread::listsBefore(dateOf(a), a, dateOf(b), b);
    });
    return chunked(ids, kPageSize);
}

}  // namespace quill
