#pragma once
// One process-wide logger: plain lines on standard error, each prefixed with
// the local date and time "YYYY/MM/DD HH:MM:SS ".
#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace qorvan::core {

void log_line(std::string_view message);
[[noreturn]] void fatal_line(std::string_view message);

template <typename... Args>
void logf(fmt::format_string<Args...> f, Args&&... args) {
  log_line(fmt::format(f, std::forward<Args>(args)...));
}

// Writes the line, then ends the process with exit code 1.
template <typename... Args>
[[noreturn]] void fatalf(fmt::format_string<Args...> f, Args&&... args) {
  fatal_line(fmt::format(f, std::forward<Args>(args)...));
}

// Tests observe log lines (message without prefix) while the hook is set.
using LogHook = std::function<void(const std::string&)>;
void set_log_hook(LogHook hook);

// The local-time prefix for now, e.g. "2024/05/01 09:30:45 ".
std::string log_prefix();

}  // namespace qorvan::core
