#pragma once

// The local label changes that the store's writer of fetched mail must know of: those the
// server has not answered yet, and those it answered while a fetch was on its way.
//
// A copy of a thread fetched before a change reached the server holds the server's labels from
// before the change. While the change is unanswered, such a copy is stored showing it; once the
// change is answered, a copy whose fetch began before the answer is stored showing what the
// server accepted. Either way it is stored without a version, so that the next listing fetches
// it again: neither a listing nor an opened conversation brings the old state back. A sent draft
// is such a change too: a copy of its conversation fetched before the send does not bring back
// the "DRAFT" label the send took, and the draft itself, fetched before it, is not stored again.
//
// Answers and fetches are ordered by a generation: every answer takes the next one, and a fetch
// notes the current one when it begins (beginFetch), before its first request; the answers a
// fetch must still follow are those with a greater generation. An answer is kept only while a
// fetch that began before it is open.
//
// Written by the optimistic changes, and by the writer when it stores a change the server made
// first (a code message moved to the trash) or drops a sent draft; read by the writer of fetched
// threads and drafts. All of them touch it only while holding the store's
// write lock, or on the writer's own actor, so what it says always matches the store they write
// to. Any thread may call it.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quill {

class UnconfirmedLabelChanges : public std::enable_shared_from_this<UnconfirmedLabelChanges> {
public:
    using Generation = std::uint64_t;

    // The labels one change set on a thread's messages.
    struct Overlay {
        // The value each label takes (true: carried).
        std::map<std::string, bool> labels;
        // The messages it set them on; none: every message of the thread.
        std::optional<std::set<std::string>> messageIds;
    };

    // What a fetched copy of one thread must show: the overlays, the latest last.
    struct Thread {
        std::vector<Overlay> overlays;

        // A fetched message's labels as its stored copy must show them.
        std::vector<std::string> shownLabels(const std::string& messageId, const std::vector<std::string>& fetched) const;
    };

    // Open from before a fetch's first request until what it fetched is stored; answers that
    // come meanwhile are kept for it. Move-only; closes when destroyed.
    class Fetch {
    public:
        Fetch() = default;
        Fetch(Fetch&& other) noexcept;
        Fetch& operator=(Fetch&& other) noexcept;
        ~Fetch();

        // The generation noted when the fetch began; none for a fetch nothing is kept for.
        std::optional<Generation> since() const;

    private:
        friend class UnconfirmedLabelChanges;
        Fetch(std::shared_ptr<UnconfirmedLabelChanges> owner, Generation since);
        void close();

        std::shared_ptr<UnconfirmedLabelChanges> owner_;
        Generation since_ = 0;
    };

    // Needs the object to be owned by a shared_ptr.
    Fetch beginFetch();

    // Sets what the thread shows while changes are unanswered; none: nothing is unanswered.
    void setPending(const std::string& accountEmail, const std::string& threadId, std::optional<Overlay> pending);
    // The server accepted a change of the thread: `labels` on the messages it was made to (a
    // message a copy holds besides keeps the server's labels, as while the change was on its way).
    void accepted(const std::string& accountEmail, const std::string& threadId, std::map<std::string, bool> labels,
                  std::set<std::string> messageIds);
    // A draft was sent: a copy of its conversation fetched before now shows `overlay` (the
    // "DRAFT" labels it took), and the draft, fetched before now, is gone.
    void draftSent(const std::string& accountEmail, const std::string& draftId, const std::optional<std::string>& threadId,
                   Overlay overlay);

    // What a copy of the thread must show: the answers after `fetchedSince` (none: fetched just
    // now, no answer) and then the unanswered changes. None: the copy stands as fetched.
    std::optional<Thread> find(const std::string& accountEmail, const std::string& threadId,
                               std::optional<Generation> fetchedSince = std::nullopt) const;
    // True when the draft was sent after a fetch that began at `fetchedSince`.
    bool sentSince(const std::string& accountEmail, const std::string& draftId, Generation fetchedSince) const;

private:
    using Key = std::pair<std::string, std::string>;  // account address, thread or draft id
    struct Answer {
        Generation generation;
        Overlay overlay;
    };

    // Called with mutex_ held.
    void answer(const Key& thread, Overlay overlay);
    void forgetAnswersNoFetchNeeds();
    void endFetch(Generation since);

    mutable std::mutex mutex_;
    std::map<Key, Overlay> pending_;
    std::map<Key, std::vector<Answer>> answers_;
    std::map<Key, Generation> sentDrafts_;
    std::multiset<Generation> openFetches_;
    Generation generation_ = 0;
};

}  // namespace quill
