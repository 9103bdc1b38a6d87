/*
 * Shows the results of a SearchResultsModel as a list with a toolbar, footers and a centred state
 * page. A model change updates the surrounding widgets at once through updateChrome and schedules
 * rebuildRows for a later main-loop turn. rebuildRows compares signatures, reuses the existing
 * rows by position and leaves missing ones to makeRows, which adds a few per frame while the list
 * is mapped. bindRow connects a row's clicks and actions back to onOpenThread and the model.
 * shown_ with shownSignatures_, and rows_ with rowSignatures_, are parallel vectors and must
 * change together.
 */
#include "Inbox/SearchResultsView.hpp"

#include <glibmm/main.h>
#include <gtkmm/image.h>
#include <gtkmm/popover.h>
#include <gtkmm/separator.h>

#include "Inbox/ThreadRowColors.hpp"
#include "Inbox/ThreadRowText.hpp"
#include "Inbox/WidthProbe.hpp"
#include "Inbox/ThreadRowWithHoverButtons.hpp"
#include "Shared/OnDemandTooltip.hpp"
#include "Shared/SymbolIcons.hpp"
#include "Shared/ViewStyle.hpp"

namespace quill {

namespace {

// The class names must match those added in the constructor. The tints are taken from the theme's
// text colour, so they follow light and dark themes.
constexpr const char* css = R"css(
.search-results-toolbar { padding: 6px 12px; }
.search-results-title { font-weight: 700; font-size: 1.1em; }
.search-results row { padding: 0; border-bottom: 1px solid alpha(@theme_fg_color, 0.1); }
.search-results-footer { padding: 12px; }
.search-results-error { color: alpha(@theme_fg_color, 0.6); }
.search-results-state-title { font-weight: 700; font-size: 1.3em; }
.search-results-state-icon { color: alpha(@theme_fg_color, 0.5); }
)css";

}  // namespace

