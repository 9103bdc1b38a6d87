#include <gtest/gtest.h>

#include "Data/MailStoreFixture.hpp"
#include "ThreadDetail/RecordingThreadEnvironment.hpp"
#include "ThreadDetail/ThreadDetailModel.hpp"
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

}  // namespace
}  // namespace quill
