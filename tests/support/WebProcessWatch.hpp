#pragma once

// For GUI tests with web views: a wait on a page whose web process ended ends then, instead of
// at its time limit. The engine's web process can abort by itself (its allocator has been
// seen to, with many views loading at once): no load of its views finishes then, no script
// answers and no message handler reports, so any wait on them would run its whole course.
//
// Every web view of the process is followed: when the web process of a shown view ends, every
// wait of runMainLoopUntil (and all built on it) throws WebProcessEnded, unless the view starts
// to load again within a short grace (as a view that recovers by itself does). A watch that
// forgives nothing throws at any end, shown view or not. Each test is watched from
// its start; a WebProcessWatch of a test's own starts a fresh watch for its scope, where ends
// before it no longer count (a batch shown again in new views, a test that ends a process on
// purpose and then waits on what comes after), and may count the ends of its own views only.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/MainLoopHarness.hpp"

namespace quill::test {

// Thrown by a wait on a page whose web process ended: the engine's fault, not the page's.
class WebProcessEnded : public WaitInterrupted {
public:
    explicit WebProcessEnded(WebKitWebProcessTerminationReason reason)
        : WaitInterrupted(std::string("the web process of a view ended (") + describe(reason) +
                          "): its pages will not answer"),
          reason_(reason) {}
    WebKitWebProcessTerminationReason reason() const { return reason_; }

    static const char* describe(WebKitWebProcessTerminationReason reason) {
        switch (reason) {
            case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
            case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
            case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "terminated by the application";
        }
        return "unknown reason";
    }

private:
    WebKitWebProcessTerminationReason reason_;
};

class WebProcessWatch {
public:
    // A view that starts a new load this soon after its process ended is not waited out: it
    // shows its page again in a new process.
    static constexpr std::chrono::seconds kReloadGrace{5};

    // What a watch forgives: a view loading again after its end (as the message views recover
    // by themselves), or nothing (a check that wants its pages' first process only).
    enum class Ends { reloadedAreWaitedOn, anyInterrupts };

    // Watches from now on, in place of the watch before it until this one goes; when `own`
    // names views, only their ends count (a late report of an earlier end in another view, or
    // in a view of the engine's own, is not this watch's).
    explicit WebProcessWatch(Ends ends = Ends::reloadedAreWaitedOn, std::set<WebKitWebView*> own = {})
        : outer_(innermost()), since_(state().ends), ends_(ends), own_(std::move(own)) {
        install();
        innermost() = this;
    }
    ~WebProcessWatch() { innermost() = outer_; }
    WebProcessWatch(const WebProcessWatch&) = delete;
    WebProcessWatch& operator=(const WebProcessWatch&) = delete;

    // How the web process of a view ended during this watch, when one did and the view has not
    // started to load again within the grace (nor since).
    std::optional<WebKitWebProcessTerminationReason> ended() const {
        auto& views = state().views;
        for (auto& [view, record] : views) {
            if (record.end <= since_) continue;
            if (!own_.empty() && !own_.count(view)) continue;
            if (ends_ == Ends::anyInterrupts) return record.reason;
            if (!record.ended) continue;
            // A view out of sight (the pool's spare views, the one others are related to) is
            // waited on by no page's answer; the pool lets ended ones go.
            if (!gtk_widget_get_mapped(GTK_WIDGET(view))) continue;
            if (webkit_web_view_is_loading(view)) {
                record.ended = false;
                continue;
            }
            if (std::chrono::steady_clock::now() - record.at >= kReloadGrace) return record.reason;
        }
        return std::nullopt;
    }

    // Whether each of its own views has been told of an end during this watch: then no report
    // of that end is still to come to them.
    bool eachOwnViewToldOfAnEnd() const {
        for (WebKitWebView* view : own_) {
            auto found = state().views.find(view);
            if (found == state().views.end() || found->second.end <= since_) return false;
        }
        return true;
    }

private:
    struct Record {
        bool ended = false;
        std::uint64_t end = 0;  // which end, in order
        std::chrono::steady_clock::time_point at;
        WebKitWebProcessTerminationReason reason = WEBKIT_WEB_PROCESS_CRASHED;
    };
    struct State {
        bool installed = false;
        bool hooked = false;
        std::uint64_t ends = 0;
        std::map<WebKitWebView*, Record> views;  // views whose process ended once, while they live
    };
    static State& state() {
        static State s;
        return s;
    }

    // The innermost watch of the moment: every test has one (see below).
    static WebProcessWatch*& innermost() {
        static WebProcessWatch* watch = nullptr;
        return watch;
    }

    // The signals of every web view, through emission hooks: views made by the application are
    // followed as well as the test's own. Hooked once GTK is set up (no view is made before), at
    // the latest when a wait first looks, before its first turn of the main loop (where an end
    // is told).
    static void install() {
        State& s = state();
        if (!s.installed) {
            s.installed = true;
            waitInterruption() = [] {
                install();
                if (WebProcessWatch* watch = innermost())
                    if (auto reason = watch->ended()) throw WebProcessEnded(*reason);
            };
        }
        if (s.hooked || !gtk_is_initialized()) return;
        s.hooked = true;
        gpointer type = g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
        g_signal_add_emission_hook(g_signal_lookup("web-process-terminated", WEBKIT_TYPE_WEB_VIEW), 0,
                                   &WebProcessWatch::onTerminated, nullptr, nullptr);
        g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0,
                                   &WebProcessWatch::onLoadChanged, nullptr, nullptr);
        g_type_class_unref(type);
    }

    static gboolean onTerminated(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
        auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
        State& s = state();
        auto [at, added] = s.views.try_emplace(view);
        if (added) g_object_weak_ref(G_OBJECT(view), [](gpointer, GObject* gone) {
            state().views.erase(reinterpret_cast<WebKitWebView*>(gone));
        }, nullptr);
        at->second = Record{true, ++s.ends, std::chrono::steady_clock::now(),
                            static_cast<WebKitWebProcessTerminationReason>(g_value_get_enum(&values[1]))};
        return TRUE;
    }

    static gboolean onLoadChanged(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
        auto found = state().views.find(WEBKIT_WEB_VIEW(g_value_get_object(&values[0])));
        if (found != state().views.end()) found->second.ended = false;
        return TRUE;
    }

    friend class WebProcessEndsExpected;

    WebProcessWatch* outer_;
    std::uint64_t since_;
    Ends ends_;
    std::set<WebKitWebView*> own_;
};

// For a test that ends web processes on purpose and checks what follows with waits of its own:
// while it lives no wait is cut short by an end.
class WebProcessEndsExpected {
public:
    WebProcessEndsExpected() : outer_(WebProcessWatch::innermost()) { WebProcessWatch::innermost() = nullptr; }
    ~WebProcessEndsExpected() { WebProcessWatch::innermost() = outer_; }
    WebProcessEndsExpected(const WebProcessEndsExpected&) = delete;
    WebProcessEndsExpected& operator=(const WebProcessEndsExpected&) = delete;

private:
    WebProcessWatch* outer_;
};

namespace detail {

// A watch for each test, from its start to its end.
class WatchEveryTest : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { watch_ = std::make_unique<WebProcessWatch>(); }
    void OnTestEnd(const testing::TestInfo&) override { watch_.reset(); }
    std::unique_ptr<WebProcessWatch> watch_;
};

inline const bool everyTestWatched = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new WatchEveryTest);
    return true;
}();

}  // namespace detail

}  // namespace quill::test
