/*
 * Loads a key file into a map of Booleans and strings and answers typed lookups from it. Both
 * loaders hand the parsed file to the same function, and a failed load leaves the configuration
 * empty. The shared instance chooses its path first and then loads once.
 */
#include "Platform/AppInfo/AppInfo.hpp"

#include <glib.h>

#include <cstdlib>
#include <system_error>

#ifndef QUILL_APP_INFO_DEFAULT_PATH
// A relative path, so this fallback is resolved against the working directory.
#define QUILL_APP_INFO_DEFAULT_PATH "app-info.ini"
#endif

namespace quill {

namespace {
AppInfo parse(GKeyFile* kf) {
    std::map<std::string, AppInfo::Value> values;
    gsize n = 0;
    // Null when the group is missing, which is why the loop tests it; g_strfreev accepts null too.
    gchar** keys = g_key_file_get_keys(kf, "AppInfo", &n, nullptr);
    for (gsize i = 0; keys && i < n; ++i) {
        gchar* raw = g_key_file_get_string(kf, "AppInfo", keys[i], nullptr);
        // A value GLib cannot return is stored as an empty string, so the key still counts as
        // present for value() but not for nonEmptyString().
        std::string text = raw ? raw : "";
        g_free(raw);
        // The match is exact: `True` or `1` stays a string, and boolean() then reports it as
        // absent.
        if (text == "true")
            values[keys[i]] = true;
        else if (text == "false")
            values[keys[i]] = false;
        else
            values[keys[i]] = text;
    }
    g_strfreev(keys);
    return AppInfo(std::move(values));
}
}  // namespace

AppInfo AppInfo::fromFile(const std::filesystem::path& file) {
    GKeyFile* kf = g_key_file_new();
    AppInfo info;
    if (g_key_file_load_from_file(kf, file.c_str(), G_KEY_FILE_NONE, nullptr)) info = parse(kf);
    g_key_file_free(kf);
    return info;
}

AppInfo AppInfo::fromString(const std::string& keyFileText) {
    GKeyFile* kf = g_key_file_new();
    AppInfo info;
    if (g_key_file_load_from_data(kf, keyFileText.data(), keyFileText.size(), G_KEY_FILE_NONE, nullptr)) info = parse(kf);
    g_key_file_free(kf);
    return info;
}

std::filesystem::path AppInfo::sharedPath() {
    // A non-empty variable wins without a check that the file exists; a wrong path therefore gives
    // an empty configuration, not the installed one.
    if (const char* env = std::getenv("QUILLPOST_APP_INFO"); env && *env) return env;
    // An installed program reads the file installed with it: <prefix>/bin/… next to
    // <prefix>/share/com.vantrell.QuillpostForGmail/app-info.ini.
    std::error_code error;
    // For /usr/bin/app the two parent steps give /usr, below which share is searched. The
    // error-code overloads make a failure fall through to the default instead of throwing.
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        std::filesystem::path installed =
            executable.parent_path().parent_path() / "share" / "com.vantrell.QuillpostForGmail" / "app-info.ini";
        if (std::filesystem::is_regular_file(installed, error)) return installed;
    }
    // Run from the build tree: the file the build generated.
    return QUILL_APP_INFO_DEFAULT_PATH;
}

const AppInfo& AppInfo::shared() {
    // Never deleted, so the reference stays usable while other static objects are being destroyed.
    static const AppInfo& info = *new AppInfo(fromFile(sharedPath()));
    return info;
}

std::optional<AppInfo::Value> AppInfo::value(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> AppInfo::string(const std::string& key) const {
    auto v = value(key);
    if (v && std::holds_alternative<std::string>(*v)) return std::get<std::string>(*v);
    return std::nullopt;
}

std::optional<std::string> AppInfo::nonEmptyString(const std::string& key) const {
    auto s = string(key);
    if (s && !s->empty()) return s;
    return std::nullopt;
}

std::optional<bool> AppInfo::boolean(const std::string& key) const {
    auto v = value(key);
    if (v && std::holds_alternative<bool>(*v)) return std::get<bool>(*v);
    return std::nullopt;
}

bool AppInfo::isEnabled(const std::string& key) const {
    auto v = value(key);
    if (!v) return false;
    if (auto b = std::get_if<bool>(&*v)) return *b;
    return std::get<std::string>(*v) == "YES";
}

}  // namespace quill
