#pragma once
// The stored fields of a service's phase, as a write normalises them and a
// read returns them.
#include <cstdint>
#include <string>

#include "core/decimal.hpp"

namespace qorvan::reception {

struct ServicePhaseFields {
  int64_t id = 0, phaseNumber = 0, executionOrder = 0;
  std::string txt, txt2;
  core::Decimal employeeCost;
  bool isAcceptDiscount = false;
  core::Decimal maxDiscountValue, maxDiscountPercent, phasePrice;
  std::string qualityStandards, note;
};

}  // namespace qorvan::reception
