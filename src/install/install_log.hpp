#pragma once
// The install log: an optional text file named by --log, emptied when the
// run opens it. Only the run's header, its command line, the security
// script's output and the final error are written to it.
#include <string>
#include <string_view>

namespace qorvan::install {

class InstallLog {
 public:
  InstallLog() = default;
  ~InstallLog();
  InstallLog(const InstallLog&) = delete;
  InstallLog& operator=(const InstallLog&) = delete;

  // Creates the parent folders (0755), opens the file emptied (0644) and
  // writes the "=== qorvan-install <time> ===" header. Throws core::Error;
  // the log then stays closed.
  void open(const std::string& path);
  bool isOpen() const { return fd_ >= 0; }
  // One line, ended by a line feed; nothing while closed. A failed write is
  // not reported: the log never stops a command.
  void line(std::string_view text);

 private:
  int fd_ = -1;
};

}  // namespace qorvan::install
