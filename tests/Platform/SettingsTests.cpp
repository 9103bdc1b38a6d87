#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "Platform/AppInfo/AppInfo.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "support/FileContents.hpp"
#include "support/HeldExecutor.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

using namespace quill;
using quill::test::HeldExecutor;
using quill::test::TempDir;

TEST(UserDefaults, ValuesPersistWithTheirTypesAndWrongTypesReadAsAbsent) {
    TempDir dir;
    auto file = dir / "nested" / "user-defaults.ini";
    {
        UserDefaults d(file);
        d.set("flag", true);
        d.set("mainWindowWidth", 1024);
        d.set("ratio", 0.5);
        d.set("activeAccountEmail", "a@example.com");
        d.set("labels", UserDefaults::StringList{"INBOX", "Label_1", "with;semicolon", ""});
        d.set("savedAccounts", UserDefaults::Bytes{'[', 0, 0xff, ']'});
        d.set(" key with = [and] 100% spaces ", "line1\nline2");
    }
    UserDefaults d(file);  // read back from disk
    struct Case {
        const char* key;
        bool isBool, isInt, isDouble, isString, isList, isData;
    } cases[] = {
        {"flag", true, false, false, false, false, false},
        {"mainWindowWidth", false, true, false, false, false, false},
        {"ratio", false, false, true, false, false, false},
        {"activeAccountEmail", false, false, false, true, false, false},
        {"labels", false, false, false, false, true, false},
        {"savedAccounts", false, false, false, false, false, true},
        {"missing", false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(d.boolValue(c.key).has_value(), c.isBool) << c.key;
        EXPECT_EQ(d.integer(c.key).has_value(), c.isInt) << c.key;
        EXPECT_EQ(d.doubleValue(c.key).has_value(), c.isDouble) << c.key;
        EXPECT_EQ(d.string(c.key).has_value(), c.isString) << c.key;
        EXPECT_EQ(d.stringList(c.key).has_value(), c.isList) << c.key;
        EXPECT_EQ(d.data(c.key).has_value(), c.isData) << c.key;
    }
    EXPECT_EQ(d.boolValue("flag"), true);
    EXPECT_EQ(d.integer("mainWindowWidth"), 1024);
    EXPECT_EQ(d.doubleValue("ratio"), 0.5);
    EXPECT_EQ(d.string("activeAccountEmail"), "a@example.com");
    EXPECT_EQ(d.stringList("labels"), (UserDefaults::StringList{"INBOX", "Label_1", "with;semicolon", ""}));
    EXPECT_EQ(d.data("savedAccounts"), (UserDefaults::Bytes{'[', 0, 0xff, ']'}));
    EXPECT_EQ(d.string(" key with = [and] 100% spaces "), "line1\nline2");
}

TEST(UserDefaults, RegisteredDefaultsAnswerOnlyForAbsentKeys) {
    TempDir dir;
    UserDefaults d(dir / "d.ini");
    d.registerDefaults({{"mainWindowHeight", std::int64_t{450}}});
    EXPECT_EQ(d.integer("mainWindowHeight"), 450);
    d.set("mainWindowHeight", 600);
    EXPECT_EQ(d.integer("mainWindowHeight"), 600);
    d.remove("mainWindowHeight");
    EXPECT_EQ(d.integer("mainWindowHeight"), 450);
    d.set("other", 1);
    d.flush();
    UserDefaults reread(dir / "d.ini");
    EXPECT_FALSE(reread.integer("mainWindowHeight").has_value()) << "registered values are not written";
}

TEST(UserDefaults, ChangeSignalFiresPerKeyOnlyOnRealChanges) {
    TempDir dir;
    UserDefaults d(dir / "d.ini");
    std::vector<std::string> changes;
    auto s = d.observe("showStarred", [&](const std::string& key) { changes.push_back(key); });
    d.set("showStarred", true);
    d.set("showStarred", true);       // same value: nothing
    d.set("showImportant", true);     // another key: nothing
    d.set("showStarred", false);
    d.remove("showStarred");
    d.remove("showStarred");          // already absent: nothing
    EXPECT_EQ(changes, (std::vector<std::string>{"showStarred", "showStarred", "showStarred"}));

    // A change made off the main thread is announced on the main actor.
    bool onMain = false;
    auto s2 = d.observe("fromWorker", [&](const std::string&) { onMain = isMainThread(); });
    quill::test::runTask([](UserDefaults& defaults) -> Task<void> {
        co_await onWorker([&] { defaults.set("fromWorker", 1); });
    }(d));
    quill::test::drainMainLoop();
    EXPECT_TRUE(onMain);
}

TEST(UserDefaults, TheFileIsTheUsersAloneEvenWhenAnOlderOneWasNot) {
    TempDir dir;
    test::ScopedUmask usual(022);
    auto file = dir / "user-defaults.ini";
    UserDefaults(file).set("activeAccountEmail", "a@example.com");
    EXPECT_EQ(test::modeOf(file), 0600u);
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.string("activeAccountEmail"), "a@example.com");
    defaults.set("activeAccountEmail", "b@example.com");
    defaults.flush();
    EXPECT_EQ(test::modeOf(file), 0600u);
}

TEST(UserDefaults, WritesAreAtomicAndAnUnreadableFileReadsAsEmpty) {
    TempDir dir;
    auto file = dir / "d.ini";
    {
        std::ofstream out(file);
        out << "this is [not a key file\n\0\0";
    }
    UserDefaults d(file);
    EXPECT_FALSE(d.string("anything").has_value());
    d.set("k", "v");
    d.flush();
    // The file was replaced by a rename: no temporary files are left beside it.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(UserDefaults(file).string("k"), "v");
}

