#include "Inbox/MainTabView.hpp"

#include <glibmm/main.h>
#include <gtkmm/eventcontrollerfocus.h>
#include <gtkmm/image.h>
#include <gtkmm/separator.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/window.h>

#include "Inbox/BulkLabelPickerMenu.hpp"
#include "Inbox/IconOnlySidebar.hpp"
#include "Inbox/MailboxSidebarView.hpp"
#include "Inbox/SearchResultsView.hpp"
#include "Inbox/ThreadListView.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Shared/AccessibleLabel.hpp"
#include "Shared/DeferredPresentation.hpp"
#include "Shared/OfflineBannerView.hpp"
#include "Shared/SymbolIcons.hpp"
#include "Shared/ViewStyle.hpp"

namespace quill {

namespace {

constexpr const char* css = R"css(
.mailbox-search-bar { padding: 6px 12px; }
.mailbox-placeholder-title { font-weight: 700; font-size: 1.3em; }
.mailbox-placeholder-icon { color: alpha(@theme_fg_color, 0.5); }
)css";

constexpr int kSidebarWidth = 180;
constexpr int kSidebarMinimumWidth = 160;
constexpr int kSidebarMaximumWidth = 280;
constexpr int kDetailMinimumWidth = 400;

}  // namespace

MainTabView::MainTabView(MailboxServices services, Factories factories, std::optional<bool> initialSidebarCollapsed)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0),
      model_(std::make_shared<MainTabModel>(std::move(services), initialSidebarCollapsed)),
      factories_(std::move(factories)) {
    installViewStyle();
    addStyleSheet(css);

    // The icon strip, left of the split view.
    iconSidebar_ = std::make_unique<IconOnlySidebar>(*model_);
    stripRevealer_.set_transition_type(Gtk::RevealerTransitionType::SLIDE_RIGHT);
    stripRevealer_.set_child(*iconSidebar_);
    stripRevealer_.set_reveal_child(model_->sidebar().showIconSidebar());
    stripRevealer_.set_transition_duration(0);
    body_.append(stripRevealer_);

    sidebar_ = std::make_unique<MailboxSidebarView>(*model_);
    sidebar_->set_size_request(kSidebarMinimumWidth, -1);
    paned_.set_start_child(*sidebar_);
    paned_.set_resize_start_child(false);
    paned_.set_shrink_start_child(false);
    paned_.set_position(kSidebarWidth);
    // GTK's split view has no maximum for a column: a drag of the handle past it is put back.
    paned_.property_position().signal_changed().connect([this] {
        if (paned_.get_position() > kSidebarMaximumWidth) paned_.set_position(kSidebarMaximumWidth);
    });

    // The detail column: the search bar above the destination and the opened thread.
    searchBar_.add_css_class("mailbox-search-bar");
    sidebarButton_.set_icon_name("sidebar-show-symbolic");
    sidebarButton_.set_tooltip_text("Toggle Sidebar (F9)");
    setAccessibleLabel(sidebarButton_, "Toggle Sidebar");
    sidebarButton_.set_has_frame(false);
    sidebarButton_.signal_clicked().connect([this] { model_->sidebar().toggle(); });
    searchBar_.append(sidebarButton_);
    // Back from a conversation sits in the top bar, so the reader's own toolbar is the only
    // bar above it.
    back_.set_icon_name("go-previous-symbolic");
    back_.set_tooltip_text("Back");
    setAccessibleLabel(back_, "Back");
    back_.set_has_frame(false);
    back_.set_visible(false);
    back_.signal_clicked().connect([this] { model_->closeThread(); });
    searchBar_.append(back_);
    // GTK 4.8's search entry is no Gtk::Entry: the prompt is its own property.
    g_object_set(searchEntry_.gobj(), "placeholder-text", "Search", nullptr);
    searchEntry_.set_hexpand(true);
    searchEntry_.signal_changed().connect([this] {
        if (!updatingSearch_) model_->setSearchText(searchEntry_.get_text());
    });
    searchEntry_.signal_activate().connect([this] { model_->presentSearchResults(); });
    searchEntry_.signal_stop_search().connect([this] { searchEntry_.set_text(""); });
    auto focus = Gtk::EventControllerFocus::create();
    focus->signal_enter().connect([this] { model_->setSearchPresented(true); });
    searchEntry_.add_controller(focus);
    searchBar_.append(searchEntry_);
    scope_.set_model(Gtk::StringList::create({"Exclude Spam & Trash", "Include Spam & Trash"}));
    scope_.property_selected().signal_changed().connect([this] {
        if (updatingSearch_) return;
        model_->setSearchIncludeSpamTrash(scope_.get_selected() == 1);
    });
    searchBar_.append(scope_);
    detail_.append(searchBar_);
    detail_.append(*Gtk::make_managed<Gtk::Separator>());

    rootHolder_.set_vexpand(true);
    stack_.add(rootHolder_, "root");
    stack_.add(threadHolder_, "thread");
    stack_.set_vexpand(true);
    stack_.set_transition_type(Gtk::StackTransitionType::NONE);
    detail_.append(stack_);
    detail_.set_size_request(kDetailMinimumWidth, -1);
    paned_.set_end_child(detail_);
    paned_.set_resize_end_child(true);
    paned_.set_shrink_end_child(false);
    paned_.set_hexpand(true);
    body_.append(paned_);
    body_.set_vexpand(true);
    append(body_);

    if (auto* network = model_->services().networkMonitor) {
        offlineBanner_ = std::make_unique<OfflineBannerView>(*network);
        append(*offlineBanner_);
    }

    // Ctrl+N and F9 anywhere in the window.
    auto shortcuts = Gtk::ShortcutController::create();
    shortcuts->set_scope(Gtk::ShortcutScope::GLOBAL);
    auto add = [&](const char* trigger, std::function<void()> fn) {
        shortcuts->add_shortcut(Gtk::Shortcut::create(
            Gtk::ShortcutTrigger::parse_string(trigger), Gtk::CallbackAction::create([fn](Gtk::Widget&, const Glib::VariantBase&) {
                fn();
                return true;
            })));
    };
    add("<Control>n", [this] { model_->composeNewEmail(); });
    add("F9", [this] { model_->sidebar().toggle(); });
    add_controller(shortcuts);

    signal_map().connect([this] { model_->appear(); });
    signal_unmap().connect([this] { model_->disappear(); });
    changed_ = model_->observeChanged([this] { update(); });
    update();
}

