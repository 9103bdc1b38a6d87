/*
 * Decides which pages are blamed when a web process ends, and when and where the lost ones load
 * again. Reports of loads and pre-renders keep a record per process. An end goes through
 * processEnded to endOnce, which marks suspects, sets the lost members waiting and starts a pause
 * that grows with repeated ends. advance then tells waiting members near enough to reload, one at
 * a time in a shared process and a bounded number alone; loadFinished and leave free those turns
 * and call it again. Suspicion and counts are kept by message id, so they outlast the member.
 */
#include "ThreadDetail/WebProcesses/WebProcessRecovery.hpp"

#include <algorithm>
#include <vector>

namespace quill {

WebProcessRecovery::WebProcessRecovery(MainQueue queue) : queue_(queue) {}

WebProcessRecovery::~WebProcessRecovery() { *alive_ = false; }

// A message given up earlier joins as given up, without its giveUp hook being called, and advance
// passes over it until tryAgain.
WebProcessRecovery::MemberId WebProcessRecovery::join(Member member) {
    MemberId id = nextId_++;
    Entry& entry = members_[id];
    entry.member = std::move(member);
    if (isGivenUp(entry.member.messageId)) entry.state = State::givenUp;
    return id;
}

void WebProcessRecovery::leave(MemberId id) {
    auto found = members_.find(id);
    if (found == members_.end()) return;
    // Read before the erase, which invalidates the entry.
    bool heldOwnLoad = found->second.state == State::loading && found->second.ownLoad;
    members_.erase(found);
    // stopReloading stands first so that it runs whatever heldOwnLoad says: a turn left with a
    // departed member would keep advance from reloading any other page in that shared process.
    if (stopReloading(id) || heldOwnLoad) advance();
}

// Gives back the reload turn the member holds in a shared process, if it holds one. True means a
// turn came free, and the caller should then run advance.
bool WebProcessRecovery::stopReloading(MemberId id) {
    bool freed = false;
    for (auto& [process, record] : processes_) {
        if (record.reloading != id) continue;
        record.reloading.reset();
        freed = true;
    }
    return freed;
}

WebProcessRecovery::State WebProcessRecovery::state(MemberId id) const {
    auto found = members_.find(id);
    return found == members_.end() ? State::shown : found->second.state;
}

int WebProcessRecovery::endsCounted(const std::string& messageId) const {
    auto found = messages_.find(messageId);
    return found == messages_.end() ? 0 : found->second.counted;
}

bool WebProcessRecovery::isGivenUp(const std::string& messageId) const {
    auto found = messages_.find(messageId);
    return found != messages_.end() && found->second.givenUp;
}

// loadFinished clears the suspicion but not the count, so a message that once ended a process of
// its own keeps needing one even after it has loaded well.
bool WebProcessRecovery::needsOwnProcess(const std::string& messageId) const {
    auto found = messages_.find(messageId);
    return found != messages_.end() && (found->second.counted > 0 || found->second.suspect);
}

int WebProcessRecovery::ownLoadsUnderWay() const {
    int count = 0;
    for (const auto& [id, entry] : members_) {
        // Told to load alone, or loading alone by itself (a body whose image choice changed).
        bool told = entry.state == State::loading && entry.ownLoad;
        bool byItself = entry.state == State::shown && entry.member.ownsProcess() && entry.member.loading();
        if (told || byItself) ++count;
    }
    return count;
}

bool WebProcessRecovery::isReloading() const {
    return std::any_of(processes_.begin(), processes_.end(), [](const auto& p) { return p.second.reloading.has_value(); });
}

int WebProcessRecovery::endsInRun(ProcessId process) const {
    auto found = processes_.find(process);
    return found == processes_.end() ? 0 : found->second.runEnds;
}

// Doubles with each end of a run, up to a ceiling: the first end gives kFirstSpacing, the fourth 8
// times that, the seventh and later 64 times. An n below 1 counts as 1.
std::chrono::milliseconds WebProcessRecovery::spacingAfter(int n) {
    return kFirstSpacing * (1 << std::clamp(n - 1, 0, 6));
}

// Zero is not the same as none: the time may be up while the scheduled block that clears
// spacingUntil has yet to run, and until then advance still holds the pages back.
std::optional<std::chrono::nanoseconds> WebProcessRecovery::spacingLeft(ProcessId process) const {
    auto found = processes_.find(process);
    if (found == processes_.end() || !found->second.spacingUntil) return std::nullopt;
    return std::max(Clock::Duration(0), *found->second.spacingUntil - queue_.clock().now());
}

std::optional<std::chrono::nanoseconds> WebProcessRecovery::spacingLeft() const {
    std::optional<std::chrono::nanoseconds> longest;
    for (const auto& [process, record] : processes_)
        if (auto left = spacingLeft(process); left && (!longest || *left > *longest)) longest = left;
    return longest;
}

// While another page of the process loads, its busy time is still open, however long ago the last
// report came. Beginning a new one here would clear the pages that finished earlier in it.
void WebProcessRecovery::loadStarted(MemberId id) {
    auto found = members_.find(id);
    if (found == members_.end()) return;
    ProcessId process = found->second.member.process();
    bool othersLoading = std::any_of(members_.begin(), members_.end(), [&](const auto& m) {
        return m.first != id && m.second.state != State::waiting && m.second.state != State::givenUp &&
               m.second.member.process() == process && m.second.member.loading();
    });
    noteActivity(process, !othersLoading);
}

void WebProcessRecovery::prerenderStarted(ProcessId process, const std::string& messageId) {
    prerenders_[messageId] = Prerender{process, true, std::nullopt};
    noteActivity(process, true);
}

void WebProcessRecovery::prerenderFinished(ProcessId process, const std::string& messageId) {
    prerenders_[messageId] = Prerender{process, false, queue_.clock().now()};
    noteActivity(process, false);
}

void WebProcessRecovery::prerenderGone(const std::string& messageId) { prerenders_.erase(messageId); }

// The finish time moves to the member, so that suspects judges the page by when it really loaded,
// not by when it was opened. The pre-render's record goes, or an end would list the same page
// twice.
void WebProcessRecovery::adoptPrerender(MemberId id) {
    auto found = members_.find(id);
    if (found == members_.end()) return;
    auto page = prerenders_.find(found->second.member.messageId);
    if (page == prerenders_.end()) return;
    found->second.finishedAt = page->second.finishedAt;
    prerenders_.erase(page);
}

// The quiet test needs the previous lastActive, so that is overwritten last. A finish passes
// false: it prolongs a busy time but begins none.
void WebProcessRecovery::noteActivity(ProcessId process, bool mayBeginBusyTime) {
    Process& record = processes_[process];
    Clock::Duration now = queue_.clock().now();
    // A load begun in a quiet process begins a busy time: the pages loaded in it are the ones
    // an end during it may be blamed on.
    if (mayBeginBusyTime && (!record.lastActive || now - *record.lastActive >= kQuiet)) record.busySince = now;
    record.lastActive = now;
}

void WebProcessRecovery::processHeld(ProcessId process) {
    Process& record = processes_[process];
    Clock::Duration now = queue_.clock().now();
    // A hold that began in a quiet process is no later load's: every page shown is suspect until
    // the process is quiet again.
    if (!record.lastActive || now - *record.lastActive >= kQuiet) record.busySince.reset();
    record.lastActive = now;
}

void WebProcessRecovery::loadFinished(MemberId id) {
    auto found = members_.find(id);
    if (found == members_.end()) return;
    Entry& entry = found->second;
    entry.finishedAt = queue_.clock().now();
    noteActivity(entry.member.process(), false);
    // Loaded alone: what it was suspected of is answered.
    if (entry.member.ownsProcess() && entry.state != State::waiting) messages_[entry.member.messageId].suspect = false;
    // Read before the state changes below, since a turn alone is recognised by the loading state.
    bool heldOwnLoad = entry.state == State::loading && entry.ownLoad;
    if (entry.state != State::givenUp) entry.state = State::shown;
    if (stopReloading(id) || heldOwnLoad) advance();
}

void WebProcessRecovery::processEnded(ProcessId process, WebProcessEnd how) {
    if (how == WebProcessEnd::endedByApplication) {
        // No fault: the pre-renders it held are gone, and blamed for nothing.
        std::erase_if(prerenders_, [&](const auto& page) { return page.second.process == process; });
        return;
    }
    // Every view of the process is told in the same turn: one end.
    if (!heardThisTurn_.insert(process).second) return;
    // The mark lasts for this turn only; left in place, it would swallow the next end of the same
    // process.
    std::weak_ptr<bool> alive = alive_;
    queue_.post([this, alive, process] {
        if (!alive.expired()) heardThisTurn_.erase(process);
    });
    endOnce(process, how);
}

// The answers stand in the order of `lost`. Say the busy time began at 10 s and one page is still
// loading: that page is suspect, so is one that finished at 12 s, and one that finished at 8 s is
// not. The process needs a record already, which endOnce makes before calling.
std::vector<bool> WebProcessRecovery::suspects(ProcessId process, const std::vector<LostPage>& lost) const {
    const Process& record = processes_.at(process);
    Clock::Duration now = queue_.clock().now();
    bool loading = std::any_of(lost.begin(), lost.end(), [](const LostPage& page) { return page.loading; });
    // Nothing loaded lately: any page may have ended it (a picture decoded long after its load).
    bool quiet = !loading && (!record.lastActive || now - *record.lastActive >= kQuiet);
    std::vector<bool> found;
    for (const LostPage& page : lost)
        found.push_back(quiet || page.loading ||
                        (page.finishedAt && (!record.busySince || *page.finishedAt >= *record.busySince)));
    return found;
}

void WebProcessRecovery::endOnce(ProcessId process, WebProcessEnd) {
    Process& record = processes_[process];
    Clock::Duration now = queue_.clock().now();
    // The window runs from the latest end, not the first of the run, so ends that keep coming
    // closer together than kRunWindow go on adding up.
    if (!record.lastEnd || now - *record.lastEnd >= kRunWindow) record.runEnds = 0;
    ++record.runEnds;
    record.lastEnd = now;
    record.reloading.reset();
    // The pages it showed, or was loading: one waiting since an earlier end lost nothing now.
    std::vector<LostPage> lost;
    bool own = false;
    for (auto& [id, entry] : members_) {
        if (entry.state == State::waiting || entry.state == State::givenUp) continue;
        if (entry.member.process() != process) continue;
        lost.push_back({id, entry.member.messageId, entry.member.loading(), entry.finishedAt});
        own = own || entry.member.ownsProcess();
    }
    // The pre-renders it held went with it.
    for (auto page = prerenders_.begin(); page != prerenders_.end();) {
        if (page->second.process != process) {
            ++page;
            continue;
        }
        // A pre-render has no member: it can become suspect, but it is neither counted against its
        // message nor set waiting.
        lost.push_back({std::nullopt, page->first, page->second.loading, page->second.finishedAt});
        page = prerenders_.erase(page);
    }
    std::vector<MemberId> givingUp;
    // Once a run reaches kEndsInRun, picking suspects has not stopped the ends, so every lost page
    // is isolated.
    std::vector<bool> isolated = own || record.runEnds >= kEndsInRun ? std::vector<bool>(lost.size(), true)
                                                                     : suspects(process, lost);
    for (std::size_t i = 0; i < lost.size(); ++i) {
        Message& message = messages_[lost[i].messageId];
        if (own) {
            // A process of a page's own: the end is the page's.
            if (lost[i].member && ++message.counted >= kEndsBeforeGivingUp) givingUp.push_back(*lost[i].member);
        } else if (isolated[i]) {
            message.suspect = true;
        }
        if (!lost[i].member) continue;
        Entry& entry = members_.at(*lost[i].member);
        entry.state = State::waiting;
        entry.waitsOn = process;
        entry.wantsOwnProcess = entry.wantsOwnProcess || (!own && isolated[i]);
    }
    auto spacing = spacingAfter(record.runEnds);
    record.spacingUntil = now + std::chrono::duration_cast<Clock::Duration>(spacing);
    std::weak_ptr<bool> alive = alive_;
    record.spacing->schedule(queue_, spacing, [this, alive, process] {
        if (alive.expired()) return;
        // Cleared before advance, which skips members whose process still has a spacing set.
        processes_[process].spacingUntil.reset();
        advance();
        if (onSpacingPassed) onSpacingPassed();
    });
    // Left until every lost page is waiting and the spacing is set, because a giveUp hook may call
    // back into this object.
    for (MemberId id : givingUp) giveUp(id);
    // A load alone that the end cut leaves its turn to the next, which need not wait for this
    // process's spacing.
    queue_.post([this, alive] {
        if (!alive.expired()) advance();
    });
}

// The state and the message's flag are set before the hook runs, and the entry is not touched
// after it, since the hook may make the member leave.
void WebProcessRecovery::giveUp(MemberId id) {
    auto found = members_.find(id);
    if (found == members_.end()) return;
    found->second.state = State::givenUp;
    found->second.wantsOwnProcess = false;
    messages_[found->second.member.messageId].givenUp = true;
    if (found->second.member.giveUp) found->second.member.giveUp();
}

void WebProcessRecovery::placeChanged(MemberId id) {
    auto found = members_.find(id);
    if (found != members_.end() && found->second.state == State::waiting) advance();
}

void WebProcessRecovery::loadAlone(MemberId id) {
    auto found = members_.find(id);
    if (found == members_.end()) return;
    Entry& entry = found->second;
    entry.state = State::waiting;
    entry.wantsOwnProcess = true;
    // No longer tied to the process that ended, so its spacing does not delay this load; nearness
    // and a free turn still do.
    entry.waitsOn.reset();
    advance();
}

// The count of ends is kept: a message given up at kEndsBeforeGivingUp is given up again at the
// next end of its own process.
void WebProcessRecovery::tryAgain(MemberId id) {
    auto found = members_.find(id);
    if (found == members_.end()) return;
    messages_[found->second.member.messageId].givenUp = false;
    loadAlone(id);
}

void WebProcessRecovery::advance() {
    std::vector<std::pair<MemberId, bool>> due;  // and whether in a process of its own
    std::vector<std::pair<double, MemberId>> dueAlone;
    std::map<ProcessId, std::pair<MemberId, double>> nearestShared;
    for (auto& [id, entry] : members_) {
        if (entry.state != State::waiting) continue;
        if (entry.waitsOn && processes_[*entry.waitsOn].spacingUntil) continue;
        // A member without a place hook counts as nearest, at 0; a hook that returns none keeps
        // its member waiting.
        std::optional<double> place = entry.member.place ? entry.member.place() : std::optional<double>(0.0);
        if (!place || *place > kNearScreens) continue;
        if (entry.wantsOwnProcess || entry.member.ownsProcess()) {
            dueAlone.emplace_back(*place, id);
            continue;
        }
        ProcessId process = entry.member.process();
        if (processes_[process].reloading) continue;
        auto nearest = nearestShared.find(process);
        if (nearest == nearestShared.end() || *place < nearest->second.second) nearestShared[process] = {id, *place};
    }
    // Alone, the nearest first, as many as may load at once.
    std::sort(dueAlone.begin(), dueAlone.end());
    int free = kOwnLoadsAtOnce - ownLoadsUnderWay();
    // Loads begun by the views themselves are counted too, so `free` can be negative; the
    // comparison is made in int so that the loop then starts nothing. With two turns free and
    // places 0.5, 0 and 1, the pages at 0 and 0.5 go.
    for (std::size_t i = 0; i < dueAlone.size() && static_cast<int>(i) < free; ++i) due.emplace_back(dueAlone[i].second, true);
    for (auto& [process, nearest] : nearestShared) {
        due.emplace_back(nearest.first, false);
        processes_[process].reloading = nearest.first;
    }
    // Every state is set before any view is told: a view may report back at once.
    for (auto& [id, own] : due) {
        members_.at(id).state = State::loading;
        members_.at(id).ownLoad = own;
    }
    for (auto& [id, own] : due) {
        // Looked up afresh for each: an earlier reload may have made this member leave or set it
        // waiting again.
        auto found = members_.find(id);
        if (found == members_.end() || found->second.state != State::loading) continue;
        // Cleared before the reload, so that an end reported from within it can ask for an own
        // process again.
        found->second.wantsOwnProcess = false;
        found->second.member.reload(own);
    }
}

}  // namespace quill
