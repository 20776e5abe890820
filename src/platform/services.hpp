#pragma once
// Control of the machine's system services: systemd's systemctl where
// systemd runs, otherwise the service's script in /etc/init.d (which works
// without any init system running, e.g. in a container).
#include <memory>
#include <string>

namespace qorvan::platform {

class ProcessRunner;

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  virtual bool exists(const std::string& name) = 0;
  virtual bool running(const std::string& name) = 0;
  // "" on success, else the failure ("exit status 1: <output>").
  virtual std::string start(const std::string& name) = 0;
  // The result is not reported: a stop that fails leaves the next step to
  // find the service still running.
  virtual void stop(const std::string& name) = 0;
};

// A service name: letters, digits and ".-_@" only (anything else names no
// service and never reaches a command).
bool validServiceName(const std::string& name);

ServiceControl& systemServices();

// This user's systemd units (systemctl --user). A unit exists when systemd
// answers its LoadState as "loaded"; without systemd nothing exists.
ServiceControl& userServices();
std::unique_ptr<ServiceControl> userServicesOver(ProcessRunner& runner);

}  // namespace qorvan::platform
