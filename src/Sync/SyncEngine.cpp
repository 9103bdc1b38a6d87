/*
 * Keeps the local store and the session's page lists in step with Gmail. Listings request a page,
 * fetch the threads whose stored copy will not do, persist them and then publish ids and page
 * token. Label changes go the other way: store and pages change first, the request follows, and
 * its outcome settles the store and corrects the pages. Work that publishes session state carries
 * a run bound to the session's token and tests it after suspensions, so that resetSessionCaches
 * can cut off older work.
 */
#include "Sync/SyncEngine.hpp"

#include <algorithm>
#include <utility>

#include "API/APIError.hpp"
#include "Data/Account.hpp"
#include "Data/GmailLabel.hpp"
#include "Data/GmailThread.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/Text/ErrorDescription.hpp"
#include "Sync/Chunked.hpp"
#include "Sync/FullThreadFetch.hpp"
#include "Sync/ListedThreadsToFetch.hpp"
#include "Sync/StoredThreadsDownTo.hpp"

namespace quill {

namespace {

// Built at first use, so logging does not depend on the order in which static objects of different
// source files are initialised.
const Logger& syncLog() {
    static const Logger log("SyncEngine");
    return log;
}

// A run of a session that has ended: it stops where it stands and writes nothing.
struct SessionEnded : std::exception {
    const char* what() const noexcept override { return "The sync session ended."; }
};

// Gmail leaves spam and trash out of a listing unless the flag is set, so listing either label
// without it would come back empty. No label, meaning all mail, gives false.
bool includesSpamTrash(const std::optional<std::string>& labelId) {
    return labelId && (*labelId == "SPAM" || *labelId == "TRASH");
}

// One label becomes a label filter. All mail has no label id, so it is asked for by a query that
// keeps spam and trash out. For TRASH with a token, the request names the TRASH label, carries the
// token and sets the spam and trash flag.
APIEndpoint labelListing(const std::optional<std::string>& labelId, std::optional<std::string> pageToken) {
    std::optional<std::string> query;
    std::optional<std::vector<std::string>> labelIds;
    if (labelId)
        labelIds = std::vector<std::string>{*labelId};
    else
        query = "-in:spam -in:trash";
    return APIEndpoint::listThreads(SyncEngine::kPageSize, std::move(pageToken), std::move(query), std::move(labelIds),
                                    includesSpamTrash(labelId));
}

// No page token goes in, so both users of this listing, syncThreads and refreshInboxPage, start
// again from the top of the inbox.
APIEndpoint inboxListing() {
    return APIEndpoint::listThreads(SyncEngine::kPageSize, std::nullopt, std::nullopt,
                                    std::vector<std::string>{SyncEngine::kInboxKey}, false);
}

// The listed ids in reply order and the snippet of each (empty without one; the first entry
// of an id listed twice wins).
struct Listing {
    std::vector<std::string> ids;
    std::map<std::string, std::string> snippets;
};

// Only the snippet map drops repeats: references a, b, a give the ids a, b, a, and the snippet of
// a comes from its first entry.
Listing readListing(const std::vector<ThreadRefDTO>& references) {
    Listing listing;
    listing.ids.reserve(references.size());
    for (const ThreadRefDTO& reference : references) {
        listing.ids.push_back(reference.id);
        listing.snippets.emplace(reference.id, reference.snippet.value_or(""));
    }
    return listing;
}

// Runs fn with a fresh store context on the worker pool, so that the main loop never waits
// for the database.
template <class F>
auto onStore(std::shared_ptr<ModelContainer> container, F fn) {
    // The context is created inside the job and is gone before the result is handed back, so
    // callbacks answer ids, flags or strings rather than anything still tied to it. They capture
    // by value, since they run away from the caller's thread.
    return onWorker([container = std::move(container), fn = std::move(fn)]() mutable {
        ModelContext context(*container);
        return fn(context);
    });
}

}  // namespace

class SyncEngine::Run {
public:
    // Holds a copy of the session's token rather than looking at session_: resetSessionCaches
    // cancels the old token and then replaces it, and older runs must go on seeing the cancelled
    // one.
    explicit Run(CancellationToken session) : session_(std::move(session)) {}
    bool ended() const { return session_.isCancelled(); }
    // Throwing lets nested steps unwind up to runStep, which drops SessionEnded without a log
    // line. It belongs after a co_await and before the next write to shared state, because the
    // session can end during the suspension.
    void check() const {
        if (ended()) throw SessionEnded();
    }
    const CancellationToken& session() const { return session_; }

private:
    CancellationToken session_;
};

// How a run reports a failure of its own: logged at error level as "<operation>: failed —
// <text>" ("<operation>: failed for <key> — <text>" for the listing of a key) and, unless only
// logged, recorded in lastError (with the key). Without an operation the failure is thrown on.
struct SyncEngine::StepFailure {
    // reportFailure makes this text part of the log's format string, so it must not contain a
    // percent sign.
    const char* operation = nullptr;
    std::optional<std::string> listingKey;
    bool onlyLogged = false;
};

// Told the number of listed threads before their details are fetched, and the number of
// threads fetched before they are stored.
struct SyncEngine::ListingProgress {
    std::function<void(long)> listed;
    std::function<void(long)> fetched;
};

// One listed page whose changed threads are stored.
struct SyncEngine::StoredListing {
    // The listed ids in reply order; empty when the listing held none.
    std::vector<std::string> ids;
    std::optional<std::string> nextPageToken;
    // How many listed threads were fetched in full and stored.
    long fetched = 0;
};

// The order of construction matters. The optimistic store comes first, because the persistence
// actor takes its record of unanswered label changes; the history, search and draft helpers then
// take the persistence actor. The store is observed last, so storeChanged cannot run before the
// rest is in place. Its callback holds a plain this, so the subscription must not outlive the
// engine.
SyncEngine::SyncEngine(GmailAPIClient& apiClient, std::shared_ptr<ModelContainer> modelContainer,
                       BackgroundPersistence::OnThreadsPersisted onThreadsPersisted)
    : apiClient_(apiClient), modelContainer_(std::move(modelContainer)) {
    optimisticStore_ = std::make_unique<OptimisticThreadStore>(modelContainer_);
    backgroundPersistence_ = std::make_unique<BackgroundPersistence>(modelContainer_, std::move(onThreadsPersisted),
                                                                     optimisticStore_->unconfirmedChanges());
    historySync_ = std::make_unique<HistorySyncHelper>(apiClient_, *backgroundPersistence_);
    mutationHelper_ = std::make_unique<ThreadMutationHelper>(apiClient_);
    searchSync_ = std::make_unique<SearchSyncHelper>(apiClient_, modelContainer_, *backgroundPersistence_);
    draftSync_ = std::make_unique<DraftSyncHelper>(apiClient_, modelContainer_, *backgroundPersistence_);
    storeSubscription_ = modelContainer_->observeChanges([this](const StoreChanges& changes) { storeChanged(changes); });
}

// Store jobs that were given a copy of the token can still see here that their session is over,
// and give up before they save.
SyncEngine::~SyncEngine() { session_.cancel(); }

std::string SyncEngine::lastErrorDescription() const {
    return errorDescription(lastError_.get(), kUnknownErrorOccurredText);
}

Subscription SyncEngine::observeIsSyncing(std::function<void(bool)> fn) {
    return isSyncing_.observe([fn = std::move(fn)](const bool& v) { fn(v); });
}
Subscription SyncEngine::observeLastError(std::function<void(const std::exception_ptr&)> fn) {
    return lastError_.observe(std::move(fn));
}
Subscription SyncEngine::observeNextPageTokens(std::function<void(const TokenMap&)> fn) {
    return nextPageTokens_.observe(std::move(fn));
}
Subscription SyncEngine::observeThreadPages(std::function<void(const PageMap&)> fn) {
    return threadPages_.observe(std::move(fn));
}
Subscription SyncEngine::observeSyncedLabels(std::function<void(const std::set<std::string>&)> fn) {
    return syncedLabels_.observe(std::move(fn));
}

// Ends the session in memory and opens the next one; the store is left as it is.
void SyncEngine::resetSessionCaches() {
    // Runs of the ending session see this at their next step and stop without writing.
    session_.cancel();
    // Later runs copy this new token. Replacing the old one before cancelling it would lose the
    // engine's handle on it, and its runs would carry on into the new session.
    session_ = CancellationToken();
    syncedLabels_.modify([](auto& labels) { labels.clear(); });
    nextPageTokens_.modify([](auto& tokens) { tokens.clear(); });
    threadPages_.modify([](auto& pages) { pages.clear(); });
    lastErrorListingKey_.reset();
    lastError_ = nullptr;
    // Lowered here because runSyncing leaves the flag alone once its run has ended.
    isSyncing_ = false;
}

// MARK: Runs and their failures

SyncEngine::Run SyncEngine::beginRun() { return Run(session_); }

// Turns a step's outcome into a result: true when it finished, false when the session ended, the
// task was cancelled or the failure was reported. Cancellation stops here, so a caller that has to
// react to it must ask again, as performFullSync does. The step is taken by value because its
// coroutine uses the closure's captures, which must live until the step is done.
Task<bool> SyncEngine::runStep(const Run& run, StepFailure failure, std::function<Task<void>()> step) {
    try {
        co_await step();
        co_return true;
    } catch (const SessionEnded&) {
    } catch (const Cancelled&) {
    } catch (...) {
        if (!failure.operation) throw;
        // A failure that arrives after the session ended must not land in the next session's
        // lastError_.
        if (!run.ended()) reportFailure(failure, std::current_exception());
    }
    co_return false;
}

// Raises isSyncing_ for the length of a step. A reported failure does not leave it raised, since
// runStep then returns normally.
Task<void> SyncEngine::runSyncing(const Run& run, StepFailure failure, std::function<Task<void>()> step) {
    isSyncing_ = true;
    co_await runStep(run, std::move(failure), std::move(step));
    // For an ended run the flag may already belong to a run of the next session, so it is not
    // touched.
    if (!run.ended()) isSyncing_ = false;
}

// Differs from runStep in two ways: cancellation passes on to the caller, and a failure reaches
// the log and the return value but not lastError_. That lets performFullSync go on after such a
// step and still know that it failed.
Task<bool> SyncEngine::runLoggedStep(const char* operation, std::function<Task<void>()> step) {
    try {
        co_await step();
        co_return true;
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        reportFailure({.operation = operation, .onlyLogged = true}, std::current_exception());
    }
    co_return false;
}

void SyncEngine::reportFailure(const StepFailure& failure, const std::exception_ptr& error) {
    if (!failure.onlyLogged) recordError(error, failure.listingKey);
    // The operation must not be null here. runStep throws the error on before it would report one
    // without an operation, and runLoggedStep passes the name it was given.
    std::string operation = failure.operation;
    if (failure.listingKey)
        syncLog().error(operation + ": failed for %s — %s", *failure.listingKey,
                        errorDescription(error, kUnknownErrorOccurredText));
    else
        syncLog().error(operation + ": failed — %s", errorDescription(error, kUnknownErrorOccurredText));
}

// The key is set before the error, so whoever reads the key on being told of the error finds the
// matching one. An error recorded without a key is not cleared by a later listing that succeeds.
void SyncEngine::recordError(std::exception_ptr error, std::optional<std::string> listingKey) {
    lastErrorListingKey_ = std::move(listingKey);
    lastError_ = std::move(error);
}

// Clears the recorded error only when a listing of this same key caused it. If INBOX fails and
// SENT then loads, the INBOX error stays; the next good listing of INBOX removes it.
void SyncEngine::listingSucceeded(const std::string& key) {
    if (lastErrorListingKey_ == key) recordError(nullptr);
}

// MARK: Session caches

void SyncEngine::setPages(const std::string& key, Pages pages) {
    threadPages_.modify([&](PageMap& map) { map[key] = std::move(pages); });
}

// Each entry replaces the whole page list of its key; keys that are not named keep theirs.
void SyncEngine::writePages(ThreadPageMove::PageWrites writes) {
    for (auto& [key, pages] : writes) setPages(key, std::move(pages));
}

// No token erases the entry instead of storing an empty one, because loadNextPage reads a missing
// entry as the end of the list.
void SyncEngine::setToken(const std::string& key, const std::optional<std::string>& token) {
    nextPageTokens_.modify([&](TokenMap& map) {
        if (token)
            map[key] = *token;
        else
            map.erase(key);
    });
}

// From here on syncThreadsForLabel skips the key unless forced, until the session's caches are
// reset. Callers mark a key only after its pages are shown, so a failed listing leaves it open for
// another try.
void SyncEngine::markSynced(const std::string& key) {
    syncedLabels_.modify([&](auto& labels) { labels.insert(key); });
}

// All mail has no label id, so it gets a key of its own and can sit in the same maps as the
// labels.
std::string SyncEngine::labelKey(const std::optional<std::string>& labelId) { return labelId.value_or(kAllMailKey); }

// Reverses labelKey: the all-mail key becomes no label again, and any other key is the label id
// itself.
Predicate SyncEngine::labelKeyPredicate(const std::string& key) {
    return GmailThread::listedIn(key == kAllMailKey ? std::nullopt : std::optional<std::string>(key));
}

// MARK: Profile and labels

Task<std::optional<std::string>> SyncEngine::syncProfile() {
    Run run = beginRun();
    syncLog().info("syncProfile: starting");
    std::optional<std::string> result;
    // result is set on the step's last line, so the caller gets an address only once the account
    // is stored as the active one. The step may capture by reference because this frame stays
    // suspended until it is done.
    co_await runStep(run, {"syncProfile"}, [&]() -> Task<void> {
        ProfileDTO profile = co_await apiClient_.request<ProfileDTO>(APIEndpoint::getProfile());
        run.check();
        std::string address = profile.emailAddress;
        syncLog().info("syncProfile: got profile for %s", address);
        CancellationToken session = run.session();
        bool created = co_await onStore(modelContainer_, [address, session](ModelContext& context) {
            // Leaves the signed-in account as the only active one and writes only the rows whose
            // flag changes. If a was active and b signs in, a is written as inactive and b as
            // active; a third, inactive account is not written.
            for (Account& account : context.fetch<Account>()) {
                bool active = account.emailAddress == address;
                if (account.isActive == active) continue;
                account.isActive = active;
                context.update(account);
            }
            auto rows = context.fetch<Account>({Account::withEmailAddress(address), {}, 1});
            bool isNew = rows.empty();
            if (isNew) {
                Account account(address, address, std::nullopt, true);
                context.insert(account);
            } else {
                Account account = rows.front();
                // A display name already stored is kept; only an empty one falls back to the
                // address.
                if (account.displayName.empty()) account.displayName = address;
                account.isActive = true;
                context.update(account);
            }
            // Last test before anything is saved. The job has its own copy of the token, so a
            // session that ended while it ran on the worker leaves the accounts as they were.
            if (session.isCancelled()) throw SessionEnded();
            context.save();
            return isNew;
        });
        run.check();
        if (created) syncLog().info("syncProfile: created new account for %s", address);
        result = address;
    });
    co_return result;
}

// Makes the account's stored labels match the server's list: known ids are updated, new ones
// inserted, and stored ones the reply does not name are removed. It answers nothing; a caller
// learns of a failed request or write through lastError_.
Task<void> SyncEngine::syncLabels(std::string accountEmail) {
    Run run = beginRun();
    syncLog().info("syncLabels: starting for %s", accountEmail);
    co_await runStep(run, {"syncLabels"}, [&]() -> Task<void> {
        LabelListDTO reply = co_await apiClient_.request<LabelListDTO>(APIEndpoint::listLabels(), accountEmail);
        run.check();
        // An absent list counts as an empty one, in which case all stored labels of the account
        // are removed below.
        std::vector<LabelDTO> labels = reply.labels.value_or(std::vector<LabelDTO>{});
        syncLog().info("syncLabels: fetched %ld labels", static_cast<long>(labels.size()));
        CancellationToken session = run.session();
        bool found = co_await onStore(modelContainer_, [accountEmail, labels, session](ModelContext& context) {
            auto accounts = context.fetch<Account>({Account::withEmailAddress(accountEmail), {}, 1});
            // A missing account is not treated as an error: false leads to the log line after the
            // job, and lastError_ stays as it was.
            if (accounts.empty()) return false;
            const Account& account = accounts.front();
            std::map<std::string, GmailLabel> existing;
            for (GmailLabel& label : context.fetch<GmailLabel>({Predicate("\"account\" = ?", account.id.rowId)}))
                existing.emplace(label.labelId, std::move(label));
            // Collects the ids of the reply, so that the last loop can tell which stored labels
            // are gone. With INBOX and Work stored and a reply of INBOX and Trips, INBOX is
            // updated, Trips inserted and Work removed.
            std::set<std::string> seen;
            for (const LabelDTO& dto : labels) {
                seen.insert(dto.id);
                auto it = existing.find(dto.id);
                if (it != existing.end()) {
                    GmailLabel& label = it->second;
                    label.name = dto.name;
                    // Fields the reply leaves out take the same defaults as for a new label. An
                    // update without a count therefore sets it to 0 and does not keep the old
                    // number.
                    label.type = dto.type.value_or("user");
                    label.messagesUnread = dto.messagesUnread.value_or(0);
                    label.messagesTotal = dto.messagesTotal.value_or(0);
                    label.labelListVisibility = dto.labelListVisibility.value_or("labelShow");
                    context.update(label);
                } else {
                    GmailLabel label(dto.id, dto.name, dto.type.value_or("user"), dto.messagesUnread.value_or(0),
                                     dto.messagesTotal.value_or(0), dto.labelListVisibility.value_or("labelShow"));
                    // Must be set before the insert: existing labels are looked up by account, so
                    // a row without one would be missed by the next sync and inserted a second
                    // time.
                    label.account = account.id;
                    context.insert(label);
                    // A reply naming one id twice updates the row just made instead of adding a second.
                    existing.emplace(dto.id, label);
                }
            }
            for (const auto& [labelId, label] : existing)
                if (!seen.contains(labelId)) context.remove(label);
            if (session.isCancelled()) throw SessionEnded();
            context.save();
            return true;
        });
        run.check();
        if (!found) {
            syncLog().error("syncLabels: account not found for %s", accountEmail);
            co_return;
        }
        syncLog().info("syncLabels: saved %ld labels", static_cast<long>(labels.size()));
    });
}

// MARK: The listing sequence

Task<std::vector<ThreadDTO>> SyncEngine::fetchListedThreads(std::vector<ThreadRefDTO> references,
                                                            std::string accountEmail) {
    // The store is asked first, so only threads it lacks or holds at another version cost a
    // request.
    std::vector<std::string> threadIds =
        co_await onStore(modelContainer_, [references = std::move(references), accountEmail](ModelContext& context) {
            return listedThreadsToFetch(context, references, accountEmail);
        });
    if (threadIds.empty()) co_return std::vector<ThreadDTO>{};
    // A reference taken here keeps the job on the fetcher from reaching for the client through the
    // engine.
    GmailAPIClient& client = apiClient_;
    // The requests and the decoding of their replies run off the main actor.
    co_return co_await fetcher_.run([&client, threadIds = std::move(threadIds), accountEmail = std::move(accountEmail)]() {
        // A listed thread can be gone by the time it is requested. Its 404 is logged and the
        // others go on, so the result may be shorter than threadIds.
        return fetchFullThreads(client, threadIds, accountEmail, [](const std::string& id) {
            syncLog().error("fetchThreadDetails: thread %s not found, skipping", id);
        });
    });
}

// The sequence that the inbox, label and next-page listings share. Pages, tokens and synced marks
// are left to the caller, who decides how the outcome is shown. A failure leaves by exception,
// before the caller has changed anything on show.
Task<SyncEngine::StoredListing> SyncEngine::listAndStore(const Run& run, APIEndpoint listing, std::string accountEmail,
                                                         const ListingProgress& progress) {
    ThreadListDTO list = co_await apiClient_.request<ThreadListDTO>(std::move(listing), accountEmail);
    run.check();
    StoredListing stored{{}, list.nextPageToken, 0};
    if (!list.threads || list.threads->empty()) co_return stored;
    if (progress.listed) progress.listed(static_cast<long>(list.threads->size()));
    Listing read = readListing(*list.threads);
    // Marks the point in time these copies belong to. A label change that is answered between here
    // and the write is newer than they are, and persistThreads needs the mark to keep showing that
    // change on them.
    UnconfirmedLabelChanges::Fetch fetch = backgroundPersistence_->beginFetch();
    std::vector<ThreadDTO> threads = co_await fetchListedThreads(*list.threads, accountEmail);
    run.check();
    stored.fetched = static_cast<long>(threads.size());
    if (progress.fetched) progress.fetched(stored.fetched);
    co_await backgroundPersistence_->persistThreads(std::move(threads), read.snippets, accountEmail, {}, fetch.since());
    run.check();
    stored.ids = std::move(read.ids);
    co_return stored;
}

// Drops any further pages, because the new token leads on from this first page and appending to
// older pages would repeat threads. An empty listing stores an empty page list, not a page without
// ids; the key is then present, which tells showStoredFirstPage that a listing has answered.
void SyncEngine::showFirstPage(const std::string& key, const StoredListing& listed) {
    setPages(key, listed.ids.empty() ? Pages{} : Pages{listed.ids});
    setToken(key, listed.nextPageToken);
}

// Ids and token change together. With the token of a page already appended, the next call would
// load the same page again.
void SyncEngine::appendPage(const std::string& key, const StoredListing& listed) {
    threadPages_.modify([&](PageMap& map) { map[key].push_back(listed.ids); });
    setToken(key, listed.nextPageToken);
}

// MARK: Inbox page and full threads

Task<void> SyncEngine::syncThreads(std::string accountEmail) {
    Run run = beginRun();
    syncLog().info("syncThreads: starting for %s", accountEmail);
    co_await runStep(run, {"syncThreads"}, [&]() -> Task<void> {
        // The history id is read before the listing: mail that arrives while the page is
        // listed and stored then lies after it and reaches the next incremental sync.
        ProfileDTO profile = co_await apiClient_.request<ProfileDTO>(APIEndpoint::getProfile(), accountEmail);
        run.check();
        ListingProgress progress{
            .listed = [](long listed) {
                syncLog().info("syncThreads: fetched %ld thread refs, fetching details…", listed);
            },
            .fetched = [](long fetched) {
                syncLog().info("syncThreads: fetched %ld full threads, persisting…", fetched);
            }};
        StoredListing listed = co_await listAndStore(run, inboxListing(), accountEmail, progress);
        if (listed.ids.empty())
            syncLog().info("syncThreads: no threads returned from API");
        else
            syncLog().info("syncThreads: persisted threads");
        // An empty inbox shows an empty list without a next page. Its history id is stored all
        // the same: the polls that follow read the history, which also carries the other lists.
        co_await showRelistedInbox(run, listed, accountEmail);
        // Stored only after the threads are persisted and shown. If the listing fails, the older
        // history id stays, and the next incremental sync still covers everything since then.
        if (profile.historyId) {
            co_await backgroundPersistence_->updateHistoryId(*profile.historyId, accountEmail);
            run.check();
            syncLog().info("syncThreads: updated historyId to %s", *profile.historyId);
        }
        markSynced(kInboxKey);
    });
}

// Fetches one thread whatever version is stored. Failure and cancellation both end here, the first
// with a log line, and lastError_ is not touched, so a caller such as storeSentMessage goes on
// either way.
Task<void> SyncEngine::loadThread(std::string threadId, std::string accountEmail) {
    try {
        // Opened before the request, for the same reason as in listAndStore: an answer to a label
        // change may overtake this copy.
        UnconfirmedLabelChanges::Fetch fetch = backgroundPersistence_->beginFetch();
        ThreadDTO thread = co_await apiClient_.request<ThreadDTO>(APIEndpoint::getThread(threadId, MessageFormat::full),
                                                                  accountEmail);
        co_await backgroundPersistence_->persistThreads({std::move(thread)}, {}, accountEmail, {}, fetch.since());
        syncLog().info("loadThread: loaded and persisted %s", threadId);
    } catch (const Cancelled&) {
    } catch (...) {
        syncLog().error("loadThread: failed for %s — %s", threadId,
                        errorDescription(std::current_exception(), kUnknownErrorOccurredText));
    }
}

// MARK: Incremental sync

Task<std::optional<std::string>> SyncEngine::storedHistoryId(std::string accountEmail) {
    // A failed read answers the same as an unknown account or one never synced: no history id. The
    // incremental sync then lists the inbox anew, and reconciling is skipped. Cancellation is
    // thrown on, since a cancelled sync would otherwise start that listing.
    try {
        co_return co_await onStore(modelContainer_, [accountEmail](ModelContext& context) -> std::optional<std::string> {
            auto rows = context.fetch<Account>({Account::withEmailAddress(accountEmail), {}, 1});
            if (rows.empty()) return std::nullopt;
            return rows.front().lastSyncedHistoryId;
        });
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
    }
    co_return std::nullopt;
}

// Syncs labels first, then the history since the stored id, then the lists on show. New messages
// are answered only when the history was read and the run lasted to its end; both fallbacks to
// syncThreads answer an empty list.
Task<std::vector<NewEmailInfo>> SyncEngine::performPartialSyncReturningNewEmails(std::string accountEmail) {
    Run run = beginRun();
    syncLog().info("performPartialSync: starting for %s", accountEmail);
    // A failed label sync does not stop the run, because syncLabels records its error and returns
    // normally.
    co_await syncLabels(accountEmail);
    if (run.ended()) co_return std::vector<NewEmailInfo>{};
    std::optional<std::string> historyId = co_await storedHistoryId(accountEmail);
    if (run.ended()) co_return std::vector<NewEmailInfo>{};
    if (!historyId) {
        syncLog().info("performPartialSync: no stored historyId, falling back to syncThreads");
        co_await syncThreads(accountEmail);
        co_return std::vector<NewEmailInfo>{};
    }

    HistorySyncResult result;
    bool expired = false;
    bool synced = co_await runStep(run, {"performPartialSync"}, [&]() -> Task<void> {
        try {
            result = co_await historySync_->synchronize(*historyId, accountEmail);
        } catch (...) {
            // Gmail answers 404 when the history id is too old to start from. Only that error
            // becomes a flag; others go on to runStep, which records them. The flag is needed
            // because co_await is not allowed inside a catch handler, so the fallback has to run
            // after it.
            if (!APIError::isNotFound(std::current_exception())) throw;
            expired = true;
        }
    });
    if (!synced || run.ended()) co_return std::vector<NewEmailInfo>{};
    if (expired) {
        syncLog().error("performPartialSync: historyId expired (404), falling back to syncThreads");
        co_await syncThreads(accountEmail);
        co_return std::vector<NewEmailInfo>{};
    }
    if (!result.hasChanges) {
        syncLog().info("performPartialSync: no changes since historyId %s", *historyId);
        co_return std::vector<NewEmailInfo>{};
    }
    syncLog().info("performPartialSync: %ld threads affected, %ld new inbox messages",
                   static_cast<long>(result.affectedThreadIds.size()), static_cast<long>(result.newEmails.size()));
    // A changed thread may enter or leave any list on show, so the lists are rebuilt from the
    // store once the history sync has returned. Without affected threads they can stay, while the
    // inbox is listed again whenever the history held a change.
    if (!result.affectedThreadIds.empty()) co_await refreshLoadedLabelPages(accountEmail);
    if (run.ended()) co_return std::vector<NewEmailInfo>{};
    co_await refreshInboxPage(accountEmail);
    if (run.ended()) co_return std::vector<NewEmailInfo>{};
    syncLog().info("performPartialSync: completed successfully");
    co_return std::move(result.newEmails);
}

Task<void> SyncEngine::performPartialSync(std::string accountEmail) {
    co_await performPartialSyncReturningNewEmails(std::move(accountEmail));
}

// Having no history id counts as success: performFullSync takes false as an error of the run, and
// an account on its first sync has no id yet.
Task<bool> SyncEngine::reconcileStaleThreads(std::string accountEmail) {
    std::optional<std::string> historyId = co_await storedHistoryId(accountEmail);
    if (!historyId) {
        syncLog().info("reconcileStaleThreads: no stored historyId, skipping");
        co_return true;
    }
    co_return co_await runLoggedStep("reconcileStaleThreads", [&]() -> Task<void> {
        std::int64_t count = co_await historySync_->reconcile(*historyId, accountEmail);
        syncLog().info("reconcileStaleThreads: updated %ld threads", static_cast<long>(count));
    });
}

// MARK: Loaded pages

Task<void> SyncEngine::refreshLoadedLabelPages(std::string accountEmail) {
    Run run = beginRun();
    std::set<std::string> keys;
    // Both sources are needed, as a key can be in one and not in the other: showStoredFirstPage
    // gives a key pages without marking it synced.
    for (const auto& [key, pages] : threadPages_.get()) keys.insert(key);
    keys.insert(syncedLabels_->begin(), syncedLabels_->end());
    // The inbox is re-listed from the server instead.
    keys.erase(kInboxKey);
    co_await rebuildPages({keys.begin(), keys.end()}, std::move(accountEmail), run);
}

// Unlike refreshLoadedLabelPages this also takes the inbox, which is then rebuilt from the store
// without a request.
Task<void> SyncEngine::refreshLoadedLabelPage(std::string key, std::string accountEmail) {
    Run run = beginRun();
    co_await rebuildPages({std::move(key)}, std::move(accountEmail), run);
}

// Gives a list something to show before its listing has answered. A key whose page list is empty
// has already been listed and is left alone.
Task<void> SyncEngine::showStoredFirstPage(std::optional<std::string> labelId, std::string accountEmail) {
    std::string key = labelKey(labelId);
    if (threadPages_->contains(key)) co_return;
    Run run = beginRun();
    try {
        co_await rebuildPages({key}, std::move(accountEmail), run, true);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        // The list waits for its listing instead.
        syncLog().error("showStoredFirstPage: failed for %s — %s", key, std::string(e.what()));
    }
}

// Replaces each key's pages with what the store selects for it now, and leaves the page tokens
// untouched. The reads for all keys share one job and one context; the pages are written after it
// returns.
Task<void> SyncEngine::rebuildPages(std::vector<std::string> keys, std::string accountEmail, const Run& run,
                                    bool storedFirstPage) {
    if (keys.empty()) co_return;
    // A rebuild reads as many threads as the loaded pages hold, at least one page's worth.
    std::vector<std::pair<std::string, std::int64_t>> requests;
    for (const std::string& key : keys) {
        auto it = threadPages_->find(key);
        std::int64_t pageCount = it == threadPages_->end() || it->second.empty()
                                     ? 1
                                     : static_cast<std::int64_t>(it->second.size());
        // With three pages loaded the read is limited to 3 * kPageSize threads; a key without
        // pages gets kPageSize.
        requests.emplace_back(key, pageCount * kPageSize);
    }
    struct Rebuilt {
        std::string key;
        std::optional<std::vector<std::string>> ids;
        std::string failure;
    };
    std::vector<Rebuilt> rebuilt = co_await onStore(modelContainer_, [requests, accountEmail](ModelContext& context) {
        std::vector<Rebuilt> out;
        for (const auto& [key, limit] : requests) {
            Rebuilt entry{key, std::nullopt, {}};
            // Caught for each key, so that one failed read does not cost the other keys their
            // rebuild. The text travels back with the entry and is logged there.
            try {
                auto threads = context.fetch<GmailThread>(
                    {labelKeyPredicate(key) && belongsToAccount(accountEmail), GmailThread::listOrder(), limit});
                std::vector<std::string> ids;
                ids.reserve(threads.size());
                for (const GmailThread& thread : threads) ids.push_back(thread.threadId);
                entry.ids = std::move(ids);
            } catch (const std::exception& e) {
                entry.failure = e.what();
            }
            out.push_back(std::move(entry));
        }
        return out;
    });
    // Nothing below suspends, so one test covers the whole loop.
    if (run.ended()) co_return;
    for (Rebuilt& entry : rebuilt) {
        if (!entry.ids) {
            // The pages shown stay: a failed read is never shown as an empty list.
            syncLog().error("refreshLoadedLabelPage: failed for %s — %s", entry.key, entry.failure);
            continue;
        }
        if (storedFirstPage) {
            // A listing that answered meanwhile stands; an empty store shows nothing either way.
            if (threadPages_->contains(entry.key) || entry.ids->empty()) continue;
            syncLog().info("showStoredFirstPage: %ld stored threads for %s", static_cast<long>(entry.ids->size()),
                           entry.key);
        }
        // Cut by count alone: with a page size of 50, 120 ids would give pages of 50, 50 and 20.
        // Page borders therefore need not fall where the server's did.
        setPages(entry.key, chunked(*entry.ids, kPageSize));
    }
}

// Reacts to thread changes while drafts are on show. Two flags keep the work to one task:
// draftPagesStale_ asks for a rebuild, and rebuildingDraftPages_ says that one is running and will
// see the request itself.
void SyncEngine::storeChanged(const StoreChanges& changes) {
    if (!changes.contains("GmailThread") || !threadPages_->contains(kDraftsKey)) return;
    draftPagesStale_ = true;
    // The stale flag has to be set before this return. The other way round, a change that came
    // during a rebuild would go unnoticed.
    if (std::exchange(rebuildingDraftPages_, true)) return;
    tasks_.spawn([this]() -> Task<void> { co_await rebuildDraftPages(); });
}

Task<void> SyncEngine::rebuildDraftPages() {
    // The flag is cleared before the store is read, so a change that lands during the read raises
    // it again and brings one more round. Ten such changes still cost a single extra round.
    while (std::exchange(draftPagesStale_, false)) {
        // Taken anew each round, because the session may have been replaced since the last one.
        Run run = beginRun();
        try {
            std::optional<std::string> account = co_await onStore(
                modelContainer_, [](ModelContext& context) { return Account::activeEmailAddress(context); });
            // Pages gone meanwhile belong to no session any more.
            if (account && !run.ended() && threadPages_->contains(kDraftsKey))
                co_await rebuildPages({kDraftsKey}, *account, run);
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            syncLog().error("rebuildDraftPages: failed — %s", std::string(e.what()));
        }
    }
    // Nothing suspends between the loop's last test and this line, so a change is either seen by
    // the loop or starts a new task.
    rebuildingDraftPages_ = false;
}

// Lists the inbox again without marking it synced or storing a history id. A failure is only
// logged, the pages on show stay, and lastError_ is left alone.
Task<void> SyncEngine::refreshInboxPage(std::string accountEmail) {
    Run run = beginRun();
    co_await runStep(run, {.operation = "refreshInboxPage", .onlyLogged = true}, [&]() -> Task<void> {
        StoredListing listed = co_await listAndStore(run, inboxListing(), accountEmail, {});
        co_await showRelistedInbox(run, listed, accountEmail);
        syncLog().info("refreshInboxPage: updated page with %ld threads", static_cast<long>(listed.ids.size()));
    });
}

// Puts a fresh first page in front of the inbox without losing the later pages already loaded.
// When the listing is empty, or fewer than two pages are loaded, the new page and its token simply
// replace what was there. Otherwise the later part is read from the store, as far down as the
// loaded pages reached.
Task<void> SyncEngine::showRelistedInbox(const Run& run, const StoredListing& listed, std::string accountEmail) {
    std::vector<std::string> stored;
    // Read again when a next page came while the store was read: the kept pages reach down to it.
    for (Pages loaded;;) {
        // Looked up again in each round, as the map may have changed during the co_await and an
        // older iterator could dangle.
        auto current = threadPages_->find(kInboxKey);
        if (listed.ids.empty() || current == threadPages_->end() || current->second.size() < 2) {
            showFirstPage(kInboxKey, listed);
            co_return;
        }
        // loaded starts empty while at least two pages exist here, so the first round always reads
        // the store. The second round ends the loop if the pages are still those the read was made
        // for.
        if (current->second == loaded) break;
        loaded = current->second;
        std::vector<std::string> later;
        for (auto page = std::next(loaded.begin()); page != loaded.end(); ++page)
            later.insert(later.end(), page->begin(), page->end());
        stored = co_await onStore(modelContainer_, [later = std::move(later), accountEmail](ModelContext& context) {
            return storedThreadsDownTo(context, labelKeyPredicate(kInboxKey), later, accountEmail);
        });
        run.check();
    }
    // Suppose pages of two, with a, b and c, d loaded, and a new first page n, a. The store read
    // down to d gives n, a, b, c, d; without the first page's ids b, c, d remain, and the result
    // is n, a, then b, c, then d. Keeping only the old later pages would have lost b.
    std::set<std::string> first(listed.ids.begin(), listed.ids.end());
    std::erase_if(stored, [&](const std::string& id) { return first.contains(id); });
    Pages pages{listed.ids};
    for (Page& page : chunked(stored, kPageSize)) pages.push_back(std::move(page));
    // The token stays: it leads on from where the kept pages end.
    setPages(kInboxKey, std::move(pages));
}

// MARK: Label pages

Task<void> SyncEngine::syncThreadsForLabel(std::optional<std::string> labelId, std::string accountEmail, bool force) {
    std::string key = labelKey(labelId);
    // A forced call lists again although the key is marked; the mark itself is not taken back.
    if (!force && syncedLabels_->contains(key)) {
        syncLog().info("syncThreadsForLabel: %s already synced this session, skipping", key);
        co_return;
    }
    Run run = beginRun();
    // The key travels with the failure, so that the next good listing of the same label can clear
    // it.
    co_await runSyncing(run, {.operation = "syncThreadsForLabel", .listingKey = key}, [&]() -> Task<void> {
        syncLog().info("syncThreadsForLabel: starting for %s", key);
        ListingProgress progress{.listed = [&](long listed) {
            syncLog().info("syncThreadsForLabel: fetched %ld thread refs for %s", listed, key);
        }};
        StoredListing listed = co_await listAndStore(run, labelListing(labelId, std::nullopt), accountEmail, progress);
        if (listed.ids.empty()) {
            syncLog().info("syncThreadsForLabel: no threads returned for %s", key);
            // An empty list without a next page.
            showFirstPage(key, {});
        } else {
            syncLog().info("syncThreadsForLabel: persisted %ld threads for %s", listed.fetched, key);
            showFirstPage(key, listed);
        }
        markSynced(key);
        listingSucceeded(key);
    });
}

Task<void> SyncEngine::loadNextPage(std::optional<std::string> labelId, std::string accountEmail) {
    std::string key = labelKey(labelId);
    auto stored = nextPageTokens_->find(key);
    if (stored == nextPageTokens_->end()) {
        syncLog().info("loadNextPage: no page token for %s", key);
        co_return;
    }
    // Copied before the first suspension, since the map entry may be replaced or erased while the
    // listing is on its way.
    std::string pageToken = stored->second;
    Run run = beginRun();
    // The token changes only after the listing succeeded, so after a failure the same page can be
    // asked for again.
    co_await runSyncing(run, {.operation = "loadNextPage", .listingKey = key}, [&]() -> Task<void> {
        syncLog().info("loadNextPage: loading next page for %s", key);
        StoredListing listed = co_await listAndStore(run, labelListing(labelId, pageToken), accountEmail, {});
        if (listed.ids.empty()) {
            syncLog().info("loadNextPage: no more threads for %s", key);
            // An empty page ends the list even if its reply named a further token.
            setToken(key, std::nullopt);
        } else {
            appendPage(key, listed);
            syncLog().info("loadNextPage: loaded %ld threads for %s, hasMore=%{bool}d", listed.fetched, key,
                           listed.nextPageToken.has_value());
        }
        listingSucceeded(key);
    });
}

// MARK: Drafts and search

Task<bool> SyncEngine::runDraftSync(std::string accountEmail) {
    syncLog().info("syncDrafts: starting for %s", accountEmail);
    co_return co_await runLoggedStep("syncDrafts", [&]() -> Task<void> {
        co_await draftSync_->synchronize(accountEmail);
        syncLog().info("syncDrafts: completed for %s", accountEmail);
    });
}

// The form for callers that need neither the result nor the cancellation. performFullSync needs
// both and uses runDraftSync directly.
Task<void> SyncEngine::syncDrafts(std::string accountEmail) {
    try {
        co_await runDraftSync(std::move(accountEmail));
    } catch (const Cancelled&) {
    }
}

// A failure is logged and goes no further, so that storeSentMessage still loads the thread when
// the draft could not be removed.
Task<void> SyncEngine::dropSentDraft(std::string draftId, std::optional<std::string> threadId,
                                     std::string accountEmail) {
    try {
        co_await backgroundPersistence_->removeSentDraft(draftId, std::move(threadId), std::move(accountEmail));
        syncLog().info("dropSentDraft: dropped %s", draftId);
    } catch (const Cancelled&) {
    } catch (...) {
        syncLog().error("dropSentDraft: failed for %s — %s", draftId,
                        errorDescription(std::current_exception(), kUnknownErrorOccurredText));
    }
}

// The order matters: the rebuild of Sent reads the store, so it has to come after loadThread has
// written the thread. The two steps before it swallow their own failures, so it is reached even
// when one of them did not work.
Task<void> SyncEngine::storeSentMessage(std::optional<std::string> draftId, std::string threadId,
                                        std::string accountEmail) {
    if (draftId) co_await dropSentDraft(*draftId, threadId, accountEmail);
    co_await loadThread(threadId, accountEmail);
    // A page on show was listed before the send: Sent is built again from the store, as Drafts is.
    if (threadPages_->contains(kSentKey)) co_await refreshLoadedLabelPage(kSentKey, std::move(accountEmail));
}

// Leaves the engine's pages, tokens and lastError_ alone: the page goes back to the caller and
// errors are thrown to it.
Task<SearchSyncHelper::Page> SyncEngine::searchThreads(std::string query, bool includeSpamTrash,
                                                       std::optional<std::string> pageToken, std::string accountEmail,
                                                       SearchSyncHelper::ListedIds onListed) {
    Run run = beginRun();
    SearchSyncHelper::ListedIds listed;
    if (onListed)
        listed = [session = run.session(), onListed = std::move(onListed)](const std::vector<std::string>& ids) {
            // A page of an ended session is no one's to show.
            if (!session.isCancelled()) onListed(ids);
        };
    SearchSyncHelper::Page page = co_await searchSync_->search(std::move(query), includeSpamTrash, std::move(pageToken),
                                                               std::move(accountEmail), std::move(listed));
    // SessionEnded cannot be named outside this source file, so callers learn of the ended session
    // as a cancellation.
    if (run.ended()) throw Cancelled();
    co_return page;
}

// MARK: Full sync

Task<void> SyncEngine::performFullSync() {
    Run run = beginRun();
    // Its steps record and log their own failures.
    co_await runSyncing(run, {}, [&]() -> Task<void> {
        // The tests of lastError_ further down ask whether a step of this run failed, so an error
        // left from before has to go first.
        recordError(nullptr);
        syncLog().info("Starting full sync");
        std::optional<std::string> address = co_await syncProfile();
        run.check();
        // syncProfile swallows a cancellation and returns no address, which would look like a
        // failure below. This raises it again, and runStep then ends the run quietly.
        co_await checkCancellation();
        if (!address) {
            std::string text = lastError() ? lastErrorDescription() : "unknown";
            syncLog().error("Full sync aborted: syncProfile failed — %s", text);
            co_return;
        }
        co_await syncLabels(*address);
        run.check();
        co_await checkCancellation();
        // syncLabels returns nothing, so this is the only sign that it failed; the run then stops
        // before any thread is listed.
        if (lastError()) {
            syncLog().error("Full sync: syncLabels failed — %s", lastErrorDescription());
            co_return;
        }
        // Has to run before syncThreads, which overwrites the stored history id that reconciling
        // starts from. Its failure does not stop the run but is remembered for the closing log
        // line.
        bool reconciled = co_await reconcileStaleThreads(*address);
        run.check();
        co_await syncThreads(*address);
        run.check();
        co_await checkCancellation();
        if (lastError()) syncLog().error("Full sync: syncThreads failed — %s", lastErrorDescription());
        // Drafts are synced even when the inbox listing failed, as the two do not depend on each
        // other.
        bool draftsSynced = co_await runDraftSync(*address);
        run.check();
        if (!lastError()) {
            // Steps that only log their failures still keep the run from reporting success.
            if (reconciled && draftsSynced)
                syncLog().info("Full sync completed successfully");
            else
                syncLog().error("Full sync completed with errors");
        }
    });
}

// MARK: Optimistic thread changes

namespace {

// A label named in both lists drops out of both; each id once, in first-named order.
std::pair<std::vector<std::string>, std::vector<std::string>> normalised(const std::vector<std::string>& add,
                                                                         const std::vector<std::string>& remove) {
    // Both calls below filter against the lists as they were given, so their order does not
    // matter. Adding A, B, A and removing B, C comes out as adding A and removing C.
    auto keep = [](const std::vector<std::string>& from, const std::vector<std::string>& other) {
        std::vector<std::string> out;
        for (const std::string& id : from)
            if (std::find(other.begin(), other.end(), id) == other.end() &&
                std::find(out.begin(), out.end(), id) == out.end())
                out.push_back(id);
        return out;
    };
    return {keep(add, remove), keep(remove, add)};
}

// Requests carry the token of the account a change was made for; without an active account
// there is none to send it as.
struct NoActiveAccount : std::exception {
    const char* what() const noexcept override { return "No account is signed in."; }
};

// For log lines: two ids come out as [a, b] and an empty list as [].
std::string joined(const std::vector<std::string>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? ", " : "") + ids[i];
    return out + "]";
}

}  // namespace

