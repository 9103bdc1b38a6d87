// The quillpost-autofill executable as another program runs it: its stdout, exit status and the
// shared files it leaves, for the requests that need no display.

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>

#include "AutoFillShared/CredentialIdentityRegistry.hpp"
#include "AutoFillShared/VerificationCodeStore.hpp"
#include "Platform/Time/Date.hpp"
#include "SharedFolderFiles.hpp"
#include "support/FileContents.hpp"
#include "support/TempDir.hpp"

using namespace quill;

namespace {

// The status of -1 stays when the helper cannot be started or is ended by a signal. No normal exit
// status is negative, so such a run can never pass for an expected 0 or 2.
struct Run {
    std::string out;
    int status = -1;
};

// Runs the helper with `dataHome` as its XDG data folder.
Run runHelper(const std::vector<std::string>& arguments, const std::filesystem::path& dataHome) {
    // The strings in argv own the text that args points into. All arguments are therefore inserted
    // before any pointer is taken, since a later insertion could move them, and argv has to
    // outlive the spawn.
    std::vector<std::string> argv = {QUILLPOST_AUTOFILL_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // The helper gets a copy of the whole environment with one variable replaced, so the test
    // process's own environment stays as it was. g_environ_setenv may reallocate the array, which
    // is why its result is assigned back.
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "XDG_DATA_HOME", dataHome.c_str(), TRUE);
    gchar* out = nullptr;
    gint waitStatus = 0;
    GError* error = nullptr;
    Run run;
    // The call blocks until the helper has exited, so the shared files can be read as soon as
    // runHelper returns. Standard error is discarded, and only standard output is compared.
    if (g_spawn_sync(nullptr, args.data(), env, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, &out, nullptr, &waitStatus,
                     &error)) {
        run.out = out ? out : "";
        // The wait status is an encoded value, not the exit status itself: on Linux an exit with 2
        // arrives as 512, which WEXITSTATUS turns back into 2.
        run.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
    } else {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    g_free(out);
    g_strfreev(env);
    return run;
}

VerificationCode code(const std::string& message, double receivedAt, const std::string& text) {
    return VerificationCode("me@example.org:" + message, text, "me@example.org", "Example", "example.com", receivedAt);
}

void offer(const std::filesystem::path& dataHome, const std::vector<VerificationCode>& codes) {
    test::offerCodes(test::sharedFolder(dataHome), codes);
}

// Opens the registry anew on each call, so the result reflects what another process last wrote. A
// set drops the order, so comparisons with it are about membership alone.
std::set<std::string> identityIds(const std::filesystem::path& dataHome) {
    std::set<std::string> ids;
    for (const auto& i : CredentialIdentityRegistry(test::sharedFolder(dataHome)).identities()) ids.insert(i.recordIdentifier);
    return ids;
}

// A file without contents reads as empty text, which nlohmann::json::parse rejects with an
// exception instead of yielding an empty document.
std::string readFile(const std::filesystem::path& path) { return test::fileContents(path).value_or(""); }

}  // namespace

TEST(AutoFillHelperProcess, ProvidePrintsTheResultAndSetsTheExitStatus) {
    test::TempDir dataHome;
    offer(dataHome.path(), {code("a", 2, "111111"), code("b", 1, "222222")});
    const auto registryBefore = readFile(test::sharedFolder(dataHome.path()) / "credential-identities.json");

    // Every refused request prints one JSON line and exits with 2. Requests for a credential end
    // with code 101, while an unknown or absent command ends with code 0.
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
        int status;
    } refused[] = {
        {{"provide"}, "{\"cancelled\":{\"code\":101}}\n", 2},
        {{"provide", "--record-id", "me@example.org:zz"}, "{\"cancelled\":{\"code\":101}}\n", 2},
        {{"provide", "--record-id", "me@example.org:a", "--type", "1"}, "{\"cancelled\":{\"code\":101}}\n", 2},
        {{"request", "--service", "example.com", "--type", "1"}, "{\"cancelled\":{\"code\":101}}\n", 2},
        {{"request", "--service", "example.com"}, "{\"cancelled\":{\"code\":101}}\n", 2},
        {{"unknown"}, "{\"cancelled\":{\"code\":0}}\n", 2},
        {{}, "{\"cancelled\":{\"code\":0}}\n", 2},
    };
    // The refusals share one folder and run in sequence, so the two checks after the loop cover
    // them all: a code used up by any of them would be missing there.
    for (const auto& c : refused) {
        auto run = runHelper(c.arguments, dataHome.path());
        EXPECT_EQ(run.out, c.out) << testing::PrintToString(c.arguments);
        EXPECT_EQ(run.status, c.status) << testing::PrintToString(c.arguments);
    }
    EXPECT_EQ(readFile(test::sharedFolder(dataHome.path()) / "credential-identities.json"), registryBefore);
    EXPECT_EQ(VerificationCodeStore(test::sharedFolder(dataHome.path())).available().size(), 2u);

