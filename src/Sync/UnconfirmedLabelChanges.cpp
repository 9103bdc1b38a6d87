/*
 * Keeps, per thread, the label overlays that a fetched copy must show, and works out the labels of
 * a message under them. Each answer advances generation_, and an open fetch holds the value it
 * began with, so comparing the two tells which answers the fetch may have missed. Closing a fetch
 * or recording an answer prunes whatever the oldest open fetch no longer needs. One mutex guards
 * all of this state, and the private helpers answer and forgetAnswersNoFetchNeeds rely on their
 * caller holding it.
 */
#include "Sync/UnconfirmedLabelChanges.hpp"

namespace quill {

// Overlays are applied in order, so a later one wins on the same label. With INBOX and UNREAD
// fetched and an overlay of UNREAD false, STARRED true, the result is INBOX, STARRED.
std::vector<std::string> UnconfirmedLabelChanges::Thread::shownLabels(const std::string& messageId,
                                                                      const std::vector<std::string>& fetched) const {
    std::set<std::string> shown(fetched.begin(), fetched.end());
    bool changed = false;
    for (const Overlay& overlay : overlays) {
        if (overlay.messageIds && !overlay.messageIds->contains(messageId)) continue;
        changed = true;
        for (const auto& [label, carried] : overlay.labels) {
            if (carried)
                shown.insert(label);
            else
                shown.erase(label);
        }
    }
    // With no overlay for this message, the fetched list goes back in its own order; otherwise the
    // result is sorted and free of duplicates.
    if (!changed) return fetched;
    return {shown.begin(), shown.end()};
}

// MARK: Fetches

UnconfirmedLabelChanges::Fetch::Fetch(std::shared_ptr<UnconfirmedLabelChanges> owner, Generation since)
    : owner_(std::move(owner)), since_(since) {}

// The moved-from fetch is left without an owner, so its destructor does not end the same fetch a
// second time.
UnconfirmedLabelChanges::Fetch::Fetch(Fetch&& other) noexcept
    : owner_(std::move(other.owner_)), since_(other.since_) {}

UnconfirmedLabelChanges::Fetch& UnconfirmedLabelChanges::Fetch::operator=(Fetch&& other) noexcept {
    if (this != &other) {
        // The fetch held so far must end before its owner is overwritten, or its generation would
        // stay in openFetches_ and keep answers alive.
        close();
        owner_ = std::move(other.owner_);
        since_ = other.since_;
    }
    return *this;
}

UnconfirmedLabelChanges::Fetch::~Fetch() { close(); }

std::optional<UnconfirmedLabelChanges::Generation> UnconfirmedLabelChanges::Fetch::since() const {
    if (!owner_) return std::nullopt;
    return since_;
}

void UnconfirmedLabelChanges::Fetch::close() {
    // Emptying owner_ first makes a second close do nothing; the local pointer keeps the owner
    // alive until endFetch returns. endFetch locks mutex_, so a fetch must not be closed with it
    // held.
    if (auto owner = std::exchange(owner_, nullptr)) owner->endFetch(since_);
}

UnconfirmedLabelChanges::Fetch UnconfirmedLabelChanges::beginFetch() {
    std::lock_guard lock(mutex_);
    openFetches_.insert(generation_);
    return Fetch(shared_from_this(), generation_);
}

void UnconfirmedLabelChanges::endFetch(Generation since) {
    std::lock_guard lock(mutex_);
    // Several fetches may have begun at the same generation. Erasing by iterator removes one
    // entry, where erasing by value would end them all.
    openFetches_.erase(openFetches_.find(since));
    forgetAnswersNoFetchNeeds();
}

void UnconfirmedLabelChanges::forgetAnswersNoFetchNeeds() {
    // A fetch follows only the answers that came after it began.
    Generation oldest = openFetches_.empty() ? generation_ : *openFetches_.begin();
    // With fetches open since 3 and 5, answers up to 3 go and answer 4 stays for the first. With
    // none open, everything goes, including an answer just added.
    for (auto it = answers_.begin(); it != answers_.end();) {
        std::erase_if(it->second, [&](const Answer& answer) { return answer.generation <= oldest; });
        it = it->second.empty() ? answers_.erase(it) : std::next(it);
    }
    std::erase_if(sentDrafts_, [&](const auto& entry) { return entry.second <= oldest; });
}

// MARK: Changes

void UnconfirmedLabelChanges::setPending(const std::string& accountEmail, const std::string& threadId,
                                         std::optional<Overlay> pending) {
    std::lock_guard lock(mutex_);
    if (pending)
        pending_[{accountEmail, threadId}] = std::move(*pending);
    else
        pending_.erase({accountEmail, threadId});
}

// The caller has already advanced generation_, so the answer is newer than every fetch open at
// this point.
void UnconfirmedLabelChanges::answer(const Key& thread, Overlay overlay) {
    answers_[thread].push_back({generation_, std::move(overlay)});
    forgetAnswersNoFetchNeeds();
}

// This leaves pending_ alone; the unanswered overlay changes only through setPending.
void UnconfirmedLabelChanges::accepted(const std::string& accountEmail, const std::string& threadId,
                                       std::map<std::string, bool> labels, std::set<std::string> messageIds) {
    std::lock_guard lock(mutex_);
    ++generation_;
    answer({accountEmail, threadId}, {std::move(labels), std::move(messageIds)});
}

void UnconfirmedLabelChanges::draftSent(const std::string& accountEmail, const std::string& draftId,
                                        const std::optional<std::string>& threadId, Overlay overlay) {
    std::lock_guard lock(mutex_);
    ++generation_;
    sentDrafts_[{accountEmail, draftId}] = generation_;
    if (threadId)
        answer({accountEmail, *threadId}, std::move(overlay));
    else
        forgetAnswersNoFetchNeeds();
}

// MARK: Reading

std::optional<UnconfirmedLabelChanges::Thread> UnconfirmedLabelChanges::find(
    const std::string& accountEmail, const std::string& threadId, std::optional<Generation> fetchedSince) const {
    std::lock_guard lock(mutex_);
    Key key{accountEmail, threadId};
    Thread thread;
    if (auto answers = answers_.find(key); fetchedSince && answers != answers_.end())
        for (const Answer& answer : answers->second)
            if (answer.generation > *fetchedSince) thread.overlays.push_back(answer.overlay);
    // The unanswered change goes last so that it overrides the answers before it.
    if (auto pending = pending_.find(key); pending != pending_.end()) thread.overlays.push_back(pending->second);
    if (thread.overlays.empty()) return std::nullopt;
    return thread;
}

bool UnconfirmedLabelChanges::sentSince(const std::string& accountEmail, const std::string& draftId,
                                        Generation fetchedSince) const {
    std::lock_guard lock(mutex_);
    auto sent = sentDrafts_.find({accountEmail, draftId});
    // A fetch begun at 4 sees a send numbered 5 as later; one begun after that send notes 5 and
    // does not. Ask while the fetch is open, since closing it may drop the entry.
    return sent != sentDrafts_.end() && sent->second > fetchedSince;
}

}  // namespace quill