// ThreadPageMove works out the new pages from the present ones and this method writes them. The
// move that comes back must be kept until the change is settled, as revertPageMove needs it.
ThreadPageMove SyncEngine::movePages(const std::string& threadId, const std::vector<std::string>& addLabelIds,
                                    const std::vector<std::string>& removeLabelIds,
                                    const std::map<std::string, Date>& dates) {
    auto [move, writes] = ThreadPageMove::apply(threadPages_.get(), threadId, addLabelIds, removeLabelIds, dates);
    writePages(std::move(writes));
    // A structured binding is not moved implicitly on return, so this would otherwise copy.
    return std::move(move);
}

// Used after accepted and refused changes alike. The settled labels name what really changed in
// the store, so the pages follow that and not a blind reversal: a label held in place by a later,
// unanswered change is not among them.
void SyncEngine::revertPageMove(const Run& run, const ThreadPageMove& move,
                                const std::map<std::string, bool>& settledLabels) {
    // The pages now belong to another session.
    if (run.ended()) return;
    writePages(move.revert(threadPages_.get(), settledLabels));
}

// The path of a single-thread change: store, pages, request, settling. The result says whether the
// server accepted it. When the thread is not stored or its local write failed there is no change
// id; the request is sent all the same, and nothing has to be settled.
Task<bool> SyncEngine::performOptimisticThreadMutation(std::string name, std::string threadId,
                                                       std::vector<std::string> addLabelIds,
                                                       std::vector<std::string> removeLabelIds, ThreadRequest request) {
    Run run = beginRun();
    auto [add, remove] = normalised(addLabelIds, removeLabelIds);
    // The dates are read in the same store step as the change, so the pages can move right away
    // without a second read.
    OptimisticThreadStore::AppliedBatch batch =
        co_await optimisticStore_->apply({{threadId, add, remove}}, ThreadPageMove::idsToDate(threadPages_.get(), add));
    const OptimisticThreadStore::Applied& applied = batch.changes.at(0);
    if (!applied.failure.empty()) syncLog().error("%s: local change failed — %s", name, applied.failure);
    std::optional<ThreadPageMove> move;
    // Pages move only when the store took the change; otherwise they would show something the
    // store does not hold.
    if (applied.id && !run.ended()) move = movePages(threadId, add, remove, batch.dates);
    // Cleared so that an error found after a false result belongs to this change; restoreThreads
    // relies on that.
    if (!run.ended()) recordError(nullptr);

    std::exception_ptr failure;
    std::optional<ThreadDTO> answer;
    try {
        // Thrown inside the try, so that a missing account takes the same way out as a refused
        // request.
        if (!batch.accountEmail) throw NoActiveAccount();
        answer = co_await request(*batch.accountEmail);
    } catch (...) {
        // Catches everything, cancellation included, because the local change must be settled
        // whatever happened. Left unanswered, it would go on covering the labels of each copy
        // fetched later.
        failure = std::current_exception();
    }
    if (applied.id) {
        // Not tied to the run: the store's pending change has to be closed even when the session
        // ended during the request.
        auto settled = co_await optimisticStore_->settle({*applied.id}, !failure, {std::move(answer)});
        if (!settled[0].failure.empty()) syncLog().error("%s: local revert failed — %s", name, settled[0].failure);
        if (move) revertPageMove(run, *move, settled[0].labels);
    }
    if (!failure) {
        syncLog().info("%s: succeeded for %s", name, threadId);
        co_return true;
    }
    if (!run.ended()) recordError(failure);
    syncLog().error("%s: failed — %s", name, errorDescription(failure, kUnknownErrorOccurredText));
    co_return false;
}

