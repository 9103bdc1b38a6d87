// Cold start of the application to its first mapped main window, signed in from an earlier
// session (its tokens in the keyring) with 10,000 threads in its store and on the local fake
// server at 20 ms latency, and its resident memory once it has come to rest, against a bare
// gtkmm window program measured in the same run. Goals: start within 2× the bare window,
// resident memory within 3× it.
//
// Beside them, the longest main-loop gap before the window shows, against the bare window's:
// a probe preloaded into both programs (bench_main_loop_gap_probe) ticks 1 ms on their main
// loops from the moment they are loaded. Its first gap runs until the main loop first turns,
// so it holds all the toolkit's own start-up (display, GL, theme), which the bare window
// shares; what the application does on its main thread before its window shows comes on top.
// The longest gap after the window shows, until the application has come to rest, is printed
// too. The application starts from three states of its store, each restored before every
// start: closed cleanly; with the journal a run killed after its sync leaves; and as an older
// build left it, its derived fields to be brought up to date.
//
// Programs named on the command line are measured in the same rounds, each in turn, in place
// of the built application: an older build beside the new one, alternating on a busy machine.
//
// Needs an X display and a session bus with a Secret Service (scripts/test's headless
// session). The map is seen as the X server's MapNotify of the new top-level window of the
// started process (its _NET_WM_PID), so neither program is changed for measuring and other
// programs' windows on the same display do not count. QUILLPOST_BENCH_SMOKE=1 shrinks the
// mailbox to 500 threads and the rounds to one.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <glib.h>
#include <sqlite3.h>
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

#include "Auth/KeychainHelper.hpp"
#include "Auth/TokenProvider.hpp"
#include "BenchSupport.hpp"
#include "Data/Account.hpp"
#include "Data/MailStoreSchema.hpp"
#include "Platform/AppInfo/AppInfo.hpp"
#include "Platform/Concurrency/Executor.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "Platform/Store/ModelContainer.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Sync/BackgroundPersistence.hpp"
#include "Sync/SyncTestSupport.hpp"
#include "support/FakeGmailServer/FakeGmailServer.hpp"
#include "support/MainLoopHarness.hpp"

namespace fs = std::filesystem;
using namespace quill;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr const char* kAccount = "startup.bench@example.com";

constexpr auto kServerLatency = std::chrono::milliseconds(20);

struct Sample {
    double startMilliseconds = 0;
    long restingKilobytes = 0;
    // The longest main-loop gaps before the window was mapped and after it, until rest.
    double gapBeforeMilliseconds = 0;
    double gapAfterMilliseconds = 0;
};

