#pragma once

// What one optimistic label change of a thread did to the loaded pages of the thread lists,
// so that exactly that can be undone: the thread goes into the pages of the lists it gains, at
// its date place, and out of the pages of the lists it loses. Pure data: the caller hands in
// the pages as they stand and writes back the pages it gets, key by key in the order given.
//
// Pages are keyed by label key (a label id, or the engine's all-mail key); each is at most 50
// thread ids in display order. Lists that were never loaded are left alone.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Time/Date.hpp"

namespace quill {

class ThreadPageMove {
public:
    using Page = std::vector<std::string>;
    using Pages = std::vector<Page>;
    using PageMap = std::map<std::string, Pages>;
    // New pages for some keys, in the order they are to be written; each replaces its key's.
    using PageWrites = std::vector<std::pair<std::string, Pages>>;

    static constexpr std::int64_t kPageSize = 50;

    // A move and the pages it writes.
    struct Applied;

    // Moves `threadId` into the loaded pages of each key of `addKeys`, re-cut at its date place
    // (see reinserting), then out of the loaded pages of each key of `removeKeys`; removing
    // leaves the gaps (pages are not re-cut, an emptied page keeps its place). `dates` holds the
    // dates of the thread and of the ids beside it (see idsToDate).
    static Applied apply(const PageMap& loaded, std::string threadId, const std::vector<std::string>& addKeys,
                         const std::vector<std::string>& removeKeys, const std::map<std::string, Date>& dates);

    // Undoes the move where a settled change says so, for each label whose value it changed:
    // a label the thread carries again puts it back where the move took it out (beside the
    // neighbour it had, else where it stood); a label it lost takes it out, re-cutting the
    // pages where the move's insertion re-cut them. No other thread moves.
    PageWrites revert(const PageMap& loaded, const std::map<std::string, bool>& settledLabels) const;

    // The ids of the loaded pages of `addKeys`, whose dates an insertion places the thread among.
    static std::vector<std::string> idsToDate(const PageMap& loaded, const std::vector<std::string>& addKeys);

    // The pages with `threadId` moved to its date position (in list order, see
    // GmailThread::listOrder; ids without a date last) and re-cut into pages of 50.
    static Pages reinserting(const Pages& pages, const std::string& threadId, const std::map<std::string, Date>& dates);

    const std::string& threadId() const { return threadId_; }

private:
    // Where the thread's id stood in a list it was taken out of.
    struct Position {
        std::size_t page = 0;
        std::size_t index = 0;
        std::optional<std::string> previous;
        std::optional<std::string> next;
    };

    explicit ThreadPageMove(std::string threadId) : threadId_(std::move(threadId)) {}

    std::string threadId_;
    std::map<std::string, Position> removedFrom_;
    std::set<std::string> addedTo_;
};

struct ThreadPageMove::Applied {
    ThreadPageMove move;
    PageWrites writes;
};

}  // namespace quill
