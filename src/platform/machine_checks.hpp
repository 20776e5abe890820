#pragma once
// Facts about the machine that the installation's prerequisite checks read:
// whether we run as the administrator, free disk space and whether a shared
// library can be loaded.
#include <cstdint>
#include <optional>
#include <string>

namespace qorvan::platform {

class MachineChecks {
 public:
  virtual ~MachineChecks() = default;
  // The effective user is root.
  virtual bool elevated() = 0;
  // Bytes free for an unprivileged caller on the file system holding path;
  // nothing when it cannot be read (e.g. the path does not exist).
  virtual std::optional<uint64_t> freeBytes(const std::string& path) = 0;
  // The shared library of that name loads.
  virtual bool libraryLoads(const std::string& soname) = 0;
};

MachineChecks& systemMachineChecks();

}  // namespace qorvan::platform
