#pragma once

// Logging in the system log's manner: one Logger per category under the application's
// subsystem, printf-style formats. An argument is printed only when its conversion is
// marked public ("%{public}s"); every other argument reads "<private>" unless the
// environment sets QUILLPOST_LOG_PRIVATE=1. Tokens and codes are never passed in.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace quill {

inline constexpr const char* kLogSubsystem = "com.vantrell.QuillpostForGmail";

enum class LogLevel { debug, info, error };

struct LogRecord {
    std::string category;
    LogLevel level;
    std::string message;
};

class LogArg {
public:
    template <class T>
        requires std::is_integral_v<T> && std::is_signed_v<T>
    LogArg(T v) : value_(static_cast<long long>(v)) {}
    template <class T>
        requires std::is_integral_v<T> && std::is_unsigned_v<T> && (!std::is_same_v<T, bool>)
    LogArg(T v) : value_(static_cast<unsigned long long>(v)) {}
    LogArg(bool v) : value_(static_cast<long long>(v)) {}
    LogArg(double v) : value_(v) {}
    LogArg(float v) : value_(static_cast<double>(v)) {}
    LogArg(const char* v) : value_(std::string(v ? v : "(null)")) {}
    LogArg(std::string_view v) : value_(std::string(v)) {}
    LogArg(const std::string& v) : value_(v) {}
    LogArg(const void* v) : value_(v) {}

    using Value = std::variant<long long, unsigned long long, double, std::string, const void*>;
    const Value& value() const { return value_; }

private:
    Value value_;
};

// Formats `format` with `args` (exposed for tests).
std::string formatLogMessage(std::string_view format, const std::vector<LogArg>& args, bool revealPrivate);

class Logger {
public:
    // A category is a literal: a logger is trivially destroyed, so a worker may log while the
    // process exits.
    explicit constexpr Logger(const char* category) : category_(category) {}

    template <class... A>
    void debug(std::string_view format, const A&... args) const {
        emit(LogLevel::debug, format, {LogArg(args)...});
    }
    template <class... A>
    void info(std::string_view format, const A&... args) const {
        emit(LogLevel::info, format, {LogArg(args)...});
    }
    template <class... A>
    void error(std::string_view format, const A&... args) const {
        emit(LogLevel::error, format, {LogArg(args)...});
    }

    const char* category() const { return category_; }

private:
    void emit(LogLevel level, std::string_view format, std::vector<LogArg> args) const;
    const char* category_;
};

// Receives every record after formatting. Used by the tests' capture; the system log is
// always written as well.
using LogSink = std::function<void(const LogRecord&)>;
int addLogSink(LogSink sink);
void removeLogSink(int id);

}  // namespace quill