// Sends the same label lists that are applied locally. The request holds copies, so moving the
// lists away in the return statement does not empty it.
Task<bool> SyncEngine::modifyAction(const char* name, std::string threadId, std::vector<std::string> addLabelIds,
                                    std::vector<std::string> removeLabelIds) {
    ThreadMutationHelper& helper = *mutationHelper_;
    ThreadRequest request = [&helper, threadId, addLabelIds, removeLabelIds](std::string account) {
        return helper.modify(threadId, addLabelIds, removeLabelIds, std::move(account));
    };
    return performOptimisticThreadMutation(name, std::move(threadId), std::move(addLabelIds), std::move(removeLabelIds),
                                           std::move(request));
}

// Gmail has no label for read threads; read means that UNREAD is absent.
Task<bool> SyncEngine::markThreadRead(std::string threadId) {
    return modifyAction("markThreadRead", std::move(threadId), {}, {"UNREAD"});
}
Task<bool> SyncEngine::markThreadUnread(std::string threadId) {
    return modifyAction("markThreadUnread", std::move(threadId), {"UNREAD"}, {});
}
// Archiving only takes INBOX away, so the thread remains in all mail and under its other labels.
Task<bool> SyncEngine::archiveThread(std::string threadId) {
    return modifyAction("archiveThread", std::move(threadId), {}, {"INBOX"});
}
Task<bool> SyncEngine::starThread(std::string threadId) {
    return modifyAction("starThread", std::move(threadId), {"STARRED"}, {});
}
Task<bool> SyncEngine::unstarThread(std::string threadId) {
    return modifyAction("unstarThread", std::move(threadId), {}, {"STARRED"});
}
Task<bool> SyncEngine::reportSpam(std::string threadId) {
    return modifyAction("reportSpam", std::move(threadId), {"SPAM"}, {"INBOX"});
}

