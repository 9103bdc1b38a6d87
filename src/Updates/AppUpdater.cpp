/*
 * Mirrors an update mechanism's flags into observables for the interface. The constructor
 * subscribes to the mechanism before starting it, and its reports are posted to the main actor,
 * where they write the flags. Posted blocks hold a weak pointer to a shared cell that points back
 * to the wrapper, so one that runs after destruction finds nothing and stops.
 */
#include "Updates/AppUpdater.hpp"

#include "Platform/Concurrency/Executor.hpp"

namespace quill {

AppUpdater::AppUpdater(std::unique_ptr<UpdateChecker> checker,
                       std::function<void(const std::string&)> presentStartError)
    : checker_(std::move(checker)) {
    automaticallyChecksForUpdates = checker_->automaticallyChecksForUpdates();
    std::weak_ptr<AppUpdater*> weak = self_;
    UpdateChecker* mechanism = checker_.get();
    checker_->onAutomaticallyChecksForUpdatesChanged = [weak] {
        // The flag is read again on the main actor; the report itself carries nothing.
        mainActor().post([weak] {
            if (auto self = weak.lock(); self && *self)
                (*self)->automaticallyChecksForUpdates = (*self)->checker_->automaticallyChecksForUpdates();
        });
    };
    auto canCheckReport = [weak, mechanism] {
        bool canCheck = mechanism->canCheckForUpdates();
        mainActor().post([weak, canCheck] {
            if (auto self = weak.lock(); self && *self) (*self)->canCheckForUpdates = canCheck;
        });
    };
    checker_->onCanCheckForUpdatesChanged = canCheckReport;
    // The first report comes at once.
    canCheckReport();
    // The callbacks are set by now because start() may report before it returns, as
    // FeedUpdateChecker does.
    try {
        checker_->start();
        isAvailable = true;
    } catch (const UpdateChecker::Unavailable&) {
        // No feed configured: unavailable, without a word.
    } catch (const std::exception& error) {
        if (presentStartError) presentStartError(error.what());
    }
}

// Blocks already posted may still run; the null cell stops them.
AppUpdater::~AppUpdater() {
    *self_ = nullptr;
    checker_->onAutomaticallyChecksForUpdatesChanged = nullptr;
    checker_->onCanCheckForUpdatesChanged = nullptr;
}

void AppUpdater::checkForUpdates() {
    if (canCheckForUpdates.get()) checker_->checkForUpdates();
}

void AppUpdater::setAutomaticallyChecksForUpdates(bool enabled) {
    if (!isAvailable.get()) return;
    checker_->setAutomaticallyChecksForUpdates(enabled);
    // Read back here so the flag is current on return, without waiting for the posted report.
    automaticallyChecksForUpdates = checker_->automaticallyChecksForUpdates();
}

}  // namespace quill
