// What the writer of fetched mail is told of local changes: an answer reaches only the copies
// whose fetch began before it, and is forgotten once no such fetch is open.

#include <gtest/gtest.h>

#include <memory>

#include "Sync/UnconfirmedLabelChanges.hpp"

using namespace quill;

namespace {

const std::string kAnn = "ann@example.com";

TEST(UnconfirmedLabelChanges, AnAnswerReachesOnlyCopiesFetchedBeforeItAndOnlyWhileOneIsOpen) {
    auto changes = std::make_shared<UnconfirmedLabelChanges>();
    const std::vector<std::string> fetched{"INBOX", "UNREAD"};

    // Answered while nothing is fetched: nothing to keep.
    changes->accepted(kAnn, "t1", {{"INBOX", false}}, {"m1"});
    changes->draftSent(kAnn, "d0", "t1", {{{"DRAFT", false}}, std::nullopt});
    auto early = std::make_unique<UnconfirmedLabelChanges::Fetch>(changes->beginFetch());
    EXPECT_FALSE(changes->find(kAnn, "t1", early->since()));
    EXPECT_FALSE(changes->sentSince(kAnn, "d0", *early->since()));

    changes->accepted(kAnn, "t1", {{"INBOX", false}}, {"m1"});
    changes->draftSent(kAnn, "d1", "t2", {{{"DRAFT", false}}, std::nullopt});
    UnconfirmedLabelChanges::Fetch late = changes->beginFetch();
    // The early copy shows the answer on the message the change was made to; the late one and
    // a copy without a fetch stand as fetched.
    auto shown = changes->find(kAnn, "t1", early->since());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->shownLabels("m1", fetched), (std::vector<std::string>{"UNREAD"}));
    EXPECT_EQ(shown->shownLabels("m2", fetched), fetched);
    EXPECT_EQ(changes->find(kAnn, "t2", early->since())->shownLabels("m9", {"DRAFT"}), std::vector<std::string>{});
    EXPECT_TRUE(changes->sentSince(kAnn, "d1", *early->since()));
    EXPECT_FALSE(changes->find(kAnn, "t1", late.since()));
    EXPECT_FALSE(changes->find(kAnn, "t1"));
    EXPECT_FALSE(changes->sentSince(kAnn, "d1", *late.since()));
    EXPECT_FALSE(changes->find("bea@example.com", "t1", early->since()));

    // An unanswered change shows to every copy, after the answers.
    changes->setPending(kAnn, "t1", UnconfirmedLabelChanges::Overlay{{{"INBOX", true}}, std::set<std::string>{"m1"}});
    EXPECT_EQ(changes->find(kAnn, "t1", early->since())->shownLabels("m1", fetched), fetched);
    EXPECT_EQ(changes->find(kAnn, "t1", late.since())->shownLabels("m1", {"UNREAD"}), fetched);
    changes->setPending(kAnn, "t1", std::nullopt);

    // Once the early fetch closes, no open fetch needs the answers.
    UnconfirmedLabelChanges::Generation since = *early->since();
    early.reset();
    EXPECT_FALSE(changes->find(kAnn, "t1", since));
    EXPECT_FALSE(changes->sentSince(kAnn, "d1", since));
}

}  // namespace
