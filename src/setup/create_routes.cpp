#include "setup/create_routes.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <optional>

#include "core/error.hpp"
#include "core/json_body.hpp"
#include "core/text.hpp"
#include "http/request.hpp"
#include "setup/create_db.hpp"
#include "setup/folder_probe.hpp"
#include "setup/pending_restore.hpp"
#include "setup/request_body.hpp"
#include "installation/local_client.hpp"
#include "installation/manifest.hpp"
#include "installation/paths.hpp"
#include "setup/codes.hpp"

namespace qorvan::setup {
namespace {

using nlohmann::json;
using core::text::trimmed;

// Bounds of the request's texts: a path, a Firebird login, a host/port.
constexpr size_t kMaxFolderBytes = 1024;
constexpr size_t kMaxUserBytes = 63;
constexpr size_t kMaxPasswordBytes = 256;
constexpr size_t kMaxServerBytes = 255;
constexpr const char* kDefaultServer = "127.0.0.1/3050";

struct ProbeRequest {
  std::string folder;
  bool installRoot = false;
  static std::optional<ProbeRequest> fromJSON(const json& j) {
    ProbeRequest r;
    if (!textMember(j, "folder", kMaxFolderBytes, r.folder)) return std::nullopt;
    if (!boolMember(j, "installRoot", r.installRoot)) return std::nullopt;
    return r;
  }
};

struct CreateRequest {
  std::string folder, user, password, server;
  static std::optional<CreateRequest> fromJSON(const json& j) {
    CreateRequest r;
    if (!textMember(j, "folder", kMaxFolderBytes, r.folder) || !textMember(j, "user", kMaxUserBytes, r.user) ||
        !textMember(j, "password", kMaxPasswordBytes, r.password) || !textMember(j, "server", kMaxServerBytes, r.server))
      return std::nullopt;
    return r;
  }
};

// A refusal by its code, the status from the error table (a dotted code
// is answered as it is only when brief).
core::Error refused(std::string_view code) { return core::Error::brief(core::Error::coded(std::string(code))); }

void requireLocalClient(const http::Ctx& c) {
  if (!isLocalOnboardingClient(c)) throw refused(codes::kSetupOnboardingLocalOnly);
}

// {"status":"ok","data":probe} with the probe's keys in their order.
void replyProbe(http::Ctx& c, const ProbeResult& r) {
  nlohmann::ordered_json out;
  out["status"] = "ok";
  out["data"] = r.toJSON();
  c.json_text(200, out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// The code of an operation's error text: up to its first colon, unless the
// text starts with one.
std::string messageOf(const std::string& text) {
  size_t colon = text.find(':');
  return colon == std::string::npos || colon == 0 ? text : text.substr(0, colon);
}

bool isOwnInterfaceAddress(const std::string& host) {
  unsigned char want[16];
  int family = 0;
  if (::inet_pton(AF_INET, host.c_str(), want) == 1) family = AF_INET;
  else if (::inet_pton(AF_INET6, host.c_str(), want) == 1) family = AF_INET6;
  else return false;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != family) continue;
    const void* have = family == AF_INET
                           ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr)
                           : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr);
    found = std::memcmp(have, want, family == AF_INET ? 4 : 16) == 0;
  }
  ::freeifaddrs(list);
  return found;
}

// The folder with links resolved, when it lies in the install folder; a
// relative one is taken under the install folder, never the working
// folder. The resolved path is what gets probed or created, so a link
// changed later cannot move the check.
std::string confinedFolder(const std::string& folder) {
  std::string root;
  try {
    root = paths::resolved(InstallLayout(Resolve()).InstallDir);
  } catch (const core::Error&) {
    root.clear();
  }
  const std::string f = root.empty() ? std::string() : paths::resolved_under(root, folder);
  if (root.empty() || f.empty() || (f != root && !paths::inside(f, root))) {
    throw refused(codes::kSetupFolderOutsideInstall);
  }
  return f;
}

}  // namespace

std::string setupCreateServer(std::string_view server) {
  std::string s = trimmed(server);
  if (s.empty()) return kDefaultServer;
  if (s.find('/') == std::string::npos && s.find(':') == std::string::npos) s += "/3050";
  return s;
}

bool setupServerIsLocal(std::string_view server) {
  const std::string s = trimmed(server);
  std::string host = s, port;
  if (size_t slash = s.find('/'); slash != std::string::npos) {
    host = s.substr(0, slash);
    port = s.substr(slash + 1);
    if (port.empty()) return false;
  } else if (!s.empty() && s.front() == '[') {
    size_t close = s.find(']');
    if (close == std::string::npos) return false;
    host = s.substr(0, close + 1);
    if (close + 1 < s.size()) {
      if (s[close + 1] != ':') return false;
      port = s.substr(close + 2);
      if (port.empty()) return false;
    }
  } else if (std::count(s.begin(), s.end(), ':') == 1) {
    host = s.substr(0, s.find(':'));
    port = s.substr(s.find(':') + 1);
    if (port.empty()) return false;
  }
  if (!port.empty() && (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)) return false;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return false;
  if (core::text::equal_fold(host, "localhost")) return true;
  return isLoopbackIP(host) || isOwnInterfaceAddress(host);
}

void PostSetupProbe(http::Ctx& c) {
  requireLocalClient(c);
  ProbeRequest req = decodeBody<ProbeRequest>(c);
  // Another installation's folders are not this wizard's to inspect.
  if (!trimmed(req.folder).empty()) req.folder = confinedFolder(req.folder);
  ProbeResult result;
  try {
    if (req.installRoot) {
      result = ProbeInstallRoot(req.folder);
    } else {
      result = ProbeFolder(req.folder);
      // Pointed at an install root: the pair of its data folder (or of the
      // root itself) is what the user means.
      if (result.Mode != "legacy") {
        ProbeResult root = ProbeInstallRoot(req.folder);
        if (root.Mode == "legacy") result = std::move(root);
      }
    }
  } catch (const core::Error& e) {
    throw core::Error::refusal(400, e.text());
  }
  replyProbe(c, result);
}

void PostSetupCreateEmpty(http::Ctx& c, FirebirdMachine& machine) {
  requireLocalClient(c);
  CreateRequest req = decodeBody<CreateRequest>(c);
  CreateEmptyOptions o;
  o.Host = setupCreateServer(req.server);
  // The configured SYSDBA password goes to this server.
  if (!setupServerIsLocal(o.Host)) throw refused(codes::kSetupServerNotLocal);
  o.Folder = trimmed(req.folder).empty() ? req.folder : confinedFolder(req.folder);
  o.User = req.user;
  o.Password = req.password;
  ProbeResult result;
  try {
    result = CreateEmptyDatabases(machine, o);
  } catch (const core::Error& e) {
    throw core::Error::refusal(400, messageOf(e.text()), e.text());
  }
  replyProbe(c, result);
}

void PostSetupCreateEmptyNormalMode(http::Ctx& c) {
  requireLocalClient(c);
  throw refused(codes::kSetupSetupModeOnly);
}

}  // namespace qorvan::setup
