#include "core/log.hpp"

#include <cstdio>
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
}  // namespace

std::string log_prefix() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return buf;
}

void log_line(std::string_view message) {
  std::string line = log_prefix();
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::lock_guard lk(log_mu());
  // One write per line so concurrent lines never interleave.
  size_t off = 0;
  while (off < line.size()) {
    ssize_t n = ::write(2, line.data() + off, line.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  if (hook()) hook()(std::string(message));
}

void fatal_line(std::string_view message) {
  log_line(message);
  std::_Exit(1);
}

void set_log_hook(LogHook h) {
  std::lock_guard lk(log_mu());
  hook() = std::move(h);
}

}  // namespace qorvan::core
