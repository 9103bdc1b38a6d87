#pragma once

#include <stdexcept>
#include <string>

namespace quill {

// A request that got no HTTP response. Kept apart from the REST layer's errors: callers
// see it unchanged. What it says (what()) is the client's own sentence for its kind, which
// the user reads; what the transport itself said is kept apart for the log.
class TransportError : public std::runtime_error {
public:
    enum class Code {
        badURL,
        // Plain http to a host that is not a loopback address: refused before sending.
        insecureConnection,
        cannotFindHost,
        cannotConnectToHost,
        // No byte moved for the idle timeout, or the connection could not be set up in time.
        timedOut,
        secureConnectionFailed,
        networkConnectionLost,
        cannotDecodeContent,
        unknown,
    };

    TransportError(Code code, std::string detail, int curlCode = 0)
        : std::runtime_error(description(code)), code_(code), detail_(std::move(detail)), curlCode_(curlCode) {}

    // The sentence shown for a failure of this kind.
    static const char* description(Code code);

    Code code() const { return code_; }
    // libcurl's text for the failure, or why the transport refused the request.
    const std::string& detail() const { return detail_; }
    // The libcurl result code behind the error; 0 when the transport refused by itself.
    int curlCode() const { return curlCode_; }

private:
    Code code_;
    std::string detail_;
    int curlCode_;
};

}  // namespace quill
