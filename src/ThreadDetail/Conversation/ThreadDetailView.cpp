#include "ThreadDetail/Conversation/ThreadDetailView.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "Shared/AccessibleLabel.hpp"
#include "Shared/OnDemandTooltip.hpp"
#include "Shared/SymbolIcons.hpp"
#include "Shared/ViewStyle.hpp"
#include "ThreadDetail/WebProcesses/WebViewPool.hpp"

namespace quill {
namespace {

constexpr const char* kStyle = R"(
.thread-detail-subject { font-size: 1.25em; font-weight: 600; }
.thread-detail-state-title { font-size: 1.3em; font-weight: 700; }
.thread-detail-toolbar { padding: 6px 12px; border-bottom: 1px solid alpha(currentColor, 0.15); }
)";

constexpr const char* kShowStarredKey = "showStarred";

void toolbarButton(Gtk::Button& button, const char* action, const char* symbol, const char* title, const char* tooltip) {
    button.set_action_name(action);
    button.set_icon_name(std::string(symbolIconName(symbol)));
    setAccessibleLabel(button, title);
    setOnDemandTooltip(button, tooltip);
    button.add_css_class("flat");
}

}  // namespace

ThreadDetailView::ThreadDetailView(std::string threadId, std::string accountEmail, const ThreadReaderServices& services)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0),
      services_(services),
      model_(std::make_unique<ThreadDetailModel>(std::move(threadId), std::move(accountEmail), services.container,
                                                 *services.environment)) {
    if (services_.defaults) {
        showStarred_ = services_.defaults->boolValue(kShowStarredKey).value_or(true);
        showStarredSubscription_ = services_.defaults->observe(kShowStarredKey, [this](const std::string&) {
            showStarred_ = services_.defaults->boolValue(kShowStarredKey).value_or(true);
            syncToolbar();
        });
    }
    build();
    installActions();
    installShortcuts();
    model_->actions().dismiss = [this] { dismissLater(); };
    if (services_.openComposeWindow) model_->actions().openComposeWindow = services_.openComposeWindow;
    changed_ = model_->changed.connect([this] { modelChanged(); });
    bodyTexts_ = model_->bodyTextsRead.connect([this] {
        for (auto& [id, bubble] : bubbles_) bubble->setBodyText(model_->bodyText(id));
        schedulePlan();
    });
    // Each time the view comes on screen: fetch when empty, then mark read.
    signal_map().connect([this] {
        // Shown with nothing focused (the list it replaced had it): its keys work at once.
        if (auto* root = get_root(); root && !root->get_focus()) column_.grab_focus();
        model_->appear();
    });
    signal_unmap().connect([this] { model_->disappear(); });
    modelChanged();
}

ThreadDetailView::~ThreadDetailView() {
    *alive_ = false;
    plan_.disconnect();
    planAfterFrame_.disconnect();
    makeMore_.disconnect();
    makeMoreAfterFrame_.disconnect();
    drawWait_.disconnect();
    focusWatch_.disconnect();
    viewRequest_.reset();
    changed_ = {};
    bodyTexts_ = {};
    for (auto& [id, bubble] : bubbles_) column_.remove(*bubble);
    bubbles_.clear();
}

