#pragma once

// The application itself, in the benchmark's process, as an earlier session left it: signed
// in to the local fake Gmail server (its tokens in the keyring), over a store file that holds
// the same mailbox as the server. Shared by the benchmarks that drive the main window.

#include <gtkmm.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "App/MailboxFrame.hpp"
#include "App/MainWindow.hpp"
#include "App/QuillpostApplication.hpp"
#include "App/RootView.hpp"
#include "Auth/KeychainHelper.hpp"
#include "Auth/TokenProvider.hpp"
#include "Inbox/MainTabView.hpp"
#include "Inbox/ThreadListView.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "Sync/BackgroundPersistence.hpp"
#include "Sync/SyncTestSupport.hpp"
#include "ThreadDetail/Conversation/ThreadDetailView.hpp"
#include "support/FakeGmailServer/FakeGmailServer.hpp"
#include "support/MainLoopHarness.hpp"

namespace quill::bench {

// The messages of thread `n` of a mailbox.
using ThreadMessages = std::function<std::vector<test::GmailMessageSpec>(int n)>;

// Puts `count` threads on the server and in the store file at `store`, with the account's
// user labels `labels` (the server's label list entries). The `serverOnly` threads after them
// (numbered from `count` on) are on the server alone: mail that came while the program was
// closed.
inline void seedMailbox(test::FakeGmailServer& server, const std::string& email, const std::filesystem::path& store,
                        int count, const ThreadMessages& threadMessages,
                        nlohmann::json labels = nlohmann::json::array(), int serverOnly = 0) {
    nlohmann::json account{{"email", email},
                           {"name", "Bench User"},
                           {"labels", std::move(labels)},
                           {"messages", nlohmann::json::array()}};
    auto container = ModelContainer::open(store, mailStoreSchema());
    {
        Account stored(email, "Bench User", std::nullopt, true);
        container->mainContext().insert(stored);
        container->mainContext().save();
    }
    auto persistence = std::make_unique<BackgroundPersistence>(container);
    std::vector<ThreadDTO> batch;
    std::size_t batchBytes = 0;
    for (int n = 0; n < count; ++n) {
        auto messages = threadMessages(n);
        for (const auto& m : messages) {
            account["messages"].push_back(m.json());
            batchBytes += m.html ? m.html->size() : 0;
        }
        std::string subject;
        for (const auto& [name, value] : messages.front().headers)
            if (name == "Subject") subject = value;
        batch.push_back(test::makeThread("t" + std::to_string(n), messages, subject));
        // Written in batches, so that a mailbox of large bodies is not all held twice.
        if (batch.size() == 500 || batchBytes > (64u << 20) || n + 1 == count) {
            test::runTask(persistence->persistThreads(std::exchange(batch, {}), {}, email));
            batchBytes = 0;
        }
    }
    persistence.reset();
    for (int n = count; n < count + serverOnly; ++n)
        for (const auto& m : threadMessages(n)) account["messages"].push_back(m.json());
    server.seed(account);
}

// Signed in by an earlier session: the tokens in the keyring, the account active.
inline void storeTokens(test::FakeGmailServer& server, UserDefaults& defaults, const AppInfo& appInfo,
                        const std::string& email) {
    TokenProvider tokens(defaults, appInfo, CurlHttpTransport::shared());
    test::IssuedTokens issued = server.issueTokens(email);
    test::runTask(tokens.storeTokens(issued.accessToken, issued.refreshToken, 3600, email));
    test::runTask(tokens.close());
}

// Takes the tokens out of the keyring again.
inline void removeTokens(const std::string& email) {
    for (const char* key : {"accessToken.", "refreshToken.", "tokenExpiry."}) {
        try {
            KeychainHelper::remove(key + email);
        } catch (...) {
        }
    }
}

// The application over the store at `store`, not yet activated.
inline Glib::RefPtr<QuillpostApplication> makeApplication(UserDefaults& defaults, const AppInfo& appInfo,
                                                         const std::filesystem::path& store) {
    QuillpostApplication::Options options;
    options.defaults = &defaults;
    options.storeURL = store;
    options.appInfo = &appInfo;
    options.unique = false;
    auto app = QuillpostApplication::create(options);
    app->register_application();
    return app;
}

// Closes the main window and quits.
inline void closeApplication(const Glib::RefPtr<QuillpostApplication>& app) {
    if (auto* window = app->mainWindow()) window->close();
    test::drainMainLoop();
    app->quit();
}

// The main window's parts a benchmark drives.
struct MainWindowParts {
    Glib::RefPtr<QuillpostApplication> app;

    MainTabView* tab() const {
        auto* root = app->rootView();
        auto* frame = root ? dynamic_cast<MailboxFrame*>(root->mailbox()) : nullptr;
        return frame ? dynamic_cast<MainTabView*>(&frame->mailbox()) : nullptr;
    }
    ThreadListView* list() const { return tab() ? dynamic_cast<ThreadListView*>(tab()->detailRoot()) : nullptr; }
    ThreadDetailView* reader() const { return tab() ? dynamic_cast<ThreadDetailView*>(tab()->threadPage()) : nullptr; }

    bool listShowsRows(int page = -1) const {
        auto* l = list();
        if (!l || !l->get_mapped()) return false;
        auto& model = l->model();
        return !model.displayedThreads().empty() && !model.isResolving() && !model.isLoadingPage() &&
               (page < 0 || model.currentPageIndex() == page) && !l->boundRows().empty();
    }
};

}  // namespace quill::bench
