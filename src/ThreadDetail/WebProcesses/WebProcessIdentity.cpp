#include "ThreadDetail/WebProcesses/WebProcessIdentity.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace quill::WebProcessIdentity {
namespace {

std::string readAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Every thread's children, and theirs: the engine's processes are started by its threads,
// through the sandbox's launcher.
void descendants(pid_t parent, std::vector<pid_t>& found) {
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/" + std::to_string(parent) + "/task", error);
    if (error) return;
    for (const auto& task : tasks) {
        std::ifstream children(task.path() / "children");
        for (pid_t child; children >> child;) {
            found.push_back(child);
            descendants(child, found);
        }
    }
}

}  // namespace

std::optional<std::string> identifierOf(const std::string& commandLine) {
    // The arguments, each ended by a NUL: the program, then its identifier.
    auto programEnd = commandLine.find('\0');
    if (programEnd == std::string::npos) return std::nullopt;
    auto end = commandLine.find('\0', programEnd + 1);
    std::string identifier = commandLine.substr(programEnd + 1, end == std::string::npos ? end : end - programEnd - 1);
    if (identifier.empty() || identifier.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return identifier;
}

std::optional<pid_t> find(const std::string& identifier) {
    std::vector<pid_t> found;
    descendants(getpid(), found);
    for (pid_t pid : found)
        if (identifierOf(readAll("/proc/" + std::to_string(pid) + "/cmdline")) == identifier) return pid;
    return std::nullopt;
}

std::optional<std::uint64_t> privateMemory(pid_t pid) {
    // Pages: the whole, resident, and resident shared (with files or other processes).
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    std::uint64_t size = 0, resident = 0, shared = 0;
    if (!(statm >> size >> resident >> shared) || shared > resident) return std::nullopt;
    return (resident - shared) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

std::optional<std::chrono::nanoseconds> processorTime(pid_t pid) {
    // The fields after the command's name, which is in parentheses and may hold anything: the
    // user and system times are the 14th and 15th of the line, in clock ticks.
    std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
    auto nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string skipped;
    for (int field = 3; field < 14; ++field)
        if (!(fields >> skipped)) return std::nullopt;
    unsigned long long user = 0, system = 0;
    if (!(fields >> user >> system)) return std::nullopt;
    long ticks = sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return std::nullopt;
    auto perTick = std::chrono::nanoseconds(std::chrono::seconds(1)) / ticks;
    return perTick * static_cast<std::int64_t>(user + system);
}

}  // namespace quill::WebProcessIdentity
