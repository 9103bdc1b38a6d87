/*
 * Shows one message's HTML in a web view and takes over what the engine would otherwise do with
 * links, vertical scrolling, pinches, menus and image drags. create() builds the view and connects
 * its signals; loadDocument() waits for the factory and stamps the document, and afterNextPaint()
 * reads the stamp back to tell whether the current document was drawn. Script messages leave as
 * JSON through onScriptMessage. The drag and menu code shares the image candidates and one
 * InlineImageTransfer. Handlers that use the object either hold a weak token or are disconnected
 * in the destructor.
 */
#include "ThreadDetail/ScrollTransparentWebView.hpp"

#include <cmath>
#include <cstdint>
#include <tuple>

#include "Platform/Log/Log.hpp"
#include "Shared/TunableScrollView.hpp"
#include "ThreadDetail/DownloadRefusal.hpp"
#include "ThreadDetail/MessageNavigationPolicy.hpp"
#include "ThreadDetail/MessagePageScripts.hpp"

namespace quill {
namespace {

const Logger& logger() {
    static const Logger log("HTMLMessageView");
    return log;
}

// Bounds the pinch gesture only; setMagnification() passes its value on as it is.
constexpr double kMaximumZoom = 5.0;

// Fills both routes with defaults. They are plain function members, so they can be replaced later,
// and decidePolicy() tests them for emptiness before each call.
void connectOpenDefault(MessageLinkRouting& routing) {
    routing.openWithSystem = [](const std::string& url) {
        try {
            Gio::AppInfo::launch_default_for_uri(url);
        } catch (const Glib::Error& error) {
            // A link that can't be launched leaves only this debug line; the caller hears nothing.
            logger().debug("Failed to open link: %s", error.what());
        }
    };
    // Until a composer is wired in, mailto links go nowhere.
    routing.openMailto = [](const std::string&) {};
}

}  // namespace

MessageLinkRouting& MessageLinkRouting::shared() {
    // Built on first use and never deleted, so the reference stays valid until the process ends,
    // even for code that runs during static destruction.
    static MessageLinkRouting* routing = [] {
        auto* r = new MessageLinkRouting();
        connectOpenDefault(*r);
        return r;
    }();
    return *routing;
}

// The object has to be owned by a shared_ptr: loadDocument() and afterNextPaint() rely on
// weak_from_this(), which gives an empty pointer otherwise, and then a load would be dropped and a
// paint reported as false.
std::shared_ptr<ScrollTransparentWebView> ScrollTransparentWebView::create(MessageViewNetwork network) {
    std::shared_ptr<ScrollTransparentWebView> view(new ScrollTransparentWebView(network));
    view->connectSignals();
    return view;
}

ScrollTransparentWebView::ScrollTransparentWebView(MessageViewNetwork network)
    : network_(network), view_(MessageWebViewFactory::shared().createView(network)) {
    widget_ = Glib::wrap(GTK_WIDGET(view_.get()));
    widget_->set_hexpand(true);
    // Needs widget_ to be set first. The callback may keep a bare `this` because this object owns
    // the transfer.
    transfer_ = std::make_unique<InlineImageTransfer>(*widget_);
    transfer_->onChecked = [this] { inlineImageChecked(); };
}

// The web view and its content manager are reference-counted and may live on elsewhere, so each
// handler that was given a bare `this` is disconnected here. The gtkmm handlers are left in place,
// as they check the weak token instead.
ScrollTransparentWebView::~ScrollTransparentWebView() {
    *alive_ = false;
    cancelPaintWaits();
    if (popover_) {
        popover_->unparent();
        delete popover_;
    }
    removeScriptMessageHandlers();
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    if (dragController_) g_signal_handlers_disconnect_by_data(dragController_, this);
    GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view_.get()));
    if (parent) gtk_widget_unparent(GTK_WIDGET(view_.get()));
}

