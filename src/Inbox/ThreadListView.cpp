/*
 * Draws a ThreadListModel and passes clicks, drags and keys back to it. State comes in by two
 * subscriptions made in follow(): row changes go to applyRows, the rest to updateChrome, which
 * reads the model afresh. The list view's items are empty strings standing for places, and bindRow
 * looks up the thread at a place in displayedThreads(). bound_ maps the live row widgets to their
 * list items, and pendingRows_ holds places whose new thread is drawn in later frames by a tick
 * callback. The widgets must be built before follow() runs, since it fills them at once.
 */
#include "Inbox/ThreadListView.hpp"

#include <glibmm/main.h>
#include <gtkmm/editable.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/noselection.h>
#include <gtkmm/root.h>
#include <gtkmm/separator.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/window.h>

#include "Inbox/ThreadRowColors.hpp"
#include "Inbox/ThreadRowText.hpp"
#include "Inbox/WidthProbe.hpp"
#include "Inbox/ThreadRowWithHoverButtons.hpp"
#include "Shared/AccessibleLabel.hpp"
#include "Shared/FocusedCommandPublisher.hpp"
#include "Shared/OnDemandTooltip.hpp"
#include "Shared/ViewStyle.hpp"

namespace quill {

namespace {

// The page label uses tabular digits, so its width does not jitter between numbers of the same
// length. The "row" selector matches the list view's own row nodes, which wrap the widgets made in
// buildList.
constexpr const char* css = R"css(
.thread-list-toolbar { padding: 6px 12px; }
.thread-list-title { font-weight: 700; font-size: 1.1em; }
.thread-list-selected-count { font-weight: 700; padding: 0 8px; }
.thread-list-page { font-size: 0.85em; font-feature-settings: "tnum"; color: alpha(@theme_fg_color, 0.6); }
.thread-list row { padding: 0; border-bottom: 1px solid alpha(@theme_fg_color, 0.1); }
.thread-list-state-title { font-weight: 700; font-size: 1.3em; }
.thread-list-state-icon { color: alpha(@theme_fg_color, 0.5); }
.thread-list-bulk-dim { background-color: alpha(black, 0.2); }
.thread-list-bulk-card { background-color: @theme_bg_color; border-radius: 10px; padding: 12px; }
.thread-list-selection-bar { background-color: @theme_bg_color; padding: 12px; }
)css";

}  // namespace

// The build calls append to this vertical box, so their order is the order on screen: toolbar,
// list with its overlays, selection bar. follow() comes last because it calls applyRows and
// updateChrome, which need items_ and the buttons to exist.
ThreadListView::ThreadListView(std::shared_ptr<ThreadListModel> model)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0),
      model_(std::move(model)),
      publisher_(std::make_unique<FocusedCommandPublisher>(*this)) {
    installViewStyle();
    addStyleSheet(css);
    buildToolbar();
    buildList();
    buildOverlays();
    buildSelectionBar();
    installShortcuts();
    // The model is told of appearing and disappearing by mapping, so a view that exists but is not
    // on screen does not count as shown. The handlers read model_ when they run and so reach the
    // model set last.
    signal_map().connect([this] { model_->appear(); });
    signal_unmap().connect([this] { model_->disappear(); });
    follow();
}

// Null or the current model changes nothing. The signals for map and unmap do not fire on a swap,
// so a mapped view calls disappear() on the old model and appear() on the new one itself.
void ThreadListView::setModel(std::shared_ptr<ThreadListModel> model) {
    if (!model || model == model_) return;
    // Both subscriptions end before the old model hears disappear(), so that nothing it announces
    // while closing can redraw this view.
    changed_.reset();
    rows_.reset();
    if (get_mapped()) model_->disappear();
    if (alert_) {
        alert_->hide();
        alert_.reset();
    }
    model_ = std::move(model);
    title_.set_text(model_->configuration().title);
    // Another list starts at its top.
    scroller_.get_vadjustment()->set_value(0);
    follow();
    if (get_mapped()) model_->appear();
}

