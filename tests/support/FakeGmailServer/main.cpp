// quillpost-fake-gmail: serves a seeded fake Gmail mailbox on 127.0.0.1 until interrupted and
// prints the app-info.ini lines that point the application at it.
//
//   quillpost-fake-gmail [--port N] [--fixture FILE]... [--client-id ID] [--client-secret S]
//                        [--consent EMAIL] [--rotate-refresh-tokens] [--latency MS]

#include "support/FakeGmailServer/FakeGmailServer.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Goes to stderr, so that stdout holds nothing but the text meant for app-info.ini.
void usage() {
    std::cerr << "usage: quillpost-fake-gmail [--port N] [--fixture FILE]... [--client-id ID] [--client-secret S]\n"
                 "                            [--consent EMAIL] [--rotate-refresh-tokens] [--latency MS]\n";
}

}  // namespace

// Returns 0 after a signal or --help, 1 when the server part throws, and 2 for bad arguments. The
// arguments are all parsed before the server is built, so a bad one starts nothing.
int main(int argc, char** argv) {
    quill::test::FakeGmailServer::Options options;
    std::vector<std::string> fixtures;
    std::string consent;
    bool rotate = false;
    long latency = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Steps i onto the option's value, so that the loop's own increment then passes it: with
        // --port at index 1, this returns argv[2], leaves i at 2, and the loop goes on at 3. The
        // value is taken as it stands, even when it begins with dashes.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        // std::stoi and std::stol throw when no number can be read or it is out of range, which
        // ends in the usage text and code 2.
        try {
            if (arg == "--port") {
                options.port = std::stoi(next());
            } else if (arg == "--fixture") {
                fixtures.push_back(next());
            } else if (arg == "--client-id") {
                options.clientID = next();
            } else if (arg == "--client-secret") {
                options.clientSecret = next();
            } else if (arg == "--consent") {
                consent = next();
            } else if (arg == "--rotate-refresh-tokens") {
                rotate = true;
            } else if (arg == "--latency") {
                latency = std::stol(next());
            } else {
                usage();
                return arg == "--help" || arg == "-h" ? 0 : 2;
            }
        } catch (const std::exception&) {
            usage();
            return 2;
        }
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before the server's threads start, so only sigwait below sees them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        quill::test::FakeGmailServer server(options);
        // Naming a fixture replaces the default set rather than adding to it.
        if (fixtures.empty()) {
            server.seedDefaultFixtures();
        } else {
            for (const auto& fixture : fixtures) server.seed(std::filesystem::path(fixture));
        }
        if (!consent.empty()) server.setConsentAccount(consent);
        server.setRotateRefreshTokens(rotate);
        // With --latency 250 the paths under both patterns get a 250 ms reply script; zero or a
        // negative value installs none.
        if (latency > 0) {
            quill::test::ScriptedReply slow;
            slow.latency = std::chrono::milliseconds(latency);
            server.scriptEvery("*", "/gmail/*", slow);
            server.scriptEvery("*", "/v1/*", slow);
        }
        // Flushed because the process blocks next: sent to a pipe or a file, the text could
        // otherwise sit in the buffer until exit.
        std::cout << "# Fake Gmail server; add these lines to app-info.ini (or a copy named by QUILLPOST_APP_INFO):\n"
                  << server.appInfoLines() << std::flush;
        int received = 0;
        // A signal that came during start-up is still pending, since both are blocked, and makes
        // this return at once.
        sigwait(&signals, &received);
        std::cerr << "quillpost-fake-gmail: stopping, " << server.requests().size() << " requests served\n";
    } catch (const std::exception& error) {
        std::cerr << "quillpost-fake-gmail: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
