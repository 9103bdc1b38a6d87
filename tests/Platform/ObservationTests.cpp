/*
 * Checks when observers are called and how long they stay attached. Observable reports only
 * assignments that change the value, while AlwaysObservable reports each one. An observer lives as
 * long as the Subscription returned for it, and that handle may be dropped during a notification
 * or after the signal has gone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Observation/Observable.hpp"

using namespace quill;

TEST(Observable, AssignmentNotifiesPerMode) {
    struct Case {
        const char* name;
        std::vector<int> assignments;
        std::vector<int> expectedOnChange;
        std::vector<int> expectedAlways;
    } cases[] = {
        {"distinct values", {1, 2, 3}, {1, 2, 3}, {1, 2, 3}},
        {"repeated value", {1, 1, 1}, {1}, {1, 1, 1}},
        {"back to the initial value", {0, 5, 0}, {5, 0}, {0, 5, 0}},
    };
    for (const auto& c : cases) {
        // Both start at 0, so in the third row the first assignment of 0 is silent here but
        // reported by the other.
        Observable<int> onChange(0);
        AlwaysObservable<int> always(0);
        std::vector<int> seenOnChange, seenAlways;
        // The handles must be kept, because dropping one ends its observation.
        auto s1 = onChange.observe([&](const int& v) { seenOnChange.push_back(v); });
        auto s2 = always.observe([&](const int& v) { seenAlways.push_back(v); });
        for (int v : c.assignments) {
            onChange = v;
            always = v;
        }
        EXPECT_EQ(seenOnChange, c.expectedOnChange) << c.name;
        EXPECT_EQ(seenAlways, c.expectedAlways) << c.name;
        EXPECT_EQ(onChange.get(), c.assignments.back());
    }
}

TEST(Observable, SubscriptionsEndWhenDroppedEvenDuringEmission) {
    Observable<std::string> name;
    std::vector<std::string> log;
    // Declared ahead of first, whose callback refers to it, and filled in later.
    Subscription second;
    auto first = name.observe([&](const std::string& v) {
        log.push_back("first " + v);
        second.reset();  // ends the other observer before it is called
    });
    // Subscribed after first, so it would be called after it. By then first has already ended it.
    second = name.observe([&](const std::string& v) { log.push_back("second " + v); });
    {
        // Ends with this block, before any assignment, so it logs nothing.
        auto scoped = name.observe([&](const std::string& v) { log.push_back("scoped " + v); });
    }
    name = "a";
    name = "b";
    first.reset();
    name = "c";
    EXPECT_EQ(log, (std::vector<std::string>{"first a", "first b"}));
}

TEST(Observable, ModifyAnnouncesInPlaceChanges) {
    Observable<std::vector<int>> ids;
    int calls = 0;
    auto s = ids.observe([&](const std::vector<int>& v) { calls += static_cast<int>(v.size()); });
    // The observer adds the size it sees. A total of 1 means one call, made after the 7 was in
    // place.
    ids.modify([](std::vector<int>& v) { v.push_back(7); });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ids->size(), 1u);
}

// A use of the dead signal is what the sanitizer build would report here.
TEST(Observable, SubscriptionOutlivingItsSignalIsHarmless) {
    Subscription s;
    {
        Observable<int> shortLived;
        s = shortLived.observe([](const int&) {});
    }
    s.reset();
}