// Assigning the new subscriptions replaces the old ones. A subscription only reports later
// changes, so the current state is applied by hand: with three threads the update lists places 0,
// 1 and 2 as changed, and applyRows ends by refreshing the toolbar and overlays too.
void ThreadListView::follow() {
    changed_ = model_->observeChanged([this] { updateChrome(); });
    rows_ = model_->observeRows([this](const ThreadListModel::RowsUpdate& u) { applyRows(u); });
    ThreadListModel::RowsUpdate all{.structural = true};
    for (std::size_t i = 0; i < model_->displayedThreads().size(); ++i) all.changed.push_back(i);
    applyRows(all);
}

ThreadListView::~ThreadListView() {
    // The tick callback captures this and walks bound_, so it is removed before the members go.
    // The exchange zeroes the id in the same step, and 0 means that no callback is registered.
    if (bindTick_) listView_.remove_tick_callback(std::exchange(bindTick_, 0));
    changed_.reset();
    rows_.reset();
    if (alert_) alert_->hide();
}

// MARK: toolbar

void ThreadListView::buildToolbar() {
    // Sets up widgets and handlers only. Which of them show, and which can be pressed, is decided
    // by updateChrome.
    toolbar_.add_css_class("thread-list-toolbar");
    title_.set_text(model_->configuration().title);
    title_.add_css_class("thread-list-title");
    title_.set_hexpand(true);
    title_.set_xalign(0);
    toolbar_.append(title_);
    selectedCount_.add_css_class("thread-list-selected-count");
    toolbar_.append(selectedCount_);

    // The same button enters and leaves selection mode, so the choice is made from the model's
    // state at the click, not from the label.
    selectToggle_.signal_clicked().connect([this] {
        if (model_->selection().isActive())
            model_->exitSelectionMode();
        else
            model_->enterSelectionMode();
    });
    toolbar_.append(selectToggle_);

    auto* refreshIcon = Gtk::make_managed<Gtk::Image>();
    refreshIcon->set_from_icon_name("view-refresh-symbolic");
    // The names "icon" and "spinner" are the keys that updateChrome passes to set_visible_child,
    // here and in the next-page button. They must stay the same in both places.
    refreshContent_.add(*refreshIcon, "icon");
    refreshContent_.add(refreshSpinner_, "spinner");
    refresh_.set_child(refreshContent_);
    setOnDemandTooltip(refresh_, "Refresh");
    setAccessibleLabel(refresh_, "Refresh");
    refresh_.signal_clicked().connect([this] { refresh(); });
    toolbar_.append(refresh_);

    compose_.set_icon_name("mail-message-new-symbolic");
    setOnDemandTooltip(compose_, "New Message");
    setAccessibleLabel(compose_, "New Message");
    // The callback is a public member that the owner can set after construction, so it is tested
    // at each click and an unset one does nothing.
    compose_.signal_clicked().connect([this] {
        if (onCompose) onCompose();
    });
    toolbar_.append(compose_);

    previous_.set_icon_name("go-previous-symbolic");
    setAccessibleLabel(previous_, "Previous Page");
    previous_.signal_clicked().connect([this] { model_->goToPreviousPage(); });
    pageLabel_.add_css_class("thread-list-page");
    auto* nextIcon = Gtk::make_managed<Gtk::Image>();
    nextIcon->set_from_icon_name("go-next-symbolic");
    nextContent_.add(*nextIcon, "icon");
    nextContent_.add(nextSpinner_, "spinner");
    next_.set_child(nextContent_);
    setAccessibleLabel(next_, "Next Page");
    next_.signal_clicked().connect([this] {
        // Turning forward is awaited, while turning back is a plain call. The task holds the model
        // by shared pointer instead of using this, so a later setModel does not redirect it.
        spawnDetached([model = model_]() -> Task<void> { co_await model->goToNextPage(); });
    });
    pagingBar_.append(previous_);
    pagingBar_.append(pageLabel_);
    pagingBar_.append(next_);
    toolbar_.append(pagingBar_);
    append(toolbar_);
    append(*Gtk::make_managed<Gtk::Separator>());
}

// Does nothing during selection, on a page other than the first (index 0), or while a sync runs.
// The button's state follows the same three conditions, but this check also covers a call made
// before updateChrome has caught up.
void ThreadListView::refresh() {
    if (model_->selection().isActive() || model_->currentPageIndex() != 0 || model_->isSyncing()) return;
    spawnDetached([model = model_]() -> Task<void> { co_await model->refreshCurrentList(); });
}

