#pragma once

// The thread list of one mailbox: toolbar (Select/Cancel, the selected count, refresh,
// compose, the paging bar), the rows in a Gtk::ListView that recycles its row widgets,
// the states drawn over an empty list, the selection bar, the bulk progress overlay and
// the bulk result alert. All behaviour is in ThreadListModel; this binds to it.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/listview.h>
#include <gtkmm/overlay.h>
#include <gtkmm/stack.h>
#include <gtkmm/stringlist.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "Shared/ActivityIndicator.hpp"
#include "Shared/TunableScrollView.hpp"
#include "Inbox/SelectionActionButton.hpp"
#include "Inbox/ThreadListModel.hpp"

namespace Gtk {
class MessageDialog;
}

namespace quill {

class FocusedCommandPublisher;
class WidthProbe;

class ThreadRowWithHoverButtons;

class ThreadListView final : public Gtk::Box {
public:
    explicit ThreadListView(std::shared_ptr<ThreadListModel> model);
    ~ThreadListView() override;

    ThreadListModel& model() { return *model_; }
    // Shows another list (another mailbox) in the same view and row widgets, from its top.
    void setModel(std::shared_ptr<ThreadListModel> model);

    // Opening a row when the list's owner gave no open action: the thread id to show.
    std::function<void(const std::string& threadId)> onNavigateToThread;
    // The compose button.
    std::function<void()> onCompose;
    // Whether the star actions are offered (the "showStarred" setting).
    void setShowStarred(bool show);
    // One more item at the end of the selection bar, enabled with the bulk actions.
    void addSelectionBarItem(Gtk::Widget& item);
    // The ticked threads that the list shows (what a bulk action sends).
    std::set<std::string> selectedDisplayedIds() const;

    // For tests: the parts a user sees and presses.
    Gtk::ListView& listView() { return listView_; }
    TunableScrollView& scrollView() { return scroller_; }
    Gtk::Button& selectToggle() { return selectToggle_; }
    Gtk::Label& selectedCountLabel() { return selectedCount_; }
    Gtk::Button& refreshButton() { return refresh_; }
    Gtk::Button& composeButton() { return compose_; }
    Gtk::Box& pagingBar() { return pagingBar_; }
    Gtk::Label& pageLabel() { return pageLabel_; }
    Gtk::Button& previousPageButton() { return previous_; }
    Gtk::Button& nextPageButton() { return next_; }
    Gtk::Box& selectionBar() { return selectionBar_; }
    Gtk::Box& statesOverlay() { return states_; }
    Gtk::Label& statesTitle() { return stateTitle_; }
    Gtk::Box& bulkProgressOverlay() { return bulkProgress_; }
    SelectionActionButton& bulkButton(BulkThreadAction action);
    // The row widgets bound now, top to bottom.
    std::vector<ThreadRowWithHoverButtons*> boundRows() const;
    // Rows bound again since the view was made (a row that changed in place counts once).
    std::size_t rowBindCount() const { return bindCount_; }
    // Whether rows below the visible part still wait for their threads.
    bool isBindingRows() const { return !pendingRows_.empty(); }
    // Row widgets made since the view was made.
    std::size_t rowsMade() const { return rowsMade_; }

private:
    void widthChanged(int width);
    void buildToolbar();
    void buildList();
    void buildOverlays();
    void buildSelectionBar();
    void installShortcuts();
    void follow();
    void updateChrome();
    void applyRows(const ThreadListModel::RowsUpdate& update);
    void bindRow(ThreadRowWithHoverButtons& row, guint position);
    void rowClicked(ThreadRowWithHoverButtons& row, bool shift);
    void rowDragged(ThreadRowWithHoverButtons& row, double x, double y);
    void rowAction(ThreadRowWithHoverButtons& row, int action);
    void runBulk(BulkThreadAction action);
    // Whether a row shows within the visible part of the list.
    bool isInSight(Gtk::Widget& row) const;
    // Binds the next few rows waiting; false once none waits.
    bool bindPendingRows();
    void refresh();
    void showBulkAlert();

    std::shared_ptr<ThreadListModel> model_;
    std::unique_ptr<FocusedCommandPublisher> publisher_;
    bool showStarred_ = true;
    bool compact_ = false;
    std::size_t bindCount_ = 0;
    std::size_t rowsMade_ = 0;
    // The rows bound now, with the list item that places each.
    std::map<ThreadRowWithHoverButtons*, GtkListItem*> bound_;
    // Places below the visible part whose new threads are bound a few per frame.
    std::set<guint> pendingRows_;
    guint bindTick_ = 0;

    Gtk::Box toolbar_{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Label title_;
    Gtk::Button selectToggle_;
    Gtk::Label selectedCount_;
    Gtk::Button refresh_;
    Gtk::Stack refreshContent_;
    ActivityIndicator refreshSpinner_;
    Gtk::Button compose_;
    Gtk::Box pagingBar_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Button previous_;
    Gtk::Label pageLabel_;
    Gtk::Button next_;
    Gtk::Stack nextContent_;
    ActivityIndicator nextSpinner_;

    Gtk::Overlay overlay_;
    std::unique_ptr<WidthProbe> widthProbe_;
    TunableScrollView scroller_;
    Glib::RefPtr<Gtk::StringList> items_;
    Gtk::ListView listView_;

    Gtk::Box states_{Gtk::Orientation::VERTICAL, 8};
    ActivityIndicator stateSpinner_;
    Gtk::Image stateIcon_;
    Gtk::Label stateTitle_;
    Gtk::Label stateDescription_;
    Gtk::Button retry_;

    Gtk::Box bulkProgress_{Gtk::Orientation::VERTICAL, 0};
    Gtk::Box bulkProgressCard_{Gtk::Orientation::VERTICAL, 8};
    ActivityIndicator bulkSpinner_;
    Gtk::Label bulkLabel_;

    Gtk::Box selectionBar_{Gtk::Orientation::VERTICAL, 0};
    Gtk::Box selectionButtons_{Gtk::Orientation::HORIZONTAL, 8};
    std::vector<std::unique_ptr<SelectionActionButton>> bulkButtons_;
    std::vector<Gtk::Widget*> extraItems_;

    std::unique_ptr<Gtk::MessageDialog> alert_;
    Subscription changed_;
    Subscription rows_;
};

}  // namespace quill
