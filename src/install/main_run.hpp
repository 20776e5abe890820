#pragma once
// The installation tool's run: the --log pair, the command word, dispatch,
// the usage text, error output and exit statuses. One command per run.
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "install/tool.hpp"

namespace qorvan::install {

// Written to standard error byte for byte.
extern const char* const kUsage;

// Drops every "--log <path>" pair (the last one names the log; its path
// trimmed) and returns the arguments left, in order, with that path. A
// "--log" without a following argument, and "--log=<path>", stay.
std::pair<std::vector<std::string>, std::string> extractLogFlag(const std::vector<std::string>& args);

// "error: <text>" to the log and to err.
void reportError(Tool& t, const std::string& text);

// The arguments after the program name; returns the exit status: 0 success
// or help, 1 a command error, 2 no or an unknown command or a flag error.
int Main(const std::vector<std::string>& args, Machine& machine, std::ostream& out, std::ostream& err);

}  // namespace qorvan::install
