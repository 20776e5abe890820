#include "core/log.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace qorvan::core {
namespace {
std::mutex& log_mu() {
  static std::mutex mu;
  return mu;
}
LogHook& hook() {
  static LogHook h;
  return h;
}
LogHook& line_hook() {
  static LogHook h;
  return h;
}
// Plain storage: a thread-local with a destructor would be registered at
// each thread's exit, which the leak check counts against the process.
struct RequestIdSlot {
  char text[kMaxLogRequestIdLength];
  size_t size;
  std::string_view view() const { return {text, size}; }
  void set(std::string_view id) {
    size = std::min(id.size(), sizeof text);
    if (size > 0) std::memcpy(text, id.data(), size);
  }
};
RequestIdSlot& thread_request_id() {
  thread_local RequestIdSlot slot{};
  return slot;
}
}  // namespace

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return "error";
    case LogLevel::Warn:
      return "warn";
    case LogLevel::Info:
      return "info";
    case LogLevel::Debug:
      return "debug";
  }
  return "info";
}

LogRequestScope::LogRequestScope(std::string_view request_id) : outer_(thread_request_id().view()) {
  thread_request_id().set(request_id);
}
LogRequestScope::~LogRequestScope() { thread_request_id().set(outer_); }

std::string_view log_request_id() { return thread_request_id().view(); }

std::string log_prefix() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return buf;
}

void log_line(std::string_view message) { log_line(LogLevel::Info, message); }

void log_line(LogLevel level, std::string_view message) {
  // The level and the request id end the message's first line: the time
  // prefix stays directly before the message, and a line of the usual level
  // outside a request reads as it always has, as readers of the log expect.
  std::string tail;
  if (level != LogLevel::Info) {
    tail += " level=";
    tail += log_level_name(level);
  }
  if (std::string_view id = thread_request_id().view(); !id.empty()) {
    tail += " req=";
    tail += id;
  }
  std::string_view body = message;
  if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  const size_t first_end = std::min(body.find('\n'), body.size());
  std::string line = log_prefix();
  line.append(body.substr(0, first_end));
  line += tail;
  line.append(body.substr(first_end));
  line.push_back('\n');
  std::lock_guard lk(log_mu());
  // One write per line so concurrent lines never interleave.
  size_t off = 0;
  while (off < line.size()) {
    ssize_t n = ::write(2, line.data() + off, line.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  if (hook()) hook()(std::string(message));
  if (line_hook()) line_hook()(line.substr(0, line.size() - 1));
}

void fatal_line(std::string_view message) {
  log_line(LogLevel::Error, message);
  std::_Exit(1);
}

void set_log_hook(LogHook h) {
  std::lock_guard lk(log_mu());
  hook() = std::move(h);
}

void set_log_line_hook(LogHook h) {
  std::lock_guard lk(log_mu());
  line_hook() = std::move(h);
}

}  // namespace qorvan::core