void ScrollTransparentWebView::connectSignals() {
    WebKitWebView* view = view_.get();
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) -> gboolean {
                         return static_cast<ScrollTransparentWebView*>(self)->decidePolicy(decision, type);
                     }),
                     this);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         auto* me = static_cast<ScrollTransparentWebView*>(self);
                         // The engine also reports FINISHED after a failed load, so this callback
                         // is no proof that the document arrived.
                         if (event == WEBKIT_LOAD_FINISHED && me->onLoadFinished) me->onLoadFinished();
                     }),
                     this);
    // Fires for a pinch and for setMagnification() alike, since both go through the engine's zoom
    // level.
    g_signal_connect(view, "notify::zoom-level", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                         auto* me = static_cast<ScrollTransparentWebView*>(self);
                         if (me->onMagnificationChanged) me->onMagnificationChanged();
                     }),
                     this);
    // Links and inline images get our own menus (the page script asks for them); the
    // engine's menu stays for text only, without its navigation items.
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult* hit, gpointer) -> gboolean {
                         // TRUE suppresses the engine's menu.
                         if (webkit_hit_test_result_context_is_link(hit) || webkit_hit_test_result_context_is_image(hit))
                             return TRUE;
                         // Works on a copy of the list, because removing an item changes the
                         // menu's own list during the walk. Freeing the copy releases its cells,
                         // not the items.
                         GList* items = g_list_copy(webkit_context_menu_get_items(menu));
                         for (GList* l = items; l; l = l->next) {
                             auto* item = static_cast<WebKitContextMenuItem*>(l->data);
                             auto action = webkit_context_menu_item_get_stock_action(item);
                             if (action != WEBKIT_CONTEXT_MENU_ACTION_COPY && action != WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL)
                                 webkit_context_menu_remove(menu, item);
                         }
                         g_list_free(items);
                         // With neither item left, an empty menu would open; TRUE keeps it shut.
                         return webkit_context_menu_get_n_items(menu) == 0;
                     }),
                     this);
    // Nothing a page asks for opens: no windows, no permission prompts, no file choosers.
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         return nullptr;
                     }),
                     nullptr);
    // This handler and its two neighbours, "create" and "run-file-chooser", get no object pointer.
    // They use no state of this object, so the destructor can leave them connected.
    g_signal_connect(view, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
                         webkit_permission_request_deny(request);
                         return TRUE;
                     }),
                     nullptr);
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(+[](WebKitWebView*, WebKitFileChooserRequest* request, gpointer) -> gboolean {
                         webkit_file_chooser_request_cancel(request);
                         return TRUE;
                     }),
                     nullptr);

    // Vertical scrolling goes to the conversation's scroll view; horizontal scrolling of wide
    // content stays in the page. Captured before the engine sees the event.
    auto scroll = Gtk::EventControllerScroll::create();
    scroll->set_flags(Gtk::EventControllerScroll::Flags::BOTH_AXES);
    scroll->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    std::weak_ptr<bool> alive = alive_;
    // Begin and end come only from devices that report them, such as touchpads. For a plain mouse
    // wheel the flag stays false, and forwardScroll() judges each event by itself.
    scroll->signal_scroll_begin().connect([this, alive] {
        if (alive.lock()) scrollSequenceBegan_ = true;
    });
    scroll->signal_scroll_end().connect([this, alive] {
        if (!alive.lock()) return;
        scrollSequenceBegan_ = false;
        isForwardingVerticalScrollSequence_ = false;
    });
    // A true result stops the event here in the capture phase, so the engine never scrolls the
    // page with it; false lets it go on to the engine.
    scroll->signal_scroll().connect(
        [this, alive](double dx, double dy) { return alive.lock() ? forwardScroll(dx, dy) : false; }, false);
    widget_->add_controller(scroll);
    // The conversation's scroll view leaves the events over the body to this controller.
    TunableScrollView::setScrollsItself(*widget_);

    // Pinch zoom drives the engine's zoom level through the owner's state machine.
    auto zoom = Gtk::GestureZoom::create();
    zoom->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    zoom->signal_begin().connect([this, alive](Gdk::EventSequence*) {
        if (!alive.lock()) return;
        // GTK reports the scale relative to the gesture's start, not to the last event, so the
        // starting level must be kept. Multiplying the current level instead would compound the
        // zoom with each event.
        zoomAtPinchStart_ = magnification();
        if (magnifyEventHandler) magnifyEventHandler(MagnifyPhase::began);
    });
    zoom->signal_scale_changed().connect([this, alive](double scale) {
        if (!alive.lock()) return;
        // The owner is told before the level changes, so it already knows a pinch is under way
        // when onMagnificationChanged follows.
        if (magnifyEventHandler) magnifyEventHandler(MagnifyPhase::changed);
        // A pinch from 1.5 with scale 1.2 gives 1.8; from 4.0 with scale 1.5 the product 6.0 is
        // held at 5.0, and from 1.0 with scale 0.5 it stays at 1.0.
        webkit_web_view_set_zoom_level(view_.get(), std::clamp(zoomAtPinchStart_ * scale, 1.0, kMaximumZoom));
    });
    zoom->signal_end().connect([this, alive](Gdk::EventSequence*) {
        if (alive.lock() && magnifyEventHandler) magnifyEventHandler(MagnifyPhase::ended);
    });
    zoom->signal_cancel().connect([this, alive](Gdk::EventSequence*) {
        if (alive.lock() && magnifyEventHandler) magnifyEventHandler(MagnifyPhase::cancelled);
    });
    widget_->add_controller(zoom);

    // Inline images drag out as files. A press clears the candidate; the page script names the
    // image under the press again, and a move of a few pixels then starts our own copy drag.
    // Raw events, seen before the engine's own gestures claim the press.
    GtkEventController* drag = gtk_event_controller_legacy_new();
    // A borrowed pointer, kept so that the destructor can disconnect the handler below, which
    // carries a bare `this`.
    dragController_ = drag;
    gtk_event_controller_set_propagation_phase(drag, GTK_PHASE_CAPTURE);
    g_signal_connect(drag, "event", G_CALLBACK(+[](GtkEventControllerLegacy*, GdkEvent* event, gpointer self) -> gboolean {
                         return static_cast<ScrollTransparentWebView*>(self)->handleInlineImageDragEvent(event);
                     }),
                     this);
    gtk_widget_add_controller(widget_->gobj(), drag);  // the widget takes the reference

    auto motion = Gtk::EventControllerMotion::create();
    // Remembers where the pointer was last seen, in the widget's coordinates. showMenu() opens its
    // popover there, because its callers pass no position.
    motion->signal_motion().connect([this, alive](double x, double y) {
        if (!alive.lock()) return;
        pointerX_ = x;
        pointerY_ = y;
    });
    widget_->add_controller(motion);

    // The widget holds the group, and may outlive this object.
    actions_ = Gio::SimpleActionGroup::create();
    // The link actions read menuURL_ when they are chosen, not when the menu is built, so it has
    // to stay unchanged while a menu is open.
    actions_->add_action("open-link", [this, alive] {
        if (alive.lock() && openInAppBrowserHandler && !menuURL_.empty()) openInAppBrowserHandler(menuURL_);
    });
    actions_->add_action("copy-link", [this, alive] {
        if (alive.lock()) copyLink(menuURL_);
    });
    // The two image actions are kept as members so that inlineImageChecked() can enable or disable
    // them, even while a menu is showing.
    saveImageAction_ = actions_->add_action("save-image", [this, alive] {
        if (alive.lock()) saveInlineImageAs();
    });
    copyImageAction_ = actions_->add_action("copy-image", [this, alive] {
        if (alive.lock()) copyInlineImage();
    });
    // The group name is the prefix in the menus' action names: "message.copy-link" finds
    // "copy-link" here.
    widget_->insert_action_group("message", actions_);
}

