#include "Shared/HTMLBodyParts.hpp"
#include "SyncEngineFixture.hpp"

using namespace quill;
using namespace quill::test;

namespace {

// Parts that ended the process in the HTML parser used before, each joined with a plain part.
const std::vector<std::string> kHostileParts = {
    "<table><math><mn> </col><![CDATA[b]]>c",
    "<math>x&nbsp;y&nbsp;<tbody><mn href=\"\"><select id=\"\">x&nbsp;y</select><td></tr><ol=\"\">"
    "<template type=\"\"=\"\"></template></body>",
    "<table><td face=\"\"><svg><select><foreignObject=\"\"> <table></table></tr>",
};

}  // namespace

// A listing of the Inbox holding messages that the parser used before could not read stores
// every thread, the ordinary one beside them too, and the sync goes on to its end.
TEST_F(SyncEngineTest, AListingWithHostileHTMLPartsStoresEveryThreadAndGoesOn) {
    for (std::size_t i = 0; i < kHostileParts.size(); ++i) {
        GmailMessageSpec spec{.id = "hostile" + std::to_string(i), .threadId = "t-hostile" + std::to_string(i),
                              .labelIds = std::vector<std::string>{"INBOX", "UNREAD"}};
        spec.plain = "Footer of message " + std::to_string(i);
        spec.html = kHostileParts[i];
        server.addMessage(email, spec.json());
    }
    addMessage("ordinary");
    std::string historyBefore = server.historyId(email);

    run(engine.syncThreads(email));

    EXPECT_FALSE(engine.lastError());
    EXPECT_EQ(store.count("GmailThread"), 4);
    EXPECT_EQ(store.account().lastSyncedHistoryId, historyBefore);
    for (std::size_t i = 0; i < kHostileParts.size(); ++i) {
        auto message = store.message("hostile" + std::to_string(i));
        ASSERT_TRUE(message) << i;
        ASSERT_TRUE(message->bodyHTML) << i;
        // Both parts are shown, each kept whole and apart: the plain part first, as the message
        // orders them.
        auto parts = HTMLBodyParts::split(*message->bodyHTML);
        EXPECT_EQ(std::vector<std::string>(parts.begin(), parts.end()),
                  (std::vector<std::string>{"<div style=\"white-space: pre-wrap\">Footer of message " +
                                                std::to_string(i) + "</div>",
                                            kHostileParts[i]}));
    }
    ASSERT_TRUE(store.message("ordinary"));
    expectStoreInvariants();
}
