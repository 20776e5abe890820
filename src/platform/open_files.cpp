#include "platform/open_files.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/error.hpp"

namespace qorvan::platform {
namespace {

uint64_t value(rlim_t v) { return v == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(v); }

// Linux refuses a soft limit above fs.nr_open even when the hard limit says
// "unlimited".
rlim_t kernelCap() {
  std::ifstream in("/proc/sys/fs/nr_open");
  unsigned long long n = 0;
  if (in >> n && n > 0) return static_cast<rlim_t>(n);
  return 1048576;
}

}  // namespace

OpenFileLimit openFileLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) throw core::errorf("getrlimit: {}", std::strerror(errno));
  return {value(rl.rlim_cur), value(rl.rlim_max)};
}

OpenFileLimit raiseOpenFileLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) throw core::errorf("getrlimit: {}", std::strerror(errno));
  rlim_t want = rl.rlim_max == RLIM_INFINITY ? kernelCap() : rl.rlim_max;
  if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur >= want) return {value(rl.rlim_cur), value(rl.rlim_max)};
  rl.rlim_cur = want;
  if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) throw core::errorf("setrlimit: {}", std::strerror(errno));
  return openFileLimit();
}

}  // namespace qorvan::platform