// MARK: rows

void ThreadListView::buildList() {
    items_ = Gtk::StringList::create({});
    auto factory = Gtk::SignalListItemFactory::create();
    // Runs once for each widget made, not for each thread. The handlers therefore capture the row
    // widget and ask it for its thread id when the event comes, because recycling gives the widget
    // other threads later.
    factory->signal_setup().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* row = Gtk::make_managed<ThreadRowWithHoverButtons>();
        ++rowsMade_;
        row->onClick = [this, row](bool shift) { rowClicked(*row, shift); };
        row->onDragChanged = [this, row](double x, double y) { rowDragged(*row, x, y); };
        row->onDragEnded = [this] { model_->endSelectionDrag(); };
        row->onAction = [this, row](ThreadRowWithHoverButtons::Action a) { rowAction(*row, static_cast<int>(a)); };
        const auto& services = model_->services();
        if (services.codePublisher)
            row->rowView().enableCopyCode(*services.codePublisher,
                                          [environment = &services.environment](VerificationCode code) {
                                              return environment->copyVerificationCode(std::move(code));
                                          });
        item->set_child(*row);
        // The row widget reports its own clicks through onClick, so the list view's activation is
        // turned off.
        item->set_activatable(false);
    });
    factory->signal_bind().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* row = dynamic_cast<ThreadRowWithHoverButtons*>(item->get_child());
        if (!row) return;
        // The item pointer is borrowed, not referenced. It stays in bound_ only from bind to
        // unbind, which is why the unbind handler must erase the entry.
        bound_[row] = item->gobj();
        // This row is drawn right now, so its place no longer has to wait for the tick callback.
        pendingRows_.erase(item->get_position());
        bindRow(*row, item->get_position());
    });
    factory->signal_unbind().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        if (auto* row = dynamic_cast<ThreadRowWithHoverButtons*>(item->get_child())) bound_.erase(row);
    });
    // The list view keeps no selection of its own. Ticked threads live in the model's selection by
    // thread id, so they do not depend on places or widgets.
    listView_.set_model(Gtk::NoSelection::create(items_));
    listView_.set_factory(factory);
    listView_.add_css_class("thread-list");
    ThreadRowColors::install("thread-list");
    ThreadRowColors::follow(listView_);
    listView_.set_single_click_activate(false);
    scroller_.set_child(listView_);
    scroller_.set_vexpand(true);
    // With no horizontal scrolling the rows have to fit the width given, which the probe below
    // reports to widthChanged to choose their arrangement.
    scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    // A wheel turn over the list goes a fifth further than a plain list would.
    scroller_.setMultipliers(1.0, 1.2);
    overlay_.set_child(scroller_);
    widthProbe_ = std::make_unique<WidthProbe>([this](int width) { widthChanged(width); });
    overlay_.add_overlay(*widthProbe_);
    overlay_.set_vexpand(true);
    append(overlay_);
}

// Fills a widget with the thread now at the place, together with the selection, star and compact
// state. It is reached from the list view's bind signal, from applyRows and from the tick
// callback, so it must stand being repeated for the same row.
void ThreadListView::bindRow(ThreadRowWithHoverButtons& row, guint position) {
    const auto& rows = model_->displayedThreads();
    // The model's threads change before the list's items do, and an empty page keeps its old
    // places, so a place past the end can be asked for. Its widget keeps what it showed.
    if (position >= rows.size()) return;
    const GmailThread& thread = rows[position];
    ++bindCount_;
    bool selected = model_->selection().selectedIds().count(thread.threadId) > 0;
    row.bind(thread, {.selectionMode = model_->selection().isActive(),
                      .isSelected = selected,
                      .showStarButton = showStarred_,
                      .showArchive = true,
                      .compact = compact_});
    row.rowView().setCodeSource(model_->codeSource(thread));
    // The parent is the list view's own row node, and the classes go there so that the colours
    // cover the full row. The opposite class is removed first because a recycled node still
    // carries the one of its previous thread.
    if (auto* parent = row.get_parent()) {
        parent->remove_css_class(thread.isRead ? "thread-unread" : "thread-read");
        parent->add_css_class(thread.isRead ? "thread-read" : "thread-unread");
    }
    // The list view binds a row as it comes on screen.
    model_->prerenderLatestMessage(thread);
}