// The label lists describe the local change only; the server is sent the trash call and not a
// modify with these labels.
Task<bool> SyncEngine::trashThread(std::string threadId) {
    ThreadMutationHelper& helper = *mutationHelper_;
    ThreadRequest request = [&helper, threadId](std::string account) { return helper.trash(threadId, std::move(account)); };
    return performOptimisticThreadMutation("trashThread", std::move(threadId), {"TRASH"}, {"INBOX", "UNREAD"},
                                           std::move(request));
}

Task<bool> SyncEngine::modifyThreadLabels(std::string threadId, std::vector<std::string> addLabelIds,
                                          std::vector<std::string> removeLabelIds) {
    // performOptimisticThreadMutation normalises too, but only for the local change. modifyAction
    // sends the lists as it gets them, so they are cleaned here to make request and store agree.
    // If nothing is left, the call succeeds without a request.
    auto [add, remove] = normalised(addLabelIds, removeLabelIds);
    if (add.empty() && remove.empty()) co_return true;
    co_return co_await modifyAction("modifyThreadLabels", std::move(threadId), std::move(add), std::move(remove));
}

// Not optimistic: the request goes first, and the store changes only when the answer confirms it.
// One message is trashed, not its thread, and for the account the code belongs to, which need not
// be the active one. Failures are thrown to the caller.
Task<void> SyncEngine::trashVerificationMessage(VerificationCode code) {
    std::optional<std::string> messageId = code.messageID();
    if (!messageId) throw APIError::invalidResponse();
    std::string account = code.accountEmail();
    MessageDTO reply = co_await mutationHelper_->trashMessage(*messageId, account);
    bool trashed = reply.labelIds && std::find(reply.labelIds->begin(), reply.labelIds->end(), "TRASH") !=
                                         reply.labelIds->end();
    // The answer must name the asked message and carry TRASH. Past this line reply.labelIds has a
    // value, since trashed is false without one; the next call relies on that.
    if (reply.id != *messageId || !trashed) throw APIError::invalidResponse();
    co_await backgroundPersistence_->storeAnsweredMessageChange(account, reply.threadId, *messageId, {{"TRASH", true}},
                                                                *reply.labelIds);
    std::optional<std::string> active =
        co_await onStore(modelContainer_, [](ModelContext& context) { return Account::activeEmailAddress(context); });
    // Another account's pages are not on show.
    if (active != account) co_return;
    // Rebuilt on its own because refreshLoadedLabelPages leaves the inbox out.
    co_await refreshLoadedLabelPage(kInboxKey, account);
    co_await refreshLoadedLabelPages(account);
}