void ThreadDetailView::build() {
    addStyleSheet(kStyle);
    add_css_class("thread-detail");
    set_hexpand(true);
    set_vexpand(true);

    buildToolbar();
    append(toolbar_);
    findBar_.set_visible(false);
    findBar_.onQueryChanged = [this](const std::string& text) {
        model_->find().queryChanged(text, model_->visibleMessageIds());
        syncFindRequests();
        syncFindBar();
    };
    findBar_.onFind = [this](bool backward) {
        model_->find().issueFind(backward, model_->visibleMessageIds());
        syncFindRequests();
        syncFindBar();
    };
    findBar_.onClose = [this] { dismissFindBar(); };
    append(findBar_);

    scroll_.setMultipliers(1.0, 1.2);
    // What is near the visible part changes as it moves or changes size.
    scroll_.onVisibleContentRectChanged = [this](const VisibleRect&) { schedulePlan(); };
    scroll_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroll_.set_vexpand(true);
    scroll_.set_child(column_);
    // The column takes the focus on a click, and a focused widget taller than the view would
    // be scrolled to one of its ends: the conversation follows the focus itself (followFocus).
    if (auto* viewport = dynamic_cast<Gtk::Viewport*>(scroll_.get_child())) viewport->set_scroll_to_focus(false);
    signal_map().connect([this] {
        if (auto* window = dynamic_cast<Gtk::Window*>(get_root()))
            focusWatch_ = window->property_focus_widget().signal_changed().connect([this] { followFocus(); });
    });
    signal_unmap().connect([this] { focusWatch_.disconnect(); });

    subject_.add_css_class("thread-detail-subject");
    subject_.set_xalign(0);
    subject_.set_wrap(true);
    subject_.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    subject_.set_selectable(true);
    subject_.set_margin_start(12);
    subject_.set_margin_end(12);
    subject_.set_margin_top(12);
    subject_.set_margin_bottom(2);
    column_.append(subject_);

    overlay_.set_child(scroll_);
    overlay_.set_vexpand(true);
    states_.set_halign(Gtk::Align::CENTER);
    states_.set_valign(Gtk::Align::CENTER);
    states_.set_can_target(false);
    states_.append(spinner_);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(std::string(symbolIconName("envelope")));
    icon->set_pixel_size(48);
    icon->add_css_class("dim-label");
    auto* title = Gtk::make_managed<Gtk::Label>("No Messages");
    title->add_css_class("thread-detail-state-title");
    auto* description = Gtk::make_managed<Gtk::Label>("This thread has no messages.");
    description->add_css_class("dim-label");
    noMessages_.append(*icon);
    noMessages_.append(*title);
    noMessages_.append(*description);
    states_.append(noMessages_);
    overlay_.add_overlay(states_);
    append(overlay_);
}

void ThreadDetailView::buildToolbar() {
    toolbar_.add_css_class("thread-detail-toolbar");
    toolbarButton(archive_, "thread.archive", "archivebox", "Archive", "Archive (Ctrl+Alt+A)");
    toolbarButton(spam_, "thread.report-spam", "exclamationmark.octagon", "Spam", "Report Spam (Shift+Ctrl+J)");
    toolbarButton(trash_, "thread.trash", "trash", "Trash", "Move to Trash (Delete)");
    toolbarButton(star_, "thread.toggle-star", "star", "Star", "Star (Shift+Ctrl+S)");
    toolbar_.append(archive_);
    toolbar_.append(spam_);
    toolbar_.append(trash_);
    toolbar_.append(star_);

    auto menu = Gio::Menu::create();
    auto item = [&](const char* title, const char* action, const char* accel) {
        auto entry = Gio::MenuItem::create(title, action);
        entry->set_attribute_value("accel", Glib::Variant<Glib::ustring>::create(accel));
        menu->append_item(entry);
    };
    item("Reply", "thread.reply", "<Control>r");
    item("Reply All", "thread.reply-all", "<Shift><Control>r");
    item("Forward", "thread.forward", "<Shift><Control>f");
    reply_.set_menu_model(menu);
    reply_.set_icon_name(std::string(symbolIconName("arrowshape.turn.up.left")));
    setOnDemandTooltip(reply_, "Reply (Ctrl+R), Reply All (Shift+Ctrl+R), Forward (Shift+Ctrl+F)");
    setAccessibleLabel(reply_, "Reply");
    reply_.set_has_frame(false);
    reply_.set_margin_start(8);
    toolbar_.append(reply_);

    read_.set_action_name("thread.toggle-read");
    read_.add_css_class("flat");
    read_.set_margin_start(8);
    toolbar_.append(read_);
    labels_ = std::make_unique<LabelPickerMenu>(*model_);
    toolbar_.append(*labels_);
}

