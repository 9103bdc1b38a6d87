// Quitting with compose windows open, without a display: each window with content asks
// "Save Draft?", and the application quits once every one of them has closed. Drafts are saved
// to the local fake Gmail server over real HTTP.

#include <gtest/gtest.h>

#include <memory>

#include "App/QuitConfirmation.hpp"
#include "Compose/ComposeWindowModel.hpp"
#include "Compose/ComposeWindowRequest.hpp"
#include "Compose/SignedInGmailClient.hpp"
#include "Platform/Concurrency/TaskScope.hpp"

namespace quill::test {

namespace {

class QuitConfirmationTest : public ::testing::Test, protected SignedInGmailClient {
protected:
    // One window's model, closed (as its window would be) when it is dismissed.
    struct Window {
        Window(QuitConfirmationTest& test, const std::string& account, const char* subject, bool withClient) {
            auto state = ComposeWindowRequest::newMessage(account, std::nullopt).makeComposeState();
            state->subject = subject;
            ComposeEnvironment environment{.clock = &test.clock};
            if (withClient) environment.apiClient = [&test] { return &test.client; };
            model = std::make_unique<ComposeWindowModel>(state, environment);
            model->dismiss = [this] { closed = true; };
        }
        std::unique_ptr<ComposeWindowModel> model;
        bool closed = false;
    };

    enum class Answer { saveDraft, discard, keepEditing };

    void answer(Window& window, Answer answer) {
        ASSERT_TRUE(window.model->showDiscardConfirmation.get());
        switch (answer) {
            case Answer::saveDraft: runTask(window.model->confirmSaveDraft(), &clock); break;
            case Answer::discard: window.model->confirmDiscard(); break;
            case Answer::keepEditing: window.model->confirmKeepEditing(); break;
        }
    }

    int quits = 0;
    // The compose windows open now, as the application lists them.
    std::vector<ComposeWindowModel*> open;
    QuitConfirmation confirmation{[this] { return open; }, [this] { ++quits; }};

    // A quit with these windows open.
    bool ask(std::vector<ComposeWindowModel*> windows) {
        open = std::move(windows);
        return confirmation.ask();
    }
};

TEST_F(QuitConfirmationTest, TheApplicationQuitsOnceEveryWindowWithContentHasClosed) {
    std::string account = signIn("ann");
    struct Case {
        const char* name;
        // The answers of the two windows with content, in order: the first window's, then the
        // second's (a window whose saving fails has no client).
        Answer first, second;
        bool secondSaves;
        bool quits;
    };
    const std::vector<Case> cases{
        {"discard, discard", Answer::discard, Answer::discard, true, true},
        {"save, discard", Answer::saveDraft, Answer::discard, true, true},
        {"discard, save", Answer::discard, Answer::saveDraft, true, true},
        {"discard, keep editing", Answer::discard, Answer::keepEditing, true, false},
        {"keep editing, discard", Answer::keepEditing, Answer::discard, true, false},
        {"discard, a save that fails", Answer::discard, Answer::saveDraft, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quits = 0;
        Window empty(*this, account, "", true);
        Window first(*this, account, "One", true);
        Window second(*this, account, "Two", c.secondSaves);
        EXPECT_FALSE(ask({empty.model.get(), first.model.get(), second.model.get()}));
        EXPECT_FALSE(empty.model->showDiscardConfirmation.get());
        answer(first, c.first);
        EXPECT_EQ(quits, 0);
        answer(second, c.second);
        EXPECT_EQ(quits, c.quits ? 1 : 0);
        EXPECT_EQ(confirmation.isWaiting(), false);

        // A quit that ended asks nothing more: a later close of a window quits nothing.
        for (Window* window : {&first, &second}) {
            if (window->closed) continue;
            EXPECT_FALSE(window->model->shouldClose());
            window->model->confirmDiscard();
        }
        EXPECT_EQ(quits, c.quits ? 1 : 0);
    }
}

// A window that holds content only once the quit asked (text typed while "Save Draft?" was up
// elsewhere, or a window opened meanwhile) is asked too when the last answer comes: the
// application quits only once it has closed as well.
TEST_F(QuitConfirmationTest, AWindowThatGotContentWhileTheQuitAskedIsAskedBeforeQuitting) {
    std::string account = signIn("dee");
    struct Case {
        const char* name;
        bool openedMeanwhile;  // else it was open and empty when the quit asked
        Answer late;           // the late window's answer
        bool quits;
    };
    const std::vector<Case> cases{
        {"typed into, discard", false, Answer::discard, true},
        {"typed into, save", false, Answer::saveDraft, true},
        {"typed into, keep editing", false, Answer::keepEditing, false},
        {"opened meanwhile, discard", true, Answer::discard, true},
        {"opened meanwhile, keep editing", true, Answer::keepEditing, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quits = 0;
        Window asked(*this, account, "Asked", true);
        Window late(*this, account, "", true);
        open = {asked.model.get()};
        if (!c.openedMeanwhile) open.push_back(late.model.get());
        EXPECT_FALSE(confirmation.ask());
        EXPECT_FALSE(late.model->showDiscardConfirmation.get());

        late.model->state().subject = "Typed while asked";
        if (c.openedMeanwhile) open.push_back(late.model.get());
        answer(asked, Answer::discard);
        EXPECT_EQ(quits, 0) << "the late window's text would be lost";
        EXPECT_TRUE(confirmation.isWaiting());
        answer(late, c.late);
        EXPECT_EQ(quits, c.quits ? 1 : 0);
        EXPECT_FALSE(confirmation.isWaiting());
        if (!late.closed) late.model->confirmDiscard();
        EXPECT_EQ(quits, c.quits ? 1 : 0);
    }
}

TEST_F(QuitConfirmationTest, WithoutContentTheApplicationQuitsAtOnceAndAskingAgainWaitsOnce) {
    std::string account = signIn("bea");
    Window empty(*this, account, "", true);
    EXPECT_TRUE(ask({empty.model.get()}));
    EXPECT_TRUE(ask({}));
    EXPECT_EQ(quits, 0);

    // Quit asked twice while a window asks: one quit, once it has closed.
    Window typed(*this, account, "Typed", true);
    EXPECT_FALSE(ask({typed.model.get()}));
    EXPECT_FALSE(ask({typed.model.get()}));
    EXPECT_TRUE(confirmation.isWaiting());
    answer(typed, Answer::discard);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(typed.closed);
}

// A window whose message is on its way when the quit asks closes once the message went: that
// answers for it, whatever its "Save Draft?" said.
TEST_F(QuitConfirmationTest, AWindowWhoseMessageWentMeanwhileCountsAsClosed) {
    std::string account = signIn("cy");
    Window sending(*this, account, "Going", true);
    sending.model->state().toRecipients = {"bob@example.org"};
    auto gate = server.gate("POST", "/gmail/v1/users/me/messages/send");
    TaskScope scope;
    bool sent = false;
    scope.spawn([&]() -> Task<void> { sent = co_await sending.model->sendMessage(); });
    runMainLoopUntil([&] { return gate->heldCount() == 1; }, &clock);
    EXPECT_FALSE(ask({sending.model.get()}));
    gate->release();
    runMainLoopUntil([&] { return sent; }, &clock);
    EXPECT_TRUE(sending.closed);
    EXPECT_EQ(quits, 1);
}

}  // namespace

}  // namespace quill::test