void ThreadListView::applyRows(const ThreadListModel::RowsUpdate& update) {
    const auto& rows = model_->displayedThreads();
    // The list's items are places, not threads: replacing them would make every row widget
    // anew. Only the count follows the page; the rows on screen show their place's thread.
    // A list with no rows (one not read yet) keeps its places and shows none, so that the
    // rows to come find their widgets.
    // Another page opens at its top: its first rows (the newest mail) are the ones in sight.
    if (update.fromTop) scroller_.get_vadjustment()->set_value(0);
    // An empty list is hidden rather than emptied: items_ and bound_ keep their entries, and the
    // return below leaves them untouched. Code that walks bound_ must therefore expect rows that
    // are not showing.
    listView_.set_visible(!rows.empty());
    guint count = items_->get_n_items();
    if (rows.empty()) {
        updateChrome();
        return;
    }
    if (rows.size() < count) {
        // Only the tail is cut. Going from 50 rows to 20 removes 30 places from place 20 on, and
        // the first 20 widgets stay bound.
        items_->splice(static_cast<guint>(rows.size()), count - static_cast<guint>(rows.size()), {});
    } else if (rows.size() > count) {
        // Going from 20 rows to 50 adds 30 empty strings after place 19. The list view binds the
        // new places itself through the factory, so they need no work here.
        std::vector<Glib::ustring> added(rows.size() - count);
        items_->splice(count, 0, added);
    }
    // A page's fifty rows laid out anew take longer than a frame: the rows in sight are bound
    // now, the others a few per frame after it.
    std::set<std::size_t> changed(update.changed.begin(), update.changed.end());
    // This loop must come after the splice, so that the positions read from the list items belong
    // to the new length. A changed place without a widget is skipped, since it gets its thread
    // when the list view binds it.
    for (auto& [row, item] : bound_) {
        guint position = gtk_list_item_get_position(item);
        if (position >= rows.size() || !changed.count(position)) continue;
        if (isInSight(*row)) {
            pendingRows_.erase(position);
            bindRow(*row, position);
        } else {
            // Until its turn comes, this row still shows its former thread. The set holds places,
            // not threads, so a second update before then just makes the row draw the newest
            // thread at that place.
            pendingRows_.insert(position);
        }
    }
    // One callback serves all waiting rows. Returning false unregisters it, and bindTick_ is
    // zeroed first so that the next update can register another.
    if (!pendingRows_.empty() && !bindTick_)
        bindTick_ = listView_.add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
            if (bindPendingRows()) return true;
            bindTick_ = 0;
            return false;
        });
    updateChrome();
}

bool ThreadListView::isInSight(Gtk::Widget& row) const {
    // A list not on screen has nothing in sight yet: every row is bound at once. On screen,
    // the list view unmaps the rows it keeps beyond the visible part.
    if (!listView_.get_mapped()) return true;
    if (!row.get_mapped()) return false;
    // The bounds are relative to the list view, and a row that is partly visible counts. In a list
    // 600 high, a row 60 high at y = -20 ends at 40 and is in sight, while one starting at y = 600
    // is not.
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(row.gobj(), GTK_WIDGET(listView_.gobj()), &bounds)) return true;
    return bounds.origin.y + bounds.size.height > 0 && bounds.origin.y < listView_.get_height();
}

// Called once per frame by the tick callback. With 12 bound rows waiting, the calls bind 5, 5 and
// 2; the first two return true and the third false, which ends the ticking.
bool ThreadListView::bindPendingRows() {
    // Each row bound adds most of a millisecond to its frame, measured and laid out, on a machine
    // that draws without a GPU: five keep the frames after a page turn well inside one.
    constexpr std::size_t kRowsPerFrame = 5;
    // Rows scrolled into sight meanwhile go first.
    std::vector<std::pair<ThreadRowWithHoverButtons*, guint>> inSight, below;
    // Visibility is tested again in each frame because the user may have scrolled since. bound_ is
    // ordered by widget address, so within each of the two groups the rows do not come from top to
    // bottom.
    for (auto& [row, item] : bound_) {
        guint position = gtk_list_item_get_position(item);
        if (pendingRows_.count(position)) (isInSight(*row) ? inSight : below).emplace_back(row, position);
    }
    inSight.insert(inSight.end(), below.begin(), below.end());
    for (std::size_t i = 0; i < inSight.size() && i < kRowsPerFrame; ++i) {
        // The place leaves the set even if bindRow finds it beyond the end of the list, so a list
        // that has shrunk cannot keep the callback running.
        pendingRows_.erase(inSight[i].second);
        bindRow(*inSight[i].first, inSight[i].second);
    }
    // A place no row stands for any more is bound by the list view when a row comes for it.
    if (inSight.size() <= kRowsPerFrame) pendingRows_.clear();
    return !pendingRows_.empty();
}

