#include "ThreadDetail/MessagePage/ScrollTransparentWebView.hpp"

#include <atomic>
#include <cstdint>

#include "Platform/Concurrency/Executor.hpp"
#include "ThreadDetail/MessagePage/EmailHTMLDocumentEnvelope.hpp"
#include "ThreadDetail/MessagePage/MessagePageScripts.hpp"
#include "ThreadDetail/WebProcesses/WebProcessIdentity.hpp"

namespace quill {

std::shared_ptr<ScrollTransparentWebView> ScrollTransparentWebView::create(MessageViewNetwork network,
                                                                          MessageViewProcess process) {
    return std::shared_ptr<ScrollTransparentWebView>(new ScrollTransparentWebView(network, process));
}

ScrollTransparentWebView::ScrollTransparentWebView(MessageViewNetwork network, MessageViewProcess process)
    : ScrollTransparentWebView(network, process, MessageWebViewFactory::shared().createView(network, process)) {}

ScrollTransparentWebView::ScrollTransparentWebView(MessageViewNetwork network, MessageViewProcess process,
                                                   MessageWebViewFactory::MadeView made)
    : network_(network),
      processKind_(process),
      view_(std::move(made.view)),
      process_(std::move(made.process)),
      widget_(Glib::wrap(GTK_WIDGET(view_.get()))),
      transfer_(*widget_),
      policy_(view_.get(), followsNoLinks, openInAppBrowserHandler, linkRouting),
      scrolling_(*widget_),
      pinch_(*widget_, view_.get(), magnifyEventHandler),
      drag_(*widget_, transfer_),
      menu_(*widget_, view_.get(), transfer_, openInAppBrowserHandler) {
    widget_->set_hexpand(true);
    transfer_.onChecked = [this] {
        drag_.pictureChecked();
        menu_.pictureChecked();
    };
    WebKitWebView* view = view_.get();
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         if (event == WEBKIT_LOAD_FINISHED) static_cast<ScrollTransparentWebView*>(self)->loadFinished();
                     }),
                     this);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                         auto* me = static_cast<ScrollTransparentWebView*>(self);
                         me->processEnded_ = true;
                         // An end the application made for a fault of the process's pages is
                         // theirs, as a crash would be.
                         WebProcessEnd how = reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API
                                                 ? me->process_->endingFor().value_or(WebProcessEnd::endedByApplication)
                                             : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                                 ? WebProcessEnd::exceededMemoryLimit
                                                 : WebProcessEnd::crashed;
                         me->process_->ended();
                         if (me->onProcessEnded) me->onProcessEnded(how);
                     }),
                     this);
    // The application's extension in the web process tells the view of each page made there
    // which process it is.
    g_signal_connect(view, "user-message-received",
                     G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, gpointer self) -> gboolean {
                         if (g_strcmp0(webkit_user_message_get_name(message), WebProcessIdentity::kMessageName) != 0)
                             return FALSE;
                         GVariant* parameters = webkit_user_message_get_parameters(message);
                         if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING))
                             static_cast<ScrollTransparentWebView*>(self)->process_->identified(
                                 g_variant_get_string(parameters, nullptr));
                         return TRUE;
                     }),
                     this);
    g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(+[](GObject* view, GParamSpec*, gpointer self) {
                         static_cast<ScrollTransparentWebView*>(self)->process_->engineResponsiveChanged(
                             webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view)));
                     }),
                     this);
    process_->add(this);
    g_signal_connect(view, "notify::zoom-level", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                         auto* me = static_cast<ScrollTransparentWebView*>(self);
                         if (me->onMagnificationChanged) me->onMagnificationChanged();
                     }),
                     this);
}

ScrollTransparentWebView::~ScrollTransparentWebView() {
    process_->remove(this);
    transfer_.onChecked = nullptr;
    cancelPaintWaits();
    menu_.dismiss();
    removeScriptMessageHandlers();
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view_.get()));
    if (parent) gtk_widget_unparent(GTK_WIDGET(view_.get()));
}

void ScrollTransparentWebView::installScriptMessageHandlers() {
    removeScriptMessageHandlers();
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_.get());
    using Callback = void (*)(WebKitUserContentManager*, JSCValue*, gpointer);
    auto deliver = [](ScrollTransparentWebView* me, const char* name, JSCValue* value) {
        if (!me->onScriptMessage || !jsc_value_is_object(value)) return;
        char* json = jsc_value_to_json(value, 0);
        if (!json) return;
        std::string text(json);
        g_free(json);
        me->onScriptMessage(name, text);
    };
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
    g_signal_handlers_disconnect_by_data(manager, this);
    handlersInstalled_ = false;
}