bool ScrollTransparentWebView::forwardScroll(double dx, double dy) {
    // A tie counts as horizontal: dx 3, dy 3 stays in the page, while dx 2, dy 5 goes to the
    // conversation.
    bool vertical = std::abs(dx) < std::abs(dy);
    // Once a gesture is being forwarded, its sideways events are forwarded too, so a slanting
    // finger doesn't switch between scrolling the page and the conversation.
    if (!vertical && !isForwardingVerticalScrollSequence_) return false;
    // A touchpad gesture that began vertically stays with the conversation until it ends.
    if (scrollSequenceBegan_) isForwardingVerticalScrollSequence_ = true;
    // Two separate walks up the tree: a TunableScrollView at any height is preferred to a plain
    // ScrolledWindow, even when the plain one is nearer.
    for (Gtk::Widget* w = widget_->get_parent(); w; w = w->get_parent()) {
        if (auto* tuned = dynamic_cast<TunableScrollView*>(w)) {
            tuned->scrollBy(dx, dy, scrollSequenceBegan_);
            return true;
        }
    }
    for (Gtk::Widget* w = widget_->get_parent(); w; w = w->get_parent()) {
        if (auto* scrolled = dynamic_cast<Gtk::ScrolledWindow*>(w)) {
            TunableScrollView::scrollScrolledWindow(*scrolled, dx, dy, scrollSequenceBegan_, 1.0, 1.0);
            return true;
        }
    }
    return true;  // no scroll view above: dropped, and the page does not scroll either
}