// In selection mode a click ticks rows and never opens a thread. Otherwise the configuration's
// open action takes precedence and receives the whole thread, and onNavigateToThread, which gets
// only the id, is used when that action is unset.
void ThreadListView::rowClicked(ThreadRowWithHoverButtons& row, bool shift) {
    if (model_->selection().isActive()) {
        model_->handleSelectionTap(row.threadId(), shift);
        return;
    }
    const auto& config = model_->configuration();
    if (config.onOpenThread) {
        for (const auto& t : model_->displayedThreads())
            if (t.threadId == row.threadId()) config.onOpenThread(t);
    } else if (onNavigateToThread) {
        onNavigateToThread(row.threadId());
    }
}

// Sends the model the vertical extent of the bound rows before the pointer's position, both in
// list view coordinates so that they can be compared. A row at y = 120 that is 60 high gives 120
// to 180, and a pointer 10 below its top gives 130.
void ThreadListView::rowDragged(ThreadRowWithHoverButtons& row, double x, double y) {
    std::map<std::string, ThreadSelection::RowFrame> frames;
    for (auto& [bound, item] : bound_) {
        double bx = 0, by = 0;
        // A row that shares no ancestor with the list view has no position in it, so it is left
        // out.
        if (!bound->translate_coordinates(listView_, 0, 0, bx, by)) continue;
        frames[bound->threadId()] = {by, by + bound->get_height()};
    }
    model_->updateRowFrames(frames);
    double lx = 0, ly = 0;
    if (!row.translate_coordinates(listView_, x, y, lx, ly)) return;
    model_->updateSelectionDrag(row.threadId(), ly);
}

// The action arrives as an int because the header only forward-declares the row class and cannot
// name its nested enum. The thread is looked up again by id, and a row whose thread has left the
// page does nothing.
void ThreadListView::rowAction(ThreadRowWithHoverButtons& row, int action) {
    std::optional<GmailThread> thread;
    for (const auto& t : model_->displayedThreads())
        if (t.threadId == row.threadId()) thread = t;
    if (!thread) return;
    auto model = model_;
    switch (static_cast<ThreadRowWithHoverButtons::Action>(action)) {
        case ThreadRowWithHoverButtons::Action::toggleStar:
            // The thread is copied into the task, since displayedThreads() may change while the
            // action is awaited and a reference into it would dangle.
            spawnDetached([model, t = *thread]() -> Task<void> { co_await model->toggleStar(t); });
            break;
        case ThreadRowWithHoverButtons::Action::toggleRead:
            spawnDetached([model, t = *thread]() -> Task<void> { co_await model->toggleRead(t); });
            break;
        case ThreadRowWithHoverButtons::Action::archive:
            spawnDetached([model, t = *thread]() -> Task<void> { co_await model->archiveThread(t); });
            break;
        case ThreadRowWithHoverButtons::Action::trash:
            spawnDetached([model, t = *thread]() -> Task<void> { co_await model->trashThread(t); });
            break;
    }
}

std::vector<ThreadRowWithHoverButtons*> ThreadListView::boundRows() const {
    // A hidden list still has bound widgets, left from the last page that had rows, so visibility
    // is checked before bound_ is read.
    if (!listView_.get_visible()) return {};
    std::map<std::string, std::size_t> positions;
    const auto& threads = model_->displayedThreads();
    // bound_ has no screen order, so each row is sorted by the place of its thread id. A row whose
    // thread is no longer displayed gets threads.size() as its place and sorts last.
    for (std::size_t i = 0; i < threads.size(); ++i) positions.emplace(threads[i].threadId, i);
    std::vector<std::pair<std::size_t, ThreadRowWithHoverButtons*>> ordered;
    for (auto& [row, item] : bound_) {
        auto it = positions.find(row->threadId());
        ordered.emplace_back(it == positions.end() ? threads.size() : it->second, row);
    }
    std::sort(ordered.begin(), ordered.end());
    std::vector<ThreadRowWithHoverButtons*> rows;
    for (auto& [position, row] : ordered) rows.push_back(row);
    return rows;
}