void ThreadDetailView::installActions() {
    actions_ = Gio::SimpleActionGroup::create();
    auto add = [&](const char* name, std::function<void()> fn) { actions_->add_action(name, [fn] { fn(); }); };
    auto& actions = model_->actions();
    add("archive", [&actions] { actions.perform(ClosingThreadAction::archive); });
    add("report-spam", [&actions] { actions.perform(ClosingThreadAction::reportSpam); });
    add("trash", [&actions] { actions.perform(ClosingThreadAction::trash); });
    add("toggle-star", [&actions] { actions.toggleStar(); });
    add("reply", [&actions] { actions.reply(ReplyKind::reply); });
    add("reply-all", [&actions] { actions.reply(ReplyKind::replyAll); });
    add("forward", [&actions] { actions.reply(ReplyKind::forward); });
    add("mark-read", [&actions] { actions.markThreadRead(); });
    add("mark-unread", [&actions] { actions.markThreadUnread(); });
    add("toggle-read", [this] {
        if (model_->conversation().isRead())
            model_->actions().markThreadUnread();
        else
            model_->actions().markThreadRead();
    });
    add("labels", [this] { showLabels(); });
    add("find", [this] { presentFindBar(); });
    insert_action_group("thread", actions_);
}

bool ThreadDetailView::focusIsInside() const {
    auto* self = const_cast<ThreadDetailView*>(this);
    auto* root = self->get_root();
    Gtk::Widget* focus = root ? root->get_focus() : nullptr;
    return !focus || focus == self || focus->is_ancestor(*self);
}

void ThreadDetailView::followFocus() {
    auto* root = get_root();
    Gtk::Widget* focus = root ? root->get_focus() : nullptr;
    if (!focus || focus == &column_ || !focus->is_ancestor(column_)) return;
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(focus->gobj(), GTK_WIDGET(column_.gobj()), &bounds)) return;
    // Only a widget wholly out of sight (one reached with Tab) is brought in, by the least
    // move; one partly in sight, such as a body clicked into, leaves the place as it is.
    auto adjustment = scroll_.get_vadjustment();
    double top = adjustment->get_value(), page = adjustment->get_page_size();
    double y = bounds.origin.y, height = bounds.size.height;
    if (y + height > top && y < top + page) return;
    // The adjustment keeps the value within the content.
    adjustment->set_value(y < top ? y : y + std::min(height, page) - page);
}

void ThreadDetailView::installShortcuts() {
    // Keys act while the focus is inside the conversation. The bare Delete and BackSpace are
    // the window's (they run the published "Delete", never from a text field).
    auto controller = Gtk::ShortcutController::create();
    controller->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    auto add = [&](const char* trigger, const char* action) {
        controller->add_shortcut(Gtk::Shortcut::create(
            Gtk::ShortcutTrigger::parse_string(trigger),
            Gtk::CallbackAction::create([this, action](Gtk::Widget&, const Glib::VariantBase&) {
                if (!get_mapped() || !focusIsInside()) return false;
                actions_->activate_action(action);
                return true;
            })));
    };
    add("<Control><Alt>a", "archive");
    add("<Shift><Control>j", "report-spam");
    add("<Shift><Control>s", "toggle-star");
    add("<Control>r", "reply");
    add("<Shift><Control>r", "reply-all");
    add("<Shift><Control>f", "forward");
    add("<Shift><Control>u", "toggle-read");
    add("<Shift><Control>l", "labels");
    add("<Control>f", "find");
    // Escape closes the find bar wherever the focus is in the conversation; a popover of the
    // conversation (its own surface) keeps Escape for itself.
    controller->add_shortcut(Gtk::Shortcut::create(
        Gtk::KeyvalTrigger::create(GDK_KEY_Escape, Gdk::ModifierType(0)),
        Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) {
            if (!findBar_.get_visible() || !get_mapped() || !focusIsInside()) return false;
            auto* root = get_root();
            Gtk::Widget* focus = root ? root->get_focus() : nullptr;
            if (focus && focus->get_native() != get_native()) return false;
            dismissFindBar();
            return true;
        })));
    add_controller(controller);

    // A click into the conversation puts the focus there, so its keys work.
    column_.set_focusable(true);
    auto click = Gtk::GestureClick::create();
    click->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    click->signal_pressed().connect([this](int, double, double) {
        if (!focusIsInside() || !get_root() || !get_root()->get_focus()) column_.grab_focus();
    });
    column_.add_controller(click);
}

ThreadDetailCommandActions ThreadDetailView::commandActions() {
    std::weak_ptr<bool> alive = alive_;
    auto run = [this, alive](const char* action) {
        return [this, alive, action] {
            if (!alive.expired()) actions_->activate_action(action);
        };
    };
    const auto& conversation = model_->conversation();
    std::optional<std::string> user = services_.environment->currentUserEmail();
    return {run("archive"),     run("report-spam"), run("trash"),          run("toggle-star"),
            run("reply"),       run("reply-all"),   run("forward"),        run("mark-read"),
            run("mark-unread"), run("labels"),      conversation.canReply(user), conversation.isRead(),
            conversation.isStarred()};
}

