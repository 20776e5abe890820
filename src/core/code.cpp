/*
 * Keeps the table from wire names to declarations, which CodeEntry objects fill as they are
 * constructed.
 */
#include "core/code.hpp"

#include <unordered_map>

namespace qorvan::core {
namespace {

// Filled during static initialisation only; read afterwards.
std::unordered_map<std::string_view, const Code*>& registry() {
  // A function's static exists by its first use, whichever source file registers first.
  static std::unordered_map<std::string_view, const Code*> r;
  return r;
}

}  // namespace

// emplace keeps the first declaration of a repeated name.
CodeEntry::CodeEntry(const Code& c) noexcept { registry().emplace(c.name, &c); }

const Code* findCode(std::string_view name) noexcept {
  const auto& r = registry();
  auto it = r.find(name);
  return it == r.end() ? nullptr : it->second;
}

std::vector<const Code*> declaredCodes() {
  std::vector<const Code*> out;
  for (const auto& [name, c] : registry()) out.push_back(c);
  return out;
}

}  // namespace qorvan::core
