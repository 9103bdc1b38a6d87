#include "ThreadDetail/WebProcesses/MessageWebProcess.hpp"

#include <algorithm>
#include <functional>

#include "Platform/Concurrency/Executor.hpp"
#include "Platform/Log/Log.hpp"
#include "ThreadDetail/MessagePage/MessagePageScripts.hpp"
#include "ThreadDetail/MessagePage/ScrollTransparentWebView.hpp"
#include "ThreadDetail/WebProcesses/WebProcessIdentity.hpp"

namespace quill {
namespace {

constexpr Logger logger("MessageWebProcess");

// Asks the process of `view`'s page to answer: `answered` is called once its main thread has run
// the question (or the question failed: the process ended).
void askToAnswer(WebKitWebView* view, std::function<void()> answered) {
    using Answered = std::function<void()>;
    webkit_web_view_evaluate_javascript(
        view, "0", 1, MessagePageScripts::kWorldName, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Answered> call(static_cast<Answered*>(data));
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
                g_object_unref(value);
            (*call)();
        },
        new Answered(std::move(answered)));
}

}  // namespace

MessageWebProcess::MessageWebProcess(Id id, bool own, const WebProcessLimits::Settings& settings, const MainQueue& queue)
    : id_(id), own_(own), limits_(settings, queue, own) {
    limits_.ping = [this] { ping(); };
    limits_.readUsage = [this] { readUsage(); };
    limits_.end = [this](WebProcessEnd why) { endFor(why); };
    limits_.held = [this] {
        for (auto* view : std::set(views_))
            if (view->onProcessHeld) view->onProcessHeld();
    };
}

MessageWebProcess::~MessageWebProcess() {
    *alive_ = false;
    dropLingering();
}

void MessageWebProcess::add(ScrollTransparentWebView* view) { views_.insert(view); }

void MessageWebProcess::remove(ScrollTransparentWebView* view) {
    views_.erase(view);
    // Closing the page waits for the process's main thread, which the page may hold: the process
    // keeps the page, to be bounded and ended through it.
    if (view->isLoading() && !view->hasProcessEnded() && !identifier_.empty()) {
        lingering_.push_back(GObjectRef<WebKitWebView>::retain(view->webView()));
        g_signal_connect(lingering_.back().get(), "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
                             static_cast<MessageWebProcess*>(self)->ended();
                         }),
                         this);
    }
    loadingChanged();
}

void MessageWebProcess::dropLingering() {
    for (auto& view : lingering_) g_signal_handlers_disconnect_by_data(view.get(), this);
    lingering_.clear();
}

ScrollTransparentWebView* MessageWebProcess::loadingView() const {
    for (auto* view : views_)
        if (view->isLoading() && !view->hasProcessEnded()) return view;
    return nullptr;
}

bool MessageWebProcess::showsMessage() const {
    return std::any_of(views_.begin(), views_.end(), [](auto* view) {
        return view->holdsMessage() && !view->isLoading() && !view->hasProcessEnded();
    });
}

// Held to its bounds from the moment it told who it is: a process still being started is not
// late to answer (ending it then would abort the engine's launcher, and the application).
void MessageWebProcess::loadingChanged() {
    bool known = !identifier_.empty();
    limits_.setLoading(known && (loadingView() != nullptr || !lingering_.empty()));
    limits_.setShowing(known && showsMessage());
}

void MessageWebProcess::engineResponsiveChanged(bool responsive) {
    if (!identifier_.empty() || responsive) limits_.setEngineResponsive(responsive);
}

void MessageWebProcess::identified(const std::string& identifier) {
    if (identifier == identifier_) return;
    identifier_ = identifier;
    pid_.reset();
    loadingChanged();
    std::weak_ptr<bool> alive = alive_;
    workerPool().post([this, alive, identifier] {
        std::optional<pid_t> pid = WebProcessIdentity::find(identifier);
        mainActor().post([this, alive, identifier, pid] {
            if (alive.expired() || identifier != identifier_) return;
            pid_ = pid;
            if (!pid) logger.info("The web process %{public}s of message views was not found", identifier);
        });
    });
}

void MessageWebProcess::ping() {
    // A view whose page went with an earlier end would have the engine start a process for it;
    // a page left loading by a view gone is asked through its web view.
    ScrollTransparentWebView* view = loadingView();
    for (auto* other : views_)
        if (!view && !other->hasProcessEnded()) view = other;
    WebKitWebView* asked = view ? view->webView() : lingering_.empty() ? nullptr : lingering_.back().get();
    if (!asked) return;
    std::weak_ptr<bool> alive = alive_;
    auto answered = [this, alive, ping = pings_] {
        if (alive.expired() || ping != pings_) return;
        // Free again: the pages left loading may close now.
        if (!lingering_.empty()) {
            dropLingering();
            loadingChanged();
        }
        limits_.answered();
    };
    askToAnswer(asked, std::move(answered));
}

void MessageWebProcess::readUsage() {
    if (!pid_ || reading_) return;
    reading_ = true;
    std::weak_ptr<bool> alive = alive_;
    workerPool().post([this, alive, pid = *pid_] {
        std::optional<std::uint64_t> bytes = WebProcessIdentity::privateMemory(pid);
        std::optional<std::chrono::nanoseconds> processor = WebProcessIdentity::processorTime(pid);
        mainActor().post([this, alive, pid, bytes, processor] {
            if (alive.expired()) return;
            reading_ = false;
            if (bytes && pid_ == pid) limits_.usageRead(*bytes, processor);
        });
    });
}

void MessageWebProcess::endFor(WebProcessEnd why) {
    auto live = std::find_if(views_.begin(), views_.end(), [](auto* view) { return !view->hasProcessEnded(); });
    if (live == views_.end() && lingering_.empty()) {
        limits_.processEnded();
        return;
    }
    endingFor_ = why;
    logger.info("Ending the web process of message views: %{public}s",
                why == WebProcessEnd::unresponsive ? "it stopped answering while it held a page" : "it passed its memory limit");
    webkit_web_view_terminate_web_process(live != views_.end() ? (*live)->webView() : lingering_.back().get());
}

void MessageWebProcess::ended() {
    dropLingering();
    ++pings_;
    identifier_.clear();
    pid_.reset();
    limits_.processEnded();
    // Each view of the process is told in this turn, and asks why.
    if (!endingFor_) return;
    std::weak_ptr<bool> alive = alive_;
    mainActor().post([this, alive] {
        if (!alive.expired()) endingFor_.reset();
    });
}

}  // namespace quill