bool ScrollTransparentWebView::decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // A refused response has already been decided by the helper; otherwise the decision is
        // made here. Each path through this method decides exactly once and returns true, so the
        // engine's default handling never runs.
        if (!DownloadRefusal::refuseSavedResponse(decision, "message view")) webkit_policy_decision_use(decision);
        return true;
    }
    // The cast holds because responses have returned above: navigation and new-window decisions
    // are both of the navigation kind.
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    // Without a request the URL stays unset, and after the verdict nothing is opened.
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    MessageNavigation navigation;
    navigation.isLinkActivation =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    navigation.isMainFrame = true;
    if (uri) navigation.url = uri;
    guint modifiers = webkit_navigation_action_get_modifiers(action);
    navigation.control = modifiers & GDK_CONTROL_MASK;
    navigation.shift = modifiers & GDK_SHIFT_MASK;
    navigation.alt = modifiers & GDK_ALT_MASK;
    // Super, Meta and Hyper count as one modifier, since the key's name depends on the keyboard
    // setup.
    navigation.super = modifiers & (GDK_SUPER_MASK | GDK_META_MASK | GDK_HYPER_MASK);
    // The policy has to know this, because the openInAppBrowser case below calls the handler
    // without testing it. That verdict may come only when this was true.
    navigation.hasInAppBrowserHandler = static_cast<bool>(openInAppBrowserHandler);
    // A new window that no click asked for is dropped before the policy is consulted.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && !navigation.isLinkActivation) {
        webkit_policy_decision_ignore(decision);
        return true;
    }
    MessageNavigationDecision verdict = decideMessageNavigation(navigation);
    // Only a plain navigation may load in this view. A new-window action with the same verdict
    // falls through, is ignored, and reaches the empty case in the switch.
    if (verdict == MessageNavigationDecision::allow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        webkit_policy_decision_use(decision);
        return true;
    }
    webkit_policy_decision_ignore(decision);
    // From here on the engine loads nothing; what remains is handing the link to someone else.
    // With followsNoLinks set, a click has no effect at all.
    if (followsNoLinks || !navigation.url) return true;
    std::string url = *navigation.url;
    switch (verdict) {
    case MessageNavigationDecision::openInAppBrowser: openInAppBrowserHandler(url); break;
    case MessageNavigationDecision::openWithSystem:
        if (MessageLinkRouting::shared().openWithSystem) MessageLinkRouting::shared().openWithSystem(url);
        break;
    case MessageNavigationDecision::openInComposer:
        if (MessageLinkRouting::shared().openMailto) MessageLinkRouting::shared().openMailto(url);
        break;
    case MessageNavigationDecision::allow:
    case MessageNavigationDecision::cancel: break;
    }
    return true;
}

void ScrollTransparentWebView::installScriptMessageHandlers() {
    // Makes a second call harmless: without it, each script message would be delivered twice.
    removeScriptMessageHandlers();
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_.get());
    using Callback = void (*)(WebKitUserContentManager*, JSCValue*, gpointer);
    // Passes a message on as the handler's name and its JSON text. Values that aren't objects are
    // dropped, so the receiver can count on a JSON object.
    auto deliver = [](ScrollTransparentWebView* me, const char* name, JSCValue* value) {
        if (!me->onScriptMessage || !jsc_value_is_object(value)) return;
        char* json = jsc_value_to_json(value, 0);
        if (!json) return;
        std::string text(json);
        g_free(json);
        me->onScriptMessage(name, text);
    };
    // The callbacks below must convert to plain function pointers and so can't capture anything; a
    // static can be used without capture. It holds no state, so all views can share it.
    static decltype(deliver) deliverMessage = deliver;
    Callback metrics = [](WebKitUserContentManager*, JSCValue* value, gpointer self) {
        deliverMessage(static_cast<ScrollTransparentWebView*>(self), MessagePageScripts::kMetricsHandler, value);
    };
    Callback images = [](WebKitUserContentManager*, JSCValue* value, gpointer self) {
        deliverMessage(static_cast<ScrollTransparentWebView*>(self), MessagePageScripts::kInlineImageHandler, value);
    };
    for (auto [name, callback] : {std::pair{MessagePageScripts::kMetricsHandler, metrics},
                                  std::pair{MessagePageScripts::kInlineImageHandler, images}}) {
        webkit_user_content_manager_register_script_message_handler(manager, name, MessagePageScripts::kWorldName);
        // The handler's name is the signal's detail, as in
        // "script-message-received::inlineImageDrag", so each callback gets only its own messages.
        std::string signal = std::string("script-message-received::") + name;
        g_signal_connect(manager, signal.c_str(), G_CALLBACK(callback), this);
    }
    handlersInstalled_ = true;
}

