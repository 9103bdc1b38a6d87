#pragma once

// The test process's own descendants, found through /proc: for tests that end one of the
// engine's helper processes, as a crash would.

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/MainLoopHarness.hpp"

namespace quill::test {

// The process ids of the descendants of `parent` (every thread's children, and theirs).
inline std::vector<pid_t> descendantProcesses(pid_t parent = getpid()) {
    std::vector<pid_t> found;
    std::error_code ec;
    std::filesystem::path tasks = "/proc/" + std::to_string(parent) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream children(task.path() / "children");
        for (pid_t child; children >> child;) {
            found.push_back(child);
            for (pid_t below : descendantProcesses(child)) found.push_back(below);
        }
    }
    return found;
}

// A process as it was started: its id with its start time, which no later process given the
// same id shares.
struct ProcessStart {
    pid_t pid;
    unsigned long long startTime;
    auto operator<=>(const ProcessStart&) const = default;
};

// The processes this test sent a signal that ends them: they are ending, though the system may
// show them running a while yet (a process killed closes its files, which the engine sees as the
// end, before it is a zombie).
inline std::set<ProcessStart>& processesSignalled() {
    static std::set<ProcessStart> signalled;
    return signalled;
}

// The engine's web processes among the descendants that have not ended and were not sent a
// signal to end (a process ended and not yet reaped is left out): the message views share one,
// the in-app browser has its own.
inline std::vector<ProcessStart> runningWebProcesses() {
    std::vector<ProcessStart> found;
    for (pid_t pid : descendantProcesses()) {
        std::string dir = "/proc/" + std::to_string(pid);
        std::ifstream statFile(dir + "/stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        auto close = stat.rfind(')');
        if (close == std::string::npos || stat.compare(close, 3, ") Z") == 0) continue;
        // After the name: the state (field 3), then fields 4 to 21; the start time is field 22.
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        for (int i = 3; i < 22 && fields >> field; ++i) {
        }
        ProcessStart process{pid, 0};
        if (!(fields >> process.startTime) || processesSignalled().count(process)) continue;
        std::error_code ec;
        auto exe = std::filesystem::read_symlink(dir + "/exe", ec);
        if (!ec && exe.filename() == "WebKitWebProcess") found.push_back(process);
    }
    return found;
}

inline std::vector<pid_t> webProcesses() {
    std::vector<pid_t> pids;
    for (const ProcessStart& process : runningWebProcesses()) pids.push_back(process.pid);
    return pids;
}

// Sends `signal` to every web process of the engine serving this test; how many there were.
// A signal that ends a process marks it ended: it is not counted, nor signalled, again.
inline std::size_t signalWebProcesses(int signal = SIGKILL) {
    std::size_t sent = 0;
    for (const ProcessStart& process : runningWebProcesses()) {
        if (kill(process.pid, signal) != 0) continue;
        ++sent;
        if (signal == SIGKILL || signal == SIGABRT || signal == SIGTERM || signal == SIGSEGV)
            processesSignalled().insert(process);
    }
    return sent;
}

// Whether the engine's web process `pid` is still starting: it has not yet told the engine its
// id, over the socket it was started with (its last argument), which it closes once it told. A
// socket opened later in that place is not inherited: it closes on exec (a file there may not).
inline bool webProcessStarting(pid_t pid) {
    std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream cmdline(dir + "/cmdline");
    std::vector<std::string> arguments;
    for (std::string argument; std::getline(cmdline, argument, '\0');) arguments.push_back(argument);
    // The program, its identifier, its connection, its id's socket. A command line not readable
    // yet in full is a process just started.
    if (arguments.size() < 4) return true;
    if (arguments.back().find_first_not_of("0123456789") != std::string::npos) return false;
    std::error_code ec;
    auto file = std::filesystem::read_symlink(dir + "/fd/" + arguments.back(), ec);
    if (ec || file.string().rfind("socket:", 0) != 0) return false;
    std::ifstream fdinfo(dir + "/fdinfo/" + arguments.back());
    for (std::string line; std::getline(fdinfo, line);) {
        if (line.rfind("flags:", 0) != 0) continue;
        return (std::stoul(line.substr(6), nullptr, 8) & O_CLOEXEC) == 0;
    }
    return false;  // closed
}

// Waits until no web process of the engine is still starting: call it before ending web
// processes on purpose. The engine reads a new web process's id from it as it starts, and
// aborts this whole binary (g_error in its launcher) when the process ends before it told.
// `starting()` tells whether the test's views or pool are about to start one (a view still
// loading its page, a pool still making its warm views: a view related to one whose process
// ended starts a new one); once they are not, every web process that is there has told.
template <class Starting>
void waitUntilNoWebProcessStarts(Starting starting, std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::string still;
    try {
        runMainLoopUntil(
            [&] {
                still = "the test's views or pool";
                if (starting()) return false;
                for (pid_t pid : webProcesses()) {
                    still = "web process " + std::to_string(pid);
                    if (webProcessStarting(pid)) return false;
                }
                return true;
            },
            nullptr, limit);
    } catch (const WaitTimedOut&) {
        std::fprintf(stderr, "still starting: %s\n", still.c_str());
        throw;
    }
}

// Ends every web process of this test with `signal`; there must be one (a view loading in a
// process the engine has not launched yet has none: it is waited for). None is ended while it
// starts, which would abort this binary (see above); a test that wants its views settled first
// waits for them itself.
inline void endWebProcesses(int signal) {
    waitUntilNoWebProcessStarts([] { return webProcesses().empty(); });
    ASSERT_GT(signalWebProcesses(signal), 0u) << "no web process to end";
}

}  // namespace quill::test
