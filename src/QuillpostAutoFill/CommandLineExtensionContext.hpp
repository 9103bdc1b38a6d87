#pragma once

// Ends a request of the helper: prints its one JSON result on stdout and keeps the exit status
// (0 completed or configured, 1 cancelled by the user, 2 any other failure).

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "QuillpostAutoFill/ExtensionContext.hpp"

namespace quill {

class CommandLineExtensionContext : public ExtensionContext {
public:
    // `ended` runs once, after the result was printed (the helper quits its main loop there).
    CommandLineExtensionContext(std::ostream& out, std::function<void()> ended = {});

    void cancelRequest(ExtensionError error) override;
    void completeOneTimeCodeRequest(const std::string& code) override;
    void completeExtensionConfigurationRequest() override;

    // The exit status once the request ended.
    std::optional<int> exitStatus() const { return exitStatus_; }

    static std::string resultText(ExtensionError error);

private:
    void end(const std::string& result, int status);

    std::ostream& out_;
    std::function<void()> ended_;
    std::optional<int> exitStatus_;
};

}  // namespace quill
