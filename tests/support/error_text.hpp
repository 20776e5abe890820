#pragma once
// The text of the core::Error an operation throws.
#include <string>

#include "core/error.hpp"

namespace qorvan::testsupport {

// The error text an operation threw, or "" when it succeeded.
template <typename F>
std::string errorOf(F&& f) {
  try {
    f();
  } catch (const core::Error& e) {
    return e.text();
  }
  return {};
}

}  // namespace qorvan::testsupport
