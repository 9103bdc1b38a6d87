#include "Sync/SyncEngine.hpp"

#include <utility>

#include "API/APIError.hpp"
#include "Data/Account.hpp"
#include "Data/GmailLabel.hpp"
#include "Data/GmailThread.hpp"
#include "Platform/Log/Log.hpp"
#include "Sync/FullThreadFetch.hpp"

namespace quill {

namespace {

const Logger& syncLog() {
    static const Logger log("SyncEngine");
    return log;
}

// A run of a session that has ended: it stops where it stands and writes nothing.
struct SessionEnded : std::exception {
    const char* what() const noexcept override { return "The sync session ended."; }
};

std::string describe(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "An unknown error occurred.";
    }
}

bool isNotFound(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const APIError& e) {
        return e.kind() == APIError::Kind::notFound;
    } catch (...) {
        return false;
    }
}

bool includesSpamTrash(const std::optional<std::string>& labelId) {
    return labelId && (*labelId == "SPAM" || *labelId == "TRASH");
}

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
    return onWorker([container = std::move(container), fn = std::move(fn)]() mutable {
        ModelContext context(*container);
        return fn(context);
    });
}

}  // namespace

class SyncEngine::Run {
public:
    explicit Run(CancellationToken session) : session_(std::move(session)) {}
    bool ended() const { return session_.isCancelled(); }
    void check() const {
        if (ended()) throw SessionEnded();
    }
    const CancellationToken& session() const { return session_; }

private:
    CancellationToken session_;
};

SyncEngine::SyncEngine(GmailAPIClient& apiClient, std::shared_ptr<ModelContainer> modelContainer,
                       BackgroundPersistence::OnThreadsPersisted onThreadsPersisted)
    : apiClient_(apiClient), modelContainer_(std::move(modelContainer)) {
    backgroundPersistence_ = std::make_unique<BackgroundPersistence>(modelContainer_, std::move(onThreadsPersisted));
    historySync_ = std::make_unique<HistorySyncHelper>(apiClient_, *backgroundPersistence_);
    mutationHelper_ = std::make_unique<ThreadMutationHelper>(apiClient_);
    searchSync_ = std::make_unique<SearchSyncHelper>(apiClient_, modelContainer_, *backgroundPersistence_);
    draftSync_ = std::make_unique<DraftSyncHelper>(apiClient_, *backgroundPersistence_);
}

SyncEngine::~SyncEngine() { session_.cancel(); }

std::string SyncEngine::lastErrorDescription() const { return describe(lastError_.get()); }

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

void SyncEngine::resetSessionCaches() {
    // Runs of the ending session see this at their next step and stop without writing.
    session_.cancel();
    session_ = CancellationToken();
    syncedLabels_.modify([](auto& labels) { labels.clear(); });
    nextPageTokens_.modify([](auto& tokens) { tokens.clear(); });
    threadPages_.modify([](auto& pages) { pages.clear(); });
    lastErrorListingKey_.reset();
    lastError_ = nullptr;
    isSyncing_ = false;
}

SyncEngine::Run SyncEngine::beginRun() { return Run(session_); }

void SyncEngine::recordError(std::exception_ptr error, std::optional<std::string> listingKey) {
    lastErrorListingKey_ = std::move(listingKey);
    lastError_ = std::move(error);
}

void SyncEngine::setPages(const std::string& key, Pages pages) {
    threadPages_.modify([&](PageMap& map) { map[key] = std::move(pages); });
}

void SyncEngine::setToken(const std::string& key, const std::optional<std::string>& token) {
    nextPageTokens_.modify([&](TokenMap& map) {
        if (token)
            map[key] = *token;
        else
            map.erase(key);
    });
}

std::optional<std::string> SyncEngine::activeAccountEmail(ModelContext& context) {
    try {
        auto rows = context.fetch<Account>({Predicate("\"isActive\" = 1"), {}, 1});
        if (rows.empty()) return std::nullopt;
        return rows.front().emailAddress;
    } catch (...) {
        return std::nullopt;
    }
}

