/*
 * Carries out the shell actions a caller can request: reading and updating the installation
 * record, opening links, printing PDFs, restarting the server and quitting. ShellService::call is
 * the entrance for JSON requests; it resolves a name or numeric id to a method, checks that the
 * arguments are texts and dispatches. Record access uses the search folders the supervisor
 * supplies. Failures come back as text, with empty meaning success, or as a JSON status object for
 * role changes. QuitGuard refuses to let the window close until a quit has been requested.
 */
#include "desktop/shell_service.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "auth/host_resolution.hpp"
#include "core/env.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/desktop_actions.hpp"
#include "security/crypto.hpp"
#include "installation/paths.hpp"

namespace qorvan::desktop {

namespace paths = setup::paths;
using core::text::trimmed;
using nlohmann::json;

namespace {

constexpr const char* kBindingPrefixes[] = {"qorvan/desktop.ShellService.", "main.ShellService."};

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool validScheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Deletes the file once the clock says its time is up.
void scheduleDeletion(Clock& clock, std::string file) {
  // The detached thread owns the path but only refers to the clock, which must therefore outlive
  // the whole wait.
  std::thread([&clock, file = std::move(file)] {
    clock.sleepFor(kPrintFileLifetime, nullptr);
    (void)::unlink(file.c_str());
  }).detach();
}

std::string tempFolder(const std::string& given) {
  if (!given.empty()) return given;
  std::string t = core::env::trimmed("TMPDIR");
  return t.empty() ? "/tmp" : t;
}

// Writes the bytes to a new qorvan-print-*.pdf; "" and the path, or the error.
std::pair<std::string, std::string> writeTempPdf(const std::string& folder, const security::Bytes& bytes) {
  std::string pattern = paths::join(folder, "qorvan-print-XXXXXX.pdf");
  // mkstemps fills in the XXXXXX inside pattern, so from here on pattern is the real path. The 4
  // is the length of the suffix ".pdf".
  int fd = ::mkstemps(pattern.data(), 4);
  if (fd < 0) return {fmt::format("open {}: {}", pattern, std::strerror(errno)), ""};
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The text is made first because close and unlink may change errno. The partial file is then
      // removed.
      std::string err = fmt::format("write {}: {}", pattern, std::strerror(errno));
      ::close(fd);
      ::unlink(pattern.c_str());
      return {err, ""};
    }
    done += static_cast<size_t>(n);
  }
  // A write error can surface as late as close; such a file must not reach the printer.
  if (::close(fd) != 0) {
    std::string err = fmt::format("close {}: {}", pattern, std::strerror(errno));
    ::unlink(pattern.c_str());
    return {err, ""};
  }
  return {"", pattern};
}

std::string roleError(std::string_view message) { return json{{"status", "error"}, {"message", message}}.dump(); }

}  // namespace

// Until a quit is requested, a close attempt is refused and only announced to the window as an
// event.
bool QuitGuard::allowClose() {
  if (quit_.load()) return true;
  if (window_) window_->emit(kCloseRequestedEvent);
  return false;
}

void QuitGuard::requestApplicationQuit() {
  // Set before close(), so that an allowClose() call the closing leads to already sees it.
  quit_.store(true);
  if (window_) window_->close();
}

std::string bestLanIPv4() {
  std::string ip = auth::outboundLocalIPv4();
  return ip.empty() ? auth::firstNonLoopbackIPv4() : ip;
}

void applyDeploymentRoleChoice(setup::Manifest& m, std::string_view role) {
  const std::string r = trimmed(role);
  // The LAN address is looked up only for the role "main"; other roles pass an empty host.
  setup::ApplyDeploymentRoleChoice(m, r, r == "main" ? bestLanIPv4() : std::string());
}

std::string openExternalURL(platform::DesktopActions& actions, std::string_view urlIn) {
  const std::string url = trimmed(urlIn);
  if (url.empty()) return "empty url";
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return fmt::format("parse \"{}\": invalid control character in URL", url);
  }
  std::string scheme;
  std::string_view rest = url;
  if (auto colon = rest.find(':'); colon != std::string_view::npos && validScheme(rest.substr(0, colon))) {
    scheme = lowerAscii(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }
  if (scheme != "http" && scheme != "https") return "unsupported url scheme";
  std::string host;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    // The authority ends at the first '/', '?' or '#', and user info ends at its last '@'. For
    // "//user@[::1]:80/x" that leaves "[::1]:80" and the host "::1".
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) {
      auto close = authority.find(']');
      if (close == std::string_view::npos) return fmt::format("parse \"{}\": missing ']' in host", url);
      host = std::string(authority.substr(1, close - 1));
    } else {
      host = std::string(authority.substr(0, authority.find(':')));
    }
  }
  // This also refuses "http:path", where no "//" follows and host was never set.
  if (trimmed(host).empty()) return "invalid url host";
  return actions.open(url);
}

