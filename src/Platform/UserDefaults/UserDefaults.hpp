#pragma once

// The application's user defaults: a typed key file in
// $XDG_CONFIG_HOME/com.vantrell.QuillpostForGmail/user-defaults.ini. Every value is kept with
// its type; reading a key as another type answers "absent". Each change rewrites the file
// atomically and is announced per key on the main actor.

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

class UserDefaults {
public:
    using Bytes = std::vector<std::uint8_t>;
    using StringList = std::vector<std::string>;
    using Value = std::variant<bool, std::int64_t, double, std::string, StringList, Bytes>;

    explicit UserDefaults(std::filesystem::path file);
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

    // Values answered for keys that hold nothing (not written to the file).
    void registerDefaults(const std::map<std::string, Value>& defaults);

    // Called on the main actor after `key` changed (set to a different value or removed).
    [[nodiscard]] Subscription observe(const std::string& key, std::function<void(const std::string& key)> fn);

    const std::filesystem::path& path() const { return file_; }

private:
    template <class T>
    std::optional<T> get(const std::string& key) const {
        auto v = value(key);
        if (v && std::holds_alternative<T>(*v)) return std::get<T>(*v);
        return std::nullopt;
    }
    void load();
    bool save() const;  // with mutex_ held
    void announce(const std::string& key);

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::map<std::string, Value> values_;
    std::map<std::string, Value> registered_;
    std::map<std::string, std::shared_ptr<Signal<const std::string&>>> signals_;
};

}  // namespace quill
