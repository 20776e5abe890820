#pragma once
// A declared refusal: its wire name, the HTTP status it answers and the key
// of the client's text. Each library declares its own beside its sources
// (codes.hpp, QORVAN_CODE); a throw names the declaration, and the reply's
// status and kind come from it, never from the error's text.
#include <string_view>
#include <vector>

namespace qorvan::core {

struct Code {
  std::string_view name;
  int status;
  std::string_view key;  // the client's message key (the name, as the client looks texts up by it)

  constexpr operator std::string_view() const noexcept { return name; }
};

// The declaration of a wire name (the one QORVAN_CODE made, not a variant
// answered at another status), or nullptr when nothing declares it.
const Code* findCode(std::string_view name) noexcept;
// Every declaration linked into the program, in no particular order.
std::vector<const Code*> declaredCodes();

// Registers a declaration before main; declarations only, never at run time.
struct CodeEntry {
  explicit CodeEntry(const Code& c) noexcept;
};

}  // namespace qorvan::core

// The name's own declaration: found by findCode.
#define QORVAN_CODE(id, wire, http_status)                           \
  inline constexpr ::qorvan::core::Code id{wire, http_status, wire}; \
  inline const ::qorvan::core::CodeEntry id##Entry { id }
// The same wire name answered at another status by some throws.
#define QORVAN_CODE_AT(id, wire, http_status) \
  inline constexpr ::qorvan::core::Code id { wire, http_status, wire }