void ThreadDetailView::publishCommands() {
    publisher_.publishThreadDetailActions(commandActions());
    std::weak_ptr<bool> alive = alive_;
    publisher_.publishDeleteThreadAction(DeleteThreadAction{[this, alive] {
        if (!alive.expired()) actions_->activate_action("trash");
    }});
    publisher_.publishFindInMessageAction(FindInMessageAction{[this, alive] {
        if (!alive.expired()) presentFindBar();
    }});
}

void ThreadDetailView::showLabels() { labels_->present(); }

void ThreadDetailView::presentFindBar() {
    findBar_.set_visible(true);
    model_->find().presentFindBar(model_->visibleMessageIds());
    // The field takes the focus once the bar is shown.
    std::weak_ptr<bool> alive = alive_;
    Glib::signal_idle().connect_once([this, alive] {
        if (!alive.expired()) findBar_.focusField();
    });
    syncFindRequests();
    syncFindBar();
}

void ThreadDetailView::dismissFindBar() {
    model_->find().dismissFindBar();
    findBar_.clear();
    findBar_.set_visible(false);
    syncFindRequests();
    syncFindBar();
}

void ThreadDetailView::syncFindBar() {
    auto& find = model_->find();
    findBar_.show(find.findResultSummary(model_->visibleMessageIds()), find.canStep());
}

void ThreadDetailView::findResult(const MessageBodyFindResult& result) {
    auto& find = model_->find();
    // Frames and the visible part are measured now, in the content's coordinates.
    for (auto* bubble : bubbles()) {
        // A body not made yet is placed where its page will be; a place not laid out yet
        // keeps the frame it had.
        if (auto* body = bubble->bodyPlace(); body && body->get_height() > 0) {
            graphene_rect_t bounds;
            if (gtk_widget_compute_bounds(body->gobj(), GTK_WIDGET(column_.gobj()), &bounds))
                find.recordFrame(bubble->message().messageId,
                                 {bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height});
        }
    }
    auto adjustment = scroll_.get_vadjustment();
    find.visibleContentRect = {0, adjustment->get_value(), static_cast<double>(scroll_.get_width()),
                               adjustment->get_page_size()};
    find.handleFindResult(result, model_->visibleMessageIds());
    applyPendingScroll();
    syncFindRequests();
    syncFindBar();
}

void ThreadDetailView::applyPendingScroll() {
    auto target = model_->find().takePendingScrollTarget();
    if (!target) return;
    auto adjustment = scroll_.get_vadjustment();
    double top = std::clamp(*target, adjustment->get_lower(),
                            std::max(adjustment->get_lower(), adjustment->get_upper() - adjustment->get_page_size()));
    adjustment->set_value(top);
}

void ThreadDetailView::syncToolbar() {
    const auto& conversation = model_->conversation();
    bool starred = conversation.isStarred();
    star_.set_visible(showStarred_);
    star_.set_icon_name(std::string(symbolIconName(starred ? "star.fill" : "star")));
    setOnDemandTooltip(star_, starred ? "Unstar (Shift+Ctrl+S)" : "Star (Shift+Ctrl+S)");
    setAccessibleLabel(star_, starred ? "Unstar" : "Star");
    reply_.set_visible(conversation.canReply(services_.environment->currentUserEmail()));
    bool read = conversation.isRead();
    read_.set_icon_name(std::string(symbolIconName(read ? "envelope.badge" : "envelope.open")));
    setOnDemandTooltip(read_, read ? "Mark Unread (Shift+Ctrl+U)" : "Mark Read (Shift+Ctrl+U)");
    setAccessibleLabel(read_, read ? "Mark Unread" : "Mark Read");
    labels_->labelsChanged();
}

void ThreadDetailView::modelChanged() {
    syncBubbles();
    syncOverlay();
    syncToolbar();
    syncFindBar();
    publishCommands();
    if (model_->hasRead())
        for (auto& ready : std::exchange(readyToPresent_, {})) ready();
}

