#pragma once

// Opens the local mail store at start-up and says whether that worked. The store is
// opened and brought up to date synchronously, so nobody holds the container before its
// derived fields are current and mail stored under older decoding rules is marked for
// fetching again. On failure it publishes a StartupFailure instead, and offers
// the two ways out the recovery view presents: opening again, and deleting the store files
// and opening a new, empty store. Main actor only.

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

    // Opens the store at once; never throws (a failure ends in startupFailure).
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

    void openStore();
    void retry() { openStore(); }
    // Closes the store, removes its "-wal", "-shm" and main files, then opens a new store.
    // A file that cannot be removed ends in a failure with the reset context; the store
    // stays closed then.
    void resetLocalStore();

    std::filesystem::path writeAheadLogURL() const { return companion("-wal"); }
    std::filesystem::path sharedMemoryURL() const { return companion("-shm"); }

private:
    std::filesystem::path companion(const char* suffix) const { return std::filesystem::path(storeURL.string() + suffix); }
    void prepareStoreLocation() const;
    void recordFailure(const std::exception_ptr& error, const std::string& context);
};

}  // namespace quill
