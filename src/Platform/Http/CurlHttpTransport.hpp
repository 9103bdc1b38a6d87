#pragma once

// HttpTransport over libcurl. All transfers of one transport run on one thread of its own
// through one multi handle, so connections, DNS answers and TLS sessions are reused across
// requests without sharing a connection cache between threads (which libcurl does not
// support safely). Awaiting a request blocks no thread: the chain resumes on its own
// executor when the transfer ends.

#include <chrono>
#include <memory>

#include "Platform/Http/HttpTransport.hpp"

namespace quill {

class CurlHttpTransport final : public HttpTransport {
public:
    struct Options {
        // A transfer fails when no byte moves for this long; a slow but moving transfer
        // never times out.
        std::chrono::seconds idleTimeout{60};
        std::chrono::seconds connectTimeout{60};
    };

    CurlHttpTransport();
    explicit CurlHttpTransport(Options options);
    // Transfers still running end with Cancelled.
    ~CurlHttpTransport() override;
    CurlHttpTransport(const CurlHttpTransport&) = delete;
    CurlHttpTransport& operator=(const CurlHttpTransport&) = delete;

    // The process's one transport; never destroyed.
    static CurlHttpTransport& shared();

    // Plain http goes only to loopback hosts; every other destination must be https. A
    // refused request fails with TransportError::Code::insecureConnection (or badURL) and
    // nothing is sent.
    Task<HttpResponse> send(HttpRequest request) override;

    struct Transfer;
    class Engine;

private:
    std::shared_ptr<Engine> engine_;
};

// True for "localhost", 127.0.0.0/8 and ::1 (also IPv4-mapped), as a URL host names them.
bool isLoopbackHost(const std::string& host);

}  // namespace quill