void ThreadDetailView::whenReadyToPresent(std::function<void()> ready) {
    if (model_->hasRead())
        ready();
    else
        readyToPresent_.push_back(std::move(ready));
}

void ThreadDetailView::syncBubbles() {
    const auto& visible = model_->visibleMessages();

    // Every message before the last one with a bubble gets its bubble now, so that one made
    // later is never put above what is read; after it, a screen or two's worth (the rest come
    // one batch per frame).
    std::size_t mustMake = 0;
    for (std::size_t i = 0; i < visible.size(); ++i)
        if (bubbles_.contains(visible[i].messageId)) mustMake = i + 1;
    double budget = (bubbles_.empty() ? 2 : 1) * screenHeight();
    double made = 0;

    // Bubbles are kept by message id, so each keeps its expansion, height and web view while
    // messages come and go around it.
    std::map<std::string, std::unique_ptr<MessageBubbleView>> kept;
    Gtk::Widget* previous = &subject_;
    bool deferred = false;
    for (std::size_t i = 0; i < visible.size(); ++i) {
        const GmailMessage& message = visible[i];
        std::unique_ptr<MessageBubbleView> bubble;
        if (auto found = bubbles_.find(message.messageId); found != bubbles_.end()) {
            bubble = std::move(found->second);
            bubbles_.erase(found);
            bubble->update(bubbleInput(i));
        } else if (i < mustMake || made < budget || made == 0) {
            bubble = makeBubble(i);
            made += estimatedHeight(*bubble);
        } else {
            deferred = true;
            break;
        }
        column_.reorder_child_after(*bubble, *previous);
        bubble->setShowsDivider(i + 1 < visible.size());
        previous = bubble.get();
        kept.emplace(message.messageId, std::move(bubble));
    }
    for (auto& [id, gone] : bubbles_) column_.remove(*gone);
    bubbles_ = std::move(kept);
    if (deferred) makeMoreBubblesAfterFrame();

    // The subject of the newest message, verbatim, only while a message is shown.
    subject_.set_visible(!visible.empty());
    subject_.set_text(model_->subject());
    // The first body is made in this turn when a view is there for it.
    planBodies();
}

MessageBubbleView::Input ThreadDetailView::bubbleInput(std::size_t index) const {
    const auto& visible = model_->visibleMessages();
    const auto& ids = model_->visibleMessageIds();
    const GmailMessage& message = visible[index];
    return {message, model_->conversation().attachments(message.messageId), visible.size() == 1,
            model_->find().bodyFindRequest(message.messageId, ids), model_->bodyText(message.messageId)};
}

std::unique_ptr<MessageBubbleView> ThreadDetailView::makeBubble(std::size_t index) {
    auto bubble = std::make_unique<MessageBubbleView>(bubbleInput(index), true, services_);
    bubble->onFindResultChanged = [this](const MessageBodyFindResult& result) { findResult(result); };
    bubble->onBodyStateChanged = [this] { schedulePlan(); };
    bubble->onBodyHeightChanged = [this, b = bubble.get()](double oldHeight, double newHeight) {
        bodyHeightChanged(*b, oldHeight, newHeight);
    };
    column_.append(*bubble);
    return bubble;
}

double ThreadDetailView::screenHeight() const {
    if (scroll_.get_height() > 0) return scroll_.get_height();
    // Not laid out yet: the window's height, or a usual one.
    auto* window = dynamic_cast<const Gtk::Widget*>(get_root());
    return window && window->get_height() > 0 ? window->get_height() : 800;
}

double ThreadDetailView::estimatedHeight(MessageBubbleView& bubble) {
    // The header and margins of a bubble take about this much over its body.
    constexpr double kHeaderHeight = 80;
    return kHeaderHeight + bubble.bodyHeight();
}

void ThreadDetailView::makeMoreBubblesAfterFrame() {
    if (makeMore_.connected() || makeMoreAfterFrame_.connected()) return;
    auto makeMoreLater = [this] {
        makeMoreAfterFrame_.disconnect();
        makeMore_ = Glib::signal_idle().connect(
            [this] {
                makeMoreBubbles();
                return false;
            },
            Glib::PRIORITY_HIGH_IDLE + 30);
    };
    // One batch per frame: the frame being drawn lays the last one out.
    if (auto clock = get_frame_clock())
        makeMoreAfterFrame_ = clock->signal_paint().connect(makeMoreLater);
    else
        makeMoreLater();
}

