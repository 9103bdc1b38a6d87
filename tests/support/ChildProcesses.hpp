#pragma once

// The test process's own descendants, found through /proc: for tests that end one of the
// engine's helper processes, as a crash would.

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// The engine's web processes among the descendants that have not ended (a process ended and
// not yet reaped is left out): the message views share one, the in-app browser has its own.
inline std::vector<pid_t> webProcesses() {
    std::vector<pid_t> found;
    for (pid_t pid : descendantProcesses()) {
        std::string dir = "/proc/" + std::to_string(pid);
        std::ifstream statFile(dir + "/stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        auto close = stat.rfind(')');
        if (close == std::string::npos || stat.compare(close, 3, ") Z") == 0) continue;
        std::error_code ec;
        auto exe = std::filesystem::read_symlink(dir + "/exe", ec);
        if (!ec && exe.filename() == "WebKitWebProcess") found.push_back(pid);
    }
    return found;
}

// Sends `signal` to every web process of the engine serving this test; how many there were.
inline std::size_t signalWebProcesses(int signal = SIGKILL) {
    std::size_t sent = 0;
    for (pid_t pid : webProcesses())
        if (kill(pid, signal) == 0) ++sent;
    return sent;
}

// Ends every web process of this test with `signal`; there must have been one.
inline void endWebProcesses(int signal) { ASSERT_GT(signalWebProcesses(signal), 0u) << "no web process to end"; }

}  // namespace quill::test
