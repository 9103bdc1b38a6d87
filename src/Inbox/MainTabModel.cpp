/*
 * Keeps the main view's state and turns user actions, stored settings, session changes and store
 * changes into updates of it. Observers get one signal with no details and read the state back, so
 * state is normally set before notify() runs. Selection changes go through select(), which also
 * feeds the state a search returns to. Labels take a separate path: a store change marks them
 * dirty, a coroutine reads them, and the result is filtered by the signed-in address.
 */
#include "Inbox/MainTabModel.hpp"

#include "Platform/Log/Log.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Shared/FeatureFlags.hpp"

namespace quill {

namespace {

const Logger& log() {
    static const Logger logger("MainView");
    return logger;
}

}  // namespace

// Members initialise in declaration order: services_ comes first because the label reader, the
// sidebar toggle and the poll loop hooks are built from it. The hooks capture this, so the loop
// must stop before the model is gone.
MainTabModel::MainTabModel(MailboxServices services, std::optional<bool> initialSidebarCollapsed)
    : services_(std::move(services)),
      labelReader_(services_.container),
      sidebar_(
          SidebarToggle::Environment{
              .defaults = services_.defaults,
              .isMinifiedSidebarEnabled = [info = &services_.configuration()] {
                  return FeatureFlags::isMinifiedSidebarEnabled(*info);
              },
              .clock = services_.clock,
          },
          initialSidebarCollapsed),
      pollLoop_(MailboxPollLoop::Hooks{
          .signedInEmail = [this] { return signedInEmail(); },
          .isConnected = [this] { return services_.isConnected(); },
          .fullSync = [this]() -> Task<void> {
              if (services_.engine) co_await services_.engine->performFullSync();
          },
          .partialSync = [this](std::string email) -> Task<void> {
              if (services_.engine) co_await services_.engine->performPartialSync(std::move(email));
          },
          .refreshCodes = [this]() -> Task<void> { co_await services_.session.refreshVerificationCodes(); },
          .clock = services_.clock,
      }) {
    // Taken before the setting is observed, so the first change has a real earlier value to be
    // compared with.
    lastShowStarred_ = showStarred();
    subscriptions_.push_back(
        services_.session.signedInEmail().observe([this](const auto&) { addressChanged(); }));
    subscriptions_.push_back(
        services_.session.pendingThreadId().observe([this](const auto& id) { pendingThreadChanged(id); }));
    if (services_.defaults) {
        subscriptions_.push_back(services_.defaults->observe(kShowStarredKey, [this](const auto&) {
            showStarredChanged();
        }));
        for (const char* key : {kShowImportantKey, kLabelsExpandedKey, kSearchIncludeSpamTrashKey})
            subscriptions_.push_back(services_.defaults->observe(key, [this](const auto&) { notify(); }));
        subscriptions_.push_back(services_.defaults->observe(kAutoFillEnabledKey, [this](const auto&) {
            restartPollLoopIfNeeded();
        }));
    }
    subscriptions_.push_back(sidebar_.observeChanged([this] { notify(); }));
    if (services_.container)
        subscriptions_.push_back(services_.container->observeChanges([this](const StoreChanges& changes) {
            if (changes.contains("GmailLabel") || changes.contains("Account")) reloadLabels();
        }));
    reloadLabels();
}

MainTabModel::~MainTabModel() {
    *alive_ = false;
    // Handlers go before the loop and the tasks are stopped, so nothing that happens during the
    // teardown calls back into the model.
    subscriptions_.clear();
    pollLoop_.stop();
    scope_.cancelAll();
}

void MainTabModel::appear() {
    // A second appearance while the loop runs leaves it as it is.
    if (pollLoop_.isRunning()) return;
    pollLoop_.start(MailboxPollLoop::identity(signedInEmail(), autoFillEnabled()));
}

void MainTabModel::disappear() { pollLoop_.stop(); }

// The loop's identity is made of the address and the auto-fill setting, so a change of either
// comes through here.
void MainTabModel::restartPollLoopIfNeeded() {
    pollLoop_.restart(MailboxPollLoop::identity(signedInEmail(), autoFillEnabled()));
}

// MARK: selection and navigation

void MainTabModel::select(std::optional<SidebarDestination> destination) {
    // An equal destination returns without notifying. Callers that changed other state as well
    // must notify themselves.
    if (destination == selected_) return;
    selected_ = std::move(destination);
    searchReturnState_.record(selected_);
    notify();
}

void MainTabModel::chooseDestination(SidebarDestination destination) {
    bool same = destination == selected_;
    if (same && navigationPath_.empty()) return;
    // Emptied before select() notifies, so observers don't see the new destination with the old
    // conversation open.
    navigationPath_.clear();
    if (same)
        notify();
    else
        select(std::move(destination));
}

DestinationRoute MainTabModel::route() const { return DestinationRoute::route(selected_, signedInEmail(), searchId_); }

void MainTabModel::openThread(std::string threadId) {
    navigationPath_.push_back(std::move(threadId));
    notify();
}

void MainTabModel::closeThread() {
    if (navigationPath_.empty()) return;
    navigationPath_.pop_back();
    notify();
}

// MARK: search

void MainTabModel::setSearchText(std::string text) {
    if (text == searchText_) return;
    searchText_ = std::move(text);
    // A copy, because restoring the origin notifies: a handler that sets the text again would
    // otherwise change the argument between the two steps.
    std::string current = searchText_;
    restoreSearchOriginIfNeeded(current);
    dismissSearchIfCleared(current);
    notify();
}

void MainTabModel::setSearchPresented(bool presented) {
    if (presented == isSearchPresented_) return;
    isSearchPresented_ = presented;
    notify();
}

void MainTabModel::presentSearchResults() {
    // An input method types an ideographic space; pasted text brings no-break spaces.
    std::string query(unicode::trimmed(searchText_));
    if (query.empty()) return;
    // Only a search started outside the results stores the way back. From the inbox with thread A
    // open, searching "x" and then "y" still returns to the inbox with A.
    if (!selected_ || !selected_->isSearchResult()) {
        searchReturnState_.record(selected_);
        searchReturnPath_ = navigationPath_;
    }
    setSearchText(query);
    // Raised before select() notifies, so the route read then has the new number. Submitting the
    // same query twice gives 1, then 2.
    ++searchId_;
    navigationPath_.clear();
    select(SidebarDestination::search(query));
    // select() is silent when the same query is submitted again, yet searchId_ and the path have
    // changed.
    notify();
}

void MainTabModel::restoreSearchOriginIfNeeded(const std::string& text) {
    if (!text.empty()) return;
    if (!selected_ || !selected_->isSearchResult()) return;
    select(searchReturnState_.restoredDestination(selected_));
    // select() leaves the path alone, so it is put back here; the notify() ending setSearchText
    // announces it.
    navigationPath_ = searchReturnPath_;
}

void MainTabModel::dismissSearchIfCleared(const std::string& text) {
    if (text.empty() && isSearchPresented_) isSearchPresented_ = false;
}

// MARK: reactions

void MainTabModel::addressChanged() {
    // Must precede clearing the text: with a search still selected, setSearchText("") would
    // restore the previous address's destination and path.
    select(SidebarDestination::inbox());
    navigationPath_.clear();
    setSearchText("");
    searchReturnPath_.clear();
    searchReturnState_ = SearchReturnState();
    // Filters the entries already read by the new address, without waiting for the store.
    applyUserLabels();
    restartPollLoopIfNeeded();
    notify();
}

void MainTabModel::pendingThreadChanged(const std::optional<std::string>& threadId) {
    if (!threadId) return;
    std::string id = *threadId;
    select(SidebarDestination::inbox());
    // Replaces the path rather than adding to it, so Back leads straight to the inbox list.
    navigationPath_ = {id};
    // Cleared after this handler has returned: the observable is still announcing.
    MailboxSession& session = services_.session;
    notify();
    session.pendingThreadId() = std::nullopt;
}

void MainTabModel::showStarredChanged() {
    bool now = showStarred();
    bool was = std::exchange(lastShowStarred_, now);
    // Only a switch from on to off moves the selection, and only when Starred is selected.
    if (was != now && !now && selected_ && selected_->isLabel("STARRED", "Starred")) select(SidebarDestination::inbox());
    notify();
}

void MainTabModel::composeNewEmail() {
    auto email = signedInEmail();
    if (!email) return;
    services_.composer.openNewMessage(*email, services_.session.currentSenderDisplayName());
}

// MARK: settings

bool MainTabModel::setting(const char* key, bool fallback) const {
    // The fallback serves both a missing settings store and a key with no stored value.
    return services_.defaults ? services_.defaults->boolValue(key).value_or(fallback) : fallback;
}
bool MainTabModel::showStarred() const { return setting(kShowStarredKey, true); }
bool MainTabModel::showImportant() const { return setting(kShowImportantKey, true); }
bool MainTabModel::labelsExpanded() const { return setting(kLabelsExpandedKey, true); }
bool MainTabModel::searchIncludeSpamTrash() const { return setting(kSearchIncludeSpamTrashKey, false); }
bool MainTabModel::autoFillEnabled() const { return setting(kAutoFillEnabledKey, true); }

void MainTabModel::setLabelsExpanded(bool expanded) {
    // No notify() here: the observer set up in the constructor announces the stored change.
    if (services_.defaults) services_.defaults->set(kLabelsExpandedKey, expanded);
}

void MainTabModel::setSearchIncludeSpamTrash(bool include) {
    if (services_.defaults) services_.defaults->set(kSearchIncludeSpamTrashKey, include);
}

// MARK: labels

void MainTabModel::toggleLabelCollapse(const std::string& name) {
    labelTree_.toggleCollapse(name);
    notify();
}

void MainTabModel::reloadLabels() {
    labelsDirty_ = true;
    // A running loop sees the dirty flag, so three changes during one read cost one more read, not
    // three.
    if (readingLabels_ || !services_.container) return;
    readingLabels_ = true;
    scope_.spawn([this]() -> Task<void> { co_await labelLoop(); });
}

Task<void> MainTabModel::labelLoop() {
    // This copy of the shared flag outlives the model, so it can be tested after the wait without
    // touching a member.
    auto alive = alive_;
    while (labelsDirty_) {
        // Cleared before the read: a change arriving during the wait sets it again and causes
        // another round.
        labelsDirty_ = false;
        std::optional<std::vector<SidebarLabelTree::Entry>> entries;
        try {
            entries = co_await labelReader_.labels();
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            // The labels shown stay.
            log().error("Could not read the labels: %s", e.what());
        }
        if (!*alive) co_return;
        ++labelReadCount_;
        // A result overtaken by a newer change is dropped, though counted; the next round replaces
        // it.
        if (entries && !labelsDirty_) {
            labelEntries_ = std::move(*entries);
            applyUserLabels();
        }
    }
    // Nothing suspends between the last flag test and this line, so no change on the main actor
    // can slip in between and be lost.
    readingLabels_ = false;
    notify();
}

void MainTabModel::applyUserLabels() {
    userLabels_ = SidebarLabelTree::userLabels(labelEntries_, signedInEmail());
    // The section comes on screen with its first label: parents start collapsed once.
    if (!userLabels_.empty()) labelTree_.initializeCollapsed(userLabels_);
    notify();
}

}  // namespace quill