std::string SyncEngine::labelKey(const std::optional<std::string>& labelId) { return labelId.value_or(kAllMailKey); }

Predicate SyncEngine::labelKeyPredicate(const std::string& key) {
    // Compared exactly: "inbox" is a user label, matched through its label token.
    if (key == kAllMailKey) return Predicate("\"isInSpam\" = 0 AND \"isInTrash\" = 0");
    if (key == "INBOX") return Predicate("\"isInInbox\" = 1");
    if (key == "TRASH") return Predicate("\"isInTrash\" = 1");
    if (key == "SPAM") return Predicate("\"isInSpam\" = 1");
    if (key == "UNREAD") return Predicate("\"isRead\" = 0");
    if (key == "STARRED") return Predicate("\"isStarred\" = 1");
    return GmailThread::hasLabel(key);
}

// MARK: Profile and labels

Task<std::optional<std::string>> SyncEngine::syncProfile() {
    Run run = beginRun();
    syncLog().info("syncProfile: starting");
    try {
        ProfileDTO profile = co_await apiClient_.request<ProfileDTO>(APIEndpoint::getProfile());
        run.check();
        std::string address = profile.emailAddress;
        syncLog().info("syncProfile: got profile for %s", address);
        CancellationToken session = run.session();
        bool created = co_await onStore(modelContainer_, [address, session](ModelContext& context) {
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
                if (account.displayName.empty()) account.displayName = address;
                account.isActive = true;
                context.update(account);
            }
            if (session.isCancelled()) throw SessionEnded();
            context.save();
            return isNew;
        });
        run.check();
        if (created) syncLog().info("syncProfile: created new account for %s", address);
        co_return address;
    } catch (const SessionEnded&) {
    } catch (const Cancelled&) {
    } catch (...) {
        if (!run.ended()) {
            recordError(std::current_exception());
            syncLog().error("syncProfile: failed — %s", describe(std::current_exception()));
        }
    }
    co_return std::nullopt;
}

