#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <string>

#include "API/ThreadDTO.hpp"

namespace quill {

// The outcome of one operation over many threads: how many succeeded, and the error of every
// thread that failed (the last one when a thread id was listed and failed more than once).
struct BulkOperationResult {
    std::int64_t successCount = 0;
    std::int64_t failureCount = 0;
    std::map<std::string, std::exception_ptr> errors;
    // The server's answer of each thread it changed, as far as it decoded.
    std::map<std::string, ThreadDTO> answers;

    std::int64_t totalCount() const { return successCount + failureCount; }
    bool isFullSuccess() const { return failureCount == 0; }
};

}  // namespace quill