// MARK: Bulk changes

Task<BulkOperationResult> SyncEngine::performOptimisticBulkMutation(std::vector<std::string> threadIds,
                                                                    std::vector<std::string> addLabelIds,
                                                                    std::vector<std::string> removeLabelIds,
                                                                    bool trash) {
    // Follows the single-thread path for many threads with one label change. The changes, their
    // results and the page moves are matched to threadIds by index throughout, so their order must
    // not be altered. The label lists are used as given and must not share a label.
    Run run = beginRun();
    recordError(nullptr);
    std::vector<OptimisticThreadStore::Change> changes;
    changes.reserve(threadIds.size());
    for (const std::string& id : threadIds) changes.push_back({id, addLabelIds, removeLabelIds});
    OptimisticThreadStore::AppliedBatch batch = co_await optimisticStore_->apply(
        std::move(changes), ThreadPageMove::idsToDate(threadPages_.get(), addLabelIds));
    std::vector<std::optional<ThreadPageMove>> moves(threadIds.size());
    for (std::size_t i = 0; i < threadIds.size(); ++i) {
        const auto& applied = batch.changes[i];
        if (!applied.failure.empty()) syncLog().error("bulk: local change failed for %s — %s", threadIds[i], applied.failure);
        // Each move is worked out on the pages the previous one left, which is why they are undone
        // from the last to the first.
        if (applied.id && !run.ended()) moves[i] = movePages(threadIds[i], addLabelIds, removeLabelIds, batch.dates);
    }

    BulkOperationResult result;
    // Without an active account nothing was changed locally, so the settling below finds no ids.
    // The count is taken from the map, so an id passed twice counts once.
    if (!batch.accountEmail) {
        for (const std::string& id : threadIds) result.errors[id] = std::make_exception_ptr(NoActiveAccount());
        result.failureCount = static_cast<std::int64_t>(result.errors.size());
    } else if (trash) {
        result = co_await mutationHelper_->bulkTrash(threadIds, *batch.accountEmail);
    } else {
        result = co_await mutationHelper_->bulkModify(threadIds, addLabelIds, removeLabelIds, *batch.accountEmail);
    }

    // Settle the accepted threads, then put back the failed ones, last changed first, so that
    // neighbours return to their own places.
    for (bool accepted : {true, false}) {
        std::vector<OptimisticThreadStore::ChangeId> ids;
        std::vector<std::optional<ThreadDTO>> answers;
        std::vector<std::size_t> at;
        // Counts down with an unsigned index without wrapping: for three threads it visits 2, 1
        // and 0, then stops.
        for (std::size_t i = threadIds.size(); i-- > 0;) {
            const auto& id = batch.changes[i].id;
            // Picks the threads of this pass. In the accepted pass those with an error are
            // skipped, in the other pass those without one; threads that were not changed locally
            // have no id and are skipped in both.
            if (!id || result.errors.contains(threadIds[i]) == accepted) continue;
            ids.push_back(*id);
            auto answer = result.answers.find(threadIds[i]);
            answers.push_back(answer == result.answers.end() ? std::nullopt : std::optional(answer->second));
            // Leads from a place in this settled batch back to threadIds. With three changed
            // threads of which the middle one was refused, the first pass holds 2, 0 and the
            // second holds 1.
            at.push_back(i);
        }
        if (ids.empty()) continue;
        auto settled = co_await optimisticStore_->settle(std::move(ids), accepted, std::move(answers));
        for (std::size_t k = 0; k < settled.size(); ++k) {
            std::size_t i = at[k];
            if (!settled[k].failure.empty())
                syncLog().error("bulk: local revert failed for %s — %s", threadIds[i], settled[k].failure);
            if (moves[i]) revertPageMove(run, *moves[i], settled[k].labels);
        }
    }
    // One error stands for all of them. errors must not be empty when isFullSuccess is false, or
    // begin() would point at nothing.
    if (!result.isFullSuccess() && !run.ended()) recordError(result.errors.begin()->second);
    co_return result;
}