SearchResultsView::SearchResultsView(std::shared_ptr<SearchResultsModel> model)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0), model_(std::move(model)) {
    addStyleSheet(css);

    toolbar_.add_css_class("search-results-toolbar");
    title_.set_text("Search Results");
    title_.add_css_class("search-results-title");
    title_.set_hexpand(true);
    title_.set_xalign(0);
    toolbar_.append(title_);
    includeToggle_.set_label("Include Spam & Trash");
    // updateChrome also sets this toggle, which fires the same signal; the comparison keeps that
    // from writing the setting back.
    includeToggle_.signal_toggled().connect([this] {
        if (includeToggle_.get_active() != model_->includeSpamTrash())
            model_->setIncludeSpamTrash(includeToggle_.get_active());
    });
    optionsBox_.append(includeToggle_);
    auto* popover = Gtk::make_managed<Gtk::Popover>();
    popover->set_child(optionsBox_);
    options_.set_popover(*popover);
    setOnDemandTooltip(options_, "Search Options");
    // The button shows just an icon, so assistive technology needs this name. The -1 ends the
    // variable argument list.
    gtk_accessible_update_property(GTK_ACCESSIBLE(options_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, "Search Options", -1);
    toolbar_.append(options_);
    append(toolbar_);
    append(*Gtk::make_managed<Gtk::Separator>());

    list_.add_css_class("search-results");
    ThreadRowColors::install("search-results");
    ThreadRowColors::follow(list_);
    list_.set_selection_mode(Gtk::SelectionMode::NONE);
    content_.append(list_);

    loadMore_.set_label("Load More");
    loadMore_.set_has_frame(false);
    loadMore_.add_css_class("search-results-footer");
    loadMore_.signal_clicked().connect([this] { model_->loadMore(); });
    content_.append(loadMore_);

    errorFooter_.add_css_class("search-results-footer");
    auto* warning = Gtk::make_managed<Gtk::Image>();
    warning->set_from_icon_name(std::string(symbolIconName("exclamationmark.triangle")));
    warning->add_css_class("search-results-error");
    errorFooter_.append(*warning);
    errorText_.add_css_class("search-results-error");
    // The limit of two lines takes effect together with wrapping and ellipsizing; a longer error
    // is cut with an ellipsis.
    errorText_.set_lines(2);
    errorText_.set_wrap(true);
    errorText_.set_ellipsize(Pango::EllipsizeMode::END);
    errorText_.set_xalign(0);
    errorText_.set_hexpand(true);
    errorFooter_.append(errorText_);
    retryFooter_.set_label("Retry");
    retryFooter_.signal_clicked().connect([this] { model_->retryFailedPage(); });
    errorFooter_.append(retryFooter_);
    content_.append(errorFooter_);

    progress_.add_css_class("search-results-footer");
    spinner_.set_hexpand(true);
    spinner_.set_halign(Gtk::Align::CENTER);
    progress_.append(spinner_);
    content_.append(progress_);

    scroller_.set_child(content_);
    scroller_.set_vexpand(true);
    // Without horizontal scrolling the rows must fit the width they get, hence the compact layout
    // chosen by the width probe below.
    scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    // A wheel turn over the list goes a fifth further than a plain list would.
    scroller_.setMultipliers(1.0, 1.2);
    overlay_.set_child(scroller_);
    widthProbe_ = std::make_unique<WidthProbe>([this](int width) {
        bool compact = ThreadRowText::useCompactLayout(width);
        if (compact == compact_) return;
        // Stored at once, so rows made before the idle callback runs are already bound with the
        // new layout; the callback brings the existing ones up to date.
        compact_ = compact;
        // Not inside the allocation itself.
        Glib::signal_idle().connect_once(sigc::track_obj(
            [this] {
                // Reads compact_ when it runs, so after two quick crossings of the limit both
                // callbacks apply the latest layout. track_obj drops the callback if the view is
                // destroyed first.
                for (auto* row : rows_) row->setCompact(compact_);
            },
            *this));
    });
    overlay_.add_overlay(*widthProbe_);

    state_.set_halign(Gtk::Align::CENTER);
    state_.set_valign(Gtk::Align::CENTER);
    stateIcon_.set_pixel_size(40);
    stateIcon_.add_css_class("search-results-state-icon");
    state_.append(stateIcon_);
    stateTitle_.add_css_class("search-results-state-title");
    state_.append(stateTitle_);
    stateDescription_.set_wrap(true);
    stateDescription_.set_justify(Gtk::Justification::CENTER);
    stateDescription_.set_max_width_chars(50);
    state_.append(stateDescription_);
    retryAll_.set_label("Retry");
    retryAll_.set_halign(Gtk::Align::CENTER);
    retryAll_.signal_clicked().connect([this] { model_->performSearch(); });
    state_.append(retryAll_);
    overlay_.add_overlay(state_);
    overlay_.set_vexpand(true);
    append(overlay_);

    // The chrome is updated immediately, while the rows wait for the idle turn.
    changed_ = model_->observeChanged([this] {
        scheduleRebuild();
        updateChrome();
    });
    // Starts the search at the first mapping only. When the view is shown again the generation is
    // above 0, and the results found earlier stay.
    signal_map().connect([this] {
        if (model_->generation() == 0) model_->appear();
    });
    // Resumes the making of rows that stopped while the list was unmapped.
    list_.signal_map().connect([this] { makeRows(); });
    // The observer reports later changes only, so what the model already holds is shown here.
    rebuildRows();
    updateChrome();
}

// The model is shared and may outlive the view, so its subscription is dropped here, as is a tick
// callback still registered.
SearchResultsView::~SearchResultsView() {
    if (makeTick_) list_.remove_tick_callback(std::exchange(makeTick_, 0));
    changed_.reset();
}

// The star button is not part of a row's signature. Clearing the shown signature gets rebuildRows
// past its early return, and rowsNeedBinding_ makes it bind rows whose threads are unchanged.
void SearchResultsView::setShowStarred(bool show) {
    if (show == showStarred_) return;
    showStarred_ = show;
    shownSignature_.clear();
    rowsNeedBinding_ = true;
    scheduleRebuild();
}

// Several notifications in one turn lead to a single rebuild, which reads the model's state as it
// is by then.
void SearchResultsView::scheduleRebuild() {
    if (rebuildPending_) return;
    // In a later turn: a row's own button may have caused the change.
    rebuildPending_ = true;
    Glib::signal_idle().connect_once(sigc::track_obj(
        [this] {
            rebuildPending_ = false;
            rebuildRows();
        },
        *this));
}

void SearchResultsView::rebuildRows() {
    auto threads = model_->displayedThreads();
    std::vector<std::string> signatures;
    std::string signature;
    for (const auto& t : threads) {
        // The signature decides whether a row is bound again, so a thread field that a row
        // displays has to be in it. An unread, starred thread "t1" outside the inbox with labels
        // "L" and snippet "Hi" gives "t1usLHi"; a code message "m1" then adds " m1".
        std::string row = t.threadId + (t.isRead ? "r" : "u") + (t.isStarred ? "s" : "") + (t.isInInbox ? "i" : "") +
                          t.labelIds + t.snippet;
        // The messages whose codes the row's button may offer.
        for (const auto& message : model_->codeSource(t).messages) row += " " + message.messageId;
        signature += row + "\n";
        signatures.push_back(std::move(row));
    }
    // The second test compares whether there are rows with whether there are threads. With 12
    // threads known but no row made yet, an equal signature alone must not end the rebuild.
    if (signature == shownSignature_ && !rows_.empty() == !threads.empty()) return;
    shownSignature_ = signature;
    shown_ = std::move(threads);
    // The rows made already show the new threads in place, each bound again only when its
    // own thread changed; the rows beyond them are made a few at a time.
    while (rows_.size() > shown_.size()) {
        // The list's child is the ListBoxRow around the row, so the parent is removed. rows_ holds
        // plain pointers, which is why the entry goes in the same step. From 12 threads to 7, the
        // last five rows go.
        list_.remove(*rows_.back()->get_parent());
        rows_.pop_back();
        rowSignatures_.pop_back();
    }
    shownSignatures_ = std::move(signatures);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // Rows are matched by position, not by thread: if the first of four threads disappears,
        // the last row is removed and the other three are bound to their new threads.
        if (!rowsNeedBinding_ && rowSignatures_[i] == shownSignatures_[i]) continue;
        rowSignatures_[i] = shownSignatures_[i];
        bindRow(i);
    }
    rowsNeedBinding_ = false;
    makeRows();
}

