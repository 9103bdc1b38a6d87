/*
 * Runs one search query against the mail engine and holds the rows to show for it. performSearch,
 * loadMore and retryFailedPage each spawn fetchResults, which awaits a page from the engine, reads
 * the stored threads of its ids through the page reader, and then applies ids, rows and next-page
 * token together. Store changes take another path, through storeChanged into refreshLoop, which
 * reads the shown rows again without asking the engine. Both paths write threads_ and codes_, so
 * after waiting they check alive_ and generation_ before they write. Observers hear of new state
 * through notify.
 */
#include "Inbox/SearchResultsModel.hpp"

#include <algorithm>

#include "Inbox/MainTabModel.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/Text/ErrorDescription.hpp"

namespace quill {

namespace {

const Logger& log() {
    static const Logger logger("SearchResults");
    return logger;
}

}  // namespace

// The initialisers depend on the declaration order in the class: query_ must be set before terms_
// is computed from it, and services_ before reader_ and codes_ use it. A shared page reader from
// the services is preferred; without one the model makes its own.
SearchResultsModel::SearchResultsModel(MailboxServices services, std::string query)
    : services_(std::move(services)), query_(std::move(query)), terms_(searchTerms(query_)),
      reader_(services_.pageReader ? services_.pageReader : std::make_shared<ThreadPageReader>(services_.container)),
      codes_(services_.codePublisher, [this] { storeChanged(); }) {
    // Remembered before observing, so a notification that leaves the option at the same value is
    // recognised below and does not restart the search.
    lastIncludeSpamTrash_ = includeSpamTrash();
    if (services_.defaults)
        subscriptions_.push_back(services_.defaults->observe(MainTabModel::kSearchIncludeSpamTrashKey, [this](const auto&) {
            bool now = includeSpamTrash();
            if (std::exchange(lastIncludeSpamTrash_, now) == now) return;
            // The option decides what is searched: start again.
            performSearch();
        }));
    if (services_.container)
        subscriptions_.push_back(services_.container->observeChanges([this](const StoreChanges& changes) {
            // A message read or moved changes what a row's copy-code button offers.
            if (changes.contains("GmailThread") || (changes.contains("GmailMessage") && codes_.hasSources()))
                storeChanged();
        }));
}

// The flag falls first, so a task that resumes during or after the cancellations finds it false
// and leaves the members alone.
SearchResultsModel::~SearchResultsModel() {
    *alive_ = false;
    subscriptions_.clear();
    requests_.cancelAll();
    actions_.cancelAll();
}

// For "from:ann  big" the pieces are "from:ann" (dropped for its colon), an empty one between the
// two blanks (dropped) and "big", so the result is just "big".
std::vector<std::string> SearchResultsModel::searchTerms(const std::string& query) {
    std::vector<std::string> terms;
    std::size_t start = 0;
    // With <= a query that is empty or ends in a blank gets one more pass with an empty piece,
    // which is dropped; start never passes size() inside the loop, as substr requires.
    while (start <= query.size()) {
        std::size_t end = query.find(' ', start);
        if (end == std::string::npos) end = query.size();
        std::string piece = query.substr(start, end - start);
        if (!piece.empty() && piece.find(':') == std::string::npos) terms.push_back(std::move(piece));
        start = end + 1;
    }
    return terms;
}

bool SearchResultsModel::includeSpamTrash() const {
    return services_.defaults && services_.defaults->boolValue(MainTabModel::kSearchIncludeSpamTrashKey).value_or(false);
}

// Just writes the setting. The restart of the search comes from the observer registered in the
// constructor, so a change made elsewhere has the same effect.
void SearchResultsModel::setIncludeSpamTrash(bool include) {
    if (services_.defaults) services_.defaults->set(MainTabModel::kSearchIncludeSpamTrashKey, include);
}

// Filters at reading time and leaves threads_ whole, so a thread whose move to Trash fails
// reappears in its old place once its pending mark is gone.
std::vector<GmailThread> SearchResultsModel::displayedThreads() const {
    bool all = includeSpamTrash();
    std::vector<GmailThread> shown;
    shown.reserve(threads_.size());
    for (const auto& thread : threads_) {
        if (pendingTrash_.count(thread.threadId)) continue;
        if (!all && (thread.isInSpam || thread.isInTrash)) continue;
        shown.push_back(thread);
    }
    return shown;
}

// Complements overlay(): an error with rows on screen goes to the footer, an error without rows
// fills the view.
bool SearchResultsModel::showsErrorFooter() const {
    return searchError_ && !isSearching_ && !displayedThreads().empty();
}

SearchResultsModel::Overlay SearchResultsModel::overlay() const {
    if (isSearching_ || !displayedThreads().empty()) return Overlay::none;
    return searchError_ ? Overlay::failed : Overlay::noResults;
}

void SearchResultsModel::appear() { performSearch(); }

void SearchResultsModel::performSearch() {
    // The old generation's requests end; whatever they answer is ignored.
    requests_.cancelAll();
    // Counts from 1 for the first search; 0 means that none has started, which the view relies on
    // when it is first mapped.
    std::uint64_t generation = ++generation_;
    isSearching_ = true;
    searchError_.reset();
    failedPageToken_.reset();
    threadIds_.clear();
    listedIds_.clear();
    threads_.clear();
    codes_.apply({});
    pendingTrash_.clear();
    nextPageToken_.reset();
    notify();
    requests_.spawn([this, generation]() -> Task<void> { co_await fetchResults(std::nullopt, generation); });
}

// The guard needs a next-page token, no running request and no error; after an error
// retryFailedPage is the way on.
void SearchResultsModel::loadMore() {
    if (!showsLoadMore()) return;
    std::uint64_t generation = generation_;
    // Loading from the click on: the footer goes, so a second click asks for nothing.
    isSearching_ = true;
    notify();
    requests_.spawn([this, token = nextPageToken_, generation]() -> Task<void> {
        co_await fetchResults(token, generation);
    });
}

void SearchResultsModel::retryFailedPage() {
    if (isSearching_) return;
    std::uint64_t generation = generation_;
    isSearching_ = true;
    notify();
    // An empty failedPageToken_ stands for the first page. The token is passed by value, so the
    // reset of failedPageToken_ inside fetchResults does not lose it.
    requests_.spawn([this, generation]() -> Task<void> { co_await fetchResults(failedPageToken_, generation); });
}

Task<void> SearchResultsModel::fetchResults(std::optional<std::string> pageToken, std::uint64_t generation) {
    // The coroutine's own copy of the pointer keeps the flag readable after the model is
    // destroyed.
    auto alive = alive_;
    auto email = services_.signedInEmail();
    if (!services_.engine || !email) {
        searchError_ = kSessionNotReady;
        failedPageToken_ = pageToken;
        isSearching_ = false;
        notify();
        co_return;
    }
    isSearching_ = true;
    searchError_.reset();
    failedPageToken_.reset();
    notify();

    std::exception_ptr failure;
    bool cancelled = false;
    std::optional<ThreadSearchPage> page;
    // The page's threads that are stored show as soon as it is listed, before the others
    // have been fetched.
    auto onListed = [this, alive, generation, first = !pageToken](const std::vector<std::string>& ids) {
        // The engine may call this after a restart; without the check the ids of an old search
        // would be mixed into the new one.
        if (!*alive || generation != generation_) return;
        listedIds_ = ids;
        listedFirstPage_ = first;
        storeChanged();
    };
    // The outcome is only recorded here, so that the check after the block comes before any member
    // is written.
    try {
        page = co_await services_.engine->searchThreads(query_, includeSpamTrash(), pageToken, *email, onListed);
    } catch (const Cancelled&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // alive must be tested first, because generation_ is itself a member of the model.
    if (!*alive || generation != generation_) co_return;
    if (cancelled) {
        isSearching_ = false;
        notify();
        co_return;
    }
    if (failure) {
        searchError_ = errorDescription(failure);
        failedPageToken_ = pageToken;
        isSearching_ = false;
        notify();
        co_return;
    }

    // A later page is appended to the ids held, and all of them are read again: with 50 held and
    // 50 answered, 100 rows are read and replace threads_ as a whole. A first page starts from
    // nothing.
    std::vector<std::string> ids = pageToken ? threadIds_ : std::vector<std::string>{};
    ids.insert(ids.end(), page->threadIds.begin(), page->threadIds.end());
    std::optional<ThreadPageReader::Rows> threads;
    try {
        threads = co_await fetchLocalThreads(ids);
    } catch (const Cancelled&) {
        // Leaves both failure and threads unset, so neither branch below applies and just the
        // searching state ends.
        cancelled = true;
    } catch (const std::exception& e) {
        log().error("Could not read the found threads: %s", e.what());
        failure = std::current_exception();
    }
    // Checked a second time because the local read was another wait, during which the model may
    // have gone or restarted.
    if (!*alive || generation != generation_) co_return;
    if (failure) {
        // The page stays unapplied, so "Retry" asks for it again; what was shown stays.
        searchError_ = errorDescription(failure);
        failedPageToken_ = pageToken;
    } else if (threads) {
        // No wait lies between these assignments, so ids, rows, token and code sources belong to
        // the same page. listedIds_ is emptied because its ids are now part of threadIds_ and
        // would be shown twice.
        threadIds_ = std::move(ids);
        listedIds_.clear();
        nextPageToken_ = page->nextPageToken;
        threads_ = std::move(threads->threads);
        codes_.apply(std::move(threads->codeSources));
    }
    isSearching_ = false;
    notify();
}

// Without ids or a signed-in account the answer is an empty set of rows, not an error.
Task<ThreadPageReader::Rows> SearchResultsModel::fetchLocalThreads(std::vector<std::string> ids) {
    auto email = services_.signedInEmail();
    if (ids.empty() || !email) co_return ThreadPageReader::Rows{};
    co_return co_await reader_->rows(std::move(ids), belongsToAccount(*email), codes_.messageIdsToRead());
}

// With threadIds_ {a, b} and {c} listed, a later page gives a, b, c and a first page gives c
// alone; with nothing listed it is a, b in both cases.
std::vector<std::string> SearchResultsModel::shownIds() const {
    std::vector<std::string> ids = listedFirstPage_ && !listedIds_.empty() ? std::vector<std::string>{} : threadIds_;
    ids.insert(ids.end(), listedIds_.begin(), listedIds_.end());
    return ids;
}

// Merges bursts of changes: at most one refreshLoop runs, and changes that arrive during its read
// set the dirty flag and cause one further read together.
void SearchResultsModel::storeChanged() {
    if (threadIds_.empty() && listedIds_.empty()) return;
    refreshDirty_ = true;
    if (refreshing_) return;
    refreshing_ = true;
    actions_.spawn([this]() -> Task<void> { co_await refreshLoop(); });
}

Task<void> SearchResultsModel::refreshLoop() {
    auto alive = alive_;
    while (refreshDirty_) {
        // Cleared before the read, so a change that arrives during the wait sets it again and the
        // loop repeats.
        refreshDirty_ = false;
        std::uint64_t generation = generation_;
        auto ids = shownIds();
        std::optional<ThreadPageReader::Rows> threads;
        try {
            threads = co_await fetchLocalThreads(ids);
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            // The rows shown stay.
            log().error("Could not read the found threads again: %s", e.what());
        }
        if (!*alive) co_return;
        // A page or a restart that came meanwhile has its own read.
        if (threads && generation == generation_ && ids == shownIds() && !refreshDirty_) {
            // The ids were compared as well as the generation, since a newly listed page or a
            // thread moved to Trash changes them within one generation.
            threads_ = std::move(threads->threads);
            codes_.apply(std::move(threads->codeSources));
            notify();
        }
    }
    refreshing_ = false;
}

// MARK: row actions

void SearchResultsModel::performRowAction(RowAction action, GmailThread thread) {
    if (action == RowAction::trash) {
        // Hidden at the click itself, so a second click finds it pending.
        if (!beginTrash(thread.threadId)) return;
        actions_.spawn([this, id = thread.threadId]() -> Task<void> { co_await finishTrash(id); });
        return;
    }
    actions_.spawn([this, action, thread = std::move(thread)]() -> Task<void> {
        switch (action) {
            case RowAction::toggleStar: co_await toggleStar(thread); break;
            case RowAction::toggleRead: co_await toggleRead(thread); break;
            case RowAction::archive: co_await archiveThread(thread); break;
            case RowAction::trash: co_await trashThread(thread); break;
        }
    });
}

// Passes the state the row had and changes nothing in threads_; the row follows when the store
// reports the change and storeChanged reads it again.
Task<void> SearchResultsModel::toggleStar(GmailThread thread) {
    if (services_.engine) co_await services_.engine->toggleStar(thread.threadId, thread.isStarred);
}

Task<void> SearchResultsModel::toggleRead(GmailThread thread) {
    if (services_.engine) co_await services_.engine->toggleRead(thread.threadId, thread.isRead);
}

Task<void> SearchResultsModel::archiveThread(GmailThread thread) {
    if (!services_.engine) co_return;
    co_await services_.engine->archiveThread(thread.threadId);
}

// The set's insert reports false for an id already pending, which keeps a thread from being
// trashed twice at once.
bool SearchResultsModel::beginTrash(const std::string& threadId) {
    if (!pendingTrash_.insert(threadId).second) return false;
    notify();
    return true;
}

Task<void> SearchResultsModel::trashThread(GmailThread thread) {
    if (!beginTrash(thread.threadId)) co_return;
    co_await finishTrash(thread.threadId);
}

// Expects the id to be marked by beginTrash already, and removes that mark on success and on
// failure alike while the model lives.
Task<void> SearchResultsModel::finishTrash(std::string id) {
    auto alive = alive_;
    if (!services_.engine) {
        services_.lists.presentSyncError(kTrashFailed);
        pendingTrash_.erase(id);
        notify();
        co_return;
    }
    bool moved = co_await services_.engine->trashThread(id);
    if (!*alive) co_return;
    if (moved) {
        // The thread leaves the ids and rows before its pending mark is erased, so it cannot flash
        // up again in between.
        std::erase(threadIds_, id);
        std::erase_if(threads_, [&](const GmailThread& t) { return t.threadId == id; });
    } else {
        services_.lists.presentSyncError(kTrashFailed);
    }
    pendingTrash_.erase(id);
    notify();
}

}  // namespace quill
