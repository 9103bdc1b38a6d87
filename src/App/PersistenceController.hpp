#pragma once

// Opens the local mail store at start-up and says whether that worked. The store is
// opened and brought up to date on a worker thread, since a checkpoint left by the last run,
// another program's lock or an upgrade of every row can take seconds on a busy disk; the
// container is published only once its derived fields are current and mail stored under
// older decoding rules is marked for fetching again, so nobody holds it before. That marking
// is best effort: when it fails, the failure is logged, the store opens all the same and the
// next start tries again. Until then it is neither open nor failed (the main window says it
// is opening). On failure it publishes a StartupFailure instead, and offers the two ways out
// the recovery view presents: opening again, and deleting the store files and opening a new,
// empty store. Main actor only.

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Observation/Observable.hpp"

namespace quill {

class ModelContainer;

class PersistenceController {
public:
    struct StartupFailure {
        std::string message;      // for the user
        std::string diagnostics;  // four lines; the last three "Domain: ", "Code: ", "Store: "
        std::filesystem::path storeURL;
    };

    static constexpr const char* openingContext = "Could not open the local mail database.";
    static constexpr const char* resetContext = "Could not reset the local mail database.";

    // The store file in the user's data folder.
    static std::filesystem::path defaultStoreURL();

    // Starts opening the store; never throws (a failure ends in startupFailure).
    explicit PersistenceController(std::filesystem::path storeURL = defaultStoreURL());
    ~PersistenceController();
    PersistenceController(const PersistenceController&) = delete;
    PersistenceController& operator=(const PersistenceController&) = delete;

    // The opened and upgraded store; null before the first successful opening, after a
    // failed one and from the start of a reset.
    Observable<std::shared_ptr<ModelContainer>> modelContainer;
    // The last failure to open or reset; empty before any failure and after an opening.
    AlwaysObservable<std::optional<StartupFailure>> startupFailure;
    const std::filesystem::path storeURL;

    // From the start of an opening or a reset until its outcome is published. The failure
    // shown meanwhile stays, so views follow this to say that its ways out wait.
    Observable<bool> opening;
    bool isOpening() const { return opening.get(); }
    // Opens the store again; the failure shown stays until the outcome replaces it. Nothing
    // happens while an opening runs.
    void retry();
    // Closes the store, removes its "-wal", "-shm" and main files, then opens a new store.
    // A file that cannot be removed ends in a failure with the reset context; the store
    // stays closed then. Nothing happens while an opening runs.
    void resetLocalStore();

    std::filesystem::path writeAheadLogURL() const { return companion("-wal"); }
    std::filesystem::path sharedMemoryURL() const { return companion("-shm"); }

private:
    struct Outcome;
    std::filesystem::path companion(const char* suffix) const { return std::filesystem::path(storeURL.string() + suffix); }
    // Runs the opening (after removing the store files when `removeFirst`) on a worker.
    void start(bool removeFirst);
    void publish(Outcome outcome);
    void recordFailure(const std::exception_ptr& error, const std::string& context);

    // Emptied when the controller goes: an opening that ends later publishes nothing.
    std::shared_ptr<PersistenceController*> self_ = std::make_shared<PersistenceController*>(this);
};

}  // namespace quill
