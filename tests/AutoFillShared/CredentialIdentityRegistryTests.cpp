/*
 * Checks the registry that keeps an on/off switch and a list of credential identities in one JSON
 * file, with a lock file beside it. Each test works in a temporary folder of its own and looks at
 * the result both through the registry and as raw bytes, modes and links on disk. Changes read the
 * file, alter it and write it back under the lock, while reads do without the lock. The later
 * tests put damaged files, symbolic links, a held lock and competing processes in the way of that
 * cycle.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "AutoFillShared/CredentialIdentityRegistry.hpp"
#include "AutoFillShared/VerificationCode.hpp"
#include "support/FileContents.hpp"
#include "support/TempDir.hpp"

using namespace quill;
using Registry = CredentialIdentityRegistry;
using RegistryError = CredentialIdentityRegistry::RegistryError;

namespace {

// The one message that every registry failure shows. The particular cause travels apart from it,
// in detail().
constexpr const char* kFixedText = "The AutoFill code list shared with the helper could not be read or changed.";

// Builds the identity by way of a VerificationCode, so the label and the record identifier take
// their real form. The identifier is the account, a colon and the message argument, which is the
// string that remove() expects.
CredentialIdentity identity(const std::string& message, const std::string& domain = "example.com") {
    return VerificationCode("me@example.org:" + message, "123456", "me@example.org", "Example Bank", domain, 1)
        .identity();
}

// Writes behind the registry's back, without its lock. The temporary stream is closed at the end
// of the statement, so the content is on hand for the next call.
void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Gives 0 for a path that cannot be examined, which fails a comparison with 0600 or 0700. The mask
// drops the file type and keeps the permission bits.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// True only for the registry's own exception with the fixed message and a non-empty detail. No
// exception, or one of another type, counts as false.
bool failsWithRegistryError(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const RegistryError& e) {
        return std::string(e.what()) == kFixedText && !e.detail().empty();
    } catch (...) {
        return false;
    }
    return false;
}

// Keeps the order of the list, so comparisons made with it check the order as well.
std::vector<std::string> recordIds(const std::vector<CredentialIdentity>& identities) {
    std::vector<std::string> ids;
    for (const auto& i : identities) ids.push_back(i.recordIdentifier);
    return ids;
}

}  // namespace

TEST(CredentialIdentityRegistry, AMissingOrEmptyFileReadsAsSwitchedOffWithNoIdentities) {
    test::TempDir dir;
    Registry missingFolder(dir / "shared");
    EXPECT_FALSE(missingFolder.isEnabled());
    EXPECT_TRUE(missingFolder.identities().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "shared")) << "reading creates nothing";

    Registry registry(dir.path());
    EXPECT_FALSE(registry.isEnabled());
    EXPECT_FALSE(std::filesystem::exists(registry.fileURL()));
    // An empty file is not valid JSON, yet it counts as a fresh registry and not as a damaged one.
    writeFile(registry.fileURL(), "");
    EXPECT_FALSE(registry.isEnabled());
    EXPECT_TRUE(registry.identities().empty());
    registry.remove("me@example.org:m1");
    EXPECT_EQ(test::fileContents(registry.fileURL()), "") << "removing what is not there writes nothing";
}

TEST(CredentialIdentityRegistry, WritesTheSharedFormatAndKeepsEnabledAcrossReplaceAndRemove) {
    test::TempDir dir;
    Registry registry(dir / "shared");
    EXPECT_EQ(registry.fileURL(), dir / "shared" / "credential-identities.json");

    registry.setEnabled(true);
    // The identities are given with m2 first to show that the file keeps the caller's order and
    // does not sort.
    registry.replaceAll({identity("m2", "bank.example"), identity("m1")});
    // Compares exact bytes, so the order of the members and the lack of blanks are part of the
    // format. The label pieces are ordinary literals because a raw string would not turn \xC2\xB7
    // into the two UTF-8 bytes of the middle dot.
    EXPECT_EQ(test::fileContents(registry.fileURL()),
              R"({"enabled":true,"identities":[)"
              R"({"serviceIdentifier":"bank.example","serviceIdentifierType":"domain",)"
              "\"label\":\"Example Bank \xC2\xB7 me@example.org\",\"recordIdentifier\":\"me@example.org:m2\"},"
              R"({"serviceIdentifier":"example.com","serviceIdentifierType":"domain",)"
              "\"label\":\"Example Bank \xC2\xB7 me@example.org\",\"recordIdentifier\":\"me@example.org:m1\"}]}");
    EXPECT_TRUE(registry.isEnabled());
    EXPECT_EQ(registry.identities(), (std::vector<CredentialIdentity>{identity("m2", "bank.example"), identity("m1")}));
    // The folder did not exist before the first change, so the registry made it, open to its owner
    // only. The lock file stays behind after a change.
    EXPECT_EQ(modeOf(dir / "shared"), 0700u);
    EXPECT_EQ(modeOf(registry.fileURL()), 0600u);
    EXPECT_EQ(modeOf(dir / "shared" / "credential-identities.json.lock"), 0600u);

    // The new list takes the place of the old one and is not merged with it: m2 is gone, and once
    // m1 is removed m3 and m4 are left.
    registry.replaceAll({identity("m3"), identity("m1"), identity("m4")});
    registry.remove("me@example.org:m1");
    EXPECT_EQ(recordIds(registry.identities()),
              (std::vector<std::string>{"me@example.org:m3", "me@example.org:m4"}));
    EXPECT_TRUE(registry.isEnabled());

    registry.removeAll();
    EXPECT_TRUE(registry.identities().empty());
    EXPECT_TRUE(registry.isEnabled());
    // Being switched off does not stop identities from being stored; the two parts of the file
    // change independently.
    registry.setEnabled(false);
    registry.replaceAll({identity("m5")});
    EXPECT_FALSE(registry.isEnabled());
    EXPECT_EQ(recordIds(registry.identities()), (std::vector<std::string>{"me@example.org:m5"}));
}

TEST(CredentialIdentityRegistry, UnknownMembersAreReadAndNotWrittenBack) {
    test::TempDir dir;
    Registry registry(dir.path());
    // The members stand in another order than the registry writes them, which must not matter to
    // the reader.
    writeFile(registry.fileURL(),
              R"({"identities":[{"recordIdentifier":"r","label":"L","serviceIdentifierType":"URL",)"
              R"("serviceIdentifier":"https://a.example/","extra":1}],"enabled":true,"version":2})");
    ASSERT_EQ(registry.identities().size(), 1u);
    EXPECT_EQ(registry.identities()[0].serviceIdentifier,
              (CredentialServiceIdentifier{"https://a.example/", CredentialServiceIdentifier::IdentifierType::URL}));
    // The switch is already on, but the call still writes the file, and that drops "extra" and
    // "version" and restores the usual order.
    registry.setEnabled(true);
    EXPECT_EQ(test::fileContents(registry.fileURL()),
              R"({"enabled":true,"identities":[{"serviceIdentifier":"https://a.example/","serviceIdentifierType":"URL",)"
              R"("label":"L","recordIdentifier":"r"}]})");
}

// Readers, setEnabled and remove fail on a file that does not decode and leave it as it is;
// replaceAll and removeAll write a sound file in its place, keeping "enabled" when that reads.
TEST(CredentialIdentityRegistry, AFileThatDoesNotDecode) {
    // A complete identity for the last case, where the null after it is the only thing that keeps
    // the list from decoding.
    const std::string identityJSON =
        R"({"serviceIdentifier":"a.example","serviceIdentifierType":"domain","label":"L","recordIdentifier":"r"})";
    // The flag is what isEnabled() must give after an overwrite. A list of the wrong type still
    // leaves "enabled":true readable, so it stays true. A file cut off in the middle does not
    // parse at all, and "yes" is no boolean, so both fall back to false.
    struct Case {
        std::string content;
        bool enabledAfterOverwrite;
    } cases[] = {
        {"not json", false},
        {"[]", false},
        {R"({"enabled":true,"identities":[)", false},
        {R"({"identities":[]})", false},
        {R"({"enabled":"yes","identities":[]})", false},
        {R"({"enabled":true})", true},
        {R"({"enabled":true,"identities":{}})", true},
        {R"({"enabled":true,"identities":[1]})", true},
        {R"({"enabled":false,"identities":[{"serviceIdentifier":"a.example","label":"L","recordIdentifier":"r"}]})",
         false},
        {R"({"enabled":true,"identities":[{"serviceIdentifier":"a.example","serviceIdentifierType":"app",)"
         R"("label":"L","recordIdentifier":"r"}]})",
         true},
        {R"({"enabled":true,"identities":[{"serviceIdentifier":"a.example","serviceIdentifierType":"domain",)"
         R"("label":7,"recordIdentifier":"r"}]})",
         true},
        {"{\"enabled\":true,\"identities\":[" + identityJSON + ",null]}", true},
    };
    for (const auto& c : cases) {
        // Adds the content of the current case to the report of any failure below.
        SCOPED_TRACE(c.content);
        test::TempDir dir;
        Registry registry(dir.path());
        writeFile(registry.fileURL(), c.content);
        // All four calls run against the same file; the byte comparison after them shows that none
        // of them changed it.
        EXPECT_TRUE(failsWithRegistryError([&] { registry.isEnabled(); }));
        EXPECT_TRUE(failsWithRegistryError([&] { registry.identities(); }));
        EXPECT_TRUE(failsWithRegistryError([&] { registry.setEnabled(true); }));
        EXPECT_TRUE(failsWithRegistryError([&] { registry.remove("r"); }));
        EXPECT_EQ(test::fileContents(registry.fileURL()), c.content);

        registry.removeAll();
        EXPECT_EQ(registry.isEnabled(), c.enabledAfterOverwrite);
        EXPECT_TRUE(registry.identities().empty());
        // removeAll() has just put a sound file in place, so the damage is written again before
        // replaceAll() is tried.
        writeFile(registry.fileURL(), c.content);
        registry.replaceAll({identity("m1")});
        EXPECT_EQ(registry.isEnabled(), c.enabledAfterOverwrite);
        EXPECT_EQ(registry.identities(), std::vector<CredentialIdentity>{identity("m1")});
        EXPECT_EQ(modeOf(registry.fileURL()), 0600u);
    }
}

TEST(CredentialIdentityRegistry, ALinkInPlaceOfTheFileIsNeitherFollowedNorReplaced) {
    test::TempDir dir;
    const auto elsewhere = dir / "elsewhere.json";
    // The target is a sound file that would decode, so the failures below can only come from the
    // link.
    writeFile(elsewhere, R"({"enabled":true,"identities":[]})");
    std::filesystem::create_directory(dir / "shared");
    Registry registry(dir / "shared");
    std::filesystem::create_symlink(elsewhere, registry.fileURL());
    EXPECT_TRUE(failsWithRegistryError([&] { registry.isEnabled(); }));
    EXPECT_TRUE(failsWithRegistryError([&] { registry.setEnabled(false); }));
    EXPECT_TRUE(failsWithRegistryError([&] { registry.remove("r"); }));
    EXPECT_EQ(test::fileContents(elsewhere), R"({"enabled":true,"identities":[]})");

    // Removing a link deletes the link and not its target. The lock file goes as well, to make
    // room for a link under its name.
    std::filesystem::remove(registry.fileURL());
    std::filesystem::remove(dir / "shared" / "credential-identities.json.lock");
    std::filesystem::create_symlink(elsewhere, dir / "shared" / "credential-identities.json.lock");
    // The data file is gone by now, so it is the link in place of the lock that makes the change
    // fail, and its target must keep its content.
    EXPECT_TRUE(failsWithRegistryError([&] { registry.replaceAll({identity("m1")}); }));
    EXPECT_EQ(test::fileContents(elsewhere), R"({"enabled":true,"identities":[]})");
}

TEST(CredentialIdentityRegistry, ALockHeldPastTheBoundFailsTheChangeAndLeavesTheFile) {
    test::TempDir dir;
    // A short bound, so that the test does not wait long for the lock it holds itself.
    Registry registry(dir.path(), std::chrono::milliseconds(100));
    // The first change also creates the lock file, which the open() below relies on, as it does
    // not ask for creation.
    registry.replaceAll({identity("m1")});
    const auto before = test::fileContents(registry.fileURL());

    int holder = ::open((dir / "credential-identities.json.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // This kind of lock belongs to the open file description and not to the process, so a second
    // descriptor in the same process shuts the registry out just as another process would.
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_TRUE(failsWithRegistryError([&] { registry.removeAll(); }));
    EXPECT_EQ(registry.identities(), std::vector<CredentialIdentity>{identity("m1")}) << "readers need no lock";
    ::close(holder);
    EXPECT_EQ(test::fileContents(registry.fileURL()), before);
    // Closing the only descriptor released the lock, so the same change now goes through.
    registry.removeAll();
    EXPECT_TRUE(registry.identities().empty());
}

// Four processes each remove their own identities one at a time while a fifth switches the
// provider on: every removal and the switch survive.
TEST(CredentialIdentityRegistry, ProcessesChangingTheFileAtOnceLoseNoChange) {
    test::TempDir dir;
    // Makes 60 identities to remove, and with the one that is kept the list starts out with 61.
    const int writers = 4, perWriter = 15;
    std::vector<CredentialIdentity> all;
    for (int k = 0; k < writers; ++k)
        for (int i = 0; i < perWriter; ++i) all.push_back(identity(std::to_string(k) + "-" + std::to_string(i)));
    all.push_back(identity("kept"));
    // The full list is on disk before the first child exists, and the switch is still off.
    Registry(dir.path()).replaceAll(all);

    std::vector<pid_t> children;
    // Runs one round more than there are writers; in that last round the child turns the switch
    // on.
    for (int k = 0; k <= writers; ++k) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child must not run on past this block, or it would go through the rest of the loop
        // and fork children of its own. Leaving by _exit() also skips the exit handlers and
        // buffered output inherited from the parent.
        if (child == 0) {
            // A failed expectation in the child would not reach the parent's results, so any
            // exception becomes the exit status.
            bool ok = true;
            try {
                Registry registry(dir.path());
                if (k == writers) {
                    registry.setEnabled(true);
                } else {
                    for (int i = 0; i < perWriter; ++i)
                        registry.remove("me@example.org:" + std::to_string(k) + "-" + std::to_string(i));
                }
            } catch (...) {
                ok = false;
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The exit status means something only when the child ended by itself and not by a signal.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    Registry registry(dir.path());
    // A change that read the file before another one wrote it, and wrote after it, would bring
    // back removed identities or turn the switch off again. Only a lock held from reading to
    // writing leaves exactly this state.
    EXPECT_TRUE(registry.isEnabled());
    EXPECT_EQ(recordIds(registry.identities()), std::vector<std::string>{"me@example.org:kept"});
}
