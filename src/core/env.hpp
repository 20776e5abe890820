#pragma once
// The one way into the process environment. getenv racing setenv can crash a
// C++ process, so the environment is copied once and then read and written
// only here, under a lock. Child processes get their environment from
// snapshot().
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorvan::core::env {

// The value, or "" when the variable is unset.
std::string get(std::string_view name);
// The value, or nothing when the variable is unset (a set empty value is "").
std::optional<std::string> lookup(std::string_view name);
// The value trimmed of ASCII white space.
std::string trimmed(std::string_view name);
void set(std::string_view name, std::string_view value);
void unset(std::string_view name);
// "NAME=value" entries, for a child process.
std::vector<std::string> snapshot();

// Restores the variables it touched when it goes out of scope (tests).
class ScopedSet {
 public:
  ScopedSet(std::string name, std::optional<std::string> value);
  ~ScopedSet();
  ScopedSet(const ScopedSet&) = delete;
  ScopedSet& operator=(const ScopedSet&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace qorvan::core::env
