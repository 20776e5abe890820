#include "install/prereqs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <ostream>

#include "core/error.hpp"
#include "core/text.hpp"
#include "install/flags.hpp"
#include "platform/machine_checks.hpp"
#include "setup/firebird_tools.hpp"
#include "installation/paths.hpp"
#include "install/codes.hpp"

namespace qorvan::install {
namespace {

namespace paths = setup::paths;

constexpr const char* kWriteTestFile = ".qorvan-install-write-test";

bool hasFirebirdIsql() {
  try {
    setup::resolveIsql("");
    return true;
  } catch (const core::Error&) {
    return false;
  }
}

Check firebirdCheck() {
  const bool ok = hasFirebirdIsql();
  return {"firebird", ok, ok ? "isql-fb present" : "isql-fb missing"};
}

// Free space that cannot be read passes: the installation finds out later.
Check diskCheck(platform::MachineChecks& machine, const std::string& path, uint64_t need) {
  const auto free = machine.freeBytes(path);
  return {"disk", !free || *free >= need, path};
}

Check libraryCheck(platform::MachineChecks& machine, const char* name, const std::string& soname) {
  const bool ok = machine.libraryLoads(soname);
  return {name, ok, soname + (ok ? " present" : " missing")};
}

}  // namespace

nlohmann::ordered_json Check::toJSON() const {
  nlohmann::ordered_json j;
  j["name"] = Name;
  j["ok"] = OK;
  if (!Message.empty()) j["message"] = Message;
  return j;
}

std::vector<Check> fullChecks(platform::MachineChecks& machine, const std::string& path) {
  const bool admin = machine.elevated();
  return {
      {"os", true, "linux"},
      {"admin", admin, admin ? "elevated" : "not elevated"},
      diskCheck(machine, path, kFullSetFreeBytes),
      libraryCheck(machine, "vcRuntime", kCppRuntimeLibrary),
      libraryCheck(machine, "webView2", kWebViewLibrary),
      firebirdCheck(),
  };
}

std::vector<Check> installChecks(platform::MachineChecks& machine, const std::string& path) {
  const std::string data = paths::join(path, "data");
  return {
      firebirdCheck(),
      diskCheck(machine, path, kInstallFreeBytes),
      {"dataWritable", canWriteDir(data), data},
  };
}

bool canWriteDir(std::string_view folder) {
  const std::string dir = paths::clean(core::text::trimmed(folder));
  if (dir == ".") return false;
  try {
    paths::mkdir_all(dir);
  } catch (const core::Error&) {
    return false;
  }
  const std::string file = paths::join(dir, kWriteTestFile);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = ::write(fd, "1", 1) == 1;
  const bool closed = ::close(fd) == 0;
  (void)::unlink(file.c_str());
  return written && closed;
}

void runCheckPrereqs(Tool& t, const Args& args) {
  FlagSet fs("check-prereqs");
  bool& json = fs.boolean("json", false, "JSON output");
  std::string& path = fs.text("path", "/", "path for free-disk check");
  bool& install = fs.boolean("install", false, "lightweight checks after Inno Setup (skip redundant prereqs)");
  fs.parse(args, t.err);

  std::string tested = core::text::trimmed(path);
  if (tested.empty()) tested = "/";
  const std::vector<Check> checks =
      install ? installChecks(*t.machine.checks, tested) : fullChecks(*t.machine.checks, tested);
  bool ok = true;
  for (const auto& c : checks) ok = ok && c.OK;
  if (json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& c : checks) list.push_back(c.toJSON());
    nlohmann::ordered_json out;
    out["checks"] = list;
    out["ok"] = ok;
    t.out << out.dump(2) << "\n";
  } else {
    for (const auto& c : checks) t.out << "[" << (c.OK ? "OK" : "FAIL") << "] " << c.Name << " " << c.Message << "\n";
  }
  t.out.flush();
  if (!ok) throw core::Error::coded(codes::kPrereqsFailed);
}

}  // namespace qorvan::install