void ThreadListView::setShowStarred(bool show) {
    if (show == showStarred_) return;
    // Stored before the loop because later binds read it, so rows that come on screen afterwards
    // match those changed here.
    showStarred_ = show;
    if (!bulkButtons_.empty()) bulkButtons_[4]->set_visible(show);
    // Only the star buttons change: the rows stay bound.
    for (auto& [row, item] : bound_) row->setShowStarButton(show);
}

void ThreadListView::widthChanged(int width) {
    // Widths change often, but only crossing the limit between the two layouts has an effect.
    // compact_ is set at once, so a row bound before the idle call runs already has the new
    // arrangement.
    bool compact = ThreadRowText::useCompactLayout(width);
    if (compact == compact_) return;
    compact_ = compact;
    // Not during allocation: the rows' new arrangement asks for a new layout.
    Glib::signal_idle().connect_once(sigc::track_obj([this, compact] {
        // track_obj cancels this call if the view is destroyed first. bound_ is read when the call
        // runs, so it covers the rows bound at that time.
        for (auto& [bound, item] : bound_) bound->setCompact(compact);
    }, *this));
}

// MARK: states, progress, selection bar

void ThreadListView::buildOverlays() {
    states_.set_halign(Gtk::Align::CENTER);
    states_.set_valign(Gtk::Align::CENTER);
    states_.set_can_target(true);
    stateIcon_.set_pixel_size(48);
    stateIcon_.add_css_class("thread-list-state-icon");
    stateTitle_.add_css_class("thread-list-state-title");
    stateDescription_.set_wrap(true);
    stateDescription_.set_justify(Gtk::Justification::CENTER);
    retry_.set_label("Retry");
    retry_.set_halign(Gtk::Align::CENTER);
    // Retry calls the model directly instead of refresh(), so the limits on page, selection and
    // running sync do not apply to it here.
    retry_.signal_clicked().connect(
        [this] { spawnDetached([model = model_]() -> Task<void> { co_await model->refreshCurrentList(); }); });
    states_.append(stateSpinner_);
    states_.append(stateIcon_);
    states_.append(stateTitle_);
    states_.append(stateDescription_);
    states_.append(retry_);
    overlay_.add_overlay(states_);

    bulkProgress_.add_css_class("thread-list-bulk-dim");
    bulkProgress_.set_hexpand(true);
    bulkProgress_.set_vexpand(true);
    bulkProgressCard_.add_css_class("thread-list-bulk-card");
    bulkProgressCard_.set_halign(Gtk::Align::CENTER);
    bulkProgressCard_.set_valign(Gtk::Align::CENTER);
    bulkProgressCard_.set_vexpand(true);
    bulkSpinner_.start();
    bulkLabel_.set_text("Processing...");
    bulkProgressCard_.append(bulkSpinner_);
    bulkProgressCard_.append(bulkLabel_);
    bulkProgress_.append(bulkProgressCard_);
    // Added after the states box, so the dimmed layer is drawn above both the list and the state
    // message.
    overlay_.add_overlay(bulkProgress_);
}

void ThreadListView::buildSelectionBar() {
    struct Item {
        const char* title;
        const char* icon;
        const char* tint;
        BulkThreadAction action;
    };
    // The order matters: bulkButton() uses the enum's value as the index into bulkButtons_, and
    // setShowStarred takes index 4 as the star button. A new or moved entry must keep both in
    // step.
    const Item items[] = {
        {"Read", "mail-read-symbolic", "accent", BulkThreadAction::markRead},
        {"Unread", "mail-unread-symbolic", "accent", BulkThreadAction::markUnread},
        {"Archive", "folder-download-symbolic", "indigo", BulkThreadAction::archive},
        {"Trash", "user-trash-symbolic", "red", BulkThreadAction::trash},
        {"Star", "starred-symbolic", "yellow", BulkThreadAction::star},
    };
    for (const auto& item : items) {
        auto button = std::make_unique<SelectionActionButton>(item.title, item.icon, item.tint);
        // The action is copied into the handler because items is a local array that is gone once
        // this method returns.
        button->signal_clicked().connect([this, action = item.action] { runBulk(action); });
        selectionButtons_.append(*button);
        bulkButtons_.push_back(std::move(button));
    }
    selectionButtons_.add_css_class("thread-list-selection-bar");
    selectionBar_.append(*Gtk::make_managed<Gtk::Separator>());
    selectionBar_.append(selectionButtons_);
    append(selectionBar_);
}

