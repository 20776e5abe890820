#pragma once
// A status's words and the moves between them, declared once by the module
// that owns the status (a states.hpp beside its sources).
#include <span>
#include <string_view>

namespace qorvan::core {

struct StateMove {
  std::string_view from;
  std::string_view to;
};

// Whether a status may go from one word to the other: a declared move, or
// the same word again (a repeated request).
constexpr bool moveAllowed(std::span<const StateMove> moves, std::string_view from, std::string_view to) {
  if (from == to) return true;
  for (const auto& m : moves) {
    if (m.from == from && m.to == to) return true;
  }
  return false;
}

constexpr bool isState(std::span<const std::string_view> words, std::string_view s) {
  for (auto w : words) {
    if (w == s) return true;
  }
  return false;
}

}  // namespace qorvan::core
