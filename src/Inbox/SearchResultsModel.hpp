#pragma once

// The server search of one submitted query, without any toolkit: one page at a time
// through the engine (which stores every listed thread before it answers), the stored
// threads shown in server order and read again on every store change (those of a page
// still being fetched as soon as it is listed), "Load More", the
// error with "Retry" for the failed page, the Spam-and-Trash option, and the row actions
// (no undo; moving to Trash hides the row at once and shows it again on failure).
//
// Every restart begins a new generation and cancels the requests of the old one; a reply,
// error or cancellation of an older generation changes nothing. Main actor only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Data/GmailThread.hpp"
#include "Inbox/MailboxServices.hpp"
#include "Inbox/ThreadPageReader.hpp"
#include "Inbox/ThreadRowCodes.hpp"
#include "Platform/Concurrency/TaskScope.hpp"

namespace quill {

class SearchResultsModel {
public:
    static constexpr const char* kSessionNotReady = "Search is unavailable because the mail session is not ready.";
    static constexpr const char* kTrashFailed = "Could not move this thread to trash.";

    enum class Overlay { none, noResults, failed };

    SearchResultsModel(MailboxServices services, std::string query);
    ~SearchResultsModel();
    SearchResultsModel(const SearchResultsModel&) = delete;
    SearchResultsModel& operator=(const SearchResultsModel&) = delete;

    const std::string& query() const { return query_; }
    // The query's words to mark in the rows: split at blanks, operators (words with ":") left out.
    static std::vector<std::string> searchTerms(const std::string& query);
    const std::vector<std::string>& terms() const { return terms_; }

    // Coming on screen: the search from its first page.
    void appear();
    // The search again from the first page (also "Retry" of the full-view error).
    void performSearch();
    // "Load More": the next page.
    void loadMore();
    // "Retry" of the error footer: the page that failed.
    void retryFailedPage();

    bool includeSpamTrash() const;
    void setIncludeSpamTrash(bool include);

    const std::vector<std::string>& threadIds() const { return threadIds_; }
    const std::vector<GmailThread>& threads() const { return threads_; }
    std::vector<GmailThread> displayedThreads() const;
    // What a row's copy-code button is given (read with the rows).
    ThreadCodeSource codeSource(const GmailThread& thread) const { return codes_.source(thread); }
    const MailboxServices& services() const { return services_; }
    bool isSearching() const { return isSearching_; }
    const std::optional<std::string>& nextPageToken() const { return nextPageToken_; }
    const std::optional<std::string>& searchError() const { return searchError_; }
    const std::optional<std::string>& failedPageToken() const { return failedPageToken_; }
    const std::set<std::string>& pendingTrashThreadIds() const { return pendingTrash_; }
    std::uint64_t generation() const { return generation_; }

    bool showsLoadMore() const { return nextPageToken_ && !isSearching_ && !searchError_; }
    bool showsErrorFooter() const;
    bool showsProgress() const { return isSearching_; }
    Overlay overlay() const;

    // MARK: row actions
    enum class RowAction { toggleStar, toggleRead, archive, trash };
    // Starts the action in a task of the model's.
    void performRowAction(RowAction action, GmailThread thread);
    Task<void> toggleStar(GmailThread thread);
    Task<void> toggleRead(GmailThread thread);
    Task<void> archiveThread(GmailThread thread);
    Task<void> trashThread(GmailThread thread);

    [[nodiscard]] Subscription observeChanged(std::function<void()> fn) { return changed_.connect(std::move(fn)); }

private:
    Task<void> fetchResults(std::optional<std::string> pageToken, std::uint64_t generation);
    // The stored threads of the ids, in their order; throws the store's error.
    Task<ThreadPageReader::Rows> fetchLocalThreads(std::vector<std::string> ids);
    // The answered pages' ids, then those of the page listed but not answered yet (alone
    // when that is a first page): whose stored threads are shown.
    std::vector<std::string> shownIds() const;
    bool beginTrash(const std::string& threadId);
    Task<void> finishTrash(std::string threadId);
    void storeChanged();
    Task<void> refreshLoop();
    void notify() { changed_.emit(); }

    MailboxServices services_;
    std::string query_;
    std::vector<std::string> terms_;
    std::shared_ptr<ThreadPageReader> reader_;
    ThreadRowCodes codes_;

    std::vector<std::string> threadIds_;
    // A page listed but not answered: kept after a failure, so that its stored rows stay
    // shown with the error, and replaced by the next listing.
    std::vector<std::string> listedIds_;
    bool listedFirstPage_ = false;
    std::vector<GmailThread> threads_;
    bool isSearching_ = false;
    std::optional<std::string> nextPageToken_;
    std::optional<std::string> searchError_;
    std::optional<std::string> failedPageToken_;
    std::set<std::string> pendingTrash_;
    std::uint64_t generation_ = 0;
    bool lastIncludeSpamTrash_ = false;

    bool refreshing_ = false;
    bool refreshDirty_ = false;

    Signal<> changed_;
    std::vector<Subscription> subscriptions_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    TaskScope actions_;   // row actions and store reads; end with the model
    TaskScope requests_;  // page requests of the current generation
};

}  // namespace quill
