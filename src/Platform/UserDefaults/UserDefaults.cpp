/*
 * Keeps typed values in memory and mirrors them to a GLib key file. Reads are answered from the
 * maps under a lock; a change updates the map, marks the file stale, queues a write unless one is
 * waiting, and then tells the key's observers. The write copies the values under the lock and does
 * the disk work outside it, so readers do not wait for the disk. Queued writes share ownership of
 * the storage and can therefore run after the object is gone.
 */
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <glib.h>

#include <cstdlib>

#include "Platform/Concurrency/Executor.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/Text/PercentEncoding.hpp"

namespace quill {

struct UserDefaults::Storage {
    explicit Storage(std::filesystem::path path) : file(std::move(path)) {}
    // Writes the newest values when the file lacks a change. A failed write leaves the file
    // marked out of date, for the next write or the flush at exit.
    void writeIfStale();

    const std::filesystem::path file;
    std::mutex mutex;  // the fields below
    std::map<std::string, Value> values;
    std::map<std::string, Value> registered;
    // The file lacks a change.
    bool stale = false;
    // A write is queued on the writer and has not started.
    bool writeQueued = false;
    // One write at a time, each of the newest values, so the last one to finish wins.
    std::mutex writing;
};

namespace {

const Logger logger("UserDefaults");
// One key-file group per type keeps every value's type in the file itself.
constexpr const char* kBool = "bool";
constexpr const char* kInteger = "integer";
constexpr const char* kDouble = "double";
constexpr const char* kString = "string";
constexpr const char* kStringList = "string-list";
constexpr const char* kData = "data";
// Key-file key names cannot hold "=", "[", "]" or line breaks, nor start or end with a
// space; keys such as "accountName.<address>" may hold any of them, so they are escaped.
std::string escapeKey(const std::string& key) {
    std::string out;
    for (std::size_t i = 0; i < key.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(key[i]);
        // Only a space at either end is escaped; spaces inside a key stay readable in the file.
        bool edgeSpace = c == ' ' && (i == 0 || i + 1 == key.size());
        // "%" has to be escaped as well: a key that really contains "%41" would otherwise be read
        // back as "A".
        if (c == '%' || c == '=' || c == '[' || c == ']' || c < 0x20 || c == 0x7f || edgeSpace) {
            appendPercentEscape(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string unescapeKey(const std::string& key) {
    std::string out;
    for (std::size_t i = 0; i < key.size(); ++i) {
        // Anything that is no escape stays as it is: a key file edited by hand still loads.
        int hi = key[i] == '%' && i + 2 < key.size() ? hexDigitValue(key[i + 1]) : -1;
        int lo = hi >= 0 ? hexDigitValue(key[i + 2]) : -1;
        // Both digits must be hexadecimal, since lo stays -1 when hi is. "%3D" gives 3 * 16 + 13 =
        // 61, which is "="; the "%" at the end of "50%" has no digits after it and is copied.
        if (lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += key[i];
        }
    }
    return out;
}

using Values = std::map<std::string, UserDefaults::Value>;
using Bytes = UserDefaults::Bytes;
using StringList = UserDefaults::StringList;
using Value = UserDefaults::Value;

// A file that is absent or cannot be parsed gives an empty map.
Values load(const std::filesystem::path& file) {
    Values values;
    GKeyFile* kf = g_key_file_new();
    if (!g_key_file_load_from_file(kf, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
        g_key_file_free(kf);
        return values;
    }
    // Reads one group with the given reader. An absent group has no key list and is skipped, and
    // an entry whose reader reports an error is dropped while the others still load.
    auto each = [&](const char* group, auto&& read) {
        gsize n = 0;
        gchar** keys = g_key_file_get_keys(kf, group, &n, nullptr);
        if (!keys) return;
        for (gsize i = 0; i < n; ++i) {
            GError* error = nullptr;
            auto v = read(keys[i], &error);
            if (!error)
                values[unescapeKey(keys[i])] = std::move(v);
            else
                g_error_free(error);
        }
        g_strfreev(keys);
    };
    // The groups are read in a fixed order, so a key that stands in two of them takes its value
    // from the later one.
    each(kBool, [&](const char* k, GError** e) { return Value(static_cast<bool>(g_key_file_get_boolean(kf, kBool, k, e))); });
    each(kInteger, [&](const char* k, GError** e) { return Value(static_cast<std::int64_t>(g_key_file_get_int64(kf, kInteger, k, e))); });
    each(kDouble, [&](const char* k, GError** e) { return Value(g_key_file_get_double(kf, kDouble, k, e)); });
    each(kString, [&](const char* k, GError** e) {
        gchar* s = g_key_file_get_string(kf, kString, k, e);
        // The string is null when the read failed, and std::string cannot be built from null. The
        // empty text only stands in until `each` sees the error and drops it.
        Value v(std::string(s ? s : ""));
        g_free(s);
        return v;
    });
    each(kStringList, [&](const char* k, GError** e) {
        gsize n = 0;
        gchar** list = g_key_file_get_string_list(kf, kStringList, k, &n, e);
        StringList out;
        for (gsize i = 0; list && i < n; ++i) out.emplace_back(list[i]);
        g_strfreev(list);
        return Value(std::move(out));
    });
    each(kData, [&](const char* k, GError** e) {
        gchar* s = g_key_file_get_string(kf, kData, k, e);
        Bytes out;
        if (s) {
            gsize n = 0;
            guchar* raw = g_base64_decode(s, &n);
            out.assign(raw, raw + n);
            g_free(raw);
            g_free(s);
        }
        return Value(std::move(out));
    });
    g_key_file_free(kf);
    return values;
}

// Builds the key file from nothing instead of editing the old one, so removed keys disappear and a
// key whose type changed leaves no entry in its former group.
bool writeFile(const std::filesystem::path& file, const Values& values) {
    GKeyFile* kf = g_key_file_new();
    for (const auto& [key, value] : values) {
        std::string escaped = escapeKey(key);
        const char* k = escaped.c_str();
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                // The final else takes Bytes, the one alternative left. A type added to Value
                // needs its own branch here and its own group and reader in load().
                if constexpr (std::is_same_v<V, bool>) {
                    g_key_file_set_boolean(kf, kBool, k, v);
                } else if constexpr (std::is_same_v<V, std::int64_t>) {
                    g_key_file_set_int64(kf, kInteger, k, v);
                } else if constexpr (std::is_same_v<V, double>) {
                    g_key_file_set_double(kf, kDouble, k, v);
                } else if constexpr (std::is_same_v<V, std::string>) {
                    g_key_file_set_string(kf, kString, k, v.c_str());
                } else if constexpr (std::is_same_v<V, StringList>) {
                    std::vector<const gchar*> ptrs;
                    for (const auto& s : v) ptrs.push_back(s.c_str());
                    g_key_file_set_string_list(kf, kStringList, k, ptrs.data(), ptrs.size());
                } else {
                    // Key files hold text, so raw bytes go in as Base64 and load() decodes them.
                    gchar* b64 = g_base64_encode(v.data(), v.size());
                    g_key_file_set_string(kf, kData, k, b64);
                    g_free(b64);
                }
            },
            value);
    }
    // The error is not looked at: if the folder is still missing, the write below fails and is
    // logged there.
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    gsize length = 0;
    gchar* data = g_key_file_to_data(kf, &length, nullptr);
    g_key_file_free(kf);
    // A new file written, synced and renamed over the old one (a crash leaves one of the two
    // whole), readable by the user alone (the file names the accounts), whatever mode an
    // older file had.
    GError* error = nullptr;
    gboolean ok = g_file_set_contents_full(file.c_str(), data, static_cast<gssize>(length),
                                           G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error);
    g_free(data);
    if (!ok) {
        logger.error("Writing the user defaults failed — %{public}s", error ? error->message : "unknown error");
        g_clear_error(&error);
    }
    return ok;
}

}  // namespace

void UserDefaults::Storage::writeIfStale() {
    // Held through the disk work, so a flush that arrives during a write waits for it before
    // looking at `stale`. `writing` is always taken before `mutex`, and that order must be kept to
    // avoid a deadlock.
    std::lock_guard writeLock(writing);
    Values snapshot;
    {
        std::lock_guard lock(mutex);
        // Cleared under the same lock that guards the snapshot: a change made before this point is
        // in the snapshot, and a later one queues a write of its own.
        writeQueued = false;
        if (!stale) return;
        // Cleared before the write, not after it. A change made while the disk is busy sets the
        // flag again, and clearing it afterwards would lose that change.
        stale = false;
        snapshot = values;
    }
    if (writeFile(file, snapshot)) return;
    std::lock_guard lock(mutex);
    stale = true;
}

UserDefaults::UserDefaults(std::filesystem::path file) : UserDefaults(std::move(file), workerPool()) {}

UserDefaults::UserDefaults(std::filesystem::path file, Executor& writer)
    : storage_(std::make_shared<Storage>(std::move(file))), writer_(writer) {
    // The path comes from the storage because the parameter has been moved from. No lock is
    // needed, as nothing else can reach the storage yet.
    storage_->values = load(storage_->file);
}

// A write still queued may run after this; it holds the storage, not this object.
UserDefaults::~UserDefaults() { flush(); }

std::filesystem::path UserDefaults::standardPath() {
    return std::filesystem::path(g_get_user_config_dir()) / "com.vantrell.QuillpostForGmail" / "user-defaults.ini";
}

UserDefaults& UserDefaults::standard() {
    // Never destroyed, so it is flushed on the way out instead.
    static UserDefaults* defaults = [] {
        auto* made = new UserDefaults(standardPath());
        // The static initialiser runs once, so one exit handler is registered however often
        // standard() is called.
        std::atexit([] { standard().flush(); });
        return made;
    }();
    return *defaults;
}

const std::filesystem::path& UserDefaults::path() const { return storage_->file; }

void UserDefaults::flush() { storage_->writeIfStale(); }

void UserDefaults::changed() {
    bool queue = false;
    {
        std::lock_guard lock(storage_->mutex);
        storage_->stale = true;
        // The exchange returns the old flag, so only the first change since the last write started
        // queues one. Of three quick changes, the first posts a write and the other two find the
        // flag set; that write carries all three.
        queue = !std::exchange(storage_->writeQueued, true);
    }
    // Posted after the lock is released, since writeIfStale takes the same mutex. The task
    // captures the shared storage instead of `this`, which may be gone when it runs.
    if (queue) writer_.post([storage = storage_] { storage->writeIfStale(); });
}

std::optional<UserDefaults::Value> UserDefaults::value(const std::string& key) const {
    std::lock_guard lock(storage_->mutex);
    // A stored value hides the registered default even when its type is not the one asked for; the
    // typed getters then answer nothing and do not fall back.
    if (auto it = storage_->values.find(key); it != storage_->values.end()) return it->second;
    if (auto it = storage_->registered.find(key); it != storage_->registered.end()) return it->second;
    return std::nullopt;
}

void UserDefaults::setValue(const std::string& key, Value value) {
    {
        std::lock_guard lock(storage_->mutex);
        auto it = storage_->values.find(key);
        // An equal value causes neither a write nor an announcement. Equality includes the type,
        // so integer 1 replaces double 1.0. Only stored values are compared: setting a key to its
        // registered default still stores it.
        if (it != storage_->values.end() && it->second == value) return;
        storage_->values[key] = std::move(value);
    }
    // Called outside the block above because changed() locks the same mutex, which is not
    // recursive, and because observers are likely to read the value back.
    changed();
    announce(key);
}

void UserDefaults::remove(const std::string& key) {
    {
        std::lock_guard lock(storage_->mutex);
        // Removing a key that is not stored does nothing. After a real removal, reads see the
        // registered default again, if there is one.
        if (!storage_->values.erase(key)) return;
    }
    changed();
    announce(key);
}

void UserDefaults::registerDefaults(const std::map<std::string, Value>& defaults) {
    std::lock_guard lock(storage_->mutex);
    // Registering a key again replaces its default. Observers are not told and the file does not
    // become stale.
    for (const auto& [key, value] : defaults) storage_->registered[key] = value;
}

Subscription UserDefaults::observe(const std::string& key, std::function<void(const std::string&)> fn) {
    std::lock_guard lock(signalsMutex_);
    auto& signal = signals_[key];
    if (!signal) signal = std::make_shared<Signal<const std::string&>>();
    return signal->connect(std::move(fn));
}

void UserDefaults::announce(const std::string& key) {
    std::shared_ptr<Signal<const std::string&>> signal;
    {
        std::lock_guard lock(signalsMutex_);
        auto it = signals_.find(key);
        if (it == signals_.end()) return;
        // The signal is copied out so that it is emitted without the lock; an observer can then
        // call observe() without a deadlock. The copy also keeps the signal alive for an emission
        // posted below.
        signal = it->second;
    }
    // On the main thread the observers run before setValue or remove returns. From other threads
    // they run later and receive only the key, so a value they read may already be newer than the
    // change that caused the call.
    if (isMainThread()) {
        signal->emit(key);
    } else {
        mainActor().post([signal, key] { signal->emit(key); });
    }
}

}  // namespace quill