// Returns whether rows are still missing, which the tick callback uses to decide whether to run
// again.
bool SearchResultsView::makeRows() {
    // Off screen (a conversation open over the results) no row is made, although the frames
    // still tick: the rest come once the list is mapped again.
    if (!list_.get_mapped()) return false;
    // A row made, measured and laid out takes most of a millisecond without a GPU: five keep
    // each frame inside one.
    constexpr std::size_t kRowsPerFrame = 5;
    // For 12 threads the first call makes five rows, the next frame five more and the one after
    // that two, where it returns false.
    std::size_t limit = rows_.size() + kRowsPerFrame;
    while (rows_.size() < shown_.size() && rows_.size() < limit) {
        auto* row = Gtk::make_managed<ThreadRowWithHoverButtons>();
        const auto& services = model_->services();
        // Set once when the row is made, since it does not depend on the thread; the thread's code
        // source follows in bindRow.
        if (services.codePublisher)
            row->rowView().enableCopyCode(*services.codePublisher, [lists = &services.lists](VerificationCode code) {
                return lists->copyVerificationCode(std::move(code));
            });
        auto* listRow = Gtk::make_managed<Gtk::ListBoxRow>();
        listRow->set_child(*row);
        // The list box is not to handle activation; a click reaches the view through the row's own
        // onClick.
        listRow->set_activatable(false);
        list_.append(*listRow);
        // Must come before rows_ grows, because rows_.size() is the index of the row being made.
        rowSignatures_.push_back(shownSignatures_[rows_.size()]);
        rows_.push_back(row);
        bindRow(rows_.size() - 1);
    }
    bool more = rows_.size() < shown_.size();
    // One callback at a time: makeTick_ is still set when the callback calls makeRows, so no
    // second one is added.
    if (more && !makeTick_)
        makeTick_ = list_.add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
            if (makeRows()) return true;
            // Returning false makes GTK remove the callback, so the id is forgotten here;
            // otherwise the destructor would remove it again and no new callback could be
            // registered.
            makeTick_ = 0;
            return false;
        });
    return more;
}