MainTabView::~MainTabView() {
    changed_.reset();
    dropThreadWhenIdle_.disconnect();
    threadPresentation_.reset();
    // The destination views go before the model they were built over.
    if (root_) rootHolder_.remove(*root_);
    root_.reset();
    if (parkedList_) rootHolder_.remove(*parkedList_);
    parkedList_.reset();
    if (thread_) threadHolder_.remove(*thread_);
    thread_.reset();
}

void MainTabView::update() {
    updateSidebar();
    updateSearch();
    updateRoot();
    updateThread();
}

void MainTabView::updateSidebar() {
    const auto& sidebar = model_->sidebar();
    sidebar_->set_visible(!sidebar.isSidebarCollapsed());
    stripRevealer_.set_transition_duration(static_cast<guint>(sidebar.stripTransition().count()));
    stripRevealer_.set_reveal_child(sidebar.showIconSidebar());
}

void MainTabView::updateSearch() {
    updatingSearch_ = true;
    if (std::string(searchEntry_.get_text()) != model_->searchText()) searchEntry_.set_text(model_->searchText());
    scope_.set_selected(model_->searchIncludeSpamTrash() ? 1 : 0);
    bool presented = model_->isSearchPresented();
    const auto& selected = model_->selectedDestination();
    scope_.set_visible(presented || (selected && selected->isSearchResult()));
    // Closing the search takes the focus out of the field.
    if (lastSearchPresented_ && !presented && searchEntry_.has_focus())
        if (auto* window = dynamic_cast<Gtk::Window*>(get_root())) window->unset_focus();
    lastSearchPresented_ = presented;
    updatingSearch_ = false;
}

std::unique_ptr<Gtk::Widget> MainTabView::placeholder(const char* symbol, const std::string& title,
                                                      const std::string& description) {
    auto box = std::make_unique<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    box->set_valign(Gtk::Align::CENTER);
    box->set_halign(Gtk::Align::CENTER);
    box->set_vexpand(true);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(std::string(symbolIconName(symbol)));
    icon->set_pixel_size(40);
    icon->add_css_class("mailbox-placeholder-icon");
    box->append(*icon);
    auto* heading = Gtk::make_managed<Gtk::Label>(title);
    heading->add_css_class("mailbox-placeholder-title");
    box->append(*heading);
    auto* text = Gtk::make_managed<Gtk::Label>(description);
    text->add_css_class("dim-label");
    text->set_wrap(true);
    text->set_justify(Gtk::Justification::CENTER);
    box->append(*text);
    return box;
}

std::unique_ptr<Gtk::Widget> MainTabView::buildRoot(const DestinationRoute& route) {
    const auto& services = model_->services();
    switch (route.kind) {
        case DestinationRoute::Kind::placeholder:
            return placeholder("sidebar.left", "Select a Label", "Choose a label from the sidebar");
        case DestinationRoute::Kind::searchResults: {
            auto results = std::make_shared<SearchResultsModel>(services, route.query);
            auto view = std::make_unique<SearchResultsView>(results);
            view->setShowStarred(model_->showStarred());
            view->onOpenThread = [this](const std::string& id) { model_->openThread(id); };
            return view;
        }
        case DestinationRoute::Kind::drafts: {
            auto email = model_->signedInEmail();
            if (factories_.makeDraftList) return factories_.makeDraftList(email, [this] { model_->composeNewEmail(); });
            return placeholder("doc", "Drafts", "The drafts list is not part of this build yet.");
        }
        case DestinationRoute::Kind::threadList: {
            if (!services.container) return placeholder("tray", route.title, "");
            auto view = std::make_unique<ThreadListView>(listModel(route));
            view->setShowStarred(model_->showStarred());
            view->onNavigateToThread = [this](const std::string& id) { model_->openThread(id); };
            view->onCompose = [this] { model_->composeNewEmail(); };
            auto* listView = view.get();
            auto* labels = Gtk::make_managed<BulkLabelPickerMenu>(
                services, [listView] { return listView->selectedDisplayedIds(); },
                [listView] { listView->model().exitSelectionMode(); });
            view->addSelectionBarItem(*labels);
            return view;
        }
    }
    return nullptr;
}