Task<BulkOperationResult> SyncEngine::bulkMarkRead(std::vector<std::string> threadIds) {
    syncLog().info("bulkMarkRead: starting for %ld threads", static_cast<long>(threadIds.size()));
    return performOptimisticBulkMutation(std::move(threadIds), {}, {"UNREAD"}, false);
}
Task<BulkOperationResult> SyncEngine::bulkMarkUnread(std::vector<std::string> threadIds) {
    syncLog().info("bulkMarkUnread: starting for %ld threads", static_cast<long>(threadIds.size()));
    return performOptimisticBulkMutation(std::move(threadIds), {"UNREAD"}, {}, false);
}
Task<BulkOperationResult> SyncEngine::bulkArchive(std::vector<std::string> threadIds) {
    syncLog().info("bulkArchive: starting for %ld threads", static_cast<long>(threadIds.size()));
    return performOptimisticBulkMutation(std::move(threadIds), {}, {"INBOX"}, false);
}
// The last argument selects the trash call; the label lists then serve the local change only.
Task<BulkOperationResult> SyncEngine::bulkTrash(std::vector<std::string> threadIds) {
    syncLog().info("bulkTrash: starting for %ld threads", static_cast<long>(threadIds.size()));
    return performOptimisticBulkMutation(std::move(threadIds), {"TRASH"}, {"INBOX", "UNREAD"}, true);
}
Task<BulkOperationResult> SyncEngine::bulkStar(std::vector<std::string> threadIds) {
    syncLog().info("bulkStar: starting for %ld threads", static_cast<long>(threadIds.size()));
    return performOptimisticBulkMutation(std::move(threadIds), {"STARRED"}, {}, false);
}

