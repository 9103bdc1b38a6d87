/*
 * Turns a format and its arguments into one message, then hands that to GLib's structured log and
 * to the registered sinks. Logger::emit drives this: formatLogMessage hides arguments not marked
 * public, GLib is written first, and the sinks follow on the calling thread. The sink map and the
 * id counter are shared between threads under sinkMutex. A static initializer also routes uncaught
 * task errors into the same path.
 */
#include "Platform/Log/Log.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/Text/ASCII.hpp"

namespace quill {

namespace {

bool revealPrivateFromEnvironment() {
    const char* v = std::getenv("QUILLPOST_LOG_PRIVATE");
    return v && std::string_view(v) == "1";
}

std::mutex sinkMutex;
// Allocated once and never freed, so logging late in process exit still finds a live map.
std::map<int, LogSink>& sinks() {
    static auto& s = *new std::map<int, LogSink>;
    return s;
}
int nextSinkId = 1;

void logUncaughtTaskError(const char* what) {
    if (what)
        Logger("Concurrency").error("task ended with an uncaught error: %s", what);
    else
        Logger("Concurrency").error("task ended with an uncaught non-standard error");
}

// Tasks ending with an error nobody awaits are reported through the log from the start.
[[maybe_unused]] const bool uncaughtErrorsLogged = (setUncaughtErrorHandler(&logUncaughtTaskError), true);

}  // namespace

// Walks the format once, copying plain text and taking one argument per conversion. With 7 and
// "x", "%d of %{public}s" gives "<private> of x"; surplus arguments are ignored.
std::string formatLogMessage(std::string_view format, const std::vector<LogArg>& args, bool revealPrivate) {
    std::string out;
    std::size_t argIndex = 0;
    std::size_t i = 0;
    while (i < format.size()) {
        char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        std::size_t start = i++;
        bool isPublic = false;
        if (i < format.size() && format[i] == '{') {
            std::size_t close = format.find('}', i);
            // An unclosed brace ends parsing: the rest of the format, from its percent sign on, is
            // copied as it stands.
            if (close == std::string_view::npos) {
                out.append(format.substr(start));
                break;
            }
            std::string_view attribute = format.substr(i + 1, close - i - 1);
            isPublic = attribute.find("public") != std::string_view::npos;
            i = close + 1;
        }
        // Flags, width and precision are kept, but length modifiers are skipped because integers
        // are stored in their widest type and get "ll" below. An unsigned 42 under "%{public}05zu"
        // leaves spec "%05" and prints through "%05llu" as 00042.
        std::string spec = "%";
        while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos) spec += format[i++];
        while (i < format.size() && (isASCIIDigit(format[i]) || format[i] == '.')) spec += format[i++];
        while (i < format.size() && std::string_view("hlqLzjt").find(format[i]) != std::string_view::npos) ++i;
        // The format ended before a conversion letter, so "50%" comes out unchanged.
        if (i >= format.size()) {
            out.append(format.substr(start));
            break;
        }
        char conv = format[i++];
        if (argIndex >= args.size()) {
            out += "<missing>";
            continue;
        }
        // The argument is consumed before the privacy test, so a hidden one still uses its place
        // and later conversions stay aligned.
        const LogArg::Value& value = args[argIndex++].value();
        if (!isPublic && !revealPrivate) {
            out += "<private>";
            continue;
        }
        char buffer[256];
        std::string text;
        bool integerConv = std::string_view("diouxXc").find(conv) != std::string_view::npos;
        bool floatConv = std::string_view("fFeEgGaA").find(conv) != std::string_view::npos;
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::string>) {
                    if (spec == "%") {
                        text = v;
                    } else {
                        // Measures first, since a string may outgrow the fixed buffer. For "ab"
                        // under "%5s", n is 5, text grows to 6 for the terminator, and pop_back
                        // drops it again.
                        int n = std::snprintf(nullptr, 0, (spec + "s").c_str(), v.c_str());
                        text.resize(static_cast<std::size_t>(std::max(n, 0)) + 1);
                        std::snprintf(text.data(), text.size(), (spec + "s").c_str(), v.c_str());
                        text.pop_back();
                    }
                } else if constexpr (std::is_same_v<V, double>) {
                    std::string s = spec + (floatConv ? std::string(1, conv) : std::string("f"));
                    std::snprintf(buffer, sizeof buffer, s.c_str(), v);
                    text = buffer;
                } else if constexpr (std::is_same_v<V, const void*>) {
                    std::snprintf(buffer, sizeof buffer, (spec + "p").c_str(), v);
                    text = buffer;
                } else {
                    // A letter that doesn't suit integers, such as s, falls back to d or u by the
                    // stored signedness.
                    char c2 = integerConv ? conv : (std::is_same_v<V, long long> ? 'd' : 'u');
                    if (floatConv) {
                        std::snprintf(buffer, sizeof buffer, (spec + conv).c_str(), static_cast<double>(v));
                    } else if (c2 == 'c') {
                        std::snprintf(buffer, sizeof buffer, (spec + "c").c_str(), static_cast<int>(v));
                    } else {
                        std::snprintf(buffer, sizeof buffer, (spec + "ll" + c2).c_str(), v);
                    }
                    text = buffer;
                }
            },
            value);
        out += text;
    }
    return out;
}

void Logger::emit(LogLevel level, std::string_view format, std::vector<LogArg> args) const {
    // Read once, at the first message; later changes to the environment have no effect.
    static const bool reveal = revealPrivateFromEnvironment();
    LogRecord record{category_, level, formatLogMessage(format, args, reveal)};

    GLogLevelFlags glevel = level == LogLevel::error  ? G_LOG_LEVEL_CRITICAL
                            : level == LogLevel::info ? G_LOG_LEVEL_INFO
                                                      : G_LOG_LEVEL_DEBUG;
    // The fields borrow their strings, so record must outlive the GLib call; -1 marks them as
    // null-terminated.
    const GLogField fields[] = {
        {"GLIB_DOMAIN", kLogSubsystem, -1},
        {"CATEGORY", category_, -1},
        {"MESSAGE", record.message.c_str(), -1},
    };
    g_log_structured_array(glevel, fields, G_N_ELEMENTS(fields));

    // Sinks are copied under the lock and called without it, so a sink may itself log, add or
    // remove sinks without deadlocking. One removed meanwhile can still receive this record.
    std::vector<LogSink> current;
    {
        std::lock_guard lock(sinkMutex);
        for (auto& [id, sink] : sinks()) current.push_back(sink);
    }
    for (auto& sink : current) sink(record);
}

int addLogSink(LogSink sink) {
    std::lock_guard lock(sinkMutex);
    int id = nextSinkId++;
    sinks().emplace(id, std::move(sink));
    return id;
}

// An id that is not registered is ignored.
void removeLogSink(int id) {
    std::lock_guard lock(sinkMutex);
    sinks().erase(id);
}

}  // namespace quill
