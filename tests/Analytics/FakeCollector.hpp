#pragma once

// An HttpTransport standing in for the statistics collector: records every request and
// answers with a scripted status. A held collector answers only when released (or fails
// with Cancelled when the sender gives up).

#include <chrono>
#include <vector>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Http/HttpTransport.hpp"

namespace quill::test {

class FakeCollector final : public HttpTransport {
public:
    int status = 204;
    bool hold = false;
    std::vector<HttpRequest> requests;

    Task<HttpResponse> send(HttpRequest request) override {
        requests.push_back(request);
        if (hold) co_await sleepFor(std::chrono::hours(1), gate_);
        co_return HttpResponse{status, {}, {}};
    }

    // Answers every held request.
    void release() { gate_.advance(std::chrono::hours(1)); }

private:
    FakeClock gate_;  // moves only on release()
};

}  // namespace quill::test
