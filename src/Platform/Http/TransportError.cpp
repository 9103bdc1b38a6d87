/*
 * Maps each failure kind to a fixed sentence, which the TransportError constructor hands to
 * std::runtime_error so that what() returns it.
 */
#include "Platform/Http/TransportError.hpp"

namespace quill {

const char* TransportError::description(Code code) {
    switch (code) {
    case Code::badURL: return "The server\u2019s address is not valid.";
    case Code::insecureConnection: return "The connection to the server would not be secure, so nothing was sent.";
    case Code::cannotFindHost: return "The server could not be found. Check your internet connection.";
    case Code::cannotConnectToHost: return "Could not connect to the server. Check your internet connection.";
    case Code::timedOut: return "The server did not answer in time. Check your internet connection and try again.";
    case Code::secureConnectionFailed: return "A secure connection to the server could not be made.";
    case Code::networkConnectionLost: return "The network connection was lost.";
    case Code::cannotDecodeContent: return "The server\u2019s reply could not be read.";
    // Leaves the switch for the general sentence below. With no default label, a compiler can warn
    // when a new Code has no case here.
    case Code::unknown: break;
    }
    return "A network error occurred.";
}

}  // namespace quill
