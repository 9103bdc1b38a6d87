#pragma once

// The engine's web processes of a GUI test, found among the test's own descendants, and
// ending them as the system or a crash would.

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quill::test {

inline std::string procFileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// The engine's web processes among this process's descendants (not those ended and not yet
// reaped): the message views share one, the in-app browser has its own.
inline std::set<pid_t> webProcesses() {
    std::set<pid_t> found;
    std::vector<pid_t> parents{getpid()};
    while (!parents.empty()) {
        pid_t parent = parents.back();
        parents.pop_back();
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(parent) + "/task", error)) {
            std::istringstream children(procFileText(task.path() / "children"));
            for (pid_t child; children >> child;) {
                parents.push_back(child);
                std::string stat = procFileText("/proc/" + std::to_string(child) + "/stat");
                auto state = stat.rfind(')');
                bool ended = state == std::string::npos || stat.compare(state, 3, ") Z") == 0;
                if (!ended && procFileText("/proc/" + std::to_string(child) + "/comm").rfind("WebKitWebProces", 0) == 0)
                    found.insert(child);
            }
        }
    }
    return found;
}

// Ends every web process of this test with `signal`; they must have been there.
inline void endWebProcesses(int signal) {
    auto processes = webProcesses();
    ASSERT_FALSE(processes.empty());
    for (pid_t pid : processes) ASSERT_EQ(kill(pid, signal), 0);
}

}  // namespace quill::test