std::string ShellService::GetInstallManifest() {
  // With an empty folder, only the chains above the executable and the current folder are
  // searched.
  auto found = readInstallManifest(d_.supervisor.locations(), "");
  if (!found) return R"({"found":false})";
  const setup::Manifest& m = found->manifest.record;
  auto [main, files] = manifestDatabasePaths(m);
  // Feeds two answers: a record marked ready whose files are missing reports dbReady and setupMode
  // both true.
  const bool exist = databasesExist(main, files);
  std::string sqlDir = trimmed(m.SQLDir);
  if (sqlDir.empty() && !trimmed(m.InstallDir).empty()) sqlDir = paths::join(trimmed(m.InstallDir), "sql");
  std::string engine = trimmed(m.ReportEngineRoot);
  if (engine.empty() && !trimmed(m.InstallDir).empty()) engine = paths::join(trimmed(m.InstallDir), "report-engine");
  // json objects keep their keys in alphabetical order.
  json o = {
      {"found", true},
      {"manifestPath", found->path},
      {"version", m.Version},
      {"productVersion", m.ProductVersion},
      {"installDir", m.InstallDir},
      {"systemFolder", m.SystemFolder},
      {"connectionType", m.ConnectionType},
      {"apiHost", m.APIHost},
      {"apiPort", m.APIPort},
      {"firebirdHost", m.FirebirdHost},
      {"installMode", m.InstallMode},
      {"deploymentRole", m.DeploymentRole},
      {"deploymentRoleChosenAt", m.DeploymentRoleChosenAt},
      {"mainDatabase", main},
      {"filesDatabase", files},
      {"sqlDir", sqlDir},
      {"reportEngineRoot", engine},
      {"dbReady", m.DBReady || exist},
      {"onboardingPending", m.OnboardingPending},
      {"firstRunPending", m.FirstRunPending},
      {"deploymentRoleChosen", m.DeploymentRoleChosen},
      {"onboardingToken", trimmed(m.OnboardingToken)},
      {"setupMode", !exist},
  };
  // dump throws on text that is not valid UTF-8, which a file path may contain.
  try {
    return o.dump();
  } catch (const json::exception&) {
    return "{}";
  }
}

std::string ShellService::GetLocalLanIPv4() { return bestLanIPv4(); }

void ShellService::MaximiseMainWindow() {
  if (ShellWindow* w = d_.quit.window()) w->maximise();
}

std::string ShellService::OpenExternalURL(const std::string& url) { return openExternalURL(d_.actions, url); }

std::string ShellService::PrintPdfBase64(const std::string& pdfBase64, const std::string&,
                                         const std::string& printerName) {
  const std::string text(core::text::trim_space(pdfBase64));
  if (text.empty()) return "empty pdf";
  auto bytes = security::base64_decode(text);
  if (!bytes) return "decode pdf: illegal base64 data";
  // Tested again after decoding, since callers should see the same error for text that holds no
  // bytes.
  if (bytes->empty()) return "empty pdf";
  auto [err, file] = writeTempPdf(tempFolder(d_.tempDir), *bytes);
  if (!err.empty()) return err;
  const std::string printed = d_.actions.print(file, printerName);
  if (printed.empty()) {
    // The file is kept for a while rather than deleted at once, as a program may still be reading
    // it.
    scheduleDeletion(d_.clock, file);
    return {};
  }
  // Printing failed, so the PDF is opened for viewing instead. If that fails too, the file is
  // useless and the printing error is the one reported.
  if (!d_.actions.open(file).empty()) {
    (void)::unlink(file.c_str());
    return printed;
  }
  scheduleDeletion(d_.clock, file);
  // call() turns this non-empty text into a failed reply, so its callers must recognise the word
  // as the viewer case.
  return "printOpenedViewer";
}