// Needs an index valid in both rows_ and shown_. It is called again for a reused row, so whatever
// depends on the thread is set anew here.
void SearchResultsView::bindRow(std::size_t index) {
    auto* row = rows_[index];
    const GmailThread& thread = shown_[index];
    row->bind(thread, {.showStarButton = showStarred_, .showArchive = thread.isInInbox, .compact = compact_});
    row->rowView().setThread(thread, model_->terms());
    row->rowView().setCodeSource(model_->codeSource(thread));
    // The handlers keep copies of the id and the thread, because a later rebuild replaces shown_
    // and references into it would dangle.
    std::string id = thread.threadId;
    row->onClick = [this, id](bool) {
        if (onOpenThread) onOpenThread(id);
    };
    row->onAction = [this, thread](ThreadRowWithHoverButtons::Action action) {
        using A = ThreadRowWithHoverButtons::Action;
        using R = SearchResultsModel::RowAction;
        // The two enums are mapped by name and not by value; an action other than the first three
        // ends up as trash.
        R kind = action == A::toggleStar   ? R::toggleStar
                 : action == A::toggleRead ? R::toggleRead
                 : action == A::archive    ? R::archive
                                           : R::trash;
        model_->performRowAction(kind, thread);
    };
    // The read state is marked on the ListBoxRow. The opposite class has to be removed because a
    // reused row may still carry it from its previous thread.
    auto* listRow = row->get_parent();
    listRow->remove_css_class(thread.isRead ? "thread-unread" : "thread-read");
    listRow->add_css_class(thread.isRead ? "thread-read" : "thread-unread");
}

// Reads the model afresh on each call and keeps no state of its own, so it can be called at any
// time after construction.
void SearchResultsView::updateChrome() {
    includeToggle_.set_active(model_->includeSpamTrash());
    options_.set_icon_name(std::string(symbolIconName(model_->includeSpamTrash()
                                                          ? "line.3.horizontal.decrease.circle.fill"
                                                          : "line.3.horizontal.decrease.circle")));
    loadMore_.set_visible(model_->showsLoadMore());
    errorFooter_.set_visible(model_->showsErrorFooter());
    // Without an error the old text stays in the label, unseen, because showsErrorFooter() is
    // false then.
    if (model_->searchError()) errorText_.set_text(*model_->searchError());
    progress_.set_visible(model_->showsProgress());
    spinner_.set_spinning(model_->showsProgress());
    // The state page lies over the list, so it has to be hidden whenever there are rows or a
    // search is running. Both visible cases set the icon, the texts and the button, since the
    // other case may have been shown before.
    switch (model_->overlay()) {
        case SearchResultsModel::Overlay::none:
            state_.set_visible(false);
            break;
        case SearchResultsModel::Overlay::noResults:
            state_.set_visible(true);
            stateIcon_.set_from_icon_name(std::string(symbolIconName("magnifyingglass")));
            stateTitle_.set_text("No Results");
            stateDescription_.set_text("No emails match \"" + model_->query() + "\".");
            retryAll_.set_visible(false);
            break;
        case SearchResultsModel::Overlay::failed:
            state_.set_visible(true);
            stateIcon_.set_from_icon_name(std::string(symbolIconName("exclamationmark.triangle")));
            stateTitle_.set_text("Search Failed");
            stateDescription_.set_text(model_->searchError().value_or(""));
            retryAll_.set_visible(true);
            break;
    }
}

}  // namespace quill
