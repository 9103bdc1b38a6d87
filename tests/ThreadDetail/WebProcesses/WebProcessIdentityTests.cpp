/*
 * Checks how a process's identifier is read from its NUL-separated command line, then uses a real
 * `sleep` child to check lookup by that identifier and the reading of its memory. The child must
 * be killed and reaped before the last check.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "ThreadDetail/WebProcesses/WebProcessIdentity.hpp"

extern char** environ;

namespace quill {
namespace {

using namespace std::string_literals;

TEST(WebProcessIdentity, TheIdentifierIsTheFirstArgumentWhenItIsANumber) {
    struct Case {
        std::string commandLine;
        std::optional<std::string> identifier;
    };
    // Literals are split after `\0` so that digits don't join the octal escape, and the `s` suffix
    // keeps the embedded NULs. 4294967311 is 2^32 + 15, too big for 32 bits.
    for (const Case& c : std::vector<Case>{{"/usr/lib/WebKitWebProcess\0" "17\0" "23\0" "31\0"s, "17"},
                                           {"WebKitWebProcess\0" "4294967311\0"s, "4294967311"},
                                           {"bwrap\0--args\0" "37\0"s, std::nullopt},
                                           {"sleep\0" "5s\0"s, std::nullopt},
                                           {"lonely\0"s, std::nullopt},
                                           {""s, std::nullopt}}) {
        EXPECT_EQ(WebProcessIdentity::identifierOf(c.commandLine), c.identifier) << c.commandLine;
    }
}

// A descendant is found by the identifier it was started with, and its memory is read; one that
// is not there is not found.
TEST(WebProcessIdentity, ADescendantIsFoundByItsIdentifierAndItsMemoryRead) {
    std::string identifier = std::to_string(900000000 + getpid());
    const char* arguments[] = {"sleep", identifier.c_str(), nullptr};
    pid_t child = 0;
    // A failed spawn must stop here: `kill` with pid 0 would signal the test's own process group.
    ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, const_cast<char* const*>(arguments), environ), 0);
    std::optional<pid_t> found;
    for (int tries = 0; tries < 1000 && !found; ++tries) found = WebProcessIdentity::find(identifier);
    EXPECT_EQ(found, child);
    auto memory = WebProcessIdentity::privateMemory(child);
    EXPECT_TRUE(memory && *memory > 0);
    // The real identifier is a prefix of this one, so matching must be exact.
    EXPECT_FALSE(WebProcessIdentity::find(identifier + "1"));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(WebProcessIdentity::privateMemory(child));
}

}  // namespace
}  // namespace quill
