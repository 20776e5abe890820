#include "platform/machine_checks.hpp"

#include <dlfcn.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace qorvan::platform {
namespace {

class SystemMachineChecks final : public MachineChecks {
 public:
  bool elevated() override { return ::geteuid() == 0; }
  std::optional<uint64_t> freeBytes(const std::string& path) override {
    struct statvfs st;
    if (path.empty() || ::statvfs(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
  }
  bool libraryLoads(const std::string& soname) override {
    void* h = ::dlopen(soname.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!h) return false;
    ::dlclose(h);
    return true;
  }
};

}  // namespace

MachineChecks& systemMachineChecks() {
  static SystemMachineChecks checks;
  return checks;
}

}  // namespace qorvan::platform
