#pragma once

// The local store: one SQLite database file in WAL mode, its schema, and the connections
// of the contexts working on it.
//
//   auto container = ModelContainer::open(path, schema);   // throws StoreError
//   ModelContext& main = container->mainContext();           // main actor only
//   ModelContext background(*container);                     // on the executor that uses it
//   Subscription s = container->observeChanges([](const StoreChanges&) { … });
//   container->close();                                      // before removing the files

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Observation/Observable.hpp"
#include "Platform/Store/Connection.hpp"
#include "Platform/Store/StoreSchema.hpp"

namespace quill {

class ModelContext;

namespace detail {
// What the container and every context share: the connections to close and the change
// notices to deliver. Outlives the container while a context still holds it.
class StoreCore : public std::enable_shared_from_this<StoreCore> {
public:
    explicit StoreCore(std::filesystem::path path) : path_(std::move(path)) {}

    // A new connection registered for close(); throws StoreError once closed.
    std::shared_ptr<Connection> openConnection();
    void close();
    bool isClosed() const;

    // From any executor: queues the changes for the main actor, merged with others not yet
    // delivered, so observers hear once per main-loop turn.
    void postChanges(StoreChanges changes);
    Subscription observe(std::function<void(const StoreChanges&)> fn) { return changed_.connect(std::move(fn)); }

    const std::filesystem::path& path() const { return path_; }

private:
    void deliver();

    std::filesystem::path path_;
    mutable std::mutex mutex_;
    bool closed_ = false;
    std::vector<std::weak_ptr<Connection>> connections_;
    StoreChanges pending_;
    bool deliveryScheduled_ = false;
    Signal<const StoreChanges&> changed_;  // main actor only
};
}  // namespace detail

class ModelContainer {
public:
    // Opens the store at `path`, creating the file and its schema when it is new. Checks
    // with a cheap read that the file is a database (a file that is not fails here, with
    // SQLite's code and text in the StoreError), turns WAL on, refuses a store written by a
    // newer schema version, and adds the tables, indexes and defaulted columns an older
    // store lacks. The file and its "-wal" and "-shm" are made readable by the user alone
    // (0600), existing ones too. Does not create the parent folder.
    static std::shared_ptr<ModelContainer> open(const std::filesystem::path& path, const StoreSchema& schema);

    ~ModelContainer();
    ModelContainer(const ModelContainer&) = delete;
    ModelContainer& operator=(const ModelContainer&) = delete;

    const std::filesystem::path& path() const { return core_->path(); }
    const StoreSchema& schema() const { return schema_; }

    // The main actor's context, made on first use. Main actor only.
    ModelContext& mainContext();

    // Closes every connection this container and its contexts opened; any later use of
    // them throws StoreError. Unsaved changes are lost. Call from the main actor while no
    // other executor is inside a store call.
    void close();
    bool isClosed() const { return core_->isClosed(); }

    // Change notices after each commit of any context, on the main actor, at most one per
    // main-loop turn. Main actor only.
    [[nodiscard]] Subscription observeChanges(std::function<void(const StoreChanges&)> fn) {
        return core_->observe(std::move(fn));
    }

    const std::shared_ptr<detail::StoreCore>& core() const { return core_; }

private:
    ModelContainer(std::shared_ptr<detail::StoreCore> core, StoreSchema schema);

    std::shared_ptr<detail::StoreCore> core_;
    StoreSchema schema_;
    std::unique_ptr<ModelContext> mainContext_;
};

}  // namespace quill
