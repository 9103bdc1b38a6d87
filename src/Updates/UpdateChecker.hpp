#pragma once

// What the application needs of a software-update mechanism: start it, ask it to check now,
// and read two flags (whether a check may start now; whether it checks by itself, which can be
// set). Flag changes are reported through the two callbacks, possibly from another thread.

#include <functional>
#include <stdexcept>

namespace quill {

class UpdateChecker {
public:
    // The configuration names no update feed: updates are unavailable, silently.
    class Unavailable : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    virtual ~UpdateChecker() = default;

    // Throws Unavailable, or another error when the mechanism could not be started.
    virtual void start() = 0;
    // A check the user asked for; its outcome is shown to the user.
    virtual void checkForUpdates() = 0;
    virtual bool canCheckForUpdates() const = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool enabled) = 0;

    std::function<void()> onCanCheckForUpdatesChanged;
    std::function<void()> onAutomaticallyChecksForUpdatesChanged;
};

}  // namespace quill
