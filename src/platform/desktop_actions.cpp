/*
 * Opens targets and prints files by running command-line tools. Opening goes through the starter
 * and is not waited for, so a failure after the start is not reported; printing goes through the
 * runner, which returns a result to judge.
 */
#include "platform/desktop_actions.hpp"

#include <chrono>

#include "core/text.hpp"
#include "platform/child_process.hpp"
#include "platform/process.hpp"

namespace qorvan::platform {
namespace {

using namespace std::chrono_literals;

class LinuxDesktopActions final : public DesktopActions {
 public:
  LinuxDesktopActions(ProcessRunner& runner, ProcessStarter& starter) : runner_(runner), starter_(starter) {}

  std::string open(const std::string& target) override {
    Started s = starter_.start({.argv = {"xdg-open", target}});
    if (!s.ok()) return s.error;
    // The opener may live as long as the viewer.
    starter_.release(s.pid);
    return {};
  }

  std::string print(const std::string& file, const std::string& printer) override {
    std::vector<std::string> argv{"lp"};
    const std::string name(core::text::trim_space(printer));
    if (!name.empty()) {
      argv.push_back("-d");
      argv.push_back(name);
    }
    argv.push_back(file);
    // lp gets up to 60 seconds. On failure its own output, when there is any, is added in brackets
    // to the reason.
    ProcessResult r = runner_.run(argv, 60s, {});
    std::string failure = processFailure(r);
    if (failure.empty()) return {};
    std::string out(core::text::trim_space(r.output));
    return out.empty() ? failure : failure + " (" + out + ")";
  }

 private:
  // Held by reference: a runner and starter given to desktopActionsOver must outlive the object it
  // returns.
  ProcessRunner& runner_;
  ProcessStarter& starter_;
};

}  // namespace

DesktopActions& systemDesktopActions() {
  static LinuxDesktopActions a(systemRunner(), systemProcessStarter());
  return a;
}

std::unique_ptr<DesktopActions> desktopActionsOver(ProcessRunner& runner, ProcessStarter& starter) {
  return std::make_unique<LinuxDesktopActions>(runner, starter);
}

}  // namespace qorvan::platform
