#pragma once
// What a desktop program asks of the user's session: open a link or a file
// with its default application (xdg-open) and print a file (CUPS lp).
#include <memory>
#include <string>

namespace qorvan::platform {

class ProcessRunner;
class ProcessStarter;

class DesktopActions {
 public:
  virtual ~DesktopActions() = default;
  // Starts the default application for a URL or a file path and does not
  // wait for it: "" once started, else why it did not start.
  virtual std::string open(const std::string& target) = 0;
  // Prints the file on the named printer, the default one when the name is
  // blank: "" once the print system took it, else the failure.
  virtual std::string print(const std::string& file, const std::string& printer) = 0;
};

DesktopActions& systemDesktopActions();
std::unique_ptr<DesktopActions> desktopActionsOver(ProcessRunner& runner, ProcessStarter& starter);

}  // namespace qorvan::platform
