#pragma once
// Collects the process logger's lines (without their time prefix) while it
// lives; LogCapture(LogCapture::Written) collects them as written instead
// (prefix, level and request id).
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"

namespace qorvan::testsupport {

class LogCapture {
 public:
  enum Form { Messages, Written };
  explicit LogCapture(Form form = Messages) : form_(form) {
    (form_ == Written ? core::set_log_line_hook : core::set_log_hook)([this](const std::string& line) {
      std::lock_guard lk(mu_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() { (form_ == Written ? core::set_log_line_hook : core::set_log_hook)(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }
  // The lines that contain needle.
  std::vector<std::string> matching(std::string_view needle) {
    std::vector<std::string> out;
    for (auto& l : lines()) {
      if (l.find(needle) != std::string::npos) out.push_back(l);
    }
    return out;
  }

 private:
  Form form_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace qorvan::testsupport
