#pragma once

#include <exception>
#include <string>

namespace quill {

// What the user reads for a failure that says nothing of itself.
inline constexpr const char* kOperationFailedText = "The operation couldn\u2019t be completed.";
inline constexpr const char* kUnknownErrorText = "Unknown error";
inline constexpr const char* kUnknownErrorOccurredText = "An unknown error occurred.";

// The text shown to the user for a failure: the error's own description, or `fallback` for
// an error that is no std::exception. No error at all has no text.
inline std::string errorDescription(const std::exception_ptr& error, const char* fallback = kOperationFailedText) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return fallback;
    }
}

// As errorDescription, with "Unknown error" also for an error whose own description is empty:
// for an alert, which must say something.
inline std::string errorDescriptionOrUnknown(const std::exception_ptr& error) {
    std::string text = errorDescription(error, kUnknownErrorText);
    return text.empty() ? kUnknownErrorText : text;
}

}  // namespace quill
