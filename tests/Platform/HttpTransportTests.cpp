/*
 * Runs CurlHttpTransport against servers on loopback ports and checks what goes over the wire,
 * what comes back and how failures surface. LocalServer answers through a real HTTP library,
 * HeldServer stalls its reply so that timeouts and cancellation have something to interrupt, and
 * RawServer keeps the bytes as received. Each server works on threads of its own, while the test
 * thread drives the main loop through send() or a TaskScope until the coroutine ends. What
 * handlers share with a test is therefore atomic or under a mutex, or is read after the response
 * has come back.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "Platform/Concurrency/TaskScope.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "Platform/Http/TransportError.hpp"
#include "support/MainLoopHarness.hpp"

using namespace quill;
using namespace std::chrono_literals;

namespace {

// cpp-httplib on a free loopback port, served from a thread of its own.
struct LocalServer {
    httplib::Server server;
    // Zero until start() has bound the socket, so url() gives a usable address only after that.
    int port = 0;
    std::thread thread;

    // Binds before the thread starts, so the port is known to the caller at once, then waits until
    // the server reports that it is running. Routes are registered before this call.
    void start() {
        server.set_tcp_nodelay(true);
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(1ms);
    }
    // stop() makes listen_after_bind() return, which lets the join finish. A server that was never
    // started has no thread to join.
    ~LocalServer() {
        server.stop();
        if (thread.joinable()) thread.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

// A server whose "/held" reply waits ten seconds unless released; released when it goes.
struct HeldServer {
    // Before the server: its handler thread reads them until it stops.
    std::atomic<bool> arrived{false};
    std::atomic<bool> release{false};
    LocalServer local;

    HeldServer() {
        local.server.Get("/held", [this](const httplib::Request&, httplib::Response& res) {
            // Tells the test that the request is in flight, so it can cancel or destroy the
            // transport in the middle of a transfer.
            arrived = true;
            // Waits in 10 ms steps rather than one long sleep, so a release is noticed within
            // about a step.
            for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(10ms);
            res.set_content("late", "text/plain");
        });
        local.start();
    }
    // Runs before the members are destroyed. LocalServer's destructor then joins its threads, and
    // without the release it would sit out the rest of the held reply.
    ~HeldServer() { release = true; }
    std::string url() const { return local.url("/held"); }
};

// A server that keeps each request's raw bytes, so that header order can be checked.
struct RawServer {
    int listener = -1;
    int port = 0;
    std::thread thread;
    std::mutex mutex;
    std::vector<std::string> requests;

    RawServer() {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero, which asks the kernel for a free one. getsockname() then writes the
        // chosen port back into this same struct.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        ::listen(listener, 4);
        // Started last, when the socket is already listening. A client that connects before the
        // first accept() waits in the backlog.
        thread = std::thread([this] { serve(); });
    }
    // shutdown() wakes the accept() that serve() is blocked in. It returns a negative value,
    // serve() returns, and the join can complete.
    ~RawServer() {
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        thread.join();
    }
    // Takes one connection at a time and reads exactly one request from it. The end is found from
    // the headers, since the client keeps its side open while it waits for the reply.
    void serve() {
        while (true) {
            int client = ::accept(listener, nullptr, nullptr);
            if (client < 0) return;
            std::string raw;
            char buffer[4096];
            // npos means that the blank line after the headers has not arrived yet. Afterwards
            // this holds the full size of the request in bytes.
            std::size_t expected = std::string::npos;
            while (true) {
                ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                raw.append(buffer, static_cast<std::size_t>(n));
                auto end = raw.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                if (expected == std::string::npos) {
                    // Stays zero without a Content-Length header, so such a request ends at its
                    // blank line. A match after that line belongs to the body and is ignored.
                    std::size_t length = 0;
                    auto at = raw.find("Content-Length: ");
                    if (at != std::string::npos && at < end) length = std::stoul(raw.substr(at + 16));
                    // The 4 is the blank line's "\r\n\r\n". For the 13-byte body {"raw":"abc"} the
                    // request is complete 17 bytes after the last header's text.
                    expected = end + 4 + length;
                }
                if (raw.size() >= expected) break;
            }
            {
                // Stored before the reply is sent, so a test that has its response also finds the
                // request here.
                std::lock_guard lock(mutex);
                requests.push_back(raw);
            }
            // Closing after each reply matches the loop above, which reads no second request from
            // a connection.
            std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

// Compresses in a single deflate() call, which works because the output buffer is sized from
// deflateBound() and so has room for the whole result.
std::string gzipped(const std::string& text) {
    z_stream stream{};
    // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer instead
    // of its own format.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, text.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // Cuts the unused tail off the buffer. total_out has to be read before deflateEnd() releases
    // the stream.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Drives one request to its end on the main loop. A TransportError or Cancelled thrown by the
// transfer comes out of this call, which is what the failure tests catch.
HttpResponse send(HttpTransport& transport, HttpRequest request, CancellationToken token = {}) {
    return test::runTask(transport.send(std::move(request)), nullptr, token);
}

// Lines of the header block, in order, without the request line.
std::vector<std::string> headerLines(const std::string& raw) {
    std::vector<std::string> lines;
    std::size_t start = raw.find("\r\n") + 2;
    // Expects a complete header block in raw. The last header's own line end is the first half of
    // this blank line, so start then steps past end and the loop stops.
    std::size_t end = raw.find("\r\n\r\n");
    while (start < end) {
        std::size_t next = raw.find("\r\n", start);
        lines.push_back(raw.substr(start, next - start));
        start = next + 2;
    }
    return lines;
}

// Matches the whole line, value included, and gives -1 when it is missing.
std::ptrdiff_t indexOf(const std::vector<std::string>& lines, const std::string& line) {
    auto it = std::find(lines.begin(), lines.end(), line);
    return it == lines.end() ? -1 : it - lines.begin();
}

}  // namespace

TEST(HttpTransport, SendsTheGivenHeadersInOrderWithTheBody) {
    RawServer server;
    CurlHttpTransport transport;
    HttpRequest request{"POST", server.url("/gmail/v1/users/me/messages/send"),
                        {{"Authorization", "Bearer tok"},
                         {"Accept", "application/json"},
                         {"Accept-Encoding", "gzip"},
                         {"Content-Type", "application/json"}},
                        R"({"raw":"abc"})"};
    HttpResponse response = send(transport, request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "ok");

    ASSERT_EQ(server.requests.size(), 1u);
    const std::string& raw = server.requests[0];
    EXPECT_TRUE(raw.starts_with("POST /gmail/v1/users/me/messages/send HTTP/1.1\r\n")) << raw;
    auto lines = headerLines(raw);
    auto authorization = indexOf(lines, "Authorization: Bearer tok");
    auto accept = indexOf(lines, "Accept: application/json");
    auto encoding = indexOf(lines, "Accept-Encoding: gzip");
    auto contentType = indexOf(lines, "Content-Type: application/json");
    // Only the first position needs a check against -1. Each later one must be greater than the
    // one before it, so a missing header fails its comparison.
    ASSERT_GE(authorization, 0) << raw;
    EXPECT_LT(authorization, accept);
    EXPECT_LT(accept, encoding);
    EXPECT_LT(encoding, contentType);
    // Counted by name alone, because a second line with another value would go unnoticed by
    // indexOf().
    int encodingLines = 0, contentTypeLines = 0;
    for (const auto& line : lines) {
        if (line.starts_with("Accept-Encoding:")) ++encodingLines;
        if (line.starts_with("Content-Type:")) ++contentTypeLines;
        // RawServer never sends a 100 Continue, so a client that asked for one would be left
        // waiting for it.
        EXPECT_FALSE(line.starts_with("Expect:")) << raw;
    }
    EXPECT_EQ(encodingLines, 1);
    EXPECT_EQ(contentTypeLines, 1);
    // The body follows the blank line directly and nothing comes after it.
    EXPECT_TRUE(raw.ends_with("\r\n\r\n{\"raw\":\"abc\"}")) << raw;
}

TEST(HttpTransport, BodilessPostCarriesNoContentTypeOfItsOwn) {
    RawServer server;
    CurlHttpTransport transport;
    send(transport, HttpRequest{"POST", server.url("/threads/t1/trash"), {{"Accept", "application/json"}}, ""});
    ASSERT_EQ(server.requests.size(), 1u);
    auto lines = headerLines(server.requests[0]);
    for (const auto& line : lines) {
        // libcurl labels a POST as form data by default unless told otherwise, so the transport
        // has to suppress that header when the caller gave none.
        EXPECT_FALSE(line.starts_with("Content-Type")) << server.requests[0];
        EXPECT_FALSE(line.starts_with("Accept-Encoding")) << server.requests[0];
    }
    // An explicit zero length tells the server that no body follows.
    EXPECT_GE(indexOf(lines, "Content-Length: 0"), 0) << server.requests[0];
}

TEST(HttpTransport, SendsEachMethodWithItsBody) {
    LocalServer server;
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> seen;
    // Runs on the server's threads, hence the lock. The requests go out one after another, so the
    // order in seen matches the order of cases.
    auto record = [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        seen.emplace_back(req.method, req.body);
        res.set_content("{}", "application/json");
    };
    server.server.Get("/r", record).Post("/r", record).Put("/r", record).Patch("/r", record).Delete("/r", record);
    server.start();
    CurlHttpTransport transport;
    struct Case {
        std::string method, body;
    };
    std::vector<Case> cases{{"GET", ""}, {"POST", "{\"a\":1}"}, {"POST", ""}, {"PUT", "{\"b\":2}"}, {"PATCH", "x"}, {"DELETE", ""}};
    for (const auto& c : cases) {
        HttpResponse response = send(transport, HttpRequest{c.method, server.url("/r"), {}, c.body});
        EXPECT_EQ(response.status, 200) << c.method;
        EXPECT_EQ(response.body, "{}") << c.method;
    }
    // Must stop the test on a mismatch, since the loop below indexes both lists together.
    ASSERT_EQ(seen.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(seen[i].first, cases[i].method);
        EXPECT_EQ(seen[i].second, cases[i].body) << cases[i].method;
    }
}

TEST(HttpTransport, AnswersEveryStatusAndDoesNotFollowRedirects) {
    LocalServer server;
    std::atomic<int> targetHits{0};
    // A 404 has to come back as an ordinary response with its headers and body. Exceptions are for
    // transfers that got no usable answer.
    server.server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_header("Retry-After", "7");
        res.set_content(R"({"error":{"code":404,"message":"Not Found"}})", "application/json");
    });
    server.server.Get("/moved", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        // Evaluated when the request arrives, by which time start() has set the port.
        res.set_header("Location", server.url("/target"));
    });
    server.server.Get("/target", [&](const httplib::Request&, httplib::Response& res) {
        ++targetHits;
        res.set_content("target", "text/plain");
    });
    server.start();
    CurlHttpTransport transport;

    HttpResponse missing = send(transport, HttpRequest{"GET", server.url("/missing"), {}, ""});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"error":{"code":404,"message":"Not Found"}})");
    // The server sent "Retry-After", so these lookups show that case does not matter. An absent
    // header gives nullopt rather than an empty string.
    EXPECT_EQ(missing.header("retry-after"), "7");
    EXPECT_EQ(missing.header("RETRY-AFTER"), "7");
    EXPECT_EQ(missing.header("X-Absent"), std::nullopt);

    HttpResponse moved = send(transport, HttpRequest{"GET", server.url("/moved"), {}, ""});
    EXPECT_EQ(moved.status, 302);
    EXPECT_EQ(moved.header("Location"), server.url("/target"));
    // The 302 came back to the caller and the target was never contacted.
    EXPECT_EQ(targetHits.load(), 0);
}

TEST(HttpTransport, DecodesTheGzipBodyItAskedFor) {
    LocalServer server;
    // 2000 spaces make the 2037 bytes of JSON shrink well. The assertion below makes sure the body
    // on the wire differs from the text expected after decoding.
    std::string json = R"({"threads":[)" + std::string(2000, ' ') + R"(],"resultSizeEstimate":0})";
    std::string compressed = gzipped(json);
    ASSERT_LT(compressed.size(), json.size());
    std::string askedEncoding;
    server.server.Get("/threads", [&](const httplib::Request& req, httplib::Response& res) {
        askedEncoding = req.get_header_value("Accept-Encoding");
        // The body is already compressed, so the header is set by hand to tell the client.
        res.set_header("Content-Encoding", "gzip");
        res.set_content(compressed, "application/json");
    });
    server.start();
    CurlHttpTransport transport;
    HttpResponse response = send(transport, HttpRequest{"GET", server.url("/threads"), {{"Accept-Encoding", "gzip"}}, ""});
    EXPECT_EQ(askedEncoding, "gzip");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, json);
}

TEST(HttpTransport, ReusesConnectionsAcrossRequests) {
    LocalServer server;
    // Well above the 25 requests made here, so the server does not close a connection for having
    // served too many.
    server.server.set_keep_alive_max_count(1000);
    std::mutex mutex;
    // Each connection has a client port of its own, so the number of distinct ports stands for the
    // number of connections.
    std::set<int> clientPorts;
    server.server.Get("/p", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex);
            clientPorts.insert(req.remote_port);
        }
        // Holds each request long enough for the five of a round to overlap.
        std::this_thread::sleep_for(5ms);
        res.set_content("{}", "application/json");
    });
    server.start();
    CurlHttpTransport transport;
    for (int i = 0; i < 10; ++i) send(transport, HttpRequest{"GET", server.url("/p"), {}, ""});
    EXPECT_EQ(clientPorts.size(), 1u);

    // Three rounds of five at once: no more connections than requests in flight.
    for (int round = 0; round < 3; ++round) {
        std::atomic<int> done{0};
        // Declared after done, so it is destroyed first and its tasks cannot outlive the counter
        // they refer to.
        TaskScope scope;
        for (int i = 0; i < 5; ++i) {
            scope.spawn([&]() -> Task<void> {
                co_await transport.send(HttpRequest{"GET", server.url("/p"), {}, ""});
                ++done;
            });
        }
        test::runMainLoopUntil([&] { return done.load() == 5; });
    }
    // Includes the connection left from the ten sequential requests. Opening new ones in each
    // round would push the count past five.
    EXPECT_LE(clientPorts.size(), 5u);
}

TEST(HttpTransport, RefusesPlainHttpBeyondLoopbackWithoutSending) {
    CurlHttpTransport transport;
    struct Case {
        std::string url;
        TransportError::Code code;
    };
    // A private network address is not loopback, so it is refused like a public name. The ftp case
    // is on loopback and still fails, because its scheme is not supported.
    for (const auto& c : std::vector<Case>{{"http://gmail.googleapis.com/gmail/v1/users/me/profile", TransportError::Code::insecureConnection},
                                           {"http://10.0.0.1/token", TransportError::Code::insecureConnection},
                                           {"ftp://127.0.0.1/file", TransportError::Code::badURL},
                                           {"not a url", TransportError::Code::badURL}}) {
        try {
            send(transport, HttpRequest{"GET", c.url, {{"Authorization", "Bearer secret"}}, ""});
            ADD_FAILURE() << c.url << " was sent";
        } catch (const TransportError& e) {
            EXPECT_EQ(e.code(), c.code) << c.url;
        }
    }
}

TEST(HttpTransport, KnowsLoopbackHosts) {
    // Covers the whole 127.x.x.x range, any letter case, IPv6 with or without brackets, and an
    // IPv4 loopback address mapped into IPv6.
    for (const char* host : {"localhost", "LOCALHOST", "127.0.0.1", "127.1.2.3", "[::1]", "::1", "[::ffff:127.0.0.1]"})
        EXPECT_TRUE(isLoopbackHost(host)) << host;
    // Two of these names merely begin with a loopback name, so comparing prefixes would let them
    // through. A mapped IPv6 address is judged by the IPv4 address inside it.
    for (const char* host : {"", "example.com", "localhost.example.com", "128.0.0.1", "10.0.0.1", "[::2]", "[::ffff:10.0.0.1]", "127.0.0.1.nip.io"})
        EXPECT_FALSE(isLoopbackHost(host)) << host;
}

TEST(HttpTransport, NoListenerIsATransportError) {
    int port;
    {
        // Binds a port and gives it up again at the end of the block, which leaves a number that
        // was free a moment ago.
        LocalServer probe;
        probe.start();
        port = probe.port;
    }
    CurlHttpTransport transport;
    try {
        send(transport, HttpRequest{"GET", "http://127.0.0.1:" + std::to_string(port) + "/", {}, ""});
        ADD_FAILURE() << "no error";
    } catch (const TransportError& e) {
        EXPECT_EQ(e.code(), TransportError::Code::cannotConnectToHost) << e.what();
        EXPECT_STREQ(e.what(), TransportError::description(TransportError::Code::cannotConnectToHost));
    }
}

// What the user reads for a failed request is the client's own sentence for its kind, never
// libcurl's text (which stays with the error, for the log).
TEST(HttpTransport, AHungServerFailsWithTheClientsOwnSentence) {
    HeldServer server;
    // The first value is the idle timeout. One second is far below the ten for which the reply is
    // held, so the timeout ends the wait.
    CurlHttpTransport transport(CurlHttpTransport::Options{std::chrono::seconds(1), std::chrono::seconds(5)});
    try {
        send(transport, HttpRequest{"GET", server.url(), {}, ""});
        ADD_FAILURE() << "no error";
    } catch (const TransportError& e) {
        EXPECT_EQ(e.code(), TransportError::Code::timedOut) << e.what();
        EXPECT_STREQ(e.what(), "The server did not answer in time. Check your internet connection and try again.");
        // libcurl's own text is kept here, apart from the sentence in what().
        EXPECT_FALSE(e.detail().empty());
    }
}

TEST(HttpTransport, EachKindOfFailureHasASentenceOfItsOwn) {
    using C = TransportError::Code;
    std::set<std::string> sentences;
    for (C code : {C::badURL, C::insecureConnection, C::cannotFindHost, C::cannotConnectToHost, C::timedOut,
                   C::secureConnectionFailed, C::networkConnectionLost, C::cannotDecodeContent, C::unknown}) {
        TransportError error(code, "libcurl: something", 7);
        std::string sentence = error.what();
        EXPECT_EQ(sentence, TransportError::description(code));
        EXPECT_EQ(error.detail(), "libcurl: something");
        EXPECT_TRUE(sentence.ends_with(".")) << sentence;
        // insert() reports false for a sentence already in the set, so two codes that share one
        // fail here.
        EXPECT_TRUE(sentences.insert(sentence).second) << sentence;
    }
}

TEST(HttpTransport, CancellationAbortsARunningTransfer) {
    HeldServer server;
    CurlHttpTransport transport;
    // send() takes its token by value, so the copy has to share its state with this one for the
    // cancel to reach the transfer.
    CancellationToken token;
    // Needs its own thread because send() blocks this one. Waiting for arrived makes sure a
    // running transfer is cancelled, not one that has yet to start.
    std::thread canceller([&] {
        while (!server.arrived) std::this_thread::sleep_for(1ms);
        token.cancel();
    });
    auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(send(transport, HttpRequest{"GET", server.url(), {}, ""}, token), Cancelled);
    // Aborted, not waited out: the held reply would take ten seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // The thread refers to server and token, so it has to end before they go out of scope.
    canceller.join();
}

TEST(HttpTransport, CancelledChainSendsNothing) {
    LocalServer server;
    std::atomic<int> hits{0};
    server.server.Get("/x", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.set_content("{}", "application/json");
    });
    server.start();
    CurlHttpTransport transport;
    CancellationToken token;
    // Cancelled before the request exists. The handler's counter shows that the server was not
    // reached.
    token.cancel();
    EXPECT_THROW(send(transport, HttpRequest{"GET", server.url("/x"), {}, ""}, token), Cancelled);
    EXPECT_EQ(hits.load(), 0);
}

TEST(HttpTransport, DestroyingTheTransportCancelsItsRunningTransfers) {
    HeldServer server;
    auto transport = std::make_unique<CurlHttpTransport>();
    bool cancelled = false, finished = false;
    TaskScope scope;
    // Binds a reference to the transport itself, so the coroutine does not go through the
    // unique_ptr that the test empties below.
    scope.spawn([&, &t = *transport]() -> Task<void> {
        try {
            co_await t.send(HttpRequest{"GET", server.url(), {}, ""});
        } catch (const Cancelled&) {
            cancelled = true;
        }
        finished = true;
    });
    test::runMainLoopUntil([&] { return server.arrived.load(); });
    auto started = std::chrono::steady_clock::now();
    transport.reset();
    // The coroutine resumes on the main loop, so the loop has to run again before Cancelled can be
    // caught and the flags set.
    test::runMainLoopUntil([&] { return finished; });
    // Ended by the transport going, not by the held reply ten seconds later.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(cancelled);
}

TEST(HttpTransport, IdleTimeoutEndsAStalledTransferButNotASlowOne) {
    std::atomic<bool> release{false};
    LocalServer server;
    server.server.Get("/stalled", [&](const httplib::Request&, httplib::Response& res) {
        // Up to 60 seconds, longer than both limits given to the transport below.
        for (int i = 0; i < 6000 && !release; ++i) std::this_thread::sleep_for(10ms);
        res.set_content("late", "text/plain");
    });
    server.server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        // Called again and again with the number of bytes written so far. One byte per call means
        // that offset 8 ends the body after eight, roughly 400 ms in all.
        res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
            if (offset >= 8) {
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(50ms);
            sink.write("x", 1);
            return true;
        });
    });
    server.start();
    // The slow transfer's gaps (50 ms) are sixty times shorter than the idle timeout, so a loaded
    // machine's scheduling delay cannot make it look stalled.
    CurlHttpTransport transport(CurlHttpTransport::Options{std::chrono::seconds(3), std::chrono::seconds(30)});

    HttpResponse slow = send(transport, HttpRequest{"GET", server.url("/slow"), {}, ""});
    EXPECT_EQ(slow.status, 200);
    EXPECT_EQ(slow.body, "xxxxxxxx");

    try {
        send(transport, HttpRequest{"GET", server.url("/stalled"), {}, ""});
        ADD_FAILURE() << "no timeout";
    } catch (const TransportError& e) {
        EXPECT_EQ(e.code(), TransportError::Code::timedOut) << e.what();
    }
    // Lets the handler return, since the server's destructor waits for it.
    release = true;
}

// Proxy settings in the environment apply to the internet, never to this computer: a request
// to a loopback host (plain http, a bearer token in clear) goes straight to it.
TEST(HttpTransport, LoopbackRequestsBypassEnvironmentProxies) {
    RawServer target;
    RawServer proxy;
    const std::string proxyURL = "http://127.0.0.1:" + std::to_string(proxy.port);
    // HTTP_PROXY is left out because libcurl ignores the upper-case form of that one name.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::setenv(name, proxyURL.c_str(), 1);
    // An exemption list from the outside environment could cover loopback and let the test pass
    // without the transport's own bypass.
    for (const char* name : {"no_proxy", "NO_PROXY"}) ::unsetenv(name);
    {
        CurlHttpTransport transport;
        for (const std::string host : {"127.0.0.1", "localhost"}) {
            std::string url = "http://" + host + ":" + std::to_string(target.port) + "/gmail/v1/users/me/profile";
            HttpResponse response = send(transport, HttpRequest("GET", url, {{"Authorization", "Bearer secret"}}));
            EXPECT_EQ(response.status, 200) << host;
        }
    }
    // The environment belongs to the whole process, so the settings are removed before other tests
    // run.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
    std::lock_guard proxyLock(proxy.mutex);
    // The streamed part is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(proxy.requests.empty()) << proxy.requests.front();
    std::lock_guard targetLock(target.mutex);
    ASSERT_EQ(target.requests.size(), 2u);
    for (const auto& raw : target.requests) {
        // A client talking to a proxy would put the full URL in this line. The bare path shows a
        // direct request.
        EXPECT_TRUE(raw.starts_with("GET /gmail/v1/users/me/profile HTTP/1.1\r\n")) << raw;
        EXPECT_NE(raw.find("Authorization: Bearer secret"), std::string::npos);
    }
}
