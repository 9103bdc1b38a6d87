#pragma once

// The conversation view of the main window's detail column: one thread of one account, its
// subject over one bubble per shown message (newest first) in a tuned scroll view, with a
// spinner while the thread is fetched and "No Messages" when there is nothing to show.
// Each time it comes on screen it fetches an empty thread and marks the thread read. The
// bubbles of a long conversation are made from the top a screen at a time, one batch per
// frame. Every message starts expanded, but a body's web view is made only near the visible
// part, as ConversationBodySchedule says: never in the turn that builds the conversation
// unless a warm or pre-rendered one is there, the others asked of the pool, one per idle
// turn; far ones go back. A body above the visible part that changes height moves the scroll
// position with it, so that what is read stays still. All behaviour is in ThreadDetailModel
// and the schedule; this binds to them.

#include <gtkmm.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Shared/DeferredPresentation.hpp"
#include "Shared/FocusedCommandPublisher.hpp"
#include "Shared/TunableScrollView.hpp"
#include "ThreadDetail/Conversation/ConversationBodySchedule.hpp"
#include "ThreadDetail/Conversation/LabelPickerMenu.hpp"
#include "ThreadDetail/Conversation/MessageBubbleView.hpp"
#include "ThreadDetail/Conversation/ThreadDetailModel.hpp"
#include "ThreadDetail/Conversation/ThreadFindBar.hpp"
#include "ThreadDetail/Conversation/ThreadReaderServices.hpp"

namespace quill {

class ThreadDetailView : public Gtk::Box, public DeferredPresentation {
public:
    // `services` (with its environment) outlives the view.
    ThreadDetailView(std::string threadId, std::string accountEmail, const ThreadReaderServices& services);
    ~ThreadDetailView() override;

    ThreadDetailModel& model() { return *model_; }

    // Once the conversation's rows have been read (and its first bubbles made).
    void whenReadyToPresent(std::function<void()> ready) override;

    // Closes the view (back to the thread list); called on a later main-loop turn than the
    // action that asked for it, so the view may be destroyed from here.
    std::function<void()> onDismiss;

    // The actions and flags the application's "Message" menu acts on. While the view is on
    // screen its window's menu gets them (and "Delete" and "Find in Message"), fresh after
    // every change.
    ThreadDetailCommandActions commandActions();

    // The find bar: shown with the field focused on the next turn; a query already there
    // moves to the next match.
    void presentFindBar();
    void dismissFindBar();
    // The label popover.
    void showLabels();

    // For tests: the parts a user sees, top to bottom.
    Gtk::Box& toolbar() { return toolbar_; }
    Gtk::Button& archiveButton() { return archive_; }
    Gtk::Button& spamButton() { return spam_; }
    Gtk::Button& trashButton() { return trash_; }
    Gtk::Button& starButton() { return star_; }
    Gtk::MenuButton& replyMenuButton() { return reply_; }
    Gtk::Button& readButton() { return read_; }
    LabelPickerMenu& labelPicker() { return *labels_; }
    ThreadFindBar& findBar() { return findBar_; }
    TunableScrollView& scrollView() { return scroll_; }
    Gtk::Box& content() { return column_; }
    Gtk::Label& subjectLabel() { return subject_; }
    Gtk::Spinner& spinner() { return spinner_; }
    Gtk::Box& noMessagesState() { return noMessages_; }
    std::vector<MessageBubbleView*> bubbles() const;

private:
    void build();
    void buildToolbar();
    void installActions();
    void installShortcuts();
    void syncToolbar();
    void syncFindBar();
    void publishCommands();
    void findResult(const MessageBodyFindResult& result);
    void applyPendingScroll();
    bool focusIsInside() const;
    // Brings a focused widget of the conversation that is wholly out of sight into it.
    void followFocus();
    void modelChanged();
    void syncBubbles();
    MessageBubbleView::Input bubbleInput(std::size_t index) const;
    // Makes the bubble of the visible message at `index`, at the end of the column.
    std::unique_ptr<MessageBubbleView> makeBubble(std::size_t index);
    // The bubbles of a long conversation are made a screen at a time, one batch per frame,
    // from the top: the first frame lays out only what is near the screen.
    void makeMoreBubblesAfterFrame();
    void makeMoreBubbles();
    double screenHeight() const;
    static double estimatedHeight(MessageBubbleView& bubble);
    // Hands each bubble the find request for its message, and nothing else.
    void syncFindRequests();
    void syncOverlay();
    void dismissLater();
    // Gives far bodies' views back and makes the next body that is due, now when a
    // pre-rendered or (for a body in sight) a warm view is there, else asks the pool.
    void planBodies();
    void schedulePlan();
    void planAfterFrame();
    // A view the pool made or warmed for the body due now.
    void giveView(std::shared_ptr<ScrollTransparentWebView> view);
    void makeBody(MessageBubbleView& bubble, std::shared_ptr<ScrollTransparentWebView> view);
    // Where each bubble's body sits in the content; `placed`: whether any has been laid out;
    // `waitsForLayout`: a body made has not been laid out yet.
    std::vector<ConversationBodySlot> bodySlots(const std::vector<MessageBubbleView*>& bubbles, bool& placed,
                                                bool& waitsForLayout);
    std::optional<ConversationViewport> viewport(bool placed) const;
    // Keeps what is read still when a body above the visible part changes height.
    void bodyHeightChanged(MessageBubbleView& bubble, double oldHeight, double newHeight);
    // The message whose body holds the current find match.
    std::optional<std::string> activeFindMessage() const;
    WebViewPool& pool() const;

    const ThreadReaderServices& services_;
    std::unique_ptr<ThreadDetailModel> model_;

    Gtk::Box toolbar_{Gtk::Orientation::HORIZONTAL, 4};
    Gtk::Button archive_;
    Gtk::Button spam_;
    Gtk::Button trash_;
    Gtk::Button star_;
    Gtk::MenuButton reply_;
    Gtk::Button read_;
    std::unique_ptr<LabelPickerMenu> labels_;
    ThreadFindBar findBar_;
    Glib::RefPtr<Gio::SimpleActionGroup> actions_;
    bool showStarred_ = true;

    Gtk::Overlay overlay_;
    TunableScrollView scroll_;
    Gtk::Box column_{Gtk::Orientation::VERTICAL, 0};
    Gtk::Label subject_;
    std::map<std::string, std::unique_ptr<MessageBubbleView>> bubbles_;
    Gtk::Box states_{Gtk::Orientation::VERTICAL, 8};
    Gtk::Spinner spinner_;
    Gtk::Box noMessages_{Gtk::Orientation::VERTICAL, 6};

    FocusedCommandPublisher publisher_{*this};
    Subscription changed_;
    Subscription bodyTexts_;
    std::shared_ptr<void> viewRequest_;  // at most one view asked of the pool at a time
    sigc::connection plan_;
    sigc::connection planAfterFrame_;
    sigc::connection makeMore_;
    sigc::connection makeMoreAfterFrame_;
    sigc::connection drawWait_;
    sigc::connection focusWatch_;
    // When each body was made, for the time its first drawing may hold the others back.
    std::map<std::string, std::chrono::steady_clock::time_point> madeAt_;
    std::vector<std::function<void()>> readyToPresent_;
    Subscription showStarredSubscription_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quill
