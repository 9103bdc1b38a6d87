#pragma once

// Shared pieces of the message view GUI tests: a window with a conversation scroll view,
// script evaluation that waits for its answer, and loading a body until its document is
// complete.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Shared/TunableScrollView.hpp"
#include "ThreadDetail/HTMLMessageView.hpp"
#include "ThreadDetail/WebViewPool.hpp"
#include "support/GtkTestSupport.hpp"

namespace quill::test {

// Runs `script` in the page's isolated world and returns its JSON result.
inline std::optional<std::string> evaluateInPage(MessagePage& page, const std::string& script) {
    bool done = false;
    MessagePage::ScriptResult result;
    page.evaluate(script, [&](MessagePage::ScriptResult r) {
        result = std::move(r);
        done = true;
    });
    runMainLoopUntil([&] { return done; });
    return result.json;
}

// Waits until the page shows a complete document holding the element `markerId`.
inline void waitForDocument(MessagePage& page, const std::string& markerId) {
    std::string check = "document.readyState === 'complete' && document.getElementById('" + markerId + "') !== null";
    runMainLoopUntil([&] { return !page.isLoading() && evaluateInPage(page, check) == std::optional<std::string>("true"); });
}

struct ConversationWindow {
    Gtk::Window window;
    TunableScrollView scroll;
    Gtk::Box column{Gtk::Orientation::VERTICAL};

    ConversationWindow(int width = 800, int height = 600) {
        ensureGtk();
        window.set_default_size(width, height);
        scroll.set_child(column);
        window.set_child(scroll);
        window.present();
    }
};

struct NamedCase {
    std::string name;
    std::string body;
};

// "### name" starts a case; lines starting with "#" before the first case are comments.
inline std::vector<NamedCase> readCases(const std::string& relativePath) {
    const char* root = std::getenv("QUILLPOST_TEST_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : ".") + "/" + relativePath);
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