// A signed-in profile: the user defaults name the active account, the keyring holds its
// tokens, and the store and the server hold the same `threads` threads, most in the inbox.
// The application's configuration points at the server.
void prepareProfile(const fs::path& profile, int threads, test::FakeGmailServer& server) {
    const fs::path config = profile / "config" / "com.vantrell.QuillpostForGmail";
    const fs::path data = profile / "data" / "com.vantrell.QuillpostForGmail";
    fs::create_directories(config);
    fs::create_directories(data);
    fs::create_directories(profile / "cache");
    UserDefaults defaults(config / "user-defaults.ini");
    defaults.set(std::string("accountName.") + kAccount, std::string("Startup Bench"));

    auto container = ModelContainer::open(data / "MailStore.sqlite", mailStoreSchema());
    {
        Account account(kAccount, "Startup Bench", std::nullopt, true);
        container->mainContext().insert(account);
        container->mainContext().save();
    }
    nlohmann::json mailbox{{"email", kAccount}, {"name", "Startup Bench"}, {"messages", nlohmann::json::array()}};
    auto newest = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    {
        BackgroundPersistence persistence(container);
        std::vector<ThreadDTO> batch;
        for (int n = 0; n < threads; ++n) {
            test::GmailMessageSpec message;
            message.id = "m" + std::to_string(n);
            message.threadId = "t" + std::to_string(n);
            message.labelIds = std::vector<std::string>{n % 10 < 7 ? "INBOX" : "SENT"};
            if (n % 3 == 0) message.labelIds->push_back("UNREAD");
            message.internalDate = std::to_string(newest - n * 600'000LL);
            message.headers = {{"From", "\"Sender " + std::to_string(n % 97) + "\" <sender" + std::to_string(n % 97) +
                                            "@example.net>"},
                               {"To", kAccount},
                               {"Subject", "Weekly digest " + std::to_string(n)}};
            message.plain = "Weekly digest " + std::to_string(n) + ": the news of the week.";
            mailbox["messages"].push_back(message.json());
            batch.push_back(test::makeThread(message.threadId, {message}, *message.plain));
            if (batch.size() == 500 || n + 1 == threads)
                test::runTask(persistence.persistThreads(std::exchange(batch, {}), {}, kAccount));
        }
    }
    container->close();
    server.seed(mailbox);
    test::ScriptedReply slow;
    slow.latency = kServerLatency;
    server.scriptEvery("*", "/gmail/*", slow);
    server.scriptEvery("*", "/v1/*", slow);

    AppInfo appInfo = server.appInfo();
    TokenProvider tokens(defaults, appInfo, CurlHttpTransport::shared());
    test::IssuedTokens issued = server.issueTokens(kAccount);
    test::runTask(tokens.storeTokens(issued.accessToken, issued.refreshToken, 3600, kAccount));
    test::runTask(tokens.close());
    defaults.flush();

    // The build's configuration with the server's endpoints and OAuth client in place.
    GKeyFile* file = g_key_file_new();
    g_key_file_load_from_file(file, AppInfo::sharedPath().c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
    for (const auto& [key, value] : server.appInfoValues())
        if (const auto* text = std::get_if<std::string>(&value)) g_key_file_set_string(file, "AppInfo", key.c_str(), text->c_str());
    if (!g_key_file_save_to_file(file, (profile / "app-info.ini").c_str(), nullptr))
        throw std::runtime_error("cannot write the profile's app-info.ini");
    g_key_file_free(file);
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

// The longest gaps the probe noted in `log`: those that began before `mapped`, and the others.
std::pair<double, double> longestGaps(const fs::path& log, SteadyClock::time_point mapped) {
    const long long mappedAt =
        std::chrono::duration_cast<std::chrono::nanoseconds>(mapped.time_since_epoch()).count();
    std::ifstream in(log);
    long long from = 0, to = 0, busy = 0;
    double before = 0, after = 0;
    bool any = false;
    while (in >> from >> to >> busy) {
        any = true;
        double gap = double(to - from) / 1e6;
        (from < mappedAt ? before : after) = std::max(from < mappedAt ? before : after, gap);
    }
    if (!any) throw std::runtime_error("the main-loop probe noted nothing (was it preloaded?)");
    return {before, after};
}

// Starts `argv` with `environment` and the main-loop probe, waits for its first top-level
// window to be mapped, then for its resident memory to stop changing, and ends it.
Sample measure(const std::vector<std::string>& argv, std::vector<std::string> environment, const fs::path& gapLog) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) throw std::runtime_error("no X display");
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, True);

    environment.push_back(std::string("LD_PRELOAD=") + QUILL_GAP_PROBE_PATH);
    environment.push_back("QUILLPOST_BENCH_GAP_LOG=" + gapLog.string());
    std::vector<char*> args, env;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    auto start = SteadyClock::now();
    if (!g_spawn_async(nullptr, args.data(), env.data(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error))
        throw std::runtime_error(error->message);

    bool mapped = false;
    auto deadline = start + std::chrono::seconds(60);
    while (!mapped && SteadyClock::now() < deadline) {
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
    const auto mappedAt = SteadyClock::now();
    Sample sample;
    sample.startMilliseconds = std::chrono::duration<double, std::milli>(mappedAt - start).count();
    XCloseDisplay(display);
    if (!mapped) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        throw std::runtime_error("no window was mapped within 60 s: " + argv[0]);
    }

    // At rest: five readings 100 ms apart within 1 % of each other (at most 10 s).
    std::vector<long> readings;
    auto restDeadline = SteadyClock::now() + std::chrono::seconds(10);
    while (SteadyClock::now() < restDeadline) {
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
    std::tie(sample.gapBeforeMilliseconds, sample.gapAfterMilliseconds) = longestGaps(gapLog, mappedAt);
    return sample;
}

std::vector<std::string> environmentFor(const fs::path& profile) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("XDG_CONFIG_HOME=", 0) == 0 || entry.rfind("XDG_DATA_HOME=", 0) == 0 ||
            entry.rfind("XDG_CACHE_HOME=", 0) == 0 || entry.rfind("QUILLPOST_APP_INFO=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    env.push_back("XDG_CONFIG_HOME=" + (profile / "config").string());
    env.push_back("XDG_DATA_HOME=" + (profile / "data").string());
    env.push_back("XDG_CACHE_HOME=" + (profile / "cache").string());
    env.push_back("QUILLPOST_APP_INFO=" + (profile / "app-info.ini").string());
    return env;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The store files as a start finds them, copied aside so that every start of every program
// finds the same.
struct StoreState {
    const char* name;
    fs::path folder;

    void restore(const fs::path& store) const {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            fs::path file = store.string() + suffix, saved = folder / ("store" + std::string(suffix));
            fs::remove(file);
            if (fs::exists(saved)) fs::copy_file(saved, file);
        }
    }
};

void runSQL(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return;
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error("cannot prepare the store: " + message);
}

// Three states of the prepared store: closed cleanly; as a run killed after its sync left it,
// every thread and message written again in a journal not yet copied into the database (the
// opening copies it in and waits for the disk twice); and as an older build left it, whose
// derived fields the opening brings up to date row by row.
std::vector<StoreState> saveStoreStates(const fs::path& store, const fs::path& folder) {
    StoreState clean{"store closed cleanly", folder / "clean"};
    StoreState killed{"journal left by a killed run", folder / "killed"};
    StoreState older{"store of an older build", folder / "older"};
    for (const auto* state : {&clean, &killed, &older}) fs::create_directories(state->folder);
    fs::copy_file(store, clean.folder / "store");
    sqlite3* db = nullptr;
    if (sqlite3_open(store.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open the prepared store");
    try {
        runSQL(db, "PRAGMA wal_autocheckpoint = 0; UPDATE GmailMessage SET subject = subject; "
                   "UPDATE GmailThread SET snippet = snippet;");
        // Copied while the connection is open: its close would copy the journal in.
        fs::copy_file(store, killed.folder / "store");
        fs::copy_file(store.string() + "-wal", killed.folder / "store-wal");
        runSQL(db, "PRAGMA wal_checkpoint(TRUNCATE); UPDATE GmailMessage SET labelQueryFieldsVersion = 0; "
                   "UPDATE GmailThread SET labelQueryFieldsVersion = 0, rowSummaryVersion = 0; "
                   "PRAGMA wal_checkpoint(TRUNCATE);");
        fs::copy_file(store, older.folder / "store");
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
    return {clean, killed, older};
}

// The medians of one program's samples.
struct Medians {
    std::vector<Sample> samples;
    double of(double Sample::*field) const {
        std::vector<double> values;
        for (const auto& sample : samples) values.push_back(sample.*field);
        return median(values);
    }
    double rss() const {
        std::vector<double> values;
        for (const auto& sample : samples) values.push_back(double(sample.restingKilobytes));
        return median(values);
    }
};

}  // namespace

int main(int argc, char** argv) {
    initMainActor();
    const bool smoke = quill::bench::smoke();
    const int threads = smoke ? 500 : 10000;
    const int rounds = smoke ? 1 : 5;
    std::vector<std::string> programs;
    // Options (CTest's --benchmark_min_time) are not programs.
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-') programs.emplace_back(argv[i]);
    if (programs.empty()) programs.emplace_back(QUILL_APPLICATION_PATH);
    char folder[] = "/tmp/quillpost-startup-bench.XXXXXX";
    if (!mkdtemp(folder)) return 1;
    fs::path profile = folder;
    int status = 0;
    try {
        test::FakeGmailServer server;
        prepareProfile(profile / "profile", threads, server);
        const fs::path store = profile / "profile" / "data" / "com.vantrell.QuillpostForGmail" / "MailStore.sqlite";
        const std::vector<StoreState> states = saveStoreStates(store, profile / "states");
        std::vector<std::string> env = environmentFor(profile / "profile");
        Medians bare;
        std::vector<std::vector<Medians>> apps(states.size(), std::vector<Medians>(programs.size()));
        for (int round = 0; round < rounds; ++round) {
            bare.samples.push_back(measure({QUILL_BARE_WINDOW_PATH}, env, profile / "gaps"));
            for (std::size_t s = 0; s < states.size(); ++s)
                for (std::size_t p = 0; p < programs.size(); ++p) {
                    states[s].restore(store);
                    apps[s][p].samples.push_back(measure({programs[p]}, env, profile / "gaps"));
                }
        }
        double loads[3] = {};
        getloadavg(loads, 3);
        std::printf("Start-up to the first mapped window, signed in with %d threads, server at %lld ms "
                    "(median of %d; load average %.1f):\n",
                    threads, static_cast<long long>(kServerLatency.count()), rounds, loads[0]);
        auto print = [](const char* name, const Medians& m) {
            std::printf("  %-18s %8.1f ms  %8.0f kB resident  longest main-loop gap %7.1f ms before the window shows, "
                        "%7.1f ms after\n",
                        name, m.of(&Sample::startMilliseconds), m.rss(), m.of(&Sample::gapBeforeMilliseconds),
                        m.of(&Sample::gapAfterMilliseconds));
        };
        print("bare gtkmm window", bare);
        for (std::size_t s = 0; s < states.size(); ++s)
            for (std::size_t p = 0; p < programs.size(); ++p) {
                std::printf("%s, %s:\n", programs[p].c_str(), states[s].name);
                print("Quillpost", apps[s][p]);
                std::printf("  start ratio %.2f (goal <= 2), resident memory ratio %.2f (goal <= 3), "
                            "main-loop gap before the window shows ratio %.2f\n",
                            apps[s][p].of(&Sample::startMilliseconds) / bare.of(&Sample::startMilliseconds),
                            apps[s][p].rss() / bare.rss(),
                            apps[s][p].of(&Sample::gapBeforeMilliseconds) / bare.of(&Sample::gapBeforeMilliseconds));
            }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "startup bench: %s\n", error.what());
        status = 1;
    }
    for (const char* key : {"accessToken.", "refreshToken.", "tokenExpiry."}) {
        try {
            KeychainHelper::remove(key + std::string(kAccount));
        } catch (...) {
        }
    }
    fs::remove_all(profile);
    return status;
}
