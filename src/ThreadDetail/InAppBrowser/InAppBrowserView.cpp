/*
 * Builds a small browser from a GTK toolbar, a progress bar, an error banner and a WebKit view,
 * and keeps them in step with the engine. The constructor connects its handlers before it starts
 * the first load, so they see that load from its beginning. Engine signals lead to refresh(),
 * which reads the state anew from WebKit, and to setError(), which shows or hides the banner.
 * Navigations pass through decidePolicy(), which acts on the verdict of decideBrowserNavigation().
 * committed_ and failed_ carry the outcome of a load from one signal to the next, and
 * lastRequestedURL_ is what Retry loads.
 */
#include "ThreadDetail/InAppBrowser/InAppBrowserView.hpp"

#include "ThreadDetail/InAppBrowser/BrowserNavigationPolicy.hpp"
#include "ThreadDetail/MessagePage/DownloadRefusal.hpp"

namespace quill {

InAppBrowserView::InAppBrowserView(InAppBrowserRequest request, MessageLinkRouting& links, std::function<void()> close)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0),
      request_(std::move(request)),
      links_(links),
      close_(std::move(close)),
      session_(GObjectRef<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral())) {
    set_hexpand(true);
    set_vexpand(true);
    add_css_class("background");
    DownloadRefusal::refuseDownloads(session_.get(), "in-app browser");

    // These buttons show only an icon, so the tooltip text also becomes the name a screen reader
    // speaks. The -1 ends the property list.
    auto iconButton = [](Gtk::Button& button, const char* icon, const char* tip) {
        button.set_icon_name(icon);
        button.set_tooltip_text(tip);
        button.add_css_class("flat");
        gtk_accessible_update_property(GTK_ACCESSIBLE(button.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, tip, -1);
    };
    iconButton(back_, "go-previous-symbolic", "Back");
    iconButton(forward_, "go-next-symbolic", "Forward");
    iconButton(stopOrReload_, "view-refresh-symbolic", "Reload");
    iconButton(openDefault_, "send-to-symbolic", "Open in Default Browser");
    // Cutting in the middle keeps both the host at the start and the tail of a long address
    // visible.
    address_.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    address_.set_selectable(true);
    address_.set_hexpand(true);
    address_.set_xalign(0);
    address_.add_css_class("dim-label");
    toolbar_.set_margin_start(12);
    toolbar_.set_margin_end(12);
    toolbar_.set_margin_top(8);
    toolbar_.set_margin_bottom(8);
    for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&back_, &forward_, &stopOrReload_, &address_, &openDefault_, &done_})
        toolbar_.append(*w);
    append(toolbar_);

    progress_.set_margin_start(12);
    progress_.set_margin_end(12);
    gtk_accessible_update_property(GTK_ACCESSIBLE(progress_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, "Page loading", -1);
    append(progress_);
    append(divider_);

    bannerIcon_.set_from_icon_name("dialog-warning-symbolic");
    bannerText_.set_wrap(true);
    bannerText_.set_xalign(0);
    bannerText_.set_hexpand(true);
    banner_.append(bannerIcon_);
    banner_.append(bannerText_);
    banner_.append(retry_);
    // Calls the four margin setters in turn through member pointers, each with 6.
    for (auto side : {&Gtk::Widget::set_margin_start, &Gtk::Widget::set_margin_end, &Gtk::Widget::set_margin_top,
                      &Gtk::Widget::set_margin_bottom})
        (banner_.*side)(6);
    append(banner_);

    // An ordinary browser: the page's scripts run here, in a session of its own that shares
    // nothing with the message views.
    view_ = GObjectRef<WebKitWebView>::retain(
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session_.get(), nullptr)));
    GtkWidget* page = GTK_WIDGET(view_.get());
    gtk_widget_set_vexpand(page, TRUE);
    gtk_widget_set_hexpand(page, TRUE);
    // The web view is a plain C widget here, so it goes into the box through the C call. view_
    // keeps a reference of its own beside the box's.
    gtk_box_append(GTK_BOX(gobj()), page);

    // The item is looked up at the click and may be null at the start of the history, whatever the
    // button showed last.
    back_.signal_clicked().connect([this] {
        if (auto* item = webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(view_.get())))
            webkit_web_view_go_to_back_forward_list_item(view_.get(), item);
    });
    forward_.signal_clicked().connect([this] {
        if (auto* item = webkit_back_forward_list_get_forward_item(webkit_web_view_get_back_forward_list(view_.get())))
            webkit_web_view_go_to_back_forward_list_item(view_.get(), item);
    });
    // Asks the engine rather than the icon, so a click does the right thing even if loading ended
    // since the last refresh().
    stopOrReload_.signal_clicked().connect([this] {
        if (webkit_web_view_is_loading(view_.get())) webkit_web_view_stop_loading(view_.get());
        else webkit_web_view_reload(view_.get());
    });
    // Hands over the address the user has reached by now, which may differ from the one in the
    // request.
    openDefault_.signal_clicked().connect([this] { links_.openWithSystem(currentURL()); });
    done_.signal_clicked().connect([this] {
        if (close_) close_();
    });
    // A reload would not do here: a first load that failed may have left no page to reload.
    // value_or() returns a copy, so load() can overwrite lastRequestedURL_ while it still reads
    // its argument.
    retry_.signal_clicked().connect([this] { load(lastRequestedURL_.value_or(currentURL())); });
    auto escape = Gtk::ShortcutController::create();
    // With the managed scope the shortcut is registered with the window, so Escape works even when
    // the focus is outside this box.
    escape->set_scope(Gtk::ShortcutScope::MANAGED);
    escape->add_shortcut(Gtk::Shortcut::create(Gtk::KeyvalTrigger::create(GDK_KEY_Escape),
                                               Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) {
                                                   if (close_) close_();
                                                   // True marks the key as handled, so it goes no
                                                   // further.
                                                   return true;
                                               })));
    add_controller(escape);

    g_signal_connect(view_.get(), "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer self) -> gboolean {
                         return static_cast<InAppBrowserView*>(self)->decidePolicy(d, t);
                     }),
                     this);
    g_signal_connect(view_.get(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         auto* me = static_cast<InAppBrowserView*>(self);
                         // A new load starts with no outcome, or the flags of the one before would
                         // choose its message and keep its error.
                         if (event == WEBKIT_LOAD_STARTED) {
                             me->committed_ = false;
                             me->failed_ = false;
                         }
                         // From here on the new page has replaced the old one; the load-failed
                         // handler picks its message by this.
                         if (event == WEBKIT_LOAD_COMMITTED) me->committed_ = true;
                         // The engine reports a failed load as finished too; that keeps its error.
                         if (event == WEBKIT_LOAD_STARTED || (event == WEBKIT_LOAD_FINISHED && !me->failed_))
                             me->setError(std::nullopt);
                         me->refresh();
                     }),
                     this);
    g_signal_connect(view_.get(), "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError* error, gpointer self) -> gboolean {
                         auto* me = static_cast<InAppBrowserView*>(self);
                         // A stopped or replaced load is no failure.
                         if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return TRUE;
                         // Must be set before the finished event that follows a failure, since
                         // that event clears the banner when failed_ is false.
                         me->failed_ = true;
                         // Before the commit the engine's own text tells the cause, such as a host
                         // that was not found. After it, part of the page is already there and the
                         // general text is used.
                         me->setError(me->committed_ ? std::string(kGenericError) : std::string(error->message));
                         // True keeps WebKit from putting its own error page in the view; the
                         // banner reports the failure instead.
                         return TRUE;
                     }),
                     this);
    // A page whose process ended shows nothing and reports nothing more: the banner says so,
    // and Retry loads the page again in a new process.
    g_signal_connect(view_.get(), "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                         // The program ended the process itself, so there is nothing to report.
                         if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
                         auto* me = static_cast<InAppBrowserView*>(self);
                         me->failed_ = true;
                         me->setError(std::string(kGenericError));
                         me->refresh();
                     }),
                     this);
    // One handler serves the three properties, because refresh() reads all it needs and does not
    // care which of them changed.
    for (const char* property : {"notify::estimated-load-progress", "notify::is-loading", "notify::uri"})
        g_signal_connect(view_.get(), property, G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                             static_cast<InAppBrowserView*>(self)->refresh();
                         }),
                         this);
    // The history is an object separate from the view, so it needs its own connection here and its
    // own disconnection in the destructor.
    g_signal_connect(webkit_web_view_get_back_forward_list(view_.get()), "changed",
                     G_CALLBACK(+[](WebKitBackForwardList*, gpointer, gpointer, gpointer self) {
                         static_cast<InAppBrowserView*>(self)->refresh();
                     }),
                     this);
    // Widgets are visible by default in GTK 4, so the empty banner has to be hidden before the
    // first load.
    setError(std::nullopt);
    load(request_.url());
    // Sets the buttons and the address at once; until the engine knows an address, currentURL()
    // falls back on the request's.
    refresh();
}

