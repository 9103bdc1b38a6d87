/*
 * Turns whichever way a request ends into one line of JSON and an exit status. The three public
 * endings only build their text and status; they all go through `end`, which lets the first one
 * win.
 */
#include "QuillpostAutoFill/CommandLineExtensionContext.hpp"

#include <nlohmann/json.hpp>

namespace quill {

CommandLineExtensionContext::CommandLineExtensionContext(std::ostream& out, std::function<void()> ended)
    : out_(out), ended_(std::move(ended)) {}

// A user cancel, for example, gives {"cancelled":{"code":1}}.
std::string CommandLineExtensionContext::resultText(ExtensionError error) {
    return nlohmann::json{{"cancelled", {{"code", static_cast<int>(error)}}}}.dump();
}

void CommandLineExtensionContext::cancelRequest(ExtensionError error) {
    end(resultText(error), error == ExtensionError::userCanceled ? 1 : 2);
}

void CommandLineExtensionContext::completeOneTimeCodeRequest(const std::string& code) {
    // A code that is not UTF-8 is printed with replacement characters rather than not at all.
    end(nlohmann::json{{"completed", {{"code", code}}}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
        0);
}

void CommandLineExtensionContext::completeExtensionConfigurationRequest() {
    end(nlohmann::json{{"configured", true}}.dump(), 0);
}

void CommandLineExtensionContext::end(const std::string& result, int status) {
    // A stored status means the request has already ended, so a later ending prints nothing.
    if (exitStatus_) return;
    // Set before the callback runs, so code reached from there already sees the request as ended.
    exitStatus_ = status;
    out_ << result << '\n';
    out_.flush();
    if (ended_) ended_();
}

}  // namespace quill