void ScrollTransparentWebView::removeScriptMessageHandlers() {
    if (!handlersInstalled_) return;
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_.get());
    for (const char* name : {MessagePageScripts::kMetricsHandler, MessagePageScripts::kInlineImageHandler})
        webkit_user_content_manager_unregister_script_message_handler(manager, name, MessagePageScripts::kWorldName);
    // Clears both callbacks at once, since both were connected to the manager with `this` as their
    // data.
    g_signal_handlers_disconnect_by_data(manager, this);
    handlersInstalled_ = false;
}

void ScrollTransparentWebView::loadEmpty() {
    // Cancels a document that still waits for the factory: its queued job finds the flag false and
    // leaves, so it can't replace the empty page later.
    pendingLoad_ = false;
    loadMarked("");
}

void ScrollTransparentWebView::loadMarked(const std::string& html) {
    // A comment after the document's end becomes the document node's last child.
    static std::uint64_t documents = 0;
    // The counter is shared by all views, so no two loads in the process have the same mark. The
    // mark changes when the load is asked for, while the old document may still be showing; that
    // lets afterNextPaint() tell them apart.
    documentMark_ = "quillpost-document-" + std::to_string(++documents);
    std::string marked = html + "<!--" + documentMark_ + "-->";
    webkit_web_view_load_html(view_.get(), marked.c_str(), nullptr);
}

void ScrollTransparentWebView::loadDocument(const std::string& document, bool) {
    // The queued job must not keep a discarded view alive; it gives up when the view is gone.
    std::weak_ptr<ScrollTransparentWebView> weak = weak_from_this();
    // Loads asked for before the factory is ready are queued; the newest document wins, so
    // a body rewritten meanwhile (its pictures put in) is not replaced by the older one.
    pendingLoad_ = true;
    pendingDocument_ = document;
    MessageWebViewFactory::shared().whenReady([weak] {
        auto self = weak.lock();
        // If A and then B are asked for before the factory is ready, two jobs wait. The first
        // loads B and clears the flag, and the second stops here, so B is loaded once and A never.
        if (!self || !self->pendingLoad_) return;
        self->pendingLoad_ = false;
        std::string latest = std::move(self->pendingDocument_);
        self->loadMarked(latest);
    });
}

// A document still in the queue counts as loading, although the engine has not heard of it yet.
bool ScrollTransparentWebView::isLoading() const { return pendingLoad_ || webkit_web_view_is_loading(view_.get()); }

double ScrollTransparentWebView::magnification() const { return webkit_web_view_get_zoom_level(view_.get()); }

void ScrollTransparentWebView::setMagnification(double value) { webkit_web_view_set_zoom_level(view_.get(), value); }

// Runs the script in the isolated world, where our own scripts' globals are visible and the page's
// are not. The call isn't tied to this object's life: `done` may run after the view is destroyed,
// so it must hold what it needs or check weakly. It must not be empty.
void ScrollTransparentWebView::evaluate(const std::string& script, std::function<void(ScriptResult)> done) {
    struct Call {
        std::function<void(ScriptResult)> done;
    };
    webkit_web_view_evaluate_javascript(
        view_.get(), script.c_str(), static_cast<gssize>(script.size()), MessagePageScripts::kWorldName, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the Call allocated below, so it is freed on each way out, after `done`
            // has run.
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            ScriptResult out;
            if (!value) {
                out.error = error ? error->message : "unknown error";
                g_clear_error(&error);
            } else {
                // A script that returns undefined has succeeded without a result: neither json nor
                // error is set.
                if (!jsc_value_is_undefined(value)) {
                    char* json = jsc_value_to_json(value, 0);
                    if (json) {
                        out.json = json;
                        g_free(json);
                    }
                }
                g_object_unref(value);
            }
            call->done(std::move(out));
        },
        new Call{std::move(done)});
}