void ScrollTransparentWebView::setBackgroundColor(const GdkRGBA& color) {
    GdkRGBA current;
    webkit_web_view_get_background_color(view_.get(), &current);
    if (!gdk_rgba_equal(&current, &color)) webkit_web_view_set_background_color(view_.get(), &color);
}

void ScrollTransparentWebView::loadEmpty() {
    pendingLoad_ = false;
    holdsMessage_ = false;
    ++bodyRequests_;
    loadMarked(MarkedPage::of(""));
}

// A comment before everything else becomes the document node's first child, whatever the
// message leaves open (a table, a select, a comment, a raw-text element) and whatever it holds:
// a mark after the message would land inside what it left open. Marks are numbered across
// threads, as pages are made on workers.
ScrollTransparentWebView::MarkedPage ScrollTransparentWebView::MarkedPage::of(std::string html) {
    static std::atomic<std::uint64_t> documents{0};
    MarkedPage marked{"quillpost-document-" + std::to_string(++documents), std::move(html)};
    // In place: the envelope leaves room for it, and a large page is not copied again.
    marked.page.insert(0, "<!--" + marked.mark + "-->");
    return marked;
}

void ScrollTransparentWebView::loadMarked(MarkedPage marked) {
    // The engine starts a process for the load when the last one ended.
    processEnded_ = false;
    documentFinished_ = false;
    documentMark_ = std::move(marked.mark);
    // Handed over whole, with its length (a NUL in a body does not end the page there), and
    // without a copy. The URL it is loaded under is the only main-frame load the policy then
    // takes.
    auto* page = new std::string(std::move(marked.page));
    GBytes* bytes = g_bytes_new_with_free_func(page->data(), page->size(),
                                               [](gpointer owned) { delete static_cast<std::string*>(owned); }, page);
    webkit_web_view_load_bytes(view_.get(), bytes, "text/html", "UTF-8", policy_.beginLoad().c_str());
    g_bytes_unref(bytes);
    process_->loadingChanged();
    if (onLoadStarted) onLoadStarted();
}

void ScrollTransparentWebView::loadBody(const std::string& storedHTML, bool loadExternalImages) {
    std::weak_ptr<ScrollTransparentWebView> weak = weak_from_this();
    pendingLoad_ = true;
    holdsMessage_ = true;
    std::uint64_t request = ++bodyRequests_;
    // The page grows with the body: it is made on a worker. Loads asked for before the factory
    // is ready are queued; the newest body wins, so a body rewritten meanwhile (its pictures
    // put in) is not replaced by the older one.
    workerPool().post([weak, request, body = storedHTML, loadExternalImages] {
        MarkedPage marked = MarkedPage::of(EmailHTMLDocumentEnvelope::wrappedHTML(body, loadExternalImages));
        mainActor().post([weak, request, marked = std::move(marked)]() mutable {
            auto self = weak.lock();
            if (!self || request != self->bodyRequests_) return;
            self->pendingDocument_ = std::move(marked);
            MessageWebViewFactory::shared().whenReady([weak, request] {
                auto self = weak.lock();
                if (!self || !self->pendingLoad_ || request != self->bodyRequests_ || !self->pendingDocument_) return;
                self->pendingLoad_ = false;
                MarkedPage latest = std::move(*self->pendingDocument_);
                self->pendingDocument_.reset();
                self->loadMarked(std::move(latest));
            });
        });
    });
}

bool ScrollTransparentWebView::isLoading() const { return pendingLoad_ || !documentFinished_; }

