#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "API/GmailAPIClient.hpp"
#include "API/ThreadDTO.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace quill {

// Fetches threads in full ("format" full) with the token of `accountEmail`, at most five
// requests in flight: the first five start together and each finished one starts the next id
// in order. Results come in completion order. A thread answering 404 is left out, after
// `onNotFound(id)` when given; any other error fails the whole fetch, cancels the requests
// still running and drops what was fetched. The requests and the decoding of their replies
// run on the caller's executor.
Task<std::vector<ThreadDTO>> fetchFullThreads(GmailAPIClient& client, std::vector<std::string> threadIds,
                                              std::string accountEmail,
                                              std::function<void(const std::string&)> onNotFound = {});

inline constexpr std::size_t kThreadFetchWindow = 5;

}  // namespace quill
