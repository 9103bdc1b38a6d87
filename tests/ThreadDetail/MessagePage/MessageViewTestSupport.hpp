#pragma once

// Shared pieces of the message view GUI tests: a window with a conversation scroll view,
// script evaluation that waits for its answer, and loading a body until its document is
// complete. Every wait here, as every runMainLoopUntil, ends at once when the web process of
// the views ended (see WebProcessWatch).

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ThreadDetail/MessagePage/RecordingLinkRouting.hpp"
#include "Shared/TunableScrollView.hpp"
#include "ThreadDetail/MessagePage/HTMLMessageView.hpp"
#include "ThreadDetail/WebProcesses/WebViewPool.hpp"
#include "support/GtkTestSupport.hpp"
#include "support/WebProcessWatch.hpp"

#include <gdk/x11/gdkx.h>

namespace quill::test {

// A generous bound for anything a web process does: the machine may be busy.
inline constexpr std::chrono::seconds kPageWait{120};

// Runs `script` in the page's isolated world and returns its JSON result.
// The answer lands in shared state, so that an answer arriving after a failed wait touches
// nothing that is gone.
inline std::optional<std::string> evaluateInPage(MessagePage& page, const std::string& script) {
    struct State {
        bool done = false;
        MessagePage::ScriptResult result;
    };
    auto state = std::make_shared<State>();
    page.evaluate(script, [state](MessagePage::ScriptResult r) {
        state->result = std::move(r);
        state->done = true;
    });
    runMainLoopUntil([&] { return state->done; }, nullptr, kPageWait);
    return state->result.json;
}

// A check in a page, whatever the message's elements are named: the document's and the
// window's own properties answer a message's names and ids, the interface prototypes do not.
// The check's body has `get(prototype, name, object)`, `call(prototype, name, object, ...args)`,
// `all(selector)` (an array) and `body`.
inline std::string nameProofCheck(const std::string& script) {
    return R"JS((function () {
    const described = (o, n) => {
        for (; o; o = Object.getPrototypeOf(o)) { const d = Object.getOwnPropertyDescriptor(o, n); if (d) { return d; } }
    };
    const get = (o, n, x) => described(o, n).get.call(x);
    const call = (o, n, x, ...a) => described(o, n).value.call(x, ...a);
    const all = (selector) => Array.from(call(Document.prototype, "querySelectorAll", document, selector));
    const body = get(Document.prototype, "body", document);
)JS" + script + "})()";
}

// Waits until the page shows a complete document holding the element `markerId`.
inline void waitForDocument(MessagePage& page, const std::string& markerId) {
    std::string check = "document.readyState === 'complete' && document.getElementById('" + markerId + "') !== null";
    runMainLoopUntil([&] { return !page.isLoading() && evaluateInPage(page, check) == std::optional<std::string>("true"); },
                     nullptr, kPageWait);
}

// Waits until the page shows its body: the document loaded and complete, and every part the
// envelope carried put in its place.
inline void waitForShownBody(MessagePage& page) {
    runMainLoopUntil(
        [&] {
            return !page.isLoading() &&
                   evaluateInPage(page, nameProofCheck("return get(Document.prototype, 'readyState', document) === "
                                                       "'complete' && all('textarea[data-quillpost-part]').length === 0;")) ==
                       std::optional<std::string>("true");
        },
        nullptr, kPageWait);
}

// Runs xdotool with `arguments` against the display of the test.
inline void xdotool(const std::string& arguments) {
    std::string command = "xdotool " + arguments;
    gint status = 0;
    ASSERT_TRUE(g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr));
    ASSERT_EQ(status, 0) << command;
}

// Moves the real pointer (through the X server, as a user's) to `x`, `y` of `widget`.
inline void pointerToPoint(GtkWidget* widget, double x, double y) {
    GtkNative* native = gtk_widget_get_native(widget);
    graphene_point_t inNative;
    graphene_point_t point = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
    ASSERT_TRUE(gtk_widget_compute_point(widget, GTK_WIDGET(native), &point, &inNative));
    double dx = 0, dy = 0;
    gtk_native_get_surface_transform(native, &dx, &dy);
    unsigned long xid = gdk_x11_surface_get_xid(gtk_native_get_surface(native));
    xdotool("mousemove --window " + std::to_string(xid) + " " + std::to_string(static_cast<int>(inNative.x + dx)) +
            " " + std::to_string(static_cast<int>(inNative.y + dy)));
}