Task<void> SyncEngine::syncLabels(std::string accountEmail) {
    Run run = beginRun();
    syncLog().info("syncLabels: starting for %s", accountEmail);
    try {
        LabelListDTO reply = co_await apiClient_.request<LabelListDTO>(APIEndpoint::listLabels(), accountEmail);
        run.check();
        std::vector<LabelDTO> labels = reply.labels.value_or(std::vector<LabelDTO>{});
        syncLog().info("syncLabels: fetched %ld labels", static_cast<long>(labels.size()));
        CancellationToken session = run.session();
        bool found = co_await onStore(modelContainer_, [accountEmail, labels, session](ModelContext& context) {
            auto accounts = context.fetch<Account>({Account::withEmailAddress(accountEmail), {}, 1});
            if (accounts.empty()) return false;
            const Account& account = accounts.front();
            std::map<std::string, GmailLabel> existing;
            for (GmailLabel& label : context.fetch<GmailLabel>({Predicate("\"account\" = ?", account.id.rowId)}))
                existing.emplace(label.labelId, std::move(label));
            std::set<std::string> seen;
            for (const LabelDTO& dto : labels) {
                seen.insert(dto.id);
                auto it = existing.find(dto.id);
                if (it != existing.end()) {
                    GmailLabel& label = it->second;
                    label.name = dto.name;
                    label.type = dto.type.value_or("user");
                    label.messagesUnread = dto.messagesUnread.value_or(0);
                    label.messagesTotal = dto.messagesTotal.value_or(0);
                    label.labelListVisibility = dto.labelListVisibility.value_or("labelShow");
                    context.update(label);
                } else {
                    GmailLabel label(dto.id, dto.name, dto.type.value_or("user"), dto.messagesUnread.value_or(0),
                                     dto.messagesTotal.value_or(0), dto.labelListVisibility.value_or("labelShow"));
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
    } catch (const SessionEnded&) {
    } catch (const Cancelled&) {
    } catch (...) {
        if (!run.ended()) {
            recordError(std::current_exception());
            syncLog().error("syncLabels: failed — %s", describe(std::current_exception()));
        }
    }
}

// MARK: Inbox page and full threads

Task<std::vector<ThreadDTO>> SyncEngine::fetchThreadDetails(std::vector<std::string> threadIds,
                                                            std::string accountEmail) {
    if (threadIds.empty()) co_return std::vector<ThreadDTO>{};
    GmailAPIClient& client = apiClient_;
    // The requests and the decoding of their replies run off the main actor.
    co_return co_await fetcher_.run([&client, threadIds = std::move(threadIds), accountEmail = std::move(accountEmail)]() {
        return fetchFullThreads(client, threadIds, accountEmail, [](const std::string& id) {
            syncLog().error("fetchThreadDetails: thread %s not found, skipping", id);
        });
    });
}

Task<void> SyncEngine::syncThreads(std::string accountEmail) {
    Run run = beginRun();
    syncLog().info("syncThreads: starting for %s", accountEmail);
    try {
        // The history id is read before the listing: mail that arrives while the page is
        // listed and stored then lies after it and reaches the next incremental sync.
        ProfileDTO profile = co_await apiClient_.request<ProfileDTO>(APIEndpoint::getProfile(), accountEmail);
        run.check();
        ThreadListDTO list = co_await apiClient_.request<ThreadListDTO>(inboxListing(), accountEmail);
        run.check();
        if (!list.threads || list.threads->empty()) {
            syncLog().info("syncThreads: no threads returned from API");
            setPages(kInboxKey, {});
            setToken(kInboxKey, std::nullopt);
            syncedLabels_.modify([](auto& labels) { labels.insert(kInboxKey); });
            co_return;
        }
        syncLog().info("syncThreads: fetched %ld thread refs, fetching details…", static_cast<long>(list.threads->size()));
        Listing listing = readListing(*list.threads);
        std::vector<ThreadDTO> threads = co_await fetchThreadDetails(listing.ids, accountEmail);
        run.check();
        syncLog().info("syncThreads: fetched %ld full threads, persisting…", static_cast<long>(threads.size()));
        co_await backgroundPersistence_->persistThreads(std::move(threads), listing.snippets, accountEmail);
        run.check();
        syncLog().info("syncThreads: persisted threads");
        setPages(kInboxKey, {listing.ids});
        setToken(kInboxKey, list.nextPageToken);
        if (profile.historyId) {
            co_await backgroundPersistence_->updateHistoryId(*profile.historyId, accountEmail);
            run.check();
            syncLog().info("syncThreads: updated historyId to %s", *profile.historyId);
        }
        syncedLabels_.modify([](auto& labels) { labels.insert(kInboxKey); });
    } catch (const SessionEnded&) {
    } catch (const Cancelled&) {
    } catch (...) {
        if (!run.ended()) {
            recordError(std::current_exception());
            syncLog().error("syncThreads: failed — %s", describe(std::current_exception()));
        }
    }
}

Task<void> SyncEngine::loadThread(std::string threadId, std::string accountEmail) {
    try {
        ThreadDTO thread = co_await apiClient_.request<ThreadDTO>(APIEndpoint::getThread(threadId, MessageFormat::full),
                                                                  accountEmail);
        co_await backgroundPersistence_->persistThreads({std::move(thread)}, {}, accountEmail);
        syncLog().info("loadThread: loaded and persisted %s", threadId);
    } catch (const Cancelled&) {
    } catch (...) {
        syncLog().error("loadThread: failed for %s — %s", threadId, describe(std::current_exception()));
    }
}

// MARK: Incremental sync

Task<std::optional<std::string>> SyncEngine::storedHistoryId(std::string accountEmail) {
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

Task<std::vector<NewEmailInfo>> SyncEngine::performPartialSyncReturningNewEmails(std::string accountEmail) {
    Run run = beginRun();
    syncLog().info("performPartialSync: starting for %s", accountEmail);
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
    std::exception_ptr failure;
    try {
        result = co_await historySync_->synchronize(*historyId, accountEmail);
    } catch (...) {
        failure = std::current_exception();
    }
    if (run.ended()) co_return std::vector<NewEmailInfo>{};
    if (failure) {
        if (isNotFound(failure)) {
            syncLog().error("performPartialSync: historyId expired (404), falling back to syncThreads");
            co_await syncThreads(accountEmail);
        } else {
            try {
                std::rethrow_exception(failure);
            } catch (const Cancelled&) {
                co_return std::vector<NewEmailInfo>{};
            } catch (...) {
            }
            recordError(failure);
            syncLog().error("performPartialSync: failed — %s", describe(failure));
        }
        co_return std::vector<NewEmailInfo>{};
    }
    if (!result.hasChanges) {
        syncLog().info("performPartialSync: no changes since historyId %s", *historyId);
        co_return std::vector<NewEmailInfo>{};
    }
    syncLog().info("performPartialSync: %ld threads affected, %ld new inbox messages",
                   static_cast<long>(result.affectedThreadIds.size()), static_cast<long>(result.newEmails.size()));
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

Task<bool> SyncEngine::reconcileStaleThreads(std::string accountEmail) {
    std::optional<std::string> historyId = co_await storedHistoryId(accountEmail);
    if (!historyId) {
        syncLog().info("reconcileStaleThreads: no stored historyId, skipping");
        co_return true;
    }
    try {
        std::int64_t count = co_await historySync_->reconcile(*historyId, accountEmail);
        syncLog().info("reconcileStaleThreads: updated %ld threads", static_cast<long>(count));
        co_return true;
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        syncLog().error("reconcileStaleThreads: failed — %s", describe(std::current_exception()));
    }
    co_return false;
}

// MARK: Loaded pages

Task<void> SyncEngine::refreshLoadedLabelPages(std::string accountEmail) {
    Run run = beginRun();
    std::set<std::string> keys;
    for (const auto& [key, pages] : threadPages_.get()) keys.insert(key);
    keys.insert(syncedLabels_->begin(), syncedLabels_->end());
    // The inbox is re-listed from the server instead.
    keys.erase(kInboxKey);
    co_await rebuildPages({keys.begin(), keys.end()}, std::move(accountEmail), run);
}

Task<void> SyncEngine::refreshLoadedLabelPage(std::string key, std::string accountEmail) {
    Run run = beginRun();
    co_await rebuildPages({std::move(key)}, std::move(accountEmail), run);
}

Task<void> SyncEngine::rebuildPages(std::vector<std::string> keys, std::string accountEmail, const Run& run) {
    if (keys.empty()) co_return;
    // A rebuild reads as many threads as the loaded pages hold, at least one page's worth.
    std::vector<std::pair<std::string, std::int64_t>> requests;
    for (const std::string& key : keys) {
        auto it = threadPages_->find(key);
        std::int64_t pageCount = it == threadPages_->end() || it->second.empty()
                                     ? 1
                                     : static_cast<std::int64_t>(it->second.size());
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
            try {
                auto threads = context.fetch<GmailThread>({labelKeyPredicate(key) && belongsToAccount(accountEmail),
                                                           {SortDescriptor{"\"lastMessageDate\"", false}},
                                                           limit});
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
    if (run.ended()) co_return;
    for (Rebuilt& entry : rebuilt) {
        if (!entry.ids) {
            // The pages shown stay: a failed read is never shown as an empty list.
            syncLog().error("refreshLoadedLabelPage: failed for %s — %s", entry.key, entry.failure);
            continue;
        }
        setPages(entry.key, chunked(*entry.ids, kPageSize));
    }
}

Task<void> SyncEngine::refreshInboxPage(std::string accountEmail) {
    Run run = beginRun();
    try {
        ThreadListDTO list = co_await apiClient_.request<ThreadListDTO>(inboxListing(), accountEmail);
        run.check();
        if (!list.threads || list.threads->empty()) {
            setPages(kInboxKey, {});
            setToken(kInboxKey, list.nextPageToken);
            syncLog().info("refreshInboxPage: updated page with %ld threads", 0L);
            co_return;
        }
        Listing listing = readListing(*list.threads);
        std::vector<ThreadDTO> threads = co_await fetchThreadDetails(listing.ids, accountEmail);
        run.check();
        co_await backgroundPersistence_->persistThreads(std::move(threads), listing.snippets, accountEmail);
        run.check();
        auto count = static_cast<long>(listing.ids.size());
        setPages(kInboxKey, {std::move(listing.ids)});
        setToken(kInboxKey, list.nextPageToken);
        syncLog().info("refreshInboxPage: updated page with %ld threads", count);
    } catch (const SessionEnded&) {
    } catch (const Cancelled&) {
    } catch (...) {
        if (!run.ended()) syncLog().error("refreshInboxPage: failed — %s", describe(std::current_exception()));
    }
}

// MARK: Label pages

Task<void> SyncEngine::syncThreadsForLabel(std::optional<std::string> labelId, std::string accountEmail, bool force) {
    std::string key = labelKey(labelId);
    if (!force && syncedLabels_->contains(key)) {
        syncLog().info("syncThreadsForLabel: %s already synced this session, skipping", key);
        co_return;
    }
    Run run = beginRun();
    isSyncing_ = true;
    syncLog().info("syncThreadsForLabel: starting for %s", key);
    try {
        ThreadListDTO list = co_await apiClient_.request<ThreadListDTO>(labelListing(labelId, std::nullopt), accountEmail);
        run.check();
        if (!list.threads || list.threads->empty()) {
            syncLog().info("syncThreadsForLabel: no threads returned for %s", key);
            setPages(key, {});
            setToken(key, std::nullopt);
        } else {
            syncLog().info("syncThreadsForLabel: fetched %ld thread refs for %s", static_cast<long>(list.threads->size()),
                           key);
            Listing listing = readListing(*list.threads);
            std::vector<ThreadDTO> threads = co_await fetchThreadDetails(listing.ids, accountEmail);
            run.check();
            auto fetched = static_cast<long>(threads.size());
            co_await backgroundPersistence_->persistThreads(std::move(threads), listing.snippets, accountEmail);
            run.check();
            syncLog().info("syncThreadsForLabel: persisted %ld threads for %s", fetched, key);
            setPages(key, {std::move(listing.ids)});
            setToken(key, list.nextPageToken);
        }
        syncedLabels_.modify([&](auto& labels) { labels.insert(key); });
        // A failure this list recorded is over once the list loads.
        if (lastErrorListingKey_ == key) recordError(nullptr);
        isSyncing_ = false;
    } catch (const SessionEnded&) {
    } catch (const Cancelled&) {
        if (!run.ended()) isSyncing_ = false;
    } catch (...) {
        if (!run.ended()) {
            recordError(std::current_exception(), key);
            syncLog().error("syncThreadsForLabel: failed for %s — %s", key, describe(std::current_exception()));
            isSyncing_ = false;
        }
    }
}

Task<void> SyncEngine::loadNextPage(std::optional<std::string> labelId, std::string accountEmail) {
    std::string key = labelKey(labelId);
    auto stored = nextPageTokens_->find(key);
    if (stored == nextPageTokens_->end()) {
        syncLog().info("loadNextPage: no page token for %s", key);
        co_return;
    }
    std::string pageToken = stored->second;
    Run run = beginRun();
    isSyncing_ = true;
    syncLog().info("loadNextPage: loading next page for %s", key);
    try {
        ThreadListDTO list = co_await apiClient_.request<ThreadListDTO>(labelListing(labelId, pageToken), accountEmail);
        run.check();
        if (!list.threads || list.threads->empty()) {
            syncLog().info("loadNextPage: no more threads for %s", key);
            setToken(key, std::nullopt);
        } else {
            Listing listing = readListing(*list.threads);
            std::vector<ThreadDTO> threads = co_await fetchThreadDetails(listing.ids, accountEmail);
            run.check();
            auto fetched = static_cast<long>(threads.size());
            co_await backgroundPersistence_->persistThreads(std::move(threads), listing.snippets, accountEmail);
            run.check();
            threadPages_.modify([&](PageMap& map) { map[key].push_back(std::move(listing.ids)); });
            setToken(key, list.nextPageToken);
            syncLog().info("loadNextPage: loaded %ld threads for %s, hasMore=%{bool}d", fetched, key,
                           list.nextPageToken.has_value());
        }
        if (lastErrorListingKey_ == key) recordError(nullptr);
        isSyncing_ = false;
    } catch (const SessionEnded&) {
    } catch (const Cancelled&) {
        if (!run.ended()) isSyncing_ = false;
    } catch (...) {
        if (!run.ended()) {
            recordError(std::current_exception(), key);
            syncLog().error("loadNextPage: failed for %s — %s", key, describe(std::current_exception()));
            isSyncing_ = false;
        }
    }
}

// MARK: Drafts and search

Task<bool> SyncEngine::runDraftSync(std::string accountEmail) {
    syncLog().info("syncDrafts: starting for %s", accountEmail);
    try {
        co_await draftSync_->synchronize(accountEmail);
        syncLog().info("syncDrafts: completed for %s", accountEmail);
        co_return true;
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        syncLog().error("syncDrafts: failed — %s", describe(std::current_exception()));
    }
    co_return false;
}

Task<void> SyncEngine::syncDrafts(std::string accountEmail) {
    try {
        co_await runDraftSync(std::move(accountEmail));
    } catch (const Cancelled&) {
    }
}

Task<SearchSyncHelper::Page> SyncEngine::searchThreads(std::string query, bool includeSpamTrash,
                                                       std::optional<std::string> pageToken, std::string accountEmail) {
    Run run = beginRun();
    SearchSyncHelper::Page page =
        co_await searchSync_->search(std::move(query), includeSpamTrash, std::move(pageToken), std::move(accountEmail));
    if (run.ended()) throw Cancelled();
    co_return page;
}

// MARK: Full sync

Task<void> SyncEngine::performFullSync() {
    Run run = beginRun();
    isSyncing_ = true;
    recordError(nullptr);
    syncLog().info("Starting full sync");
    try {
        std::optional<std::string> address = co_await syncProfile();
        run.check();
        co_await checkCancellation();
        if (!address) {
            std::string text = lastError() ? lastErrorDescription() : "unknown";
            syncLog().error("Full sync aborted: syncProfile failed — %s", text);
            isSyncing_ = false;
            co_return;
        }
        co_await syncLabels(*address);
        run.check();
        co_await checkCancellation();
        if (lastError()) {
            syncLog().error("Full sync: syncLabels failed — %s", lastErrorDescription());
            isSyncing_ = false;
            co_return;
        }
        bool reconciled = co_await reconcileStaleThreads(*address);
        run.check();
        co_await syncThreads(*address);
        run.check();
        co_await checkCancellation();
        if (lastError()) syncLog().error("Full sync: syncThreads failed — %s", lastErrorDescription());
        bool draftsSynced = co_await runDraftSync(*address);
        run.check();
        if (!lastError()) {
            // Steps that only log their failures still keep the run from reporting success.
            if (reconciled && draftsSynced)
                syncLog().info("Full sync completed successfully");
            else
                syncLog().error("Full sync completed with errors");
        }
        isSyncing_ = false;
    } catch (const SessionEnded&) {
    } catch (const Cancelled&) {
        if (!run.ended()) isSyncing_ = false;
    }
}

}  // namespace quill
