#pragma once

#include <stdexcept>
#include <string>

namespace quill {

// A request that got no HTTP response. Kept apart from the REST layer's errors: callers
// see it unchanged.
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

    TransportError(Code code, const std::string& message, int curlCode = 0)
        : std::runtime_error(message), code_(code), curlCode_(curlCode) {}

    Code code() const { return code_; }
    // The libcurl result code behind the error; 0 when the transport refused by itself.
    int curlCode() const { return curlCode_; }

private:
    Code code_;
    int curlCode_;
};

}  // namespace quill
