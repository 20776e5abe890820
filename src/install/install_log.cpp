#include "install/install_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/error.hpp"
#include "installation/manifest.hpp"
#include "installation/paths.hpp"

namespace qorvan::install {

InstallLog::~InstallLog() {
  if (fd_ >= 0) ::close(fd_);
}

void InstallLog::open(const std::string& path) {
  setup::paths::mkdir_all(setup::paths::dir(path));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw core::errorf("open {}: {}", path, std::strerror(errno));
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  line("=== qorvan-install " + setup::nowRFC3339Local() + " ===");
}

void InstallLog::line(std::string_view text) {
  if (fd_ < 0) return;
  std::string out(text);
  out += '\n';
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(fd_, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace qorvan::install