void ScrollTransparentWebView::afterNextPaint(std::function<void(bool)> done) {
    // All waits share one cancellable, so that cancelPaintWaits() can end them together.
    if (!paintWaits_) paintWaits_ = GObjectRef<GCancellable>::adopt(g_cancellable_new());
    // The frame of the first animation callback is drawn before the second one runs; the
    // answer names the document it ran in.
    static constexpr const char* kTwoFrames =
        "await new Promise(resolve => requestAnimationFrame(() => requestAnimationFrame(resolve)));"
        "const mark = document.lastChild; return mark && mark.nodeType === Node.COMMENT_NODE ? mark.data : '';";
    struct Wait {
        std::weak_ptr<ScrollTransparentWebView> view;
        std::function<void(bool)> done;
    };
    // Only the async-function call awaits a promise; evaluate() would return before the frames had
    // passed. The length -1 means the script ends at its null character.
    webkit_web_view_call_async_javascript_function(
        view_.get(), kTwoFrames, -1, nullptr, MessagePageScripts::kWorldName, nullptr, paintWaits_.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Wait> wait(static_cast<Wait*>(data));
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            // Stays false if the script failed, the wait was cancelled, the view is gone or the
            // mark is another document's. `done` runs in each of these cases, so the caller isn't
            // left waiting.
            bool painted = false;
            if (value) {
                auto view = wait->view.lock();
                if (view && jsc_value_is_string(value)) {
                    char* mark = jsc_value_to_string(value);
                    // If the wait began on document 7 and document 8 was then asked for, an answer
                    // of "quillpost-document-7" no longer matches and counts as not painted.
                    painted = view->documentMark_ == mark;
                    g_free(mark);
                }
                g_object_unref(value);
            }
            wait->done(painted);
        },
        new Wait{weak_from_this(), std::move(done)});
}

void ScrollTransparentWebView::cancelPaintWaits() {
    if (!paintWaits_) return;
    g_cancellable_cancel(paintWaits_.get());
    // A cancelled GCancellable stays cancelled, so it is dropped and the next afterNextPaint()
    // makes a new one. Reusing it would make later waits fail.
    paintWaits_ = {};
}

void ScrollTransparentWebView::notifyAllocatedWidth(int width) {
    if (width == lastWidth_) return;
    // Stored before the handler runs, so that a layout pass started by the handler with the same
    // width ends at the test above instead of looping.
    lastWidth_ = width;
    if (layoutHandler) layoutHandler(width);
}

// Inline images and menus.

void ScrollTransparentWebView::prepareInlineImageCandidate(const std::string& filename, const std::string& source) {
    auto candidate = InlineImageCandidate::make(filename, source);
    // An image that make() refuses leaves the earlier candidates as they were.
    if (!candidate) return;
    // Two copies with different lives: a primary press or release clears the one for dragging,
    // while the one for the menu stays until it is replaced or cleared explicitly.
    dragCandidate_ = candidate;
    contextMenuCandidate_ = candidate;
    // Checked on a worker before anything is offered; a press that may become a drag has its
    // file written meanwhile.
    transfer_->check(*candidate);
    if (dragPressLocation_ && !hasStartedInlineImageDrag_) transfer_->prepareDragFile(*candidate);
    inlineImageChecked();
}

// Brings the drag file and the menu actions in line with what is known now. It runs when an image
// is named, when a check ends and when a menu opens, so it doesn't matter whether the press, the
// script's message or the check's result comes last.
void ScrollTransparentWebView::inlineImageChecked() {
    if (dragCandidate_ && dragPressLocation_ && !hasStartedInlineImageDrag_) transfer_->prepareDragFile(*dragCandidate_);
    bool offered = offersInlineImageActions();
    saveImageAction_->set_enabled(offered);
    copyImageAction_->set_enabled(offered);
}

bool ScrollTransparentWebView::offersInlineImageActions() const {
    const InlineImageCandidate* candidate = currentMenuCandidate();
    // Anything but a confirmed picture gives false, including a check still running, so the menu
    // items start out disabled and turn on when the check succeeds.
    return candidate && transfer_->checkOf(*candidate) == InlineImageTransfer::Check::picture;
}

void ScrollTransparentWebView::clearInlineImageCandidate() {
    dragCandidate_.reset();
    contextMenuCandidate_.reset();
    activeMenuCandidate_.reset();
}

// The image an open menu was made for comes first, so a choice in that menu still acts on it if
// the page has named another image since. The pointer leads into a member and is good only until
// the candidates change.
const InlineImageCandidate* ScrollTransparentWebView::currentMenuCandidate() const {
    if (activeMenuCandidate_) return &*activeMenuCandidate_;
    if (contextMenuCandidate_) return &*contextMenuCandidate_;
    return nullptr;
}