void ThreadDetailView::makeMoreBubbles() {
    makeMore_.disconnect();
    const auto& visible = model_->visibleMessages();
    // The bubbles made so far are those of the first messages.
    std::size_t i = bubbles_.size();
    double made = 0;
    for (; i < visible.size() && made < screenHeight(); ++i) {
        auto bubble = makeBubble(i);
        bubble->setShowsDivider(i + 1 < visible.size());
        made += estimatedHeight(*bubble);
        bubbles_.emplace(visible[i].messageId, std::move(bubble));
    }
    if (i < visible.size()) makeMoreBubblesAfterFrame();
    schedulePlan();
}

WebViewPool& ThreadDetailView::pool() const { return services_.pool ? *services_.pool : WebViewPool::shared(); }

void ThreadDetailView::schedulePlan() {
    if (plan_.connected()) return;
    // After the frame that lays the change out, and before the pool's idle work.
    plan_ = Glib::signal_idle().connect(
        [this] {
            planBodies();
            return false;
        },
        Glib::PRIORITY_HIGH_IDLE + 30);
}

std::vector<ConversationBodySlot> ThreadDetailView::bodySlots(const std::vector<MessageBubbleView*>& bubbles,
                                                              bool& placed, bool& waitsForLayout) {
    std::vector<ConversationBodySlot> slots;
    std::vector<bool> laidOut;
    placed = waitsForLayout = false;
    for (auto* bubble : bubbles) {
        ConversationBodySlot slot{bubble->message().messageId};
        slot.wanted = bubble->wantsBody();
        slot.made = bubble->isBodyMade();
        slot.painted = bubble->isBodyPainted();
        if (auto made = madeAt_.find(slot.messageId); slot.made && !slot.painted && made != madeAt_.end())
            slot.painted = std::chrono::steady_clock::now() - made->second >= services_.bodyDrawWait;
        graphene_rect_t bounds;
        Gtk::Widget* place = bubble->bodyPlace();
        bool here = place && place->get_height() > 0 &&
                    gtk_widget_compute_bounds(place->gobj(), GTK_WIDGET(column_.gobj()), &bounds);
        if (here) {
            slot.top = bounds.origin.y;
            slot.height = bounds.size.height;
        }
        placed = placed || here;
        laidOut.push_back(here);
        slots.push_back(std::move(slot));
    }
    // Once the conversation is laid out, a body that is not yet waits for its place, and a
    // body made but not laid out yet stands where it will be drawn: nothing is decided until
    // the next frame has placed it.
    if (placed)
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (laidOut[i]) continue;
            if (slots[i].made) waitsForLayout = true;
            slots[i].wanted = false;
        }
    return slots;
}

std::optional<ConversationViewport> ThreadDetailView::viewport(bool placed) const {
    auto adjustment = scroll_.get_vadjustment();
    // Before its first layout the conversation is at its top.
    if (!placed || adjustment->get_page_size() <= 0) return std::nullopt;
    return ConversationViewport{adjustment->get_value(), adjustment->get_page_size()};
}

std::optional<std::string> ThreadDetailView::activeFindMessage() const {
    const auto& ids = model_->visibleMessageIds();
    const auto& find = model_->find();
    if (!find.isFindBarPresented) return std::nullopt;
    for (const auto& id : ids)
        if (find.localActiveFindMatchIndex(id, ids)) return id;
    return std::nullopt;
}

void ThreadDetailView::planBodies() {
    plan_.disconnect();
    auto ordered = bubbles();
    bool placed = false, waitsForLayout = false;
    auto slots = bodySlots(ordered, placed, waitsForLayout);
    if (waitsForLayout) {
        planAfterFrame();
        return;
    }
    auto visible = viewport(placed);
    if (visible) {
        std::set<std::string> kept;
        if (auto active = activeFindMessage()) kept.insert(*active);
        for (std::size_t i : ConversationBodySchedule::toGiveBack(slots, *visible, kept)) {
            ordered[i]->releaseBody();
            slots[i].made = slots[i].painted = false;
        }
    }
    auto next = ConversationBodySchedule::nextToMake(slots, visible);
    if (!next) return;
    MessageBubbleView* bubble = ordered[*next];
    if (bubble->canShowPrerendered()) {
        makeBody(*bubble, nullptr);
        return;
    }
    // A body in sight takes a warm view at once: that makes none.
    if (!visible || ConversationBodySchedule::distance(slots[*next], *visible) == 0) {
        if (auto warm = pool().takeWarmWebView()) {
            makeBody(*bubble, std::move(warm));
            return;
        }
    }
    if (!viewRequest_)
        viewRequest_ = pool().requestWebView(MessageViewNetwork::images, [this](std::shared_ptr<ScrollTransparentWebView> view) {
            viewRequest_.reset();
            giveView(std::move(view));
        });
}