std::string ShellService::PutInstallDeploymentRole(const std::string& roleIn) {
  const std::string role = trimmed(roleIn);
  auto found = readInstallManifest(d_.supervisor.locations(), d_.supervisor.workDir());
  if (!found || found->path.empty()) return roleError(setup::kErrInstallManifestNotFound);
  // A reference into found, so the role set through m is what writeInstallManifest stores.
  setup::Manifest& m = found->manifest.record;
  // A choice that throws ends here, before the write, and the file keeps its old content.
  try {
    applyDeploymentRoleChoice(m, role);
  } catch (const core::Error& e) {
    return roleError(e.what());
  }
  try {
    writeInstallManifest(found->path, found->manifest);
  } catch (const core::Error& e) {
    return roleError(e.what());
  }
  // A port of 0 or below is shown as 8080 in the reply only; the file has already been written
  // with the record's own value.
  json data = {
      {"deploymentRole", m.DeploymentRole},
      {"deploymentRoleChosen", m.DeploymentRoleChosen},
      {"deploymentRoleChosenAt", m.DeploymentRoleChosenAt},
      {"connectionType", m.ConnectionType},
      {"apiHost", m.APIHost},
      {"apiPort", m.APIPort > 0 ? m.APIPort : 8080},
  };
  // The role is stored by now, so dataError means only that the reply could not be encoded.
  try {
    return json{{"status", "ok"}, {"data", data}}.dump();
  } catch (const json::exception&) {
    return R"({"status":"error","message":"dataError"})";
  }
}

void ShellService::QuitApplication() { d_.quit.requestApplicationQuit(); }

std::string ShellService::RestartBackend() { return d_.supervisor.restartBackend(d_.supervisor.workDir()); }

// This is 32-bit FNV-1a: xor first, then multiply, wrapping on overflow. An id matches only if
// computed the same way over the full prefixed name.
uint32_t ShellService::bindingId(std::string_view fullName) {
  uint32_t h = 0x811c9dc5u;
  for (unsigned char c : fullName) {
    h ^= c;
    h *= 0x01000193u;
  }
  return h;
}

ShellService::Reply ShellService::call(const json& target, const json& args) {
  std::string method;
  // Without a known prefix method stays empty, so a bare "QuitApplication" is answered as unknown.
  auto strip = [&](std::string_view name) {
    for (const char* prefix : kBindingPrefixes) {
      if (name.starts_with(prefix)) method = std::string(name.substr(std::strlen(prefix)));
    }
  };
  // Keep this in step with the dispatch below: a name listed here without a branch there would
  // pass the check and do nothing.
  static const char* kMethods[] = {"GetInstallManifest", "GetLocalLanIPv4", "MaximiseMainWindow",
                                   "OpenExternalURL",    "PrintPdfBase64",  "PutInstallDeploymentRole",
                                   "QuitApplication",    "RestartBackend"};
  // A text name takes precedence, and an id beside it is ignored even when the name is unknown.
  // Negative or fractional ids match neither branch.
  if (target.is_object() && target.contains("name") && target["name"].is_string()) {
    strip(target["name"].get<std::string>());
  } else if (target.is_object() && target.contains("id") && target["id"].is_number_unsigned()) {
    // Read as 64 bits, so an id too large for 32 bits matches nothing instead of being cut down to
    // a valid one.
    const auto id = target["id"].get<uint64_t>();
    for (const char* m : kMethods) {
      for (const char* prefix : kBindingPrefixes) {
        if (bindingId(std::string(prefix) + m) == id) method = m;
      }
    }
  }
  bool known = false;
  for (const char* m : kMethods) known = known || method == m;
  const std::string shown = target.is_object() && target.contains("name") ? target["name"].dump() : target.dump();
  if (!known) return {"", false, nullptr, "unknown binding " + shown};

  std::vector<std::string> a;
  // Anything but an array counts as no arguments, and a null element as an empty text.
  if (args.is_array()) {
    for (const auto& v : args) {
      if (!v.is_string() && !v.is_null()) return {method, false, nullptr, method + ": arguments must be texts"};
      a.push_back(v.is_string() ? v.get<std::string>() : "");
    }
  }
  // Missing arguments become empty texts and extra ones are dropped, so a[0] to a[2] exist for
  // each method.
  a.resize(3);
  Reply r{method};
  // An empty error leaves the reply as it is, so methods that return "" on success can be passed
  // straight through.
  auto fail = [&](std::string error) {
    if (!error.empty()) {
      r.ok = false;
      r.error = std::move(error);
    }
    return r;
  };
  if (method == "GetInstallManifest") r.result = GetInstallManifest();
  if (method == "GetLocalLanIPv4") r.result = GetLocalLanIPv4();
  if (method == "MaximiseMainWindow") MaximiseMainWindow();
  if (method == "OpenExternalURL") return fail(OpenExternalURL(a[0]));
  if (method == "PrintPdfBase64") return fail(PrintPdfBase64(a[0], a[1], a[2]));
  // Errors of this method travel inside its JSON result, so the reply itself is not marked failed.
  if (method == "PutInstallDeploymentRole") r.result = PutInstallDeploymentRole(a[0]);
  if (method == "QuitApplication") QuitApplication();
  if (method == "RestartBackend") return fail(RestartBackend());
  return r;
}

}  // namespace qorvan::desktop
