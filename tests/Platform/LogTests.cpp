/*
 * Checks how log messages are built from a printf-like format and typed arguments, and what a
 * capture then sees of them. The first test calls the formatter directly in both privacy modes.
 * The second goes through Logger objects, whose messages arrive redacted and tagged with category
 * and level.
 */
#include <gtest/gtest.h>

#include "Platform/Log/Log.hpp"
#include "support/LogCapture.hpp"

using namespace quill;

TEST(Log, FormatsArgumentsAndRedactsWhatIsNotPublic) {
    // An argument is hidden unless its placeholder says public, and private says the same as no
    // mark. A placeholder without an argument gives <missing> in both modes. When the type does
    // not fit, the argument's own type wins, so 7 under %s prints as 7.
    struct Case {
        const char* format;
        std::vector<LogArg> args;
        const char* redacted;
        const char* revealed;
    } cases[] = {
        {"syncThreads: starting for %s", {std::string("INBOX")}, "syncThreads: starting for <private>",
         "syncThreads: starting for INBOX"},
        {"label %{public}s has %{public}ld threads", {"Label_1", 42L}, "label Label_1 has 42 threads",
         "label Label_1 has 42 threads"},
        {"performPartialSync: %ld threads affected, %ld new inbox messages", {3L, 1L},
         "performPartialSync: <private> threads affected, <private> new inbox messages",
         "performPartialSync: 3 threads affected, 1 new inbox messages"},
        {"accepted in %{public}f ms", {12.5}, "accepted in 12.500000 ms", "accepted in 12.500000 ms"},
        {"100%% done, %{private}s", {"secret"}, "100% done, <private>", "100% done, secret"},
        {"too few: %s %s", {"one"}, "too few: <private> <missing>", "too few: one <missing>"},
        {"int for string %{public}s, string for int %{public}d", {7, "x"}, "int for string 7, string for int x",
         "int for string 7, string for int x"},
        {"trailing %", {}, "trailing %", "trailing %"},
        {"unsigned %{public}lu and pointer-free %{public}5.1f", {std::size_t{9}, 3.14159}, "unsigned 9 and pointer-free   3.1",
         "unsigned 9 and pointer-free   3.1"},
    };
    for (const auto& c : cases) {
        // The last parameter turns redaction off when true. Text outside the placeholders is the
        // same either way.
        EXPECT_EQ(formatLogMessage(c.format, c.args, false), c.redacted) << c.format;
        EXPECT_EQ(formatLogMessage(c.format, c.args, true), c.revealed) << c.format;
    }
}

TEST(Log, CaptureSeesCategoryLevelAndRedactedMessage) {
    // Has to exist before the loggers write, since it is what collects their lines.
    quill::test::LogCapture capture;
    Logger sync("SyncEngine");
    Logger persistence("Persistence");
    sync.info("syncLabels: account not found for %s", "someone@example.com");
    persistence.error("open failed: %{public}s", "disk I/O error");
    sync.debug("pool size %{public}d", 5);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                   "SyncEngine/info: syncLabels: account not found for <private>",
                                   "Persistence/error: open failed: disk I/O error",
                                   "SyncEngine/debug: pool size 5",
                               }));
    // Passing a category narrows the result to that logger's lines.
    EXPECT_EQ(capture.lines("Persistence").size(), 1u);
}
