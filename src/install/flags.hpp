#pragma once
// The flag parser every command of the installation tool uses: flags with
// one or two dashes, text values after a blank or "=", switches turned on by
// their bare name and off only by "=false". Parsing stops at the first
// argument that is not a flag or after "--".
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace qorvan::install {

// Ends the run with this exit status: 0 after a help request, 2 after a flag
// error (the message and the flag list are on standard error already).
struct FlagExit {
  int status;
};

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // The value stays where the returned reference points for the set's life.
  std::string& text(const std::string& name, std::string def, std::string usage);
  bool& boolean(const std::string& name, bool def, std::string usage);
  // A base-10 integer value.
  int64_t& integer(const std::string& name, int64_t def, std::string usage);

  // Throws FlagExit after writing to err; returns the arguments left.
  std::vector<std::string> parse(const std::vector<std::string>& args, std::ostream& err);

  // "Usage of <name>:" and each flag with its description and default.
  void printDefaults(std::ostream& err) const;

 private:
  enum class Kind { Text, Bool, Int };
  struct Flag {
    Kind kind = Kind::Text;
    std::string text;
    bool on = false;
    int64_t number = 0;
    std::string def;
    std::string usage;
  };
  [[noreturn]] void fail(std::ostream& err, const std::string& message) const;

  std::string name_;
  std::map<std::string, Flag> flags_;
};

// Go-style boolean text: 1, t, T, TRUE, true, True, 0, f, F, FALSE, false,
// False. Nothing for anything else.
bool parseBool(const std::string& s, bool& out);

}  // namespace qorvan::install
