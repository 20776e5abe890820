#include "setup/firebird_server_mode.hpp"

#include <fcntl.h>
#include <re2/re2.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/error.hpp"
#include "setup/firebird_prepare.hpp"
#include "installation/paths.hpp"

namespace qorvan::setup {
namespace {

const RE2& modeLine() {
  static const RE2 re(firebirdServerModeLine);
  return re;
}

// One line's ServerMode value when the line assigns it: "#" marks a
// commented-out one.
struct Assignment {
  bool commented = false;
  std::string value;
};

std::optional<Assignment> assignmentOf(std::string_view line) {
  static const RE2 re(R"(^[ \t]*(#?)[ \t]*ServerMode[ \t]*=[ \t]*(.*?)[ \t\r]*$)");
  std::string hash, value;
  if (!RE2::FullMatch(line, re, &hash, &value)) return std::nullopt;
  return Assignment{!hash.empty(), value};
}

// The plain text test ("ServerMode = Super" anywhere) would also take
// "SuperClassic" for Super, and a commented Super line beside an active
// Classic one: the value must be exactly Super and no active line may name
// another mode.
bool selectsSuper(std::string_view conf) {
  bool super = false;
  size_t start = 0;
  while (start <= conf.size()) {
    size_t end = conf.find('\n', start);
    if (end == std::string_view::npos) end = conf.size();
    if (auto a = assignmentOf(conf.substr(start, end - start))) {
      if (a->value == "Super") super = true;
      else if (!a->commented) return false;
    }
    start = end + 1;
  }
  return super;
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw core::errorf("open {}: {}", path, std::strerror(errno));
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) throw core::errorf("read {}: {}", path, std::strerror(errno));
  return s.str();
}

void writeWhole(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw core::errorf("open {}: {}", path, std::strerror(errno));
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      core::Error e = core::errorf("write {}: {}", path, std::strerror(errno));
      ::close(fd);
      throw e;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) throw core::errorf("close {}: {}", path, std::strerror(errno));
}

}  // namespace

std::optional<std::string> serverModeSuperText(std::string_view conf) {
  if (selectsSuper(conf)) return std::nullopt;
  std::string text(conf);
  if (RE2::GlobalReplace(&text, modeLine(), "ServerMode = Super") > 0) return text;
  const size_t keep = text.find_last_not_of("\r\n");
  text.resize(keep == std::string::npos ? 0 : keep + 1);
  return text + "\r\nServerMode = Super\r\n";
}

std::string firebirdConfPath(const FirebirdMachine& m, const std::string& isql) {
  const std::string besideIsql = paths::join(paths::dir(isql), "firebird.conf");
  for (const auto& folder : m.firebirdConfFolders) {
    if (std::string p = paths::join(folder, "firebird.conf"); paths::file_exists(p)) return p;
  }
  return besideIsql;
}

void EnsureFirebirdServerModeSuper(FirebirdMachine& m, std::string_view isqlPath, std::string_view serviceName) {
  const std::string isql = resolveIsql(isqlPath);
  const std::string conf = firebirdConfPath(m, isql);
  std::string text;
  try {
    text = readWhole(conf);
  } catch (const core::Error& e) {
    throw core::wrapf(e, "readFirebirdConf: ");
  }
  const std::optional<std::string> changed = serverModeSuperText(text);
  if (!changed) {
    ensureFirebirdServiceRunning(m, serviceName);
    return;
  }
  stopFirebirdServices(m, serviceName);
  try {
    writeWhole(conf, *changed);
  } catch (const core::Error& e) {
    throw core::wrapf(e, "writeFirebirdConf: ");
  }
  ensureFirebirdServiceRunning(m, serviceName);
}

}  // namespace qorvan::setup
