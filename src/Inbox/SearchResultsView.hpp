#pragma once

// The detail view of a search: "Search Results" with the Spam-and-Trash option, the found
// threads in server order with the query's words marked, "Load More", the error footer
// with "Retry", the progress footer, and "No Results" or "Search Failed" over an empty
// list. All behaviour is in SearchResultsModel; this binds to it.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/overlay.h>
#include <gtkmm/spinner.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Shared/TunableScrollView.hpp"
#include "Inbox/SearchResultsModel.hpp"

namespace quill {

class WidthProbe;

class ThreadRowWithHoverButtons;

class SearchResultsView final : public Gtk::Box {
public:
    explicit SearchResultsView(std::shared_ptr<SearchResultsModel> model);
    ~SearchResultsView() override;

    SearchResultsModel& model() { return *model_; }
    // Opening a row: the thread id to show.
    std::function<void(const std::string& threadId)> onOpenThread;
    // Whether rows offer the star button (the "showStarred" setting).
    void setShowStarred(bool show);

    // For tests: the parts a user sees and presses.
    std::vector<ThreadRowWithHoverButtons*> rows() const { return rows_; }
    Gtk::Button& loadMoreButton() { return loadMore_; }
    Gtk::Box& errorFooter() { return errorFooter_; }
    Gtk::Label& errorFooterText() { return errorText_; }
    Gtk::Button& retryFooterButton() { return retryFooter_; }
    Gtk::Box& progressFooter() { return progress_; }
    Gtk::Box& stateOverlay() { return state_; }
    Gtk::Label& stateTitle() { return stateTitle_; }
    Gtk::Label& stateDescription() { return stateDescription_; }
    Gtk::CheckButton& includeSpamTrashToggle() { return includeToggle_; }
    TunableScrollView& scrollView() { return scroller_; }

private:
    void scheduleRebuild();
    void rebuildRows();
    // Makes rows for the shown threads that have none yet, a few per frame and only while on
    // screen; answers whether some are still to come in the frames that follow.
    bool makeRows();
    void bindRow(std::size_t index);
    void updateChrome();

    std::shared_ptr<SearchResultsModel> model_;
    bool showStarred_ = true;
    bool compact_ = false;
    bool rebuildPending_ = false;
    std::string shownSignature_;
    std::vector<GmailThread> shown_;
    // What each shown thread's row draws, and what each row made was bound to.
    std::vector<std::string> shownSignatures_;
    std::vector<std::string> rowSignatures_;
    bool rowsNeedBinding_ = false;
    guint makeTick_ = 0;

    Gtk::Box toolbar_{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Label title_;
    Gtk::MenuButton options_;
    Gtk::Box optionsBox_{Gtk::Orientation::VERTICAL, 6};
    Gtk::CheckButton includeToggle_;

    Gtk::Overlay overlay_;
    std::unique_ptr<WidthProbe> widthProbe_;
    TunableScrollView scroller_;
    Gtk::Box content_{Gtk::Orientation::VERTICAL, 0};
    Gtk::ListBox list_;
    std::vector<ThreadRowWithHoverButtons*> rows_;
    Gtk::Button loadMore_;
    Gtk::Box errorFooter_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Label errorText_;
    Gtk::Button retryFooter_;
    Gtk::Box progress_{Gtk::Orientation::HORIZONTAL, 0};
    Gtk::Spinner spinner_;

    Gtk::Box state_{Gtk::Orientation::VERTICAL, 8};
    Gtk::Image stateIcon_;
    Gtk::Label stateTitle_;
    Gtk::Label stateDescription_;
    Gtk::Button retryAll_;

    Subscription changed_;
};

}  // namespace quill
