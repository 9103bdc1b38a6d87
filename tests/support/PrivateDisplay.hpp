#pragma once

// An X server of the test's own, so that the pointer and the keyboard that xdotool drives reach
// only this test's windows, whatever other GUI tests run beside it.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include "support/GtkTestSupport.hpp"

namespace quill::test {

class PrivateDisplay {
public:
    // `screen` as Xvfb takes it: width x height x depth.
    explicit PrivateDisplay(const std::string& screen = "1024x768x24") {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::close(fds[0]);
            // Ends with the test, also when the test crashes.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // Quiet about the display numbers it finds taken on its way to a free one, and
            // holding no pipe of the test's open (a crashed test's output would never end).
            int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, STDOUT_FILENO);
                ::dup2(null, STDERR_FILENO);
            }
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // The server writes its display number once it accepts connections.
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        ::close(fds[0]);
        if (number.empty()) throw std::runtime_error("Xvfb did not start");
        name_ = ":" + number;
    }
    ~PrivateDisplay() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// Runs xdotool with `arguments` while the main loop runs, until it exited; false when it
// failed.
inline bool xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    GPid pid = 0;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                       nullptr, &pid, nullptr))
        return false;
    std::optional<int> status;
    g_child_watch_add(
        pid,
        [](GPid child, gint wait, gpointer out) {
            g_spawn_close_pid(child);
            *static_cast<std::optional<int>*>(out) = wait;
        },
        &status);
    runMainLoopUntil([&] { return status.has_value(); });
    return g_spawn_check_wait_status(*status, nullptr);
}

// For tests that drive the pointer or the keyboard, or that no other client's window may pass
// over: GTK on a display of this process's own, set up once before GTK first opens one (with
// the screen of the first call).
inline void ensureGtkOnPrivateDisplay(const std::string& screen = "1024x768x24") {
    static PrivateDisplay display(screen);
    static bool ready = [] {
        ::setenv("DISPLAY", display.name().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("GDK_BACKEND", "x11", 1);
        ensureGtk();
        return true;
    }();
    (void)ready;
}

}  // namespace quill::test
