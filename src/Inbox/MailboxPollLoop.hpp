#pragma once

// The mailbox's two background tasks: the full sync each time the main view comes on
// screen, and the poll loop that refreshes the verification codes at once and then, every
// 180 seconds on the boot clock (it keeps counting while the computer sleeps), runs an
// incremental sync and a code refresh when someone is signed in and the network is up.
// The loop belongs to one identity (address and autofill setting) and is restarted when
// that changes; both tasks end with the owner. Main actor only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Concurrency/TaskScope.hpp"

namespace quill {

class MailboxPollLoop {
public:
    static constexpr std::chrono::seconds kInterval{180};

    struct Hooks {
        std::function<std::optional<std::string>()> signedInEmail;
        std::function<bool()> isConnected;
        // Each does nothing when there is no engine.
        std::function<Task<void>()> fullSync;
        std::function<Task<void>(std::string accountEmail)> partialSync;
        std::function<Task<void>()> refreshCodes;
        Clock* clock = nullptr;
    };

    explicit MailboxPollLoop(Hooks hooks);
    ~MailboxPollLoop();
    MailboxPollLoop(const MailboxPollLoop&) = delete;
    MailboxPollLoop& operator=(const MailboxPollLoop&) = delete;

    // The address (empty when nobody is signed in), "-", and "true" or "false".
    static std::string identity(const std::optional<std::string>& email, bool autoFillEnabled);

    // Coming on screen: the full sync, then a code refresh; and the loop for `identity`.
    void start(std::string identity);
    // A loop for another identity replaces the running one; the same identity changes nothing.
    void restart(std::string identity);
    // Leaving the screen ends both tasks.
    void stop();

    bool isRunning() const { return running_; }
    const std::string& currentIdentity() const { return identity_; }
    // Loops started so far (the first included).
    std::uint64_t loopsStarted() const { return loopsStarted_; }

private:
    Task<void> loop();

    Hooks hooks_;
    std::string identity_;
    bool running_ = false;
    std::uint64_t loopsStarted_ = 0;
    TaskScope firstSync_;
    TaskScope loopScope_;
};

}  // namespace quill
