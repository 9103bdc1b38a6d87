#pragma once

// The application's user defaults: a typed key file in
// $XDG_CONFIG_HOME/com.vantrell.QuillpostForGmail/user-defaults.ini. Every value is kept with
// its type; reading a key as another type answers "absent". A change is seen by every read at
// once and announced per key on the main actor; the file is written behind it on a writer
// (the worker pool), once for all the changes made until that write starts, by replacing the
// file whole. `flush()` writes what is left at once; the process's own defaults are flushed
// at exit.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Observation/Observable.hpp"

namespace quill {

class Executor;

class UserDefaults {
public:
    using Bytes = std::vector<std::uint8_t>;
    using StringList = std::vector<std::string>;
    using Value = std::variant<bool, std::int64_t, double, std::string, StringList, Bytes>;

    explicit UserDefaults(std::filesystem::path file);
    // The file writes run on `writer`, which may hold on to them past this object's end.
    UserDefaults(std::filesystem::path file, Executor& writer);
    // Flushes.
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The process's defaults, in the user's configuration folder.
    static UserDefaults& standard();
    static std::filesystem::path standardPath();

    std::optional<Value> value(const std::string& key) const;
    std::optional<bool> boolValue(const std::string& key) const { return get<bool>(key); }
    std::optional<std::int64_t> integer(const std::string& key) const { return get<std::int64_t>(key); }
    std::optional<double> doubleValue(const std::string& key) const { return get<double>(key); }
    std::optional<std::string> string(const std::string& key) const { return get<std::string>(key); }
    std::optional<StringList> stringList(const std::string& key) const { return get<StringList>(key); }
    std::optional<Bytes> data(const std::string& key) const { return get<Bytes>(key); }

    // One overload per stored type, so that a literal never converts to another type.
    void set(const std::string& key, bool value) { setValue(key, Value(value)); }
    void set(const std::string& key, int value) { setValue(key, Value(static_cast<std::int64_t>(value))); }
    void set(const std::string& key, std::int64_t value) { setValue(key, Value(value)); }
    void set(const std::string& key, double value) { setValue(key, Value(value)); }
    void set(const std::string& key, const char* value) { setValue(key, Value(std::string(value))); }
    void set(const std::string& key, std::string value) { setValue(key, Value(std::move(value))); }
    void set(const std::string& key, StringList value) { setValue(key, Value(std::move(value))); }
    void set(const std::string& key, Bytes value) { setValue(key, Value(std::move(value))); }
    void setValue(const std::string& key, Value value);
    void remove(const std::string& key);

    // Writes the changes not yet in the file, on the calling thread; when it returns the file
    // holds every value set before the call. Blocks on the disk: for the way out, not the
    // main loop.
    void flush();

    // Values answered for keys that hold nothing (not written to the file).
    void registerDefaults(const std::map<std::string, Value>& defaults);

    // Called on the main actor after `key` changed (set to a different value or removed).
    [[nodiscard]] Subscription observe(const std::string& key, std::function<void(const std::string& key)> fn);

    const std::filesystem::path& path() const;

private:
    // The values and the file, shared with the writes still queued on the writer.
    struct Storage;

    template <class T>
    std::optional<T> get(const std::string& key) const {
        auto v = value(key);
        if (v && std::holds_alternative<T>(*v)) return std::get<T>(*v);
        return std::nullopt;
    }
    // Marks the file out of date and queues a write unless one is queued already.
    void changed();
    void announce(const std::string& key);

    std::shared_ptr<Storage> storage_;
    Executor& writer_;
    mutable std::mutex signalsMutex_;
    std::map<std::string, std::shared_ptr<Signal<const std::string&>>> signals_;
};

}  // namespace quill
