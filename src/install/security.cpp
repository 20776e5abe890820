#include "install/security.hpp"

#include "core/env.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "install/flags.hpp"
#include "platform/process.hpp"
#include "installation/paths.hpp"

namespace qorvan::install {
namespace {

namespace paths = setup::paths;

constexpr std::chrono::minutes kScriptTimeout{10};

}  // namespace

std::string resolveSecurityScript(const std::string& installDir) {
  for (const char* sub : {"scripts", "tools", ""}) {
    std::string p = paths::join(paths::join(installDir, sub), kSecurityScriptName);
    if (paths::file_exists(p)) return p;
  }
  return {};
}

void runSecurityExceptions(Tool& t, const std::string& action, const Args& args) {
  FlagSet fs(action);
  std::string& installDirFlag = fs.text("install-dir", "", "Qorvan install root (install.json)");
  bool& quiet = fs.boolean("quiet", true, "quiet output");
  fs.parse(args, t.err);

  std::string installDir = core::text::trimmed(installDirFlag);
  if (installDir.empty()) installDir = core::env::trimmed("QORVAN_INSTALL_DIR");
  if (installDir.empty()) throw core::Error("security: --install-dir or QORVAN_INSTALL_DIR required");
  const std::string script = resolveSecurityScript(installDir);
  if (script.empty()) {
    throw core::errorf("security: {} not found for install-dir {}", kSecurityScriptName, installDir);
  }
  std::vector<std::string> argv = {kPowerShell, "-NoProfile", "-ExecutionPolicy", "Bypass",  "-File", script,
                                   "-Action",   action,       "-InstallDir",      installDir};
  if (quiet) argv.push_back("-Quiet");
  platform::ProcessInput input;
  input.workDir = paths::dir(script);
  const platform::ProcessResult r = t.machine.scripts->run(argv, kScriptTimeout, input);
  const std::string output = core::text::trimmed(r.output);
  t.log.line("security " + action + ": " + output);
  if (!r.started) throw core::errorf("exec: \"{}\": {}", kPowerShell, r.error);
  if (r.timed_out) throw core::errorf("security {} timed out: {}", action, output);
  if (r.exit_code != 0) throw core::errorf("security {} exit {}: {}", action, r.exit_code, output);
}

}  // namespace qorvan::install
