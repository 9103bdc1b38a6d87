#include <gtest/gtest.h>

#include <functional>

#include "Data/MailStoreFixture.hpp"
#include "ThreadDetail/Conversation/RecordingThreadEnvironment.hpp"
#include "ThreadDetail/Conversation/ThreadDetailModel.hpp"
#include "support/MainLoopHarness.hpp"

namespace quill {
namespace {

// The thread model over a real store file: its rows read on its own actor after every change
// notice, the overlay, and the work of each appearance.
class ThreadDetailModelTest : public ::testing::Test, public test::MailStoreFixture {
protected:
    ModelContext context{*container};
    Account me = addAccount(context, "me@example.test");
    test::RecordingEnvironment env;
};

TEST_F(ThreadDetailModelTest, ReadsOnItsActorFollowsChangesAndAppearsOnceAfterTheFirstRead) {
    auto thread = addThread(context, me, "t1");
    addMessage(context, me, thread, "m1", {"INBOX"}, 1);
    context.save();

    ThreadDetailModel model("t1", "me@example.test", container, env);
    int changes = 0;
    auto subscription = model.changed.connect([&] { ++changes; });
    EXPECT_EQ(model.overlay(), ThreadDetailModel::Overlay::none) << "nothing is claimed before the first read";
    // Appearing before the rows are read waits for them: the thread has a message, so no fetch.
    model.appear();
    test::runMainLoopUntil([&] { return env.engine->calls.size() == 1; });
    EXPECT_EQ(env.engine->calls, std::vector<std::string>{"read t1"});
    EXPECT_EQ(model.visibleMessageIds(), std::vector<std::string>{"m1"});
    EXPECT_EQ(model.subject(), "Subject m1");

    // A stored reply and an attachment row reach the model through the change notices.
    auto reply = addMessage(context, me, thread, "m2", {"INBOX"}, 2);
    addAttachment(context, reply, "a1");
    context.save();
    test::runMainLoopUntil([&] { return model.visibleMessageIds().size() == 2; });
    EXPECT_EQ(model.visibleMessageIds(), (std::vector<std::string>{"m2", "m1"}));
    test::runMainLoopUntil([&] { return model.conversation().attachments("m2").size() == 1; });
    EXPECT_EQ(model.conversation().attachments("m2")[0].attachmentId, "a1");
    EXPECT_GT(changes, 1);

    // Leaving before the first read of another model cancels its appearance.
    ThreadDetailModel empty("nothing", "me@example.test", container, env);
    empty.appear();
    empty.disappear();
    test::runMainLoopUntil([&] { return empty.hasRead(); });
    test::drainMainLoop();
    EXPECT_EQ(env.engine->calls.size(), 1u);
    EXPECT_EQ(empty.overlay(), ThreadDetailModel::Overlay::noMessages);
}

// Only changes to the shown thread read the conversation again: rows of other threads, and
// of the same thread id under another account, whether changed, added or removed, cost no
// read and no change of the model.
TEST_F(ThreadDetailModelTest, OnlyChangesToTheShownThreadReadItAgain) {
    Account other = addAccount(context, "other@example.test");
    auto mine = addThread(context, me, "t1");
    auto first = addMessage(context, me, mine, "m1", {"INBOX"}, 1);
    auto elsewhere = addThread(context, me, "t2");
    auto elsewhereMessage = addMessage(context, me, elsewhere, "x1", {"INBOX"}, 1);
    auto sameIdOtherAccount = addThread(context, other, "t1");
    context.save();

    ThreadDetailModel model("t1", "me@example.test", container, env);
    test::runMainLoopUntil([&] { return model.hasRead() && !model.isReading(); });
    int changes = 0;
    auto subscription = model.changed.connect([&] { ++changes; });
    bool noticed = false;
    auto watch = container->observeChanges([&](const StoreChanges&) { noticed = true; });

    struct Case {
        const char* name;
        std::function<void()> change;
        bool readsAgain;
    };
    const std::vector<Case> cases{
        {"another thread's row changes", [&] { elsewhere.isStarred = true; context.update(elsewhere); }, false},
        {"another thread gets a message", [&] { addMessage(context, me, elsewhere, "x2", {"INBOX"}, 2); }, false},
        {"another thread's message gets an attachment", [&] { addAttachment(context, elsewhereMessage, "xa"); }, false},
        {"the same thread id of another account gets a message",
         [&] { addMessage(context, other, sameIdOtherAccount, "o1", {"INBOX"}, 3); }, false},
        {"another thread's message goes", [&] { context.remove(elsewhereMessage); }, false},
        {"the thread's row changes", [&] { mine.isStarred = true; context.update(mine); }, true},
        {"the thread gets a message", [&] { addMessage(context, me, mine, "m2", {"INBOX"}, 2); }, true},
        {"the thread's message gets an attachment", [&] { addAttachment(context, first, "a1"); }, true},
        {"the thread's message goes", [&] { context.remove(first); }, true},
    };
    for (const auto& c : cases) {
        std::size_t reads = model.conversationReadCount();
        int changesBefore = changes;
        noticed = false;
        c.change();
        context.save();
        test::runMainLoopUntil([&] { return noticed && !model.isReading(); });
        EXPECT_EQ(model.conversationReadCount() > reads, c.readsAgain) << c.name;
        EXPECT_EQ(changes > changesBefore, c.readsAgain) << c.name;
    }
    EXPECT_EQ(model.visibleMessageIds(), std::vector<std::string>{"m2"});

    // A thread that is not stored yet is read once its first message arrives.
    ThreadDetailModel later("t3", "me@example.test", container, env);
    test::runMainLoopUntil([&] { return later.hasRead() && !later.isReading(); });
    EXPECT_TRUE(later.visibleMessageIds().empty());
    auto t3 = addThread(context, me, "t3");
    addMessage(context, me, t3, "n1", {"INBOX"}, 4);
    context.save();
    test::runMainLoopUntil([&] { return later.visibleMessageIds() == std::vector<std::string>{"n1"}; });
}

}  // namespace
}  // namespace quill