void ThreadDetailView::giveView(std::shared_ptr<ScrollTransparentWebView> view) {
    // The body due now, which may not be the one due when the view was asked for.
    auto ordered = bubbles();
    bool placed = false, waitsForLayout = false;
    auto slots = bodySlots(ordered, placed, waitsForLayout);
    std::optional<std::size_t> next;
    if (!waitsForLayout) next = ConversationBodySchedule::nextToMake(slots, viewport(placed));
    if (next) {
        makeBody(*ordered[*next], std::move(view));
    } else {
        pool().recycleWebView(view);
        schedulePlan();
    }
}

void ThreadDetailView::makeBody(MessageBubbleView& bubble, std::shared_ptr<ScrollTransparentWebView> view) {
    bubble.makeBody(std::move(view));
    madeAt_[bubble.message().messageId] = std::chrono::steady_clock::now();
    // Should its page not be drawn by then, the others are not held back any longer.
    drawWait_.disconnect();
    drawWait_ = Glib::signal_timeout().connect(
        [this] {
            schedulePlan();
            return false;
        },
        static_cast<unsigned>(services_.bodyDrawWait.count()) + 1);
    schedulePlan();
}

void ThreadDetailView::planAfterFrame() {
    if (planAfterFrame_.connected()) return;
    auto clock = get_frame_clock();
    if (!clock) return;
    // The frame being drawn lays the new parts out.
    planAfterFrame_ = clock->signal_paint().connect([this] {
        planAfterFrame_.disconnect();
        schedulePlan();
    });
}

void ThreadDetailView::bodyHeightChanged(MessageBubbleView& bubble, double oldHeight, double newHeight) {
    Gtk::Widget* place = bubble.bodyPlace();
    graphene_rect_t bounds;
    if (!place || place->get_height() <= 0 ||
        !gtk_widget_compute_bounds(place->gobj(), GTK_WIDGET(column_.gobj()), &bounds))
        return;
    // Laid out as it was before the change: a body wholly above the visible part pushes
    // what is read down (or pulls it up) by its change, which the scroll position follows
    // in the same frame.
    if (bounds.origin.y + bounds.size.height <= scroll_.get_vadjustment()->get_value())
        scroll_.scheduleVerticalContentOffsetAdjustment(newHeight - oldHeight);
}

void ThreadDetailView::syncFindRequests() {
    const auto& ids = model_->visibleMessageIds();
    auto& find = model_->find();
    for (auto& [id, bubble] : bubbles_) bubble->setFindRequest(find.bodyFindRequest(id, ids));
}

void ThreadDetailView::syncOverlay() {
    auto overlay = model_->overlay();
    spinner_.set_visible(overlay == ThreadDetailModel::Overlay::loading);
    spinner_.set_spinning(overlay == ThreadDetailModel::Overlay::loading);
    noMessages_.set_visible(overlay == ThreadDetailModel::Overlay::noMessages);
    states_.set_visible(overlay != ThreadDetailModel::Overlay::none);
}

std::vector<MessageBubbleView*> ThreadDetailView::bubbles() const {
    std::vector<MessageBubbleView*> ordered;
    for (const auto& id : model_->visibleMessageIds())
        if (auto found = bubbles_.find(id); found != bubbles_.end()) ordered.push_back(found->second.get());
    return ordered;
}

void ThreadDetailView::dismissLater() {
    std::weak_ptr<bool> alive = alive_;
    Glib::signal_idle().connect_once([this, alive] {
        if (!alive.expired() && onDismiss) onDismiss();
    });
}

}  // namespace quill