// The pointer to the centre of `widget`.
inline void pointerToWidget(Gtk::Widget& widget) {
    pointerToPoint(widget.gobj(), widget.get_width() / 2.0, widget.get_height() / 2.0);
}

// Moves the real pointer (through the X server, as a user's) to the centre of the page
// element `id`.
inline void pointerToElement(ScrollTransparentWebView& view, const std::string& id) {
    auto rect = evaluateInPage(view, "(function(){var r=document.getElementById('" + id +
                                         "').getBoundingClientRect();return [r.left+r.width/2, r.top+r.height/2];})()");
    ASSERT_TRUE(rect);
    double x = 0, y = 0;
    ASSERT_EQ(std::sscanf(rect->c_str(), "[%lf,%lf]", &x, &y), 2);
    pointerToPoint(GTK_WIDGET(view.webView()), x, y);
}

// A real pointer click at the centre of the page element `id`, with the control key held when
// asked. Modifier keys of synthetic page events do not reach the engine's navigation
// decisions; these do.
inline void realClick(ScrollTransparentWebView& view, const std::string& id, bool control) {
    pointerToElement(view, id);
    xdotool(control ? "keydown ctrl click 1 keyup ctrl" : "click 1");
}

struct ConversationWindow {
    bool gtkReady = (ensureGtk(), true);  // before any widget member
    Gtk::Window window;
    TunableScrollView scroll;
    Gtk::Box column{Gtk::Orientation::VERTICAL};

    ConversationWindow(int width = 800, int height = 600) {
        window.set_default_size(width, height);
        scroll.set_child(column);
        window.set_child(scroll);
        window.present();
    }
};

// Runs the main loop until `done()`, for at most kPageWait; whether it held. Running out is no
// failure of its own: the test then says what each case lacks. An ended web process is: it
// throws WebProcessEnded.
template <class Pred>
bool waitUpToPageWait(Pred done) {
    try {
        runMainLoopUntil(done, nullptr, kPageWait);
        return true;
    } catch (const WaitTimedOut&) {
        return false;
    }
}

// Bodies shown all at once, each in a message view of one conversation window (tall enough
// for every one to be drawn) and pre-rendered too: body i is message "m<i>" in views[i], and
// pre-render "p<i>" of the pool.
struct ShownAndPrerenderedBodies {
    ConversationWindow conversation{800, 880};
    // The pre-render deadline runs on a clock of the test's: a loaded machine's slow layout is
    // no reason to give a pre-render up here.
    FakeClock prerenderClock;
    WebViewPool pool{MainQueue(prerenderClock)};
    RecordingLinkRouting links;
    std::vector<std::unique_ptr<HTMLMessageView>> views;

    // Shows and pre-renders `html` (shows it alone unless `prerender`), remote images off;
    // `adjust` sets more of the view's input.
    void add(const std::string& html, const std::function<void(HTMLMessageViewInput&)>& adjust = nullptr,
             bool prerender = true) {
        std::size_t i = views.size();
        HTMLMessageViewInput input;
        input.html = html;
        input.messageId = "m" + std::to_string(i);
        input.loadExternalImages = false;
        input.linkRouting = &links;
        if (adjust) adjust(input);
        conversation.column.append(*views.emplace_back(std::make_unique<HTMLMessageView>(std::move(input), &pool)));
        if (prerender) pool.prerenderMessage(prerenderId(i), html, false);
    }

    static std::string prerenderId(std::size_t i) { return "p" + std::to_string(i); }
};

// A scriptless message that holds its web process: each paragraph closes the one before it, and
// with it a thousand bold elements that the parser opens again in the new one. The process's
// main thread is held, its memory grows by a hundred megabytes a second, and the engine's own
// memory limit, checked on that thread, never ends it.
inline std::string heldProcessBody() {
    std::string body = "<p>Slow words</p><p>";
    for (int i = 0; i < 1000; ++i) body += "<b class=\"b" + std::to_string(i) + "\">";
    body += "x";
    for (int i = 0; i < 20000; ++i) body += "<p>word ";
    return body;
}

struct NamedCase {
    std::string name;
    std::string body;
};

// "### name" starts a case; lines starting with "#" before the first case are comments.
inline std::vector<NamedCase> readCases(const std::string& relativePath) {
    std::ifstream in(std::string(QUILL_TEST_SOURCE_DIR) + "/" + relativePath);
    std::vector<NamedCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("### ", 0) == 0) {
            cases.push_back({line.substr(4), ""});
        } else if (!cases.empty()) {
            cases.back().body += line + "\n";
        }
    }
    return cases;
}

inline std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace quill::test
