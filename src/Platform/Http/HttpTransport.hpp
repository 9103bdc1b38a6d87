#pragma once

// The application's HTTP client interface: one request in, one response out, awaited without
// blocking a thread. The REST client, the token provider and the sign-in code exchange send
// through it; CurlHttpTransport is the real one, and tests wrap it or point it at the local
// fake server.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/Text/ASCII.hpp"

namespace quill {

// Header fields in the order they are sent or were received.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    HttpRequest() = default;
    HttpRequest(std::string method, std::string url, HttpHeaders headers = {}, std::string body = {})
        : method(std::move(method)), url(std::move(url)), headers(std::move(headers)), body(std::move(body)) {}

    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    // Sent as it is; empty means no body (a POST or PUT then sends Content-Length 0).
    std::string body;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    // Already decoded when the request asked for a content encoding.
    std::string body;

    // The first header whose name equals `name` without regard to ASCII letter case.
    std::optional<std::string> header(std::string_view name) const;
};

// Sends one request and answers the server's response, whatever its status; redirects are
// returned, not followed. Fails with TransportError when no response arrives, and with
// Cancelled when the calling chain is cancelled (the transfer is aborted).
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual Task<HttpResponse> send(HttpRequest request) = 0;
};

}  // namespace quill