// Settings toggles and usage records change values on the main thread: the file is written
// behind them on the writer, once for everything changed until the write starts.
TEST(UserDefaults, WritesGoBehindOnTheWriterCoalesced) {
    TempDir dir;
    auto file = dir / "d.ini";
    HeldExecutor writer;
    UserDefaults d(file, writer);
    for (int i = 0; i < 50; ++i) {
        d.set("count", i);
        d.set("key" + std::to_string(i), i % 2 == 0);
        // Read back at once, before any write.
        EXPECT_EQ(d.integer("count"), i);
    }
    d.remove("key0");
    EXPECT_FALSE(std::filesystem::exists(file)) << "nothing is written on the thread that sets";
    EXPECT_EQ(writer.queued(), 1u) << "one write for the whole burst";

    writer.runAll();
    UserDefaults reread(file);
    EXPECT_EQ(reread.integer("count"), 49);
    EXPECT_FALSE(reread.boolValue("key0").has_value());
    EXPECT_EQ(reread.boolValue("key48"), true);
    EXPECT_EQ(reread.boolValue("key49"), false);

    // A change after the write is written by a write of its own; an unchanged value asks for none.
    d.set("count", 49);
    EXPECT_EQ(writer.queued(), 0u);
    d.set("count", 50);
    EXPECT_EQ(writer.queued(), 1u);
    writer.runAll();
    EXPECT_EQ(UserDefaults(file).integer("count"), 50);
}

// What is set before exit reaches the file even when the writer never got to it: the
// application flushes on its way out, and a dropped instance flushes too. A write still
// queued afterwards finds nothing left to write.
TEST(UserDefaults, ValuesAreDurableAfterTheFlushAtExit) {
    TempDir dir;
    auto file = dir / "d.ini";
    HeldExecutor writer;
    {
        UserDefaults d(file, writer);
        d.set("showStarred", false);
        d.flush();
        EXPECT_EQ(UserDefaults(file).boolValue("showStarred"), false);
        d.set("showImportant", false);
    }
    EXPECT_EQ(UserDefaults(file).boolValue("showImportant"), false);
    std::optional<std::string> written = test::fileContents(file);
    writer.runAll();
    EXPECT_EQ(test::fileContents(file), written);

    // The shared writer by default: the value reaches the file without a flush.
    UserDefaults d(file);
    d.set("mainWindowWidth", 1200);
    quill::test::runMainLoopUntil([&] { return UserDefaults(file).integer("mainWindowWidth") == 1200; });
}

// A crash during a write leaves the old file or the new one, whole: the new contents go to a
// new file that replaces the old by a rename, never into the old file in place.
TEST(UserDefaults, AWriteReplacesTheFileWholeNeverInPlace) {
    TempDir dir;
    auto file = dir / "d.ini";
    {
        UserDefaults d(file);
        d.set("activeAccountEmail", "a@example.com");
    }
    std::string before = test::fileContents(file).value_or("");
    ASSERT_NE(before.find("a@example.com"), std::string::npos);
    std::filesystem::create_hard_link(file, dir / "old-inode");

    UserDefaults d(file);
    d.set("activeAccountEmail", "b@example.com");
    d.flush();
    EXPECT_EQ(test::fileContents(dir / "old-inode"), before) << "the old file was never written into";
    EXPECT_EQ(UserDefaults(file).string("activeAccountEmail"), "b@example.com");
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2) << "no temporary file is left beside it";
}

TEST(AppInfo, BooleansStringsAndTheYesRule) {
    auto info = AppInfo::fromString(
        "[AppInfo]\n"
        "QuillpostNativeAutoFill=YES\n"
        "FeatureFlags.MinifiedSidebar=true\n"
        "Off=false\n"
        "Lower=yes\n"
        "Empty=\n"
        "PostHogHost=https://example.com\n");
    struct Case {
        const char* key;
        std::optional<bool> boolean;
        std::optional<std::string> string;
        bool enabled;
    } cases[] = {
        {"QuillpostNativeAutoFill", std::nullopt, "YES", true},
        {"FeatureFlags.MinifiedSidebar", true, std::nullopt, true},
        {"Off", false, std::nullopt, false},
        {"Lower", std::nullopt, "yes", false},
        {"Empty", std::nullopt, "", false},
        {"PostHogHost", std::nullopt, "https://example.com", false},
        {"Missing", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(info.boolean(c.key), c.boolean) << c.key;
        EXPECT_EQ(info.string(c.key), c.string) << c.key;
        EXPECT_EQ(info.isEnabled(c.key), c.enabled) << c.key;
    }
    EXPECT_FALSE(info.nonEmptyString("Empty").has_value());
    EXPECT_EQ(info.nonEmptyString("PostHogHost"), "https://example.com");
}

TEST(AppInfo, TheBuiltConfigurationIsFoundThroughTheEnvironment) {
    // CTest points QUILLPOST_APP_INFO at the generated build/app-info.ini.
    const AppInfo& shared = AppInfo::shared();
    EXPECT_EQ(shared.string("CFBundleIdentifier"), "com.vantrell.QuillpostForGmail");
    EXPECT_EQ(shared.boolean("QuillpostNativeAutoFill"), false);
    EXPECT_TRUE(AppInfo::fromFile("/nonexistent/app-info.ini").value("CFBundleIdentifier") == std::nullopt);
}
