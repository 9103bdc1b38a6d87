/*
 * Builds the web views that messages are drawn in, in two network families (offline and images),
 * each with one shared process for pre-renders and one for other views, and gives a view a process
 * of its own on request. Construction makes a session per family and starts compiling the content
 * filters, which finishes later on the main loop. Until then, new views have their content
 * managers queued for a filter and whenReady holds jobs back; the last compile attaches the
 * filters, then runs the jobs. The first view in a shared process is kept as the root that later
 * ones relate to.
 */
#include "ThreadDetail/WebProcesses/MessageWebViewFactory.hpp"

#include <cstring>
#include <filesystem>
#include <string>

#include "Platform/Log/Log.hpp"
#include "ThreadDetail/MessagePage/DownloadRefusal.hpp"
#include "ThreadDetail/MessagePage/EmailHTMLDocumentEnvelope.hpp"
#include "ThreadDetail/WebProcesses/MemoryLimitedWebContext.hpp"
#include "ThreadDetail/MessagePage/MessagePageScripts.hpp"

namespace quill {
namespace {

const Logger& logger() {
    static const Logger log("WebViewPool");
    return log;
}

// Every http(s) and ws(s) load is blocked; in the images family, images are let through
// again (the envelope's policy still limits them to https, data: and cid:).
constexpr const char* kOfflineRules = R"([
  {"trigger": {"url-filter": "^https?://"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^wss?://"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^ftp://"}, "action": {"type": "block"}}
])";
// The order counts: ignore-previous-rules lifts only the rules above it, so the image rule has to
// stay last. An https picture is blocked by the first rule and let through by the fourth; an https
// style sheet matches the first alone and stays blocked.
constexpr const char* kImagesRules = R"([
  {"trigger": {"url-filter": "^https?://"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^wss?://"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^ftp://"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^https?://", "resource-type": ["image"]}, "action": {"type": "ignore-previous-rules"}}
])";

// Hints that open connections without a load: preconnect, DNS prefetch, preload, prefetch.
constexpr const char* kDisabledFeatures[] = {"LinkPreconnect", "LinkDNSPrefetch", "LinkPreload", "LinkPrefetch",
                                             "LinkPreconnectEarlyHints", "SpeculationRules"};

// A proxy on a loopback port nothing listens on: every connection the offline session would
// open goes there and is refused, so no remote host ever sees one.
constexpr const char* kNowhereProxy = "http://127.0.0.1:9";

// One session serves a whole family. It is ephemeral, so cookies and cache stay in memory and go
// with it; the two families differ only in the proxy set for the offline one.
GObjectRef<WebKitNetworkSession> makeSession(bool offline) {
    auto session = GObjectRef<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
    webkit_network_session_set_itp_enabled(session.get(), FALSE);
    webkit_network_session_set_persistent_credential_storage_enabled(session.get(), FALSE);
    DownloadRefusal::refuseDownloads(session.get(), "message view");
    if (offline) {
        // The list ends at its null, so it is empty: no host may go around the proxy.
        const char* noExceptions[] = {nullptr};
        WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(kNowhereProxy, noExceptions);
        webkit_network_session_set_proxy_settings(session.get(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
        webkit_network_proxy_settings_free(proxy);
    }
    return session;
}

// The message views' web processes are held to a memory limit, so that a runaway page ends its
// process and is given up by itself. A large newsletter with pictures takes a few hundred
// megabytes at most, with every body of a conversation and the pre-renders sharing the process.
constexpr unsigned kMessageProcessMemoryLimitMB = 1536;

// Where the extension that tells each page's view its process is: installed beside the program
// (<prefix>/bin next to <prefix>/<libdir>/…), or where the build tree made it.
std::string extensionsDirectory() {
    // The calls that take an error code report a failure through it instead of throwing, so an
    // unreadable link or a missing folder falls through to the build tree's path. For a program at
    // /usr/bin/x, the two parent_path steps give /usr, and the subfolder is looked for there.
    std::error_code error;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        std::filesystem::path installed = executable.parent_path().parent_path() / QUILL_WEB_EXTENSIONS_SUBDIR;
        if (std::filesystem::is_directory(installed, error)) return installed.string();
    }
    return QUILL_WEB_EXTENSIONS_BUILD_DIR;
}

WebKitWebContext* messageContext() {
    // Kept for the life of the program, never released at exit.
    static WebKitWebContext* context = [] {
        // The reference returned by memoryLimitedWebContext is a temporary that lets go at the end
        // of this statement; the extra g_object_ref is what keeps the context alive past it.
        auto* made = WEBKIT_WEB_CONTEXT(g_object_ref(memoryLimitedWebContext(kMessageProcessMemoryLimitMB).get()));
        // Before any process is started: each is started with it.
        webkit_web_context_set_web_process_extensions_directory(made, extensionsDirectory().c_str());
        return made;
    }();
    return context;
}

GObjectRef<WebKitSettings> makeSettings() {
    auto settings = GObjectRef<WebKitSettings>::adopt(webkit_settings_new());
    WebKitSettings* s = settings.get();
    // Our own scripts need the engine; the page's scripts (elements, handlers, javascript:
    // URLs) never run.
    webkit_settings_set_enable_javascript(s, TRUE);
    webkit_settings_set_enable_javascript_markup(s, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(s, FALSE);
    webkit_settings_set_enable_html5_local_storage(s, FALSE);
    webkit_settings_set_enable_html5_database(s, FALSE);
    webkit_settings_set_enable_media_stream(s, FALSE);
    webkit_settings_set_enable_media(s, FALSE);
    webkit_settings_set_enable_webaudio(s, FALSE);
    webkit_settings_set_enable_webgl(s, FALSE);
    webkit_settings_set_enable_fullscreen(s, FALSE);
    webkit_settings_set_allow_modal_dialogs(s, FALSE);
    webkit_settings_set_enable_developer_extras(s, FALSE);
    webkit_settings_set_enable_page_cache(s, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
    webkit_settings_set_auto_load_images(s, TRUE);
    // These features are found by comparing identifiers. One that the engine does not list matches
    // nothing and is passed over without a word, so after an engine update check that the names
    // still exist.
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        for (const char* id : kDisabledFeatures)
            if (std::strcmp(webkit_feature_get_identifier(feature), id) == 0)
                webkit_settings_set_feature_enabled(s, feature, FALSE);
    }
    webkit_feature_list_unref(features);
    return settings;
}

// The script runs in a named world apart from the page's own globals, and in the top frame only.
// The two null lists mean that no address is singled out or excluded. The manager keeps its own
// reference, so the one made here is dropped.
void addScript(WebKitUserContentManager* manager, const std::string& source, WebKitUserScriptInjectionTime time) {
    WebKitUserScript* script =
        webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, time,
                                         MessagePageScripts::kWorldName, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

}  // namespace

// Made at the first call and never destroyed, so the raw factory pointer that the compile
// callbacks carry stays good however late they arrive.
MessageWebViewFactory& MessageWebViewFactory::shared() {
    static MessageWebViewFactory* factory = new MessageWebViewFactory();
    return *factory;
}

MessageWebViewFactory::MessageWebViewFactory()
    : offlineSession_(makeSession(true)), imagesSession_(makeSession(false)) {
    // The same limit that the engine is given in megabytes, here in bytes: 1536 << 20 is
    // 1,610,612,736. The value is widened before the shift because a 32-bit one would wrap to 0 at
    // 4096 MB. It is set before the loop below hands the settings to the processes.
    limits_.memoryLimit = std::uint64_t(kMessageProcessMemoryLimitMB) << 20;
    // Ids follow from the two indexes: offline gets 1, and 2 for pre-renders; images gets 3, and 4
    // for pre-renders. The same indexes are used in createView, so the two have to change
    // together.
    for (int family = 0; family < 2; ++family)
        for (int shared = 0; shared < 2; ++shared)
            sharedProcesses_[family][shared] =
                std::make_shared<MessageWebProcess>(1 + family * 2 + shared, false, limits_, limitsQueue_);
    std::string folder = std::string(g_get_user_cache_dir()) + "/com.vantrell.QuillpostForGmail/content-filters";
    g_mkdir_with_parents(folder.c_str(), 0700);
    filterStore_ = GObjectRef<WebKitUserContentFilterStore>::adopt(webkit_user_content_filter_store_new(folder.c_str()));
    // What one compile needs when it ends. Each save gets its own, freed by its callback whether
    // the compile succeeded or not.
    struct Compile {
        MessageWebViewFactory* factory;
        bool offline;
    };
    for (bool offline : {true, false}) {
        const char* rules = offline ? kOfflineRules : kImagesRules;
        // The bytes are not copied, which holds because the rules are string literals that last as
        // long as the program.
        GBytes* bytes = g_bytes_new_static(rules, std::strlen(rules));
        webkit_user_content_filter_store_save(
            filterStore_.get(), offline ? "quillpost-message-offline" : "quillpost-message-images", bytes, nullptr,
            [](GObject* store, GAsyncResult* result, gpointer data) {
                auto* compile = static_cast<Compile*>(data);
                GError* error = nullptr;
                WebKitUserContentFilter* filter =
                    webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
                if (!filter) {
                    // Without its filter a family never loads a document: it fails closed.
                    logger().error("Failed to compile the message content filter: %s",
                                   error ? error->message : "unknown error");
                    g_clear_error(&error);
                } else {
                    // The slot is filled before the compile is counted, since the last count
                    // attaches both filters from their slots. A failed compile is not counted.
                    auto& slot = compile->offline ? compile->factory->offlineFilter_ : compile->factory->imagesFilter_;
                    slot = GObjectRef<WebKitUserContentFilter>::adopt(filter);
                    compile->factory->filtersCompiled();
                }
                delete compile;
            },
            new Compile{this, offline});
        g_bytes_unref(bytes);
    }
}

// Called once for each filter compiled; all but the last call only count down.
void MessageWebViewFactory::filtersCompiled() {
    if (--pendingFilters_ > 0) return;
    ready_ = true;
    // Managers get their filters before any job runs, so a job that loads a document at once
    // already loads it filtered.
    for (int family = 0; family < 2; ++family)
        for (auto& manager : waitingManagers_[family])
            webkit_user_content_manager_add_filter(manager.get(), family == 0 ? offlineFilter_.get() : imagesFilter_.get());
    waitingManagers_[0].clear();
    waitingManagers_[1].clear();
    // ready_ is already true here, so a job that calls whenReady again runs its own job directly
    // and one that creates a view gets the filter at once. Running from a local also releases what
    // the jobs captured when this returns.
    auto jobs = std::move(waiting_);
    for (auto& job : jobs) job();
}

// Runs the job within this call once the filters are in place; otherwise keeps it, in order, for
// the last compile. Callers must cope with both timings.
void MessageWebViewFactory::whenReady(std::function<void()> job) {
    if (ready_) {
        job();
        return;
    }
    waiting_.push_back(std::move(job));
}

WebKitNetworkSession* MessageWebViewFactory::session(MessageViewNetwork network) const {
    return network == MessageViewNetwork::offline ? offlineSession_.get() : imagesSession_.get();
}

// Can be called before the filters are compiled: the view comes back at once but without its
// filter, so its first document must be loaded through whenReady. The caller also gets the process
// object that stands for where the view is drawn.
MessageWebViewFactory::MadeView MessageWebViewFactory::createView(MessageViewNetwork network, MessageViewProcess process) {
    bool offline = network == MessageViewNetwork::offline;
    auto manager = GObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    // The page tools go in at document start, ahead of the four scripts that wait until the
    // document has been parsed.
    addScript(manager.get(), MessagePageScripts::pageTools(), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    addScript(manager.get(), MessagePageScripts::shownParts(), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
    addScript(manager.get(), MessagePageScripts::autoLink(), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
    addScript(manager.get(), MessagePageScripts::viewportMetrics(), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
    addScript(manager.get(), MessagePageScripts::inlineImageDrag(), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
    WebKitUserStyleSheet* style =
        webkit_user_style_sheet_new(MessagePageScripts::applicationStyle().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(manager.get(), style);
    webkit_user_style_sheet_unref(style);
    if (ready_) {
        webkit_user_content_manager_add_filter(manager.get(), offline ? offlineFilter_.get() : imagesFilter_.get());
    } else {
        // The manager is queued, not the view: the queue's reference keeps it alive until its
        // filter can be attached, even if the view has gone by then.
        waitingManagers_[offline ? 0 : 1].push_back(manager);
    }
    auto settings = makeSettings();
    std::string policy = EmailHTMLDocumentEnvelope::contentSecurityPolicy(!offline);
    // Family 0 is offline and 1 is images, as in filtersCompiled. For a view of its own the second
    // index is 0 but goes unused, as neither the roots nor the shared processes are consulted.
    int family = offline ? 0 : 1;
    int shared = process == MessageViewProcess::prerenders ? 1 : 0;
    GObjectRef<WebKitWebView> noRoot;
    // A view of its own is related to none: the engine starts a process for it alone.
    GObjectRef<WebKitWebView>& root = process == MessageViewProcess::own ? noRoot : roots_[family][shared];
    GObject* object;
    if (root) {
        // Being related puts the view in the root's web process, and it takes its context and
        // session from the root, so neither is passed. The policy can be set only at construction,
        // hence in both branches.
        object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", root.get(), "settings", settings.get(),
                                       "user-content-manager", manager.get(), "default-content-security-policy",
                                       policy.c_str(), nullptr));
    } else {
        object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", messageContext(), "network-session",
                                       offline ? offlineSession_.get() : imagesSession_.get(), "settings",
                                       settings.get(), "user-content-manager", manager.get(),
                                       "default-content-security-policy", policy.c_str(), nullptr));
    }
    auto view = GObjectRef<WebKitWebView>::retain(WEBKIT_WEB_VIEW(object));
    // For a shared process this stores the first view for good, so later ones always have
    // something to relate to. For a view of its own it only fills the local, which lets go on
    // return.
    if (!root) root = view;
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view.get(), &clear);
    gtk_widget_set_size_request(GTK_WIDGET(view.get()), -1, -1);
    // A process object made for a single view is held by the returned pointer alone and goes with
    // its last holder; the shared ones are also held by the factory.
    auto drawnIn = process == MessageViewProcess::own
                       ? std::make_shared<MessageWebProcess>(nextOwnProcess_++, true, limits_, limitsQueue_)
                       : sharedProcesses_[family][shared];
    return {std::move(view), std::move(drawnIn)};
}

}  // namespace quill
