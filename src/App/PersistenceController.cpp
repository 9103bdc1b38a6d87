#include "App/PersistenceController.hpp"

#include <cxxabi.h>
#include <glib.h>

#include <cstdlib>
#include <system_error>
#include <typeinfo>

#include "Data/DecodingRulesUpgrade.hpp"
#include "Data/LabelQueryFieldBackfill.hpp"
#include "Data/MailStoreSchema.hpp"
#include "Platform/Concurrency/Executor.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/Store/ModelContainer.hpp"
#include "Platform/Store/StoreError.hpp"

namespace quill {

namespace fs = std::filesystem;

namespace {

const Logger& logger() {
    static const Logger log("Persistence");
    return log;
}

std::string typeName(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    std::free(demangled);
    return name;
}

std::string debugQuoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::string domainOf(const std::error_code& code) {
    bool posix = code.category() == std::generic_category() || code.category() == std::system_category();
    return posix ? "POSIX" : code.category().name();
}

// An error as the diagnostics show it: a debug description of its type and contents, the
// domain it comes from ("SQLite", "POSIX", or its category or type name) and its code there.
struct ErrorDescription {
    std::string debugDescription;
    std::string domain;
    long long code = 0;
};

ErrorDescription describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const StoreError& e) {
        return {typeName(typeid(e)) + "(code: " + std::to_string(e.code()) + ", extendedCode: " +
                    std::to_string(e.extendedCode()) + ", sqliteMessage: " + debugQuoted(e.sqliteMessage()) +
                    ", message: " + debugQuoted(e.what()) + ")",
                "SQLite", e.extendedCode()};
    } catch (const fs::filesystem_error& e) {
        return {typeName(typeid(e)) + "(code: " + std::to_string(e.code().value()) + " " + debugQuoted(e.code().message()) +
                    ", path1: " + debugQuoted(e.path1().string()) + ", message: " + debugQuoted(e.what()) + ")",
                domainOf(e.code()),
                e.code().value()};
    } catch (const std::system_error& e) {
        return {typeName(typeid(e)) + "(code: " + std::to_string(e.code().value()) + ", message: " + debugQuoted(e.what()) + ")",
                domainOf(e.code()),
                e.code().value()};
    } catch (const std::exception& e) {
        return {typeName(typeid(e)) + "(message: " + debugQuoted(e.what()) + ")", typeName(typeid(e)), 0};
    } catch (...) {
        return {"unknown error", "unknown", 0};
    }
}

bool entryExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

fs::path companionOf(const fs::path& store, const char* suffix) { return fs::path(store.string() + suffix); }

// A journal left without its database would be read into a new store of the same name and
// pass off stale pages as its content: remove it first, and refuse to open when that fails.
void prepareStoreLocation(const fs::path& store) {
    fs::create_directories(store.parent_path());
    // The mail of the user's accounts: nobody else may list or open the folder.
    fs::permissions(store.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
    if (entryExists(store)) return;
    for (const auto& orphan : {companionOf(store, "-wal"), companionOf(store, "-shm")}) {
        std::error_code ec;
        if (entryExists(orphan) && !fs::remove(orphan, ec) && ec)
            throw fs::filesystem_error("cannot remove a journal left without its database", orphan, ec);
    }
}

// The journal files go first: a database file removed while its journal stays would leave
// exactly the orphan the next opening must not read. Every file is tried; the first failure
// is answered.
std::exception_ptr removeStoreFiles(const fs::path& store) {
    std::exception_ptr firstFailure;
    for (const auto& file : {companionOf(store, "-wal"), companionOf(store, "-shm"), store}) {
        if (!entryExists(file)) continue;
        std::error_code ec;
        if (!fs::remove(file, ec) && ec && !firstFailure)
            firstFailure = std::make_exception_ptr(fs::filesystem_error("cannot remove a store file", file, ec));
    }
    return firstFailure;
}

// Mail stored under older decoding rules only keeps its old text a while longer when this
// fails, which is no reason to keep the whole store closed (and to offer the reset that
// deletes it). The new version is recorded only together with the clearing, so the next
// start tries again.
void upgradeDecodingRules(ModelContainer& container) {
    try {
        DecodingRulesUpgrade::run(container);
    } catch (...) {
        ErrorDescription description = describe(std::current_exception());
        logger().error(
            "Mail stored under older decoding rules could not be marked for fetching again (%{public}s %{public}lld); "
            "the store opens without it and the next start tries again: %s",
            description.domain, description.code, description.debugDescription);
    }
}

}  // namespace

struct PersistenceController::Outcome {
    std::shared_ptr<ModelContainer> container;
    std::exception_ptr error;
    const char* context = openingContext;

    // Runs on a worker: touches the files only, never the controller.
    static Outcome open(const fs::path& store, bool removeFirst) {
        Outcome outcome;
        if (removeFirst && (outcome.error = removeStoreFiles(store))) {
            outcome.context = resetContext;
            return outcome;
        }
        try {
            prepareStoreLocation(store);
            outcome.container = ModelContainer::open(store, mailStoreSchema());
            LabelQueryFieldBackfill::run(*outcome.container);
        } catch (...) {
            outcome.error = std::current_exception();
            if (outcome.container) outcome.container->close();
            outcome.container = nullptr;
            return outcome;
        }
        upgradeDecodingRules(*outcome.container);
        return outcome;
    }
};

fs::path PersistenceController::defaultStoreURL() {
    return fs::path(g_get_user_data_dir()) / "com.vantrell.QuillpostForGmail" / "MailStore.sqlite";
}

PersistenceController::PersistenceController(fs::path url) : storeURL(std::move(url)) { start(false); }

PersistenceController::~PersistenceController() { *self_ = nullptr; }

void PersistenceController::start(bool removeFirst) {
    opening = true;
    // Started at once, not in a later turn: the opening overlaps the rest of the start-up.
    workerPool().post([self = self_, store = storeURL, removeFirst, pending = PendingWork()]() mutable {
        auto outcome = std::make_shared<Outcome>(Outcome::open(store, removeFirst));
        mainActor().post([self = std::move(self), outcome, pending = std::move(pending)]() mutable {
            if (*self) (*self)->publish(std::move(*outcome));
            pending.finish();
        });
    });
}

void PersistenceController::publish(Outcome outcome) {
    opening = false;
    if (outcome.error) {
        if (modelContainer.get()) modelContainer = nullptr;
        recordFailure(outcome.error, outcome.context);
        return;
    }
    modelContainer = std::move(outcome.container);
    startupFailure = std::nullopt;
}

void PersistenceController::retry() {
    if (!opening) start(false);
}

void PersistenceController::resetLocalStore() {
    if (opening) return;
    if (auto open = modelContainer.get()) {
        open->close();
        modelContainer = nullptr;
    }
    start(true);
}

void PersistenceController::recordFailure(const std::exception_ptr& error, const std::string& context) {
    ErrorDescription description = describe(error);
    std::string diagnostics = description.debugDescription + "\nDomain: " + description.domain +
                              "\nCode: " + std::to_string(description.code) + "\nStore: " + storeURL.string();
    logger().error("Persistence startup failed: %{public}s", diagnostics);
    startupFailure = StartupFailure{context + " Your Gmail data remains on the server.", std::move(diagnostics), storeURL};
}

}  // namespace quill
