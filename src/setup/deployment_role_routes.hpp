#pragma once
// GET and PUT /api/v1/setup/deployment-role: the installation's deployment
// role in install.json, read by anyone and chosen from this machine only,
// until the installation is in use.
#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>

#include "installation/manifest.hpp"

namespace qorvan::http {
class Ctx;
}

namespace qorvan::setup {

inline constexpr const char* kErrDeploymentRoleLocked = "setup.deploymentRoleLocked";

// The machine's outbound local IPv4 address, or "" (the module list hands
// in the network layer's).
using OutboundAddress = std::function<std::string()>;

// deploymentRole, deploymentRoleChosen, deploymentRoleChosenAt,
// connectionType, apiHost, apiPort of the manifest with its role fields
// completed (EnsureDeploymentFields on a copy); empty texts, false and 0
// without one. Never writes.
nlohmann::json deploymentRolePayload(const Resolved& r);

// Locked only when a chosen role, both database files, a main database that
// answers within 30 s and a first run that is not pending all hold; any
// failure along the way means not locked.
bool deploymentRoleChangeLocked(const http::Ctx& c, const Resolved& r);

void GetSetupDeploymentRole(http::Ctx& c);
// outboundAddress gives the address a "main" machine serves on; empty, or
// "", keeps the stored apiHost.
void PutSetupDeploymentRole(http::Ctx& c, const OutboundAddress& outboundAddress);

}  // namespace qorvan::setup