    // The helper reads the clock in its own process, so the time it stores is only known to lie
    // between these two readings. A second of slack on either side absorbs rounding.
    const double before = secondsSinceReferenceDate(std::chrono::system_clock::now()) - 1;
    auto run = runHelper({"provide", "--record-id", "me@example.org:a"}, dataHome.path());
    const double after = secondsSinceReferenceDate(std::chrono::system_clock::now()) + 1;
    EXPECT_EQ(run.out, "{\"completed\":{\"code\":\"111111\"}}\n");
    EXPECT_EQ(run.status, 0);
    auto file = nlohmann::json::parse(readFile(test::sharedFolder(dataHome.path()) / "verification-codes.json"));
    ASSERT_EQ(file["codes"].size(), 1u);
    EXPECT_EQ(file["codes"][0]["id"], "me@example.org:b");
    // Looking up an absent key here yields null, and get<double> throws on null, so a missing
    // consumption record fails the test too.
    const double consumedAt = file["consumed"]["me@example.org:a"].get<double>();
    EXPECT_GE(consumedAt, before);
    EXPECT_LE(consumedAt, after);
    EXPECT_EQ(identityIds(dataHome.path()), std::set<std::string>{"me@example.org:b"});
    EXPECT_TRUE(CredentialIdentityRegistry(test::sharedFolder(dataHome.path())).isEnabled());

    run = runHelper({"provide", "--record-id", "me@example.org:a"}, dataHome.path());
    EXPECT_EQ(run.out, "{\"cancelled\":{\"code\":101}}\n") << "a code is handed out once";
    EXPECT_EQ(run.status, 2);
}

// The application merging new codes and registering their identities while the helper consumes
// the older ones, each in its own process, for a bounded number of rounds.
TEST(AutoFillHelperProcess, TheApplicationAndTheHelperLoseNoUpdateOfTheSharedFiles) {
    test::TempDir dataHome;
    const int rounds = 20;
    std::vector<VerificationCode> old;
    // Old codes are received at 0 to 19 and new ones at 100 to 119, so every new code is later
    // than every old one whatever the interleaving.
    for (int i = 0; i < rounds; ++i) old.push_back(code("old" + std::to_string(i), i, "o" + std::to_string(i)));
    offer(dataHome.path(), old);

    // The child opens its own store and registry after the fork, so the two sides have only the
    // files in common, as two separate programs would.
    pid_t application = ::fork();
    ASSERT_GE(application, 0);
    if (application == 0) {
        // An exception must not travel up into the child's copy of the test runner. It becomes
        // exit status 1, and _exit skips the destructors and exit handlers that the parent will
        // run itself.
        bool ok = true;
        try {
            VerificationCodeStore store(test::sharedFolder(dataHome.path()));
            CredentialIdentityRegistry registry(test::sharedFolder(dataHome.path()));
            for (int i = 0; i < rounds; ++i) {
                store.merge({code("new" + std::to_string(i), 100 + i, "n" + std::to_string(i))}, {});
                std::vector<CredentialIdentity> identities;
                for (const auto& c : store.available()) identities.push_back(c.identity());
                registry.replaceAll(identities);
            }
        } catch (...) {
            ok = false;
        }
        ::_exit(ok ? 0 : 1);
    }
    int completed = 0;
    // Helpers run one after another, so the overlap is between one helper and the child. The
    // checks inside are non-fatal, so the loop always reaches waitpid.
    for (int i = 0; i < rounds; ++i) {
        auto run = runHelper({"provide", "--record-id", "me@example.org:old" + std::to_string(i)}, dataHome.path());
        EXPECT_EQ(run.out, "{\"completed\":{\"code\":\"o" + std::to_string(i) + "\"}}\n");
        if (run.status == 0) ++completed;
    }
    int status = 0;
    // Both writers have finished once this returns. Reading the files earlier could catch the
    // child between two rounds.
    ASSERT_EQ(::waitpid(application, &status, 0), application);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(completed, rounds);

    // Every new code is on offer and every old one consumed; both files decode.
    auto file = nlohmann::json::parse(readFile(test::sharedFolder(dataHome.path()) / "verification-codes.json"));
    std::vector<std::string> offered;
    for (const auto& c : file["codes"]) offered.push_back(c["id"]);
    std::vector<std::string> expected;
    // The expected order is newest first: new19, received at 119, leads and new0, received at 100,
    // comes last.
    for (int i = rounds - 1; i >= 0; --i) expected.push_back("me@example.org:new" + std::to_string(i));
    EXPECT_EQ(offered, expected);
    for (int i = 0; i < rounds; ++i) EXPECT_TRUE(file["consumed"].contains("me@example.org:old" + std::to_string(i)));
    // The application's last registration came after its last merge: every new code is there.
    // An old code's identity may be back when the application read the codes just before the
    // helper consumed it; it names a consumed code, which the helper then refuses.
    const auto ids = identityIds(dataHome.path());
    for (const auto& id : expected) EXPECT_TRUE(ids.contains(id)) << id;
    for (const auto& id : ids) EXPECT_TRUE(id.starts_with("me@example.org:new") || id.starts_with("me@example.org:old"));
}
