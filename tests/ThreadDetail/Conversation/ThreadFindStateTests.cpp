/*
 * Exercises find-in-conversation state without any UI: the tests play the part of the message
 * bodies. A query goes in through queryChanged, per-message counts come back through
 * handleFindResult, and bodyFindRequest turns the one conversation-wide match index into an index
 * local to a message. The order of the message ids passed in fixes the numbering, so the same list
 * accompanies nearly every call. The bar is opened and given its query before results are
 * reported, and scroll tests also set the geometry first.
 */
#include <gtest/gtest.h>

#include "ThreadDetail/Conversation/ThreadFindState.hpp"

namespace quill {
namespace {

const std::vector<std::string> kThree = {"m1", "m2", "m3"};

// A bar open with `query` whose bodies reported 2, 0 and 3 matches.
ThreadFindState searched(const std::string& query = "needle") {
    // The empty m2 sits between two bodies with matches, so tests can see that it takes no
    // numbers: global 0-1 fall in m1 and 2-4 in m3.
    ThreadFindState state;
    state.presentFindBar(kThree);
    state.queryChanged(query, kThree);
    state.handleFindResult({"m1", 2, std::nullopt, 0}, kThree);
    state.handleFindResult({"m2", 0, std::nullopt, 0}, kThree);
    state.handleFindResult({"m3", 3, std::nullopt, 0}, kThree);
    return state;
}

TEST(ThreadFind, IndexWrapsIntoTheTotal) {
    struct Case { int index, total, expected; };
    // Negative indexes wrap too, where plain C++ remainder would not: -11 % 5 is -1, but the
    // expected result is 4. A zero or negative total gives 0 rather than a division by zero.
    for (auto c : std::vector<Case>{{-1, 5, 4}, {7, 5, 2}, {5, 5, 0}, {0, 0, 0}, {3, -2, 0}, {-11, 5, 4}}) {
        EXPECT_EQ(ThreadFindState::normalizedFindIndex(c.index, c.total), c.expected) << c.index << "/" << c.total;
    }
}

TEST(ThreadFind, MatchesAreNumberedAcrossTheShownMessages) {
    auto state = searched();
    EXPECT_EQ(state.totalFindMatchCount(kThree), 5);
    // The first positive report made match 0 current and asked every body again.
    EXPECT_EQ(state.activeFindMatchIndex, 0);
    EXPECT_EQ(state.findResultSummary(kThree), "1 of 5");
    EXPECT_EQ(state.bodyFindRequest("m1", kThree)->activeMatchIndex, std::optional<int>(0));

    // Global index 3 minus the 2 matches in m1 and 0 in m2 leaves local index 1 in m3. The summary
    // counts from one, hence "4 of 5".
    state.activeFindMatchIndex = 3;
    EXPECT_EQ(state.findResultSummary(kThree), "4 of 5");
    EXPECT_EQ(state.bodyFindRequest("m1", kThree)->activeMatchIndex, std::nullopt);
    EXPECT_EQ(state.bodyFindRequest("m2", kThree)->activeMatchIndex, std::nullopt);
    EXPECT_EQ(state.bodyFindRequest("m3", kThree)->activeMatchIndex, std::optional<int>(1));
    // A message that has not answered yet counts 0 and carries no current match.
    EXPECT_EQ(state.bodyFindRequest("m4", {"m1", "m2", "m3", "m4"})->activeMatchIndex, std::nullopt);
    // Counts of messages no longer shown count nowhere.
    EXPECT_EQ(state.totalFindMatchCount({"m2", "m3"}), 3);
}

TEST(ThreadFind, NextAndPreviousWrapAndEachPassGetsANewToken) {
    auto state = searched();
    state.activeFindMatchIndex = 4;
    int token = state.findRequestToken;
    // The flag selects the direction: false steps forward, from 4 past the end to 0, and true
    // steps back, from 0 to 4. The token rises by one on each of these passes.
    state.issueFind(false, kThree);
    EXPECT_EQ(state.findResultSummary(kThree), "1 of 5");
    state.issueFind(true, kThree);
    EXPECT_EQ(state.findResultSummary(kThree), "5 of 5");
    EXPECT_EQ(state.findRequestToken, token + 2);
    // The same query and index with a new token is a new request.
    auto before = state.bodyFindRequest("m3", kThree);
    // One step forward and one back restore index 4, so only the token can make the two requests
    // differ.
    state.issueFind(false, kThree);
    state.issueFind(true, kThree);
    EXPECT_NE(state.bodyFindRequest("m3", kThree), before);
}

TEST(ThreadFind, BlankAndTrimmedQueries) {
    ThreadFindState state;
    state.presentFindBar(kThree);
    state.queryChanged("   \n", kThree);
    EXPECT_FALSE(state.canStep());
    EXPECT_EQ(state.bodyFindRequest("m1", kThree), std::nullopt);
    EXPECT_EQ(state.findResultSummary(kThree), "0 of 0");
    // Taken after the blank query was set, so the comparison isolates issueFind.
    int token = state.findRequestToken;
    state.issueFind(false, kThree);
    EXPECT_EQ(state.findRequestToken, token) << "a blank query searches nothing";

    state.queryChanged("  needle ", kThree);
    EXPECT_EQ(state.bodyFindRequest("m1", kThree)->query, "needle");

    // Blanking the query keeps the current match; the bodies' zero reports clear the counts.
    auto found = searched();
    // No body reports arrive after the blanking, so the summary has to read "0 of 0" at once,
    // although index 3 is still stored.
    found.activeFindMatchIndex = 3;
    found.queryChanged("", kThree);
    EXPECT_EQ(found.activeFindMatchIndex, 3);
    EXPECT_EQ(found.findResultSummary(kThree), "0 of 0");
    EXPECT_EQ(found.bodyFindRequest("m3", kThree), std::nullopt);
}

TEST(ThreadFind, OpeningAgainMovesOnOnlyWithAQueryAndClosingForgetsEverything) {
    auto state = searched();
    // Presenting an already open bar with a query acts as a forward step, moving index 0 to 1.
    state.presentFindBar(kThree);
    EXPECT_EQ(state.findResultSummary(kThree), "2 of 5");

    state.dismissFindBar();
    EXPECT_FALSE(state.isFindBarPresented);
    EXPECT_EQ(state.findQuery, "");
    EXPECT_TRUE(state.findMatchCounts.empty());
    EXPECT_EQ(state.bodyFindRequest("m1", kThree), std::nullopt);
    int token = state.findRequestToken;
    state.presentFindBar(kThree);
    EXPECT_EQ(state.findResultSummary(kThree), "0 of 0");
    EXPECT_EQ(state.findRequestToken, token) << "a blank bar only takes focus";
}

TEST(ThreadFind, ScrollTargetCentresTheCurrentMatchBeyondTheTolerance) {
    struct Case {
        double matchY;
        std::optional<double> expectedTarget;
    };
    // Body frame at y 1000, match 10 high, visible area 0…400 (middle 200).
    // Centre of the match: 1000 + matchY + 5.
    for (auto c : std::vector<Case>{{-817, std::nullopt},  // centre 188: exactly 12 away
                                     {-817.5, -12.5},            // 12.5 away
                                     {500, 1505.0 - 200}}) {
        ThreadFindState state;
        state.presentFindBar(kThree);
        state.queryChanged("x", kThree);
        state.visibleContentRect = {0, 0, 800, 400};
        state.recordFrame("m1", {0, 1000, 800, 600});
        state.handleFindResult({"m1", 1, c.matchY, 10}, kThree);
        if (c.expectedTarget) {
            // ASSERT rather than EXPECT, because the next line dereferences the optional.
            ASSERT_TRUE(state.pendingScrollTarget) << c.matchY;
            EXPECT_DOUBLE_EQ(*state.pendingScrollTarget, *c.expectedTarget) << c.matchY;
        } else {
            EXPECT_EQ(state.pendingScrollTarget, std::nullopt) << c.matchY;
        }
    }
}

TEST(ThreadFind, ANewerTargetReplacesAPendingOneAndANewQueryDropsIt) {
    ThreadFindState state;
    state.presentFindBar(kThree);
    state.queryChanged("x", kThree);
    state.visibleContentRect = {0, 0, 800, 400};
    state.recordFrame("m1", {0, 1000, 800, 600});
    state.handleFindResult({"m1", 2, 100.0, 10}, kThree);
    // The first report gives 1105 - 200 = 905; this one replaces it with 1305 - 200 = 1105.
    state.handleFindResult({"m1", 2, 300.0, 10}, kThree);
    EXPECT_DOUBLE_EQ(*state.pendingScrollTarget, 1305.0 - 200);
    // Without a frame, or without a position, nothing scrolls.
    state.handleFindResult({"m2", 1, 50.0, 10}, kThree);
    // m2 has no recorded frame, so its report leaves 1105 pending. Taking the target also clears
    // it, so it is handed out once.
    EXPECT_DOUBLE_EQ(*state.takePendingScrollTarget(), 1105.0);
    EXPECT_EQ(state.pendingScrollTarget, std::nullopt);

    // Sets a target again after the take, so that the two query changes below have something to
    // keep or drop.
    state.handleFindResult({"m1", 2, 300.0, 10}, kThree);
    state.queryChanged("  ", kThree);
    EXPECT_TRUE(state.pendingScrollTarget) << "blanking keeps it";
    state.queryChanged("y", kThree);
    EXPECT_EQ(state.pendingScrollTarget, std::nullopt);
}

}  // namespace
}  // namespace quill