// The engine may still report the end of the document this view showed before: only the
// document loaded last counts, told by its mark. The page's own load ends before its parts are
// read (the page script reads them a slice at a time): the document is finished once they are
// in their places.
void ScrollTransparentWebView::loadFinished() {
    if (documentFinished_) return;
    // The mark of the document shown: the comment loadMarked puts before it, the document node's
    // first child, read through the page's tools (a message's element named "firstChild" is what
    // the document's own property answers).
    static const auto& kMark = *new std::string(std::string("const tools = ") + MessagePageScripts::kTools +
                                                "; if (!tools) { return ''; }"
                                                "await new Promise(resolve => tools.whenPartsShown(resolve));"
                                                "return tools.documentMark();");
    struct Check {
        std::weak_ptr<ScrollTransparentWebView> view;
        std::string mark;
    };
    webkit_web_view_call_async_javascript_function(
        view_.get(), kMark.c_str(), -1, nullptr, MessagePageScripts::kWorldName, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Check> check(static_cast<Check*>(data));
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            std::string mark;
            if (value) {
                if (jsc_value_is_string(value)) {
                    char* text = jsc_value_to_string(value);
                    mark = text;
                    g_free(text);
                }
                g_object_unref(value);
            }
            auto self = check->view.lock();
            if (!self || self->documentFinished_ || check->mark != self->documentMark_ || mark != check->mark) return;
            self->documentFinished_ = true;
            self->process_->loadingChanged();
            if (self->onLoadFinished) self->onLoadFinished();
        },
        new Check{weak_from_this(), documentMark_});
}

double ScrollTransparentWebView::magnification() const { return webkit_web_view_get_zoom_level(view_.get()); }

void ScrollTransparentWebView::setMagnification(double value) { webkit_web_view_set_zoom_level(view_.get(), value); }

void ScrollTransparentWebView::evaluate(const std::string& script, std::function<void(ScriptResult)> done) {
    // The page went with its process: the engine would start a process for an empty page just
    // to run the script. Nothing answers until a document is loaded again.
    if (processEnded_) {
        mainActor().post([done = std::move(done)] { done(ScriptResult{std::nullopt, "the page's web process ended"}); });
        return;
    }
    struct Call {
        std::function<void(ScriptResult)> done;
    };
    webkit_web_view_evaluate_javascript(
        view_.get(), script.c_str(), static_cast<gssize>(script.size()), MessagePageScripts::kWorldName, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            ScriptResult out;
            if (!value) {
                out.error = error ? error->message : "unknown error";
                g_clear_error(&error);
            } else {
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
    if (processEnded_) {
        mainActor().post([done = std::move(done)] { done(false); });
        return;
    }
    if (!paintWaits_) paintWaits_ = GObjectRef<GCancellable>::adopt(g_cancellable_new());
    // The frame of the first animation callback is drawn before the second one runs; the
    // answer names the document it ran in.
    static const auto& kTwoFrames = *new std::string(
        std::string("const tools = ") + MessagePageScripts::kTools +
        "; if (!tools) { return ''; }"
        "await new Promise(resolve => tools.requestAnimationFrame(() => tools.requestAnimationFrame(resolve)));"
        "return tools.documentMark();");
    struct Wait {
        std::weak_ptr<ScrollTransparentWebView> view;
        std::function<void(bool)> done;
    };
    webkit_web_view_call_async_javascript_function(
        view_.get(), kTwoFrames.c_str(), -1, nullptr, MessagePageScripts::kWorldName, nullptr, paintWaits_.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Wait> wait(static_cast<Wait*>(data));
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            bool painted = false;
            if (value) {
                auto view = wait->view.lock();
                if (view && jsc_value_is_string(value)) {
                    char* mark = jsc_value_to_string(value);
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
    paintWaits_ = {};
}

void ScrollTransparentWebView::notifyAllocatedWidth(int width) {
    if (width == lastWidth_) return;
    lastWidth_ = width;
    if (layoutHandler) layoutHandler(width);
}

// Inline pictures: the page names the one under a press or the pointer; the drag and the
// menus each take it, and it is checked on a worker before anything is offered.

void ScrollTransparentWebView::prepareInlineImageCandidate(const std::string& filename, const std::string& source) {
    auto candidate = InlineImageCandidate::make(filename, source);
    if (!candidate) return;
    transfer_.check(*candidate);
    drag_.offer(*candidate);
    menu_.offer(*candidate);
}

void ScrollTransparentWebView::clearInlineImageCandidate() {
    drag_.clear();
    menu_.clear();
}

void ScrollTransparentWebView::showInlineImageContextMenu() { menu_.showInlineImageMenu(); }

void ScrollTransparentWebView::showLinkContextMenu(const std::string& url, const std::optional<std::string>& imageFilename,
                                                   const std::optional<std::string>& imageSource) {
    clearInlineImageCandidate();
    if (imageFilename && imageSource) prepareInlineImageCandidate(*imageFilename, *imageSource);
    menu_.showLinkMenu(url);
}

}  // namespace quill