// The handlers hold a plain pointer to this object, and the web view can live on through other
// references, so they must be disconnected here. Handlers that run during the stop still find
// their members, which are destroyed only after this body.
InAppBrowserView::~InAppBrowserView() {
    webkit_web_view_stop_loading(view_.get());
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_back_forward_list(view_.get()), this);
}

void InAppBrowserView::load(const std::string& url) {
    // Noted before the load begins, so Retry asks for this address even if nothing of it ever
    // arrives.
    lastRequestedURL_ = url;
    webkit_web_view_load_uri(view_.get(), url.c_str());
}

// The history item comes first so that, while a further page is loading, the address stays that of
// the page on screen. Before the first commit there is no item, and the view's own address is used
// if it is not empty.
std::string InAppBrowserView::currentURL() const {
    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view_.get());
    if (auto* item = webkit_back_forward_list_get_current_item(list)) return webkit_back_forward_list_item_get_uri(item);
    if (const char* uri = webkit_web_view_get_uri(view_.get()); uri && *uri) return uri;
    return request_.url();
}

void InAppBrowserView::setError(std::optional<std::string> error) {
    navigationError_ = std::move(error);
    // The presence of a value decides, not its text: an error with an empty message would still
    // show the banner.
    banner_.set_visible(navigationError_.has_value());
    bannerText_.set_text(navigationError_.value_or(""));
}

