#pragma once

// Which system process is behind a web process of the message views. The engine says nothing of
// it; the application's extension, loaded in each of those processes, tells the view of each
// page made there the process's identifier (the one the engine started it with, on its command
// line), and the application finds the process with that identifier among its own
// descendants. Pure but for reading /proc; any thread.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quill::WebProcessIdentity {

// The name of the message the extension sends each page's view; its parameter is a string.
inline constexpr const char* kMessageName = "quillpost-web-process";

// The identifier a process was started with: its first argument, when it is a number.
std::optional<std::string> identifierOf(const std::string& commandLine);

// The descendant of this process started with `identifier`; none when there is none.
std::optional<pid_t> find(const std::string& identifier);

// The memory that is the process's alone (resident and not shared with files or other
// processes), in bytes; none when it cannot be read (it ended).
std::optional<std::uint64_t> privateMemory(pid_t pid);

// The processor time the process's threads have used since it started, user and system; none
// when it cannot be read.
std::optional<std::chrono::nanoseconds> processorTime(pid_t pid);

}  // namespace quill::WebProcessIdentity