bool ScrollTransparentWebView::handleInlineImageDragEvent(GdkEvent* event) {
    switch (gdk_event_get_event_type(event)) {
        case GDK_BUTTON_PRESS:
            // Other buttons leave the drag state alone, so a right click doesn't disturb a primary
            // press.
            if (gdk_button_event_get_button(event) == GDK_BUTTON_PRIMARY) {
                dragCandidate_.reset();
                double x = 0, y = 0;
                gdk_event_get_position(event, &x, &y);
                dragPressLocation_ = {x, y};
                hasStartedInlineImageDrag_ = false;
            }
            // The press must still reach the page, because the page script answers it by naming
            // the image.
            return false;
        case GDK_MOTION_NOTIFY: {
            // During our drag the engine gets no motion events, or it would select text or start a
            // drag of its own.
            if (hasStartedInlineImageDrag_) return true;
            // The button state is checked as well as the stored press, since a release outside the
            // widget may never arrive here.
            if (!dragPressLocation_ || !(gdk_event_get_modifier_state(event) & GDK_BUTTON1_MASK)) return false;
            double x = 0, y = 0;
            gdk_event_get_position(event, &x, &y);
            return startInlineImageDragIfNeeded(event, x, y);
        }
        case GDK_BUTTON_RELEASE:
            if (gdk_button_event_get_button(event) == GDK_BUTTON_PRIMARY) {
                // A press that became no drag needs no file.
                if (!hasStartedInlineImageDrag_) transfer_->discardPreparedDragFile();
                dragCandidate_.reset();
                dragPressLocation_.reset();
                hasStartedInlineImageDrag_ = false;
            }
            return false;
        default:
            return false;
    }
}

bool ScrollTransparentWebView::startInlineImageDragIfNeeded(GdkEvent* event, double x, double y) {
    if (hasStartedInlineImageDrag_ || !dragCandidate_ || !dragPressLocation_) return false;
    auto [pressX, pressY] = *dragPressLocation_;
    // Measured from the press, not from the previous event: a press at (100, 40) and a pointer now
    // at (106, 43) are passed on as 6 and 3.
    if (!InlineImageCandidate::hasMovedEnoughForDrag(x - pressX, y - pressY)) return false;
    GdkSurface* surface = gdk_event_get_surface(event);
    if (!surface) return false;
    auto file = transfer_->takeDragFile(*dragCandidate_);
    if (!file) {
        // Not a checked picture, or no file: the engine handles the press.
        dragCandidate_.reset();
        return false;
    }
    GFile* gfile = g_file_new_for_path(file->c_str());
    GSList* files = g_slist_prepend(nullptr, gfile);
    auto content = GObjectRef<GdkContentProvider>::adopt(gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, files));
    // The content provider holds its own copy of the list, with its own reference to the file, so
    // the list and our reference are both released here.
    g_slist_free(files);
    g_object_unref(gfile);
    // Event positions are the surface's own coordinates, as the drag wants its start.
    auto drag = GObjectRef<GdkDrag>::adopt(
        gdk_drag_begin(surface, gdk_event_get_device(event), content.get(), GDK_ACTION_COPY, pressX, pressY));
    if (!drag) {
        // The file was already taken from the transfer, so it is given back for removal when no
        // drag comes about.
        transfer_->dragCancelled(*file);
        return false;
    }
    // The drop target reads the file; the drag ends when it has, or when nobody takes it (and
    // then the file goes at once).
    struct DragEnd {
        // The drag can outlast this view. The transfer pointer is used only while the token is
        // alive, since the view owns the transfer.
        std::weak_ptr<bool> alive;
        InlineImageTransfer* transfer;
        std::filesystem::path file;
    };
    auto finished = +[](GdkDrag* d, gpointer) { gdk_drag_drop_done(d, TRUE); };
    auto cancelled = +[](GdkDrag* d, GdkDragCancelReason, gpointer data) {
        auto* end = static_cast<DragEnd*>(data);
        if (!end->alive.expired()) end->transfer->dragCancelled(end->file);
        gdk_drag_drop_done(d, FALSE);
    };
    g_signal_connect(drag.get(), "dnd-finished", G_CALLBACK(finished), nullptr);
    // The closure owns the DragEnd and deletes it when the handler goes away, so it is also freed
    // when the drag succeeds and "cancel" never fires.
    g_signal_connect_data(drag.get(), "cancel", G_CALLBACK(cancelled), new DragEnd{alive_, transfer_.get(), *file},
                          +[](gpointer data, GClosure*) { delete static_cast<DragEnd*>(data); }, GConnectFlags(0));
    // Has to come before the candidate is reset below.
    showDragPicture(drag.get(), *dragCandidate_);
    // Our reference keeps the drag alive after this method returns.
    activeDrag_ = std::move(drag);
    lastDraggedFile_ = *file;
    hasStartedInlineImageDrag_ = true;
    dragCandidate_.reset();
    return true;
}

