/*
 * Keeps one child that matches the state of the store controller. A change of its container or
 * failure only schedules an update for an idle turn, where update() reads both afresh and builds
 * the child; the start or end of an opening attempt goes straight to the recovery view.
 */
#include "App/StoreGate.hpp"

#include "App/PersistenceRecoveryView.hpp"
#include "Shared/ActivityIndicator.hpp"

namespace quill {

std::unique_ptr<Gtk::Widget> StoreGate::makeOpeningIndicator() {
    auto box = std::make_unique<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    box->set_halign(Gtk::Align::CENTER);
    box->set_valign(Gtk::Align::CENTER);
    box->set_size_request(520, 360);
    auto* spinner = Gtk::make_managed<ActivityIndicator>();
    spinner->set_size_request(32, 32);
    // Both children expand, the spinner aligned to the end of its half and the label to the start,
    // so they meet around the middle.
    spinner->set_valign(Gtk::Align::END);
    spinner->set_vexpand(true);
    spinner->start();
    box->append(*spinner);
    auto* label = Gtk::make_managed<Gtk::Label>("Opening Mail Database\u2026");
    label->set_valign(Gtk::Align::START);
    label->set_vexpand(true);
    box->append(*label);
    return box;
}

StoreGate::StoreGate(PersistenceController& controller, ContentFactory makeContent, bool showsOpeningIndicator,
                     Action retry, Action reset)
    : controller_(controller),
      makeContent_(std::move(makeContent)),
      showsOpeningIndicator_(showsOpeningIndicator),
      retry_(retry ? std::move(retry) : [this] { controller_.retry(); }),
      reset_(reset ? std::move(reset) : [this] { controller_.resetLocalStore(); }) {
    set_hexpand(true);
    set_vexpand(true);
    containerSubscription_ = controller_.modelContainer.observe([this](const auto&) { scheduleUpdate(); });
    failureSubscription_ = controller_.startupFailure.observe([this](const auto&) { scheduleUpdate(); });
    // At once, not in a later turn: a press that the controller would ignore must not be offered.
    openingSubscription_ = controller_.opening.observe([this](bool opening) {
        if (recoveryView_) recoveryView_->setOpening(opening);
    });
    // Called directly, so that the gate has its content before the window is first shown.
    update();
}

// The idle handler captures this and must not run once the gate is gone.
StoreGate::~StoreGate() { pendingUpdate_.disconnect(); }

// The controller changes state from inside the recovery view's own button handlers, so the
// view is replaced once those have returned.
void StoreGate::scheduleUpdate() {
    // Several changes before the idle turn, such as the failure cleared and the container set,
    // lead to one update.
    if (pendingUpdate_.connected()) return;
    pendingUpdate_ = Glib::signal_idle().connect([this] {
        update();
        return false;
    });
}

void StoreGate::update() {
    pendingUpdate_.disconnect();
    // An open container counts before a failure: with both set, the real content is shown.
    Content next = controller_.modelContainer.get()       ? Content::real
                   : controller_.startupFailure.get()     ? Content::recovery
                                                          : Content::opening;
    // The real content lives as long as the store stays open.
    if (next == Content::real && content_ == Content::real && child_) return;
    // This points into child_, so it is cleared before child_ is freed. Opening and recovery
    // content is rebuilt on every update, which brings in a new failure's text.
    recoveryView_ = nullptr;
    if (child_) remove(*child_);
    child_.reset();
    content_ = next;
    switch (next) {
        case Content::real: child_ = makeContent_ ? makeContent_() : nullptr; break;
        case Content::recovery: {
            auto view = std::make_unique<PersistenceRecoveryView>(*controller_.startupFailure.get(), retry_, reset_);
            // The subscription tells only of changes, so an attempt already under way is passed on
            // here.
            view->setOpening(controller_.isOpening());
            recoveryView_ = view.get();
            child_ = std::move(view);
            break;
        }
        case Content::opening:
            if (showsOpeningIndicator_) child_ = makeOpeningIndicator();
            break;
    }
    if (child_) {
        child_->set_hexpand(true);
        child_->set_vexpand(true);
        append(*child_);
    }
}

}  // namespace quill