// Logs the lists as they were asked for, before they are cleaned. The bulk path does not
// normalise, so a label named on both sides has to drop out here; with nothing left the answer is
// an empty result and no request is made.
Task<BulkOperationResult> SyncEngine::bulkModifyLabels(std::vector<std::string> threadIds,
                                                       std::vector<std::string> addLabelIds,
                                                       std::vector<std::string> removeLabelIds) {
    syncLog().info("bulkModifyLabels: starting for %ld threads, add=%s, remove=%s", static_cast<long>(threadIds.size()),
                   joined(addLabelIds), joined(removeLabelIds));
    auto [add, remove] = normalised(addLabelIds, removeLabelIds);
    if (add.empty() && remove.empty()) co_return BulkOperationResult{};
    co_return co_await performOptimisticBulkMutation(std::move(threadIds), std::move(add), std::move(remove), false);
}

// MARK: Undo

Task<bool> SyncEngine::restoreThread(ThreadUndoSnapshot snapshot) {
    // Undo is a new change, worked out from what the store shows now and not by replaying the old
    // one backwards. With TRASH stored and INBOX and UNREAD in the snapshot, it adds INBOX and
    // UNREAD and removes TRASH. A thread that is not stored has no current labels, so the whole
    // snapshot is added.
    std::set<std::string> current = co_await optimisticStore_->currentLabelIds(snapshot.threadId);
    std::set<std::string> target(snapshot.labelIds.begin(), snapshot.labelIds.end());
    if (current == target) co_return true;
    std::vector<std::string> add, remove;
    // set_difference needs sorted input, which the two sets provide; the snapshot's own list need
    // not be sorted.
    std::set_difference(target.begin(), target.end(), current.begin(), current.end(), std::back_inserter(add));
    std::set_difference(current.begin(), current.end(), target.begin(), target.end(), std::back_inserter(remove));

    ThreadMutationHelper& helper = *mutationHelper_;
    // Gmail moves threads in and out of the trash by their own calls; the rest is one modify.
    // The last request's answer is the thread after the whole change.
    ThreadRequest request = [&helper, threadId = snapshot.threadId, add,
                             remove](std::string account) -> Task<std::optional<ThreadDTO>> {
        // At most one of the two flags is true, since a label cannot be missing from the current
        // set and present in it at once.
        bool wasTrashed = std::find(remove.begin(), remove.end(), "TRASH") != remove.end();
        bool toTrash = std::find(add.begin(), add.end(), "TRASH") != add.end();
        std::optional<ThreadDTO> answer;
        if (wasTrashed)
            answer = co_await helper.untrash(threadId, account);
        else if (toTrash)
            answer = co_await helper.trash(threadId, account);
        // TRASH was dealt with above and must not be sent again. Undoing a trash thus becomes an
        // untrash followed by a modify that adds INBOX and UNREAD; if TRASH was the only
        // difference, the first answer already is the final thread.
        std::vector<std::string> addRest, removeRest;
        std::copy_if(add.begin(), add.end(), std::back_inserter(addRest), [](const auto& id) { return id != "TRASH"; });
        std::copy_if(remove.begin(), remove.end(), std::back_inserter(removeRest),
                     [](const auto& id) { return id != "TRASH"; });
        if (addRest.empty() && removeRest.empty()) co_return answer;
        co_return co_await helper.modify(threadId, std::move(addRest), std::move(removeRest), account);
    };
    co_return co_await performOptimisticThreadMutation("restoreThread", snapshot.threadId, std::move(add),
                                                       std::move(remove), std::move(request));
}

