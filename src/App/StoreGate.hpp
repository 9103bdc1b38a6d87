#pragma once

// What a window shows for the state of the local store: its real content while the store is
// open, the recovery view while it has failed, and otherwise an "Opening Mail Database…"
// indicator (the main window) or nothing (the other windows). A successful retry or reset
// from any window switches every gate at once, since they all follow the one controller; a
// retry or reset under way, from any window, makes every recovery view wait for it.

#include <gtkmm.h>

#include <functional>
#include <memory>

#include "App/PersistenceController.hpp"
#include "Platform/Observation/Observable.hpp"

namespace quill {

class PersistenceRecoveryView;

class StoreGate : public Gtk::Box {
public:
    enum class Content { opening, recovery, real };
    using ContentFactory = std::function<std::unique_ptr<Gtk::Widget>()>;
    using Action = std::function<void()>;

    // `makeContent` builds the real content each time the store becomes open. `retry` and
    // `reset` are the recovery view's actions (by default the controller's own).
    StoreGate(PersistenceController& controller, ContentFactory makeContent, bool showsOpeningIndicator,
              Action retry = {}, Action reset = {});
    ~StoreGate() override;

    // "Opening Mail Database…" with a spinner.
    static std::unique_ptr<Gtk::Widget> makeOpeningIndicator();

    Content content() const { return content_; }
    PersistenceRecoveryView* recoveryView() const { return recoveryView_; }
    Gtk::Widget* realContent() const { return content_ == Content::real ? child_.get() : nullptr; }

private:
    void scheduleUpdate();
    void update();

    PersistenceController& controller_;
    ContentFactory makeContent_;
    bool showsOpeningIndicator_;
    Action retry_;
    Action reset_;
    Content content_ = Content::opening;
    PersistenceRecoveryView* recoveryView_ = nullptr;
    std::unique_ptr<Gtk::Widget> child_;
    sigc::connection pendingUpdate_;
    Subscription containerSubscription_;
    Subscription failureSubscription_;
    Subscription openingSubscription_;
};

}  // namespace quill
