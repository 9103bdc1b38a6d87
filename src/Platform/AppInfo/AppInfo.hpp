#pragma once

// The application configuration: the [AppInfo] group of the key file app-info.ini that the
// build generates and installs with the program, or of the file named by QUILLPOST_APP_INFO.
// In the file a value of `true` or `false` is a Boolean; anything else is a string.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace quill {

class AppInfo {
public:
    using Value = std::variant<bool, std::string>;

    AppInfo() = default;
    explicit AppInfo(std::map<std::string, Value> values) : values_(std::move(values)) {}
    // Reads the [AppInfo] group; a missing or unreadable file gives an empty configuration.
    static AppInfo fromFile(const std::filesystem::path& file);
    static AppInfo fromString(const std::string& keyFileText);

    // The process's configuration, read once.
    static const AppInfo& shared();
    static std::filesystem::path sharedPath();

    std::optional<Value> value(const std::string& key) const;
    // A string value; a Boolean reads as absent.
    std::optional<std::string> string(const std::string& key) const;
    // A non-empty string value, as configuration entries that may be left blank are read.
    std::optional<std::string> nonEmptyString(const std::string& key) const;
    // A Boolean value; a string reads as absent.
    std::optional<bool> boolean(const std::string& key) const;
    // True for the Boolean true or the string "YES".
    bool isEnabled(const std::string& key) const;

private:
    std::map<std::string, Value> values_;
};

}  // namespace quill