// Restores one thread after the other, because the reason for a failure is read from the shared
// lastError_ directly after each.
Task<BulkOperationResult> SyncEngine::restoreThreads(std::vector<ThreadUndoSnapshot> snapshots) {
    BulkOperationResult result;
    for (ThreadUndoSnapshot& snapshot : snapshots) {
        // Copied out first, as the snapshot is moved away on the next line and the id is still
        // needed for the error entry.
        std::string threadId = snapshot.threadId;
        if (co_await restoreThread(std::move(snapshot))) {
            ++result.successCount;
            continue;
        }
        // lastError_ can be empty after a failure, namely when the session ended during the change
        // and nothing was recorded; the fixed text fills that gap.
        result.errors[threadId] =
            lastError() ? lastError() : std::make_exception_ptr(std::runtime_error("Unknown restore failure."));
    }
    // The vector keeps its length although its elements were moved from. Counting this way
    // includes a repeated thread each time it failed, while errors holds it once.
    result.failureCount = static_cast<std::int64_t>(snapshots.size()) - result.successCount;
    co_return result;
}

// MARK: Accounts

Task<void> SyncEngine::removeStoredAccount(std::string accountEmail) {
    return backgroundPersistence_->removeAccount(std::move(accountEmail));
}

}  // namespace quill
