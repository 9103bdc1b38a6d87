// Cold start of the application to its first mapped main window, signed in with 10,000
// threads in its store, and its resident memory once it has come to rest, against a bare
// gtkmm window program measured in the same run. Goals: start within 2× the bare window,
// resident memory within 3× it.
//
// Needs an X display and a session bus (scripts/test's headless session). The map is seen
// as the X server's MapNotify of the new top-level window of the started process (its
// _NET_WM_PID), so neither program is changed for measuring and other programs' windows on
// the same display do not count.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.hpp"
#include "Data/Account.hpp"
#include "Data/GmailThread.hpp"
#include "Data/MailStoreSchema.hpp"
#include "Platform/Concurrency/Executor.hpp"
#include "Platform/Store/ModelContainer.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

namespace fs = std::filesystem;
using namespace quill;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kAccount = "startup.bench@example.com";

struct Sample {
    double startMilliseconds = 0;
    long restingKilobytes = 0;
};

// A signed-in profile: the user defaults name the active account, and the store holds it
// with `threads` inbox threads.
void prepareProfile(const fs::path& profile, int threads) {
    fs::create_directories(profile / "config" / "com.vantrell.QuillpostForGmail");
    fs::create_directories(profile / "data" / "com.vantrell.QuillpostForGmail");
    fs::create_directories(profile / "cache");
    UserDefaults defaults(profile / "config" / "com.vantrell.QuillpostForGmail" / "user-defaults.ini");
    defaults.set("activeAccountEmail", std::string(kAccount));
    defaults.set(std::string("accountName.") + kAccount, std::string("Startup Bench"));

    auto container =
        ModelContainer::open(profile / "data" / "com.vantrell.QuillpostForGmail" / "MailStore.sqlite", mailStoreSchema());
    ModelContext& context = container->mainContext();
    Account account(kAccount, "Startup Bench", std::string("1000"), true);
    context.insert(account);
    auto date = std::chrono::system_clock::now();
    for (int i = 0; i < threads; ++i) {
        GmailThread thread("thread-" + std::to_string(i), "Snippet of thread " + std::to_string(i),
                           date - std::chrono::minutes(i), i % 3 != 0, i % 7 == 0, R"(["INBOX","CATEGORY_PERSONAL"])");
        thread.account = account.id;
        context.insert(thread);
    }
    context.save();
}

// The process id a client put on its window; 0 when it put none.
long windowProcess(Display* display, Window window) {
    Atom property = XInternAtom(display, "_NET_WM_PID", True);
    if (property == None) return 0;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (type == XA_CARDINAL && format == 32 && count == 1) pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
    }
    return pid;
}

long residentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Starts `argv` with `environment`, waits for its first top-level window to be mapped, then
// for its resident memory to stop changing, and ends it.
Sample measure(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) throw std::runtime_error("no X display");
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, True);

    std::vector<char*> args, env;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    auto start = Clock::now();
    if (!g_spawn_async(nullptr, args.data(), env.data(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error))
        throw std::runtime_error(error->message);

    bool mapped = false;
    auto deadline = start + std::chrono::seconds(60);
    while (!mapped && Clock::now() < deadline) {
        while (!mapped && XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            mapped = event.type == MapNotify && !event.xmap.override_redirect &&
                     windowProcess(display, event.xmap.window) == static_cast<long>(pid);
        }
        if (mapped) break;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, 100);
    }
    Sample sample;
    sample.startMilliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    XCloseDisplay(display);
    if (!mapped) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        throw std::runtime_error("no window was mapped within 60 s: " + argv[0]);
    }

    // At rest: five readings 100 ms apart within 1 % of each other (at most 10 s).
    std::vector<long> readings;
    auto restDeadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < restDeadline) {
        readings.push_back(residentKilobytes(pid));
        if (readings.size() >= 5) {
            auto last = std::vector<long>(readings.end() - 5, readings.end());
            auto [low, high] = std::minmax_element(last.begin(), last.end());
            if (*high - *low <= *high / 100) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    sample.restingKilobytes = readings.back();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return sample;
}

std::vector<std::string> environmentFor(const fs::path& profile) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("XDG_CONFIG_HOME=", 0) == 0 || entry.rfind("XDG_DATA_HOME=", 0) == 0 ||
            entry.rfind("XDG_CACHE_HOME=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    env.push_back("XDG_CONFIG_HOME=" + (profile / "config").string());
    env.push_back("XDG_DATA_HOME=" + (profile / "data").string());
    env.push_back("XDG_CACHE_HOME=" + (profile / "cache").string());
    return env;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    initMainActor();
    const bool smoke = quill::bench::smoke();
    const int threads = smoke ? 500 : 10000;
    const int rounds = smoke ? 1 : 5;
    char folder[] = "/tmp/quillpost-startup-bench.XXXXXX";
    if (!mkdtemp(folder)) return 1;
    fs::path profile = folder;
    int status = 0;
    try {
        prepareProfile(profile, threads);
        std::vector<std::string> env = environmentFor(profile);
        std::vector<double> bareStart, appStart, bareRSS, appRSS;
        for (int round = 0; round < rounds; ++round) {
            Sample bare = measure({QUILL_BARE_WINDOW_PATH}, env);
            Sample app = measure({QUILL_APPLICATION_PATH}, env);
            bareStart.push_back(bare.startMilliseconds);
            appStart.push_back(app.startMilliseconds);
            bareRSS.push_back(double(bare.restingKilobytes));
            appRSS.push_back(double(app.restingKilobytes));
        }
        std::printf("Start-up to the first mapped window, signed in with %d threads (median of %d):\n", threads, rounds);
        std::printf("  bare gtkmm window  %8.1f ms  %8.0f kB resident\n", median(bareStart), median(bareRSS));
        std::printf("  Quillpost          %8.1f ms  %8.0f kB resident\n", median(appStart), median(appRSS));
        std::printf("  start ratio %.2f (goal <= 2), resident memory ratio %.2f (goal <= 3)\n",
                    median(appStart) / median(bareStart), median(appRSS) / median(bareRSS));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "startup bench: %s\n", error.what());
        status = 1;
    }
    fs::remove_all(profile);
    return status;
}