// The view keeps a plain pointer and has no way to drop it, while updateChrome uses it at every
// change. The widget must therefore stay alive for as long as this view can be updated.
void ThreadListView::addSelectionBarItem(Gtk::Widget& item) {
    selectionButtons_.append(item);
    extraItems_.push_back(&item);
    item.set_sensitive(model_->canPerformBulkAction());
}

std::set<std::string> ThreadListView::selectedDisplayedIds() const {
    std::set<std::string> ids;
    // Ticked ids can include threads that are not on this page. With a, b and c ticked and b, c
    // and d displayed, the result is b and c.
    const auto& selected = model_->selection().selectedIds();
    for (const auto& thread : model_->displayedThreads())
        if (selected.count(thread.threadId)) ids.insert(thread.threadId);
    return ids;
}

SelectionActionButton& ThreadListView::bulkButton(BulkThreadAction action) {
    // Valid only after buildSelectionBar has filled the vector; the index is not checked.
    return *bulkButtons_[static_cast<std::size_t>(action)];
}

void ThreadListView::runBulk(BulkThreadAction action) {
    // The check is repeated here because the action is reached from the bar's buttons, the Delete
    // key and the published menu command, and the state may have changed since any of them was
    // enabled.
    if (!model_->canPerformBulkAction()) return;
    spawnDetached([model = model_, action]() -> Task<void> { co_await model->performBulkAction(action); });
}

void ThreadListView::installShortcuts() {
    auto controller = Gtk::ShortcutController::create();
    // Global scope lets the keys work wherever the focus is in the window, so each handler first
    // checks that this view is mapped. Returning false leaves the key to other handlers.
    controller->set_scope(Gtk::ShortcutScope::GLOBAL);
    auto add = [&](const char* trigger, std::function<bool()> fn) {
        controller->add_shortcut(Gtk::Shortcut::create(
            Gtk::ShortcutTrigger::parse_string(trigger),
            Gtk::CallbackAction::create([fn](Gtk::Widget&, const Glib::VariantBase&) { return fn(); })));
    };
    add("<Control>r", [this] {
        // The button's own state stands for the conditions of refresh(), as updateChrome last set
        // it.
        if (!get_mapped() || !refresh_.get_visible() || !refresh_.get_sensitive()) return false;
        refresh();
        return true;
    });
    add("<Control>a", [this] {
        if (!get_mapped() || model_->displayedThreads().empty()) return false;
        model_->selectAllFromKeyboard();
        return true;
    });
    add("Delete", [this] {
        if (!get_mapped() || !model_->canPerformBulkAction()) return false;
        // A window with menu commands runs the published "Delete" itself.
        if (FocusedCommandPublisher::valuesFor(*this)) return false;
        // A text field keeps its own Delete key.
        if (auto* root = get_root(); root && dynamic_cast<Gtk::Editable*>(root->get_focus())) return false;
        runBulk(BulkThreadAction::trash);
        return true;
    });
    add_controller(controller);
}

// MARK: binding the state

