#pragma once

#include <exception>
#include <string>

namespace quill {

// The text shown to the user for a failure: the error's own description, or `fallback` for
// an error that is no std::exception.
inline std::string errorDescription(const std::exception_ptr& error,
                                    const char* fallback = "The operation couldn\u2019t be completed.") {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return fallback;
    }
}

}  // namespace quill
