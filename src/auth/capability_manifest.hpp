#pragma once
// The capability manifest: every menu leaf of the web client with the tokens
// or operational capabilities it needs. The file lives with the web client
// (web/src/shared/permissions/capability-manifest.json) and the build
// carries its text inside the program.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/user_info.hpp"

namespace qorvan::auth {

struct CapabilityManifestLeaf {
  std::string MenuID;
  std::string Gate;  // "roleMenu" or "always"; read, not used here
  std::vector<std::string> Tokens;
  std::string OpsCapability;
  std::vector<std::string> OpsCapabilitiesAny;
};

// The text the build embedded.
std::string_view embeddedCapabilityManifestText();

// The leaves of a manifest text (the embedded one when none is given; an
// empty text counts as absent). Throws core::Error when the text is absent,
// not JSON or not an object whose menuLeaves is a list of objects; a leaf
// key of another type is treated as absent.
std::vector<CapabilityManifestLeaf> loadCapabilityManifestLeaves(std::optional<std::string_view> text = std::nullopt);

// The token of a capability name (trimmed, case kept), or "".
std::string tokenForOpsCapability(std::string_view capability);
// The leaf's tokens, else its capability's token, else the tokens of its
// any-of capabilities; empty when the leaf needs nothing.
std::vector<std::string> requiredMenuTokens(const CapabilityManifestLeaf& leaf);
// Whether a user with this profile may see the leaf.
bool menuLeafAllowedByTokens(const CapabilityManifestLeaf& leaf, const session::UserInfo& user);

// Leaves by trimmed menu id; a later leaf replaces an earlier one, empty ids
// are left out.
std::map<std::string, CapabilityManifestLeaf> capabilityLeavesByMenuID(const std::vector<CapabilityManifestLeaf>& leaves);

}  // namespace qorvan::auth
