/*
 * Parses command-line flags into variables the caller holds by reference. Each flag is defined
 * first, which stores its default and returns a reference into its entry; parsing then writes
 * through the same entries and returns the arguments left over. Bad input prints a message and the
 * usage, then throws an exit code instead of returning.
 */
#include "install/flags.hpp"

#include <ostream>

#include "core/text.hpp"

namespace qorvan::install {

std::string& FlagSet::text(const std::string& name, std::string def, std::string usage) {
  Flag& f = flags_[name];
  f.kind = Kind::Text;
  // Copied before the move on the next line, which would otherwise leave nothing to copy.
  f.text = def;
  f.def = std::move(def);
  f.usage = std::move(usage);
  return f.text;
}

bool& FlagSet::boolean(const std::string& name, bool def, std::string usage) {
  Flag& f = flags_[name];
  f.kind = Kind::Bool;
  f.on = def;
  f.def = def ? "true" : "false";
  f.usage = std::move(usage);
  return f.on;
}

int64_t& FlagSet::integer(const std::string& name, int64_t def, std::string usage) {
  Flag& f = flags_[name];
  f.kind = Kind::Int;
  f.number = def;
  // A zero default is kept as empty text, so the usage shows no "(default 0)".
  f.def = def ? std::to_string(def) : "";
  f.usage = std::move(usage);
  return f.number;
}

// The comma expression assigns first and then returns true, so "f" sets out to false and still
// reports success. On unknown text out is left untouched.
bool parseBool(const std::string& s, bool& out) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return out = true, true;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return out = false, true;
  }
  return false;
}

void FlagSet::printDefaults(std::ostream& err) const {
  err << "Usage of " << name_ << ":\n";
  for (const auto& [name, f] : flags_) {
    const char* type = f.kind == Kind::Bool ? "" : f.kind == Kind::Int ? " int" : " string";
    err << "  --" << name << type << "\n        " << f.usage;
    if (f.kind == Kind::Bool && f.def == "true") err << " (default true)";
    if (f.kind == Kind::Int && !f.def.empty()) err << " (default " << f.def << ")";
    if (f.kind == Kind::Text && !f.def.empty()) err << " (default \"" << f.def << "\")";
    err << "\n";
  }
}

// Does not return. parse() relies on this, for instance when it uses the looked-up entry right
// after the check for an unknown flag.
void FlagSet::fail(std::ostream& err, const std::string& message) const {
  err << message << "\n";
  printDefaults(err);
  throw FlagExit{2};
}

std::vector<std::string> FlagSet::parse(const std::vector<std::string>& args, std::ostream& err) {
  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    // An empty argument, a lone "-" or a word without a dash ends the flags and is returned with
    // the rest: "-n 5 x -v" leaves "x" and "-v".
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") {
      ++i;
      break;
    }
    std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=') fail(err, "bad flag syntax: " + arg);
    ++i;
    bool hasValue = false;
    std::string value;
    // Splits at the first '=', so "--k=a=b" gives "a=b".
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      // Help applies only when no flag of that name is defined, and it exits with 0 where errors
      // exit with 2.
      if (name == "h" || name == "help") {
        printDefaults(err);
        throw FlagExit{0};
      }
      fail(err, "flag provided but not defined: -" + name);
    }
    Flag& f = it->second;
    if (f.kind == Kind::Bool) {
      // A boolean never takes the next argument: "-v false" turns v on, and "false" ends the
      // flags.
      if (!hasValue) {
        f.on = true;
      } else if (!parseBool(value, f.on)) {
        fail(err, "invalid boolean value \"" + value + "\" for -" + name + ": parse error");
      }
      continue;
    }
    if (!hasValue) {
      if (i >= args.size()) fail(err, "flag needs an argument: -" + name);
      // The next argument is taken even when it begins with a dash.
      value = args[i++];
    }
    if (f.kind == Kind::Int) {
      core::text::IntFault fault{};
      auto n = core::text::parse_int64(value, &fault);
      if (!n) {
        fail(err, "invalid value \"" + value + "\" for flag -" + name + ": " +
                      (fault == core::text::IntFault::Range ? "value out of range" : "parse error"));
      }
      f.number = *n;
      continue;
    }
    f.text = value;
  }
  return {args.begin() + static_cast<std::ptrdiff_t>(i), args.end()};
}

}  // namespace qorvan::install