void ScrollTransparentWebView::showDragPicture(GdkDrag* drag, const InlineImageCandidate& candidate) {
    // The picture the check decoded, at its fitted size.
    auto [width, height] = InlineImageCandidate::fittedDragSize(0, 0);
    Gtk::Widget* shown = nullptr;
    if (auto picture = transfer_->dragPicture(candidate)) {
        std::tie(width, height) = InlineImageCandidate::fittedDragSize(picture->width, picture->height);
        // `true` takes an extra reference for the wrapper, because the transfer's picture keeps
        // its own.
        auto* image = Gtk::make_managed<Gtk::Picture>(Gdk::Texture::create_for_pixbuf(Glib::wrap(picture->pixbuf.get(), true)));
        image->set_size_request(static_cast<int>(width), static_cast<int>(height));
        shown = image;
    } else {
        auto* icon = Gtk::make_managed<Gtk::Image>();
        icon->set_from_icon_name("image-x-generic");
        icon->set_pixel_size(static_cast<int>(width));
        shown = icon;
    }
    Glib::wrap(GTK_DRAG_ICON(gtk_drag_icon_get_for_drag(drag)))->set_child(*shown);
    // Puts the pointer at the middle of the image: for a size of 120 by 80, at 60, 40.
    gdk_drag_set_hotspot(drag, static_cast<int>(width / 2), static_cast<int>(height / 2));
}

void ScrollTransparentWebView::showMenu(const Glib::RefPtr<Gio::Menu>& menu) {
    // A widget outside a window can't show a popover.
    if (!widget_->get_root()) return;
    // Sets the image actions for the current candidate before the menu appears. Callers must
    // therefore have set activeMenuCandidate_ already.
    inlineImageChecked();
    if (popover_) {
        // The popover was attached with set_parent(), so it must be detached by hand before it is
        // deleted.
        popover_->unparent();
        delete popover_;
    }
    popover_ = new Gtk::PopoverMenu(menu);
    popover_->set_parent(*widget_);
    popover_->set_has_arrow(false);
    // A rectangle of one pixel at the last known pointer position, which makes the menu open where
    // the click was.
    Gdk::Rectangle at(static_cast<int>(pointerX_), static_cast<int>(pointerY_), 1, 1);
    popover_->set_pointing_to(at);
    popover_->popup();
}

void ScrollTransparentWebView::showInlineImageContextMenu() {
    if (!contextMenuCandidate_) return;
    // Fixes the image for this menu, whatever the page names while it is open.
    activeMenuCandidate_ = contextMenuCandidate_;
    auto menu = Gio::Menu::create();
    menu->append("Save Image As...", "message.save-image");
    menu->append("Copy Image", "message.copy-image");
    showMenu(menu);
}

void ScrollTransparentWebView::showLinkContextMenu(const std::string& url, const std::optional<std::string>& imageFilename,
                                                   const std::optional<std::string>& imageSource) {
    // Without this, a link with no image would offer to save the image of an earlier menu.
    clearInlineImageCandidate();
    if (imageFilename && imageSource) {
        prepareInlineImageCandidate(*imageFilename, *imageSource);
        // Still empty if the image was refused, and then the image section below is left out.
        activeMenuCandidate_ = contextMenuCandidate_;
    }
    menuURL_ = url;
    auto menu = Gio::Menu::create();
    auto links = Gio::Menu::create();
    auto open = Gio::MenuItem::create("Open in In-App Browser", "message.open-link");
    open->set_attribute_value("tooltip", Glib::Variant<Glib::ustring>::create(
                                             "Control-click a link to open it in the in-app browser."));
    links->append_item(open);
    links->append("Copy Link", "message.copy-link");
    menu->append_section(links);
    if (contextMenuCandidate_) {
        auto images = Gio::Menu::create();
        images->append("Save Image As...", "message.save-image");
        images->append("Copy Image", "message.copy-image");
        menu->append_section(images);
    }
    showMenu(menu);
}

void ScrollTransparentWebView::copyLink(const std::string& url) {
    // An empty URL leaves the clipboard's present content alone.
    if (url.empty()) return;
    widget_->get_clipboard()->set_text(url);
}

// False with a bell means there was no image to copy; otherwise the result is the transfer's own.
bool ScrollTransparentWebView::copyInlineImage() {
    const InlineImageCandidate* candidate = currentMenuCandidate();
    if (!candidate) {
        widget_->error_bell();
        return false;
    }
    return transfer_->copy(*candidate);
}

void ScrollTransparentWebView::saveInlineImageAs() {
    // Looked up when the action runs, so it follows the same order as the copy action: the open
    // menu's image first, then the last one named.
    const InlineImageCandidate* candidate = currentMenuCandidate();
    if (!candidate) {
        widget_->error_bell();
        return;
    }
    transfer_->save(*candidate);
}

}  // namespace quill
