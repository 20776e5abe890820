#pragma once
// One process-wide logger: plain lines on standard error, each prefixed with
// the local date and time "YYYY/MM/DD HH:MM:SS "; the message's first line
// ends with its level (none written for info) and, for a line written while
// a request is served, the request's id:
//   2024/05/01 09:30:45 slow request: GET /api/v1/x status=200 dur=612ms level=warn req=6f1c2a9e04b3d871
//   2024/05/01 09:30:45 backend listening on 127.0.0.1:8080 (setupMode=false)
// so a slow or failed request can be followed through the log by its id.
#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace qorvan::core {

enum class LogLevel { Error, Warn, Info, Debug };
// "error", "warn", "info", "debug".
std::string_view log_level_name(LogLevel level);

void log_line(LogLevel level, std::string_view message);
// An info line.
void log_line(std::string_view message);
// Writes an error line, then ends the process with exit code 1.
[[noreturn]] void fatal_line(std::string_view message);

template <typename... Args>
void log_error(fmt::format_string<Args...> f, Args&&... args) {
  log_line(LogLevel::Error, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void log_warn(fmt::format_string<Args...> f, Args&&... args) {
  log_line(LogLevel::Warn, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void log_info(fmt::format_string<Args...> f, Args&&... args) {
  log_line(LogLevel::Info, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void log_debug(fmt::format_string<Args...> f, Args&&... args) {
  log_line(LogLevel::Debug, fmt::format(f, std::forward<Args>(args)...));
}
// An info line (the form from before lines had levels).
template <typename... Args>
void logf(fmt::format_string<Args...> f, Args&&... args) {
  log_line(LogLevel::Info, fmt::format(f, std::forward<Args>(args)...));
}

// Writes the error line, then ends the process with exit code 1.
template <typename... Args>
[[noreturn]] void fatalf(fmt::format_string<Args...> f, Args&&... args) {
  fatal_line(fmt::format(f, std::forward<Args>(args)...));
}

// The request this thread serves: while the scope lives, the thread's lines
// carry its id (its first kMaxLogRequestIdLength characters). Scopes nest;
// the inner one's id holds until it ends.
inline constexpr size_t kMaxLogRequestIdLength = 64;
class LogRequestScope {
 public:
  explicit LogRequestScope(std::string_view request_id);
  ~LogRequestScope();
  LogRequestScope(const LogRequestScope&) = delete;
  LogRequestScope& operator=(const LogRequestScope&) = delete;

 private:
  std::string outer_;
};
// The id of the request this thread serves; "" outside one.
std::string_view log_request_id();

// Tests observe log lines (message without prefix) while the hook is set.
using LogHook = std::function<void(const std::string&)>;
void set_log_hook(LogHook hook);
// Tests observe the lines as written (prefix, level and request id, no
// trailing line break) while this hook is set.
void set_log_line_hook(LogHook hook);

// The local-time prefix for now, e.g. "2024/05/01 09:30:45 ".
std::string log_prefix();

}  // namespace qorvan::core
