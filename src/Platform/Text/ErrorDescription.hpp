#pragma once

#include <exception>
#include <string>

namespace quill {

// The text shown to the user for a failure: the error's own description.
inline std::string errorDescription(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "The operation couldn\u2019t be completed.";
    }
}

}  // namespace quill