void ThreadListView::updateChrome() {
    // Derives the whole state of the widgets from the model and keeps nothing from the previous
    // call, so it can run at any time and repeatedly. applyRows calls it as well as the change
    // subscription.
    const auto& selection = model_->selection();
    bool active = selection.isActive();
    // The menu's "Delete" while threads are ticked and no bulk action runs.
    if (model_->canPerformBulkAction())
        publisher_->publishDeleteThreadAction(DeleteThreadAction{[this] { runBulk(BulkThreadAction::trash); }});
    else
        publisher_->publishDeleteThreadAction(std::nullopt);
    selectToggle_.set_label(active ? "Cancel" : "Select");
    selectedCount_.set_visible(active);
    selectedCount_.set_text(std::to_string(selection.selectedIds().size()) + " Selected");
    title_.set_visible(!active);

    bool syncing = model_->isSyncing();
    refresh_.set_visible(!active && model_->currentPageIndex() == 0);
    refresh_.set_sensitive(!syncing);
    refreshContent_.set_visible_child(syncing ? "spinner" : "icon");
    if (syncing)
        refreshSpinner_.start();
    else
        refreshSpinner_.stop();
    compose_.set_visible(!active);

    pagingBar_.set_visible(!active && model_->showPaginationControls());
    // Page indexes start at 0, so the first page reads "Page 1".
    pageLabel_.set_text("Page " + std::to_string(model_->currentPageIndex() + 1));
    previous_.set_sensitive(model_->hasPreviousPage());
    bool loading = model_->isLoadingPage();
    next_.set_sensitive(model_->hasNextPage() && !loading);
    nextContent_.set_visible_child(loading ? "spinner" : "icon");
    if (loading)
        nextSpinner_.start();
    else
        nextSpinner_.stop();

    // One overlay kind drives all the state widgets, so the spinner, the error text and the empty
    // message cannot show together. The title falls back to "No Messages" even for none, where the
    // box around it is hidden.
    auto overlay = model_->overlay();
    using K = ThreadListOverlay::Kind;
    states_.set_visible(overlay.kind != K::none);
    stateSpinner_.set_visible(overlay.kind == K::syncing);
    if (overlay.kind == K::syncing) stateSpinner_.start();
    else stateSpinner_.stop();
    stateIcon_.set_visible(overlay.kind == K::failed || overlay.kind == K::empty);
    stateIcon_.set_from_icon_name(overlay.kind == K::failed ? "dialog-warning-symbolic" : "mail-read-symbolic");
    stateTitle_.set_text(overlay.kind == K::syncing  ? "Syncing…"
                         : overlay.kind == K::failed ? "Sync Failed"
                                                     : "No Messages");
    stateDescription_.set_visible(overlay.kind == K::failed);
    stateDescription_.set_text(overlay.errorDescription);
    retry_.set_visible(overlay.kind == K::failed);

    bool running = model_->isPerformingBulkAction();
    bulkProgress_.set_visible(running);
    selectionBar_.set_visible(active);
    // Needs at least one ticked thread and no bulk action running, so a second action cannot be
    // started from the bar while the first is under way.
    bool enabled = !selection.selectedIds().empty() && !running;
    for (auto& button : bulkButtons_) button->set_sensitive(enabled);
    for (auto* item : extraItems_) item->set_sensitive(enabled);

    // Ticking a thread only changes the selection look of the bound rows. A full bindRow would
    // also count as a bind and ask for the message to be prerendered again.
    for (auto& [row, item] : bound_)
        row->setSelectionState(active, selection.selectedIds().count(row->threadId()) > 0);

    if (model_->showBulkActionAlert() && !alert_) showBulkAlert();
}

void ThreadListView::showBulkAlert() {
    // A view that is not inside a window has no parent for the dialog, so the second form is used;
    // both are modal.
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    alert_ = window ? std::make_unique<Gtk::MessageDialog>(*window, BulkThreadActionText::kAlertTitle, false,
                                                           Gtk::MessageType::WARNING, Gtk::ButtonsType::OK, true)
                    : std::make_unique<Gtk::MessageDialog>(BulkThreadActionText::kAlertTitle, false,
                                                           Gtk::MessageType::WARNING, Gtk::ButtonsType::OK, true);
    alert_->set_secondary_text(model_->bulkActionAlertMessage());
    alert_->signal_response().connect([this](int) {
        // Dropped in a later turn: the dialog is still inside its own signal here.
        Glib::signal_idle().connect_once(sigc::track_obj([this] {
            // Until this runs, the hidden dialog still fills alert_, which keeps updateChrome from
            // opening a second one while the model's alert is still set. It is cleared before the
            // model is told, so an update that follows can show a new alert.
            alert_.reset();
            model_->dismissBulkActionAlert();
        }, *this));
        if (alert_) alert_->hide();
    });
    alert_->show();
}

}  // namespace quill
