/*
 * Registers a log sink on construction, copies each record it is given into a list, and withdraws
 * the sink on destruction. A mutex guards the list, so records may arrive on one thread while a
 * test reads on another. Readers work on a copy, which later logging does not change.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Platform/Log/Log.hpp"

namespace quill::test {

// Records every log line while alive, as "Category/level: message".
class LogCapture {
public:
    LogCapture() {
        id_ = addLogSink([this](const LogRecord& r) {
            std::lock_guard lock(mutex_);
            records_.push_back(r);
        });
    }
    ~LogCapture() { removeLogSink(id_); }
    // The sink holds this object's address, so a copy would receive nothing itself and would
    // remove the same id a second time.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& r : records()) out.push_back(format(r));
        return out;
    }

    // Lines of one category only.
    std::vector<std::string> lines(const std::string& category) const {
        std::vector<std::string> out;
        for (const auto& r : records())
            if (r.category == category) out.push_back(format(r));
        return out;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        records_.clear();
    }

    static std::string format(const LogRecord& r) {
        // A level other than error and info comes out as "debug".
        const char* level = r.level == LogLevel::error ? "error" : r.level == LogLevel::info ? "info" : "debug";
        return r.category + "/" + level + ": " + r.message;
    }

private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
    int id_ = 0;
};

}  // namespace quill::test