std::shared_ptr<ThreadListModel> MainTabView::listModel(const DestinationRoute& route) {
    const auto& services = model_->services();
    return std::make_shared<ThreadListModel>(
        services.container,
        ThreadListConfiguration{.labelId = route.labelId, .title = route.title, .accountEmail = route.accountEmail},
        services.threadListServices());
}

void MainTabView::updateRoot() {
    auto route = model_->route();
    if (hasRoot_ && route.identity == rootIdentity_) {
        if (auto* list = dynamic_cast<ThreadListView*>(root_.get())) list->setShowStarred(model_->showStarred());
        if (auto* results = dynamic_cast<SearchResultsView*>(root_.get())) results->setShowStarred(model_->showStarred());
        return;
    }
    // Another mailbox's list, in the list view on screen: a new list (with its own state) in
    // the same row widgets, which making and destroying a view would take far longer.
    auto* shownList = dynamic_cast<ThreadListView*>(root_.get());
    bool showsList = route.kind == DestinationRoute::Kind::threadList && model_->services().container;
    if (shownList && showsList) {
        shownList->setModel(listModel(route));
        rootIdentity_ = route.identity;
        return;
    }
    // A list view that gives way to search results or drafts stays in place, hidden, for the
    // next list: taking its rows out of the window and putting them back, or tearing them down
    // and making them again, would each hold the main loop for frames.
    if (shownList) {
        shownList->set_visible(false);
        parkedList_ = std::move(root_);
    }
    if (root_) rootHolder_.remove(*root_);
    if (showsList && parkedList_) {
        root_ = std::move(parkedList_);
        // The new list first: the view shows only its own list when it comes on screen.
        auto& list = static_cast<ThreadListView&>(*root_);
        list.setModel(listModel(route));
        list.setShowStarred(model_->showStarred());
        rootIdentity_ = route.identity;
        list.set_visible(true);
        return;
    }
    root_ = buildRoot(route);
    rootIdentity_ = route.identity;
    hasRoot_ = true;
    if (root_) {
        root_->set_vexpand(true);
        rootHolder_.append(*root_);
    }
}

void MainTabView::updateThread() {
    const auto& path = model_->navigationPath();
    back_.set_visible(!path.empty());
    if (path.empty()) {
        threadPresentation_.reset();
        stack_.set_visible_child("root");
        // A closed conversation is torn down once the list has had its turn to paint: not in
        // the same turn as going back, nor later in the turn that opens the next one.
        if (thread_ && !dropThreadWhenIdle_.connected())
            dropThreadWhenIdle_ = Glib::signal_idle().connect(
                [this] {
                    dropThread();
                    return false;
                },
                Glib::PRIORITY_DEFAULT_IDLE);
        return;
    }
    dropThreadWhenIdle_.disconnect();
    std::string email = model_->signedInEmail().value_or("");
    std::string key = path.back() + "\n" + email;
    if (key != threadKey_ || !thread_) {
        dropThread();
        thread_ = factories_.makeThreadReader ? factories_.makeThreadReader(path.back(), email)
                                              : placeholder("envelope.fill", "Conversation",
                                                            "The conversation view is not part of this build yet.");
        threadKey_ = key;
        if (thread_) {
            thread_->set_vexpand(true);
            threadHolder_.append(*thread_);
            presentThreadWhenReady();
        }
    }
    if (!threadPresentation_) stack_.set_visible_child("thread");
}

void MainTabView::presentThreadWhenReady() {
    auto* deferred = dynamic_cast<DeferredPresentation*>(thread_.get());
    if (!deferred) return;
    // The list stays a moment longer rather than an empty conversation being drawn first.
    auto waiting = threadPresentation_ = std::make_shared<bool>(true);
    auto present = [this, weak = std::weak_ptr<bool>(waiting)] {
        if (weak.expired()) return;
        threadPresentation_.reset();
        // The stack would move a focus left in the list to the first thing the conversation
        // can focus, selecting its subject's text: the conversation takes it itself.
        auto* root = get_root();
        Gtk::Widget* focus = root ? root->get_focus() : nullptr;
        if (focus && focus->is_ancestor(rootHolder_)) root->unset_focus();
        stack_.set_visible_child("thread");
    };
    presentationWaits_.spawn([present, &clock = model_->services().timerClock()]() -> Task<void> {
        try {
            co_await sleepFor(kThreadPresentationWait, clock);
        } catch (const Cancelled&) {
            // Only the view going away cancels.
            co_return;
        }
        present();
    });
    deferred->whenReadyToPresent(present);
}

void MainTabView::dropThread() {
    threadPresentation_.reset();
    if (thread_) threadHolder_.remove(*thread_);
    thread_.reset();
    threadKey_.clear();
}

}  // namespace quill
