#pragma once

// The main view's state and behaviour without any toolkit: the sidebar selection and the
// detail column's path of opened threads, the search field with its submit, clear and
// return rules, the stored settings the sidebar reads, the label tree, the sidebar toggle,
// the full sync on appearance and the poll loop, and the reactions to a new signed-in
// address, to a thread a notification asked to open and to Starred being switched off.
//
// Main actor only. Views bind through observeChanged (anything may have changed) and read
// the state back; every change reaction runs on later changes only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Inbox/DestinationRoute.hpp"
#include "Inbox/MailboxLabelReader.hpp"
#include "Inbox/MailboxPollLoop.hpp"
#include "Inbox/MailboxServices.hpp"
#include "Inbox/SidebarDestination.hpp"
#include "Inbox/SidebarLabelTree.hpp"
#include "Inbox/SidebarMailboxRow.hpp"
#include "Inbox/SidebarToggle.hpp"
#include "Platform/Concurrency/TaskScope.hpp"

namespace quill {

class MainTabModel {
public:
    static constexpr const char* kShowImportantKey = "showImportant";
    static constexpr const char* kShowStarredKey = "showStarred";
    static constexpr const char* kLabelsExpandedKey = "labelsExpanded";
    static constexpr const char* kSearchIncludeSpamTrashKey = "searchIncludeSpamTrash";
    static constexpr const char* kAutoFillEnabledKey = "verificationCodeAutoFillEnabled";

    explicit MainTabModel(MailboxServices services, std::optional<bool> initialSidebarCollapsed = std::nullopt);
    ~MainTabModel();
    MainTabModel(const MainTabModel&) = delete;
    MainTabModel& operator=(const MainTabModel&) = delete;

    const MailboxServices& services() const { return services_; }
    std::optional<std::string> signedInEmail() const { return services_.signedInEmail(); }

    // Coming on screen: the full sync and the poll loop. Leaving ends both.
    void appear();
    void disappear();
    MailboxPollLoop& pollLoop() { return pollLoop_; }

    // MARK: selection and navigation
    const std::optional<SidebarDestination>& selectedDestination() const { return selected_; }
    // Choosing a destination also makes a destination that is not a search the place a
    // search returns to.
    void select(std::optional<SidebarDestination> destination);
    // The user chose a sidebar row or an entry of the icon strip, the highlighted one included:
    // its list shows, so an open conversation closes, as a search closes it.
    void chooseDestination(SidebarDestination destination);
    DestinationRoute route() const;
    const std::vector<std::string>& navigationPath() const { return navigationPath_; }
    void openThread(std::string threadId);
    // Back from the thread on top; nothing on an empty path.
    void closeThread();

    // MARK: search
    const std::string& searchText() const { return searchText_; }
    // The field's text changed (typed, cleared or set by the model itself).
    void setSearchText(std::string text);
    bool isSearchPresented() const { return isSearchPresented_; }
    void setSearchPresented(bool presented);
    int searchId() const { return searchId_; }
    const SearchReturnState& searchReturnState() const { return searchReturnState_; }
    const std::vector<std::string>& searchReturnPath() const { return searchReturnPath_; }
    // The field's submit: a blank query does nothing.
    void presentSearchResults();

    // MARK: settings
    bool showStarred() const;
    bool showImportant() const;
    bool labelsExpanded() const;
    void setLabelsExpanded(bool expanded);
    bool searchIncludeSpamTrash() const;
    void setSearchIncludeSpamTrash(bool include);
    bool autoFillEnabled() const;
    std::vector<SidebarMailboxRow> mailboxRows() const {
        return SidebarMailboxRow::fixedRows(showStarred(), showImportant());
    }

    // MARK: labels
    // The signed-in account's user labels in sidebar order (read from the store on change).
    const std::vector<GmailLabel>& userLabels() const { return userLabels_; }
    std::vector<SidebarLabelTree::Row> labelRows() const { return labelTree_.rows(userLabels_); }
    void toggleLabelCollapse(const std::string& name);
    const SidebarLabelTree& labelTree() const { return labelTree_; }
    // Completed label reads (tests wait on these).
    std::uint64_t labelReadCount() const { return labelReadCount_; }
    bool isReadingLabels() const { return readingLabels_; }

    // MARK: sidebar
    SidebarToggle& sidebar() { return sidebar_; }
    const SidebarToggle& sidebar() const { return sidebar_; }

    // Ctrl+N: a new message from the signed-in address; nothing when nobody is signed in.
    void composeNewEmail();

    [[nodiscard]] Subscription observeChanged(std::function<void()> fn) { return changed_.connect(std::move(fn)); }

private:
    void notify() { changed_.emit(); }
    void addressChanged();
    void pendingThreadChanged(const std::optional<std::string>& threadId);
    void showStarredChanged();
    void restoreSearchOriginIfNeeded(const std::string& text);
    void dismissSearchIfCleared(const std::string& text);
    void restartPollLoopIfNeeded();
    void reloadLabels();
    Task<void> labelLoop();
    void applyUserLabels();
    bool setting(const char* key, bool fallback) const;

    MailboxServices services_;
    MailboxLabelReader labelReader_;

    std::optional<SidebarDestination> selected_ = SidebarDestination::inbox();
    std::vector<std::string> navigationPath_;
    std::string searchText_;
    bool isSearchPresented_ = false;
    int searchId_ = 0;
    SearchReturnState searchReturnState_;
    std::vector<std::string> searchReturnPath_;

    std::vector<SidebarLabelTree::Entry> labelEntries_;
    std::vector<GmailLabel> userLabels_;
    SidebarLabelTree labelTree_;
    bool readingLabels_ = false;
    bool labelsDirty_ = false;
    std::uint64_t labelReadCount_ = 0;

    SidebarToggle sidebar_;
    MailboxPollLoop pollLoop_;
    bool lastShowStarred_ = true;

    Signal<> changed_;
    std::vector<Subscription> subscriptions_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    TaskScope scope_;  // last: its tasks use the members above
};

}  // namespace quill