// Keeps no state of its own, so it may run from any signal, in any order and as often as needed.
void InAppBrowserView::refresh() {
    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view_.get());
    back_.set_sensitive(webkit_back_forward_list_get_back_item(list) != nullptr);
    forward_.set_sensitive(webkit_back_forward_list_get_forward_item(list) != nullptr);
    // This one reading drives the icon, the tooltip, the spoken name and the bar, so they cannot
    // disagree.
    bool loading = webkit_web_view_is_loading(view_.get());
    const char* tip = loading ? "Stop Loading" : "Reload";
    stopOrReload_.set_icon_name(loading ? "process-stop-symbolic" : "view-refresh-symbolic");
    stopOrReload_.set_tooltip_text(tip);
    gtk_accessible_update_property(GTK_ACCESSIBLE(stopOrReload_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, tip, -1);
    progress_.set_visible(loading);
    progress_.set_fraction(webkit_web_view_get_estimated_load_progress(view_.get()));
    std::string url = currentURL();
    // Setting a label's text drops the user's selection. As this runs at every progress step, the
    // text is set only when the address has changed.
    if (std::string(address_.get_text()) != url) address_.set_text(url);
}

// Returns true when the decision has been made here, which keeps WebKit's default handling from
// running as well.
bool InAppBrowserView::decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    // A page is shown, never saved: the engine's default shows what it can.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return DownloadRefusal::refuseSavedResponse(decision, "in-app browser");
    // The cast holds only for navigation and new-window decisions. A response decision is another
    // class, which is why it has returned above.
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    BrowserNavigation navigation;
    // Without a request or an address, url stays unset and the policy has to judge that case.
    if (request && webkit_uri_request_get_uri(request)) navigation.url = webkit_uri_request_get_uri(request);
    auto navigationType = webkit_navigation_action_get_navigation_type(action);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        navigation.target = BrowserNavigationTarget::newWindow;
    } else if (navigationType == WEBKIT_NAVIGATION_TYPE_OTHER && webkit_navigation_action_get_frame_name(action)) {
        navigation.target = BrowserNavigationTarget::subFrame;
    }
    BrowserNavigationDecision verdict = decideBrowserNavigation(navigation);
    // Loads of inner frames are not told apart from the page's own here; only navigations
    // the user asked for change the address "Retry" asks for.
    bool userNavigation = navigationType != WEBKIT_NAVIGATION_TYPE_OTHER || navigation.target != BrowserNavigationTarget::mainFrame;
    switch (verdict.action) {
    case BrowserNavigationDecision::Action::allow:
        // A clicked link has a type other than OTHER, so it is recorded. A script's redirect in
        // the main frame arrives as OTHER and is not. load() also arrives as OTHER but has already
        // recorded its address.
        if (verdict.lastRequestedURL && userNavigation) lastRequestedURL_ = verdict.lastRequestedURL;
        webkit_policy_decision_use(decision);
        break;
    // The navigation is dropped and its address loaded in this same view, which brings a new call
    // of decidePolicy(). The verdict must come only with an address, as url is dereferenced
    // without a check.
    case BrowserNavigationDecision::Action::loadInPage:
        webkit_policy_decision_ignore(decision);
        load(*navigation.url);
        break;
    case BrowserNavigationDecision::Action::cancel: webkit_policy_decision_ignore(decision); break;
    }
    return true;
}

}  // namespace quill
