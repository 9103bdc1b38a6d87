#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "Platform/AppInfo/AppInfo.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

using namespace quill;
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
    // The file was replaced by a rename: no temporary files are left beside it.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(UserDefaults(file).string("k"), "v");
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
