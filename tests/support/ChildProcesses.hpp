#pragma once

// The test process's own descendants, found through /proc: for tests that end one of the
// engine's helper processes, as a crash would.

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

// The descendants whose program is named `program` (its file name).
inline std::vector<pid_t> descendantsRunning(const std::string& program) {
    std::vector<pid_t> found;
    for (pid_t pid : descendantProcesses()) {
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        if (!ec && exe.filename() == program) found.push_back(pid);
    }
    return found;
}

// Sends `signal` to every web process of the engine serving this test; how many there were.
inline std::size_t signalWebProcesses(int signal = SIGKILL) {
    std::size_t sent = 0;
    for (pid_t pid : descendantsRunning("WebKitWebProcess"))
        if (kill(pid, signal) == 0) ++sent;
    return sent;
}

}  // namespace quill::test
