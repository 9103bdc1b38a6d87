#pragma once

// The software-update wrapper the interface reads: whether a check may start now, whether
// updates are checked automatically, and whether the mechanism could be started at all. The
// flags are written on the main actor only; reports from the mechanism are carried there.
// Main actor only.

#include <functional>
#include <memory>
#include <string>

#include "Platform/Observation/Observable.hpp"
#include "Updates/UpdateChecker.hpp"

namespace quill {

class AppUpdater {
public:
    // `presentStartError` shows a start failure; an unconfigured feed is no failure.
    AppUpdater(std::unique_ptr<UpdateChecker> checker, std::function<void(const std::string&)> presentStartError);
    ~AppUpdater();
    AppUpdater(const AppUpdater&) = delete;
    AppUpdater& operator=(const AppUpdater&) = delete;

    Observable<bool> canCheckForUpdates{false};
    Observable<bool> automaticallyChecksForUpdates{false};
    // True once the mechanism started; never false again.
    Observable<bool> isAvailable{false};

    // Only while a check may start.
    void checkForUpdates();
    // Only while available; the flag shown is the one the mechanism holds afterwards.
    void setAutomaticallyChecksForUpdates(bool enabled);

private:
    std::unique_ptr<UpdateChecker> checker_;
    // Reports reach the wrapper through this; null once it is gone.
    std::shared_ptr<AppUpdater*> self_ = std::make_shared<AppUpdater*>(this);
};

}  // namespace quill
