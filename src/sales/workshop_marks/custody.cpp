/*
 * Answers by a case-sensitive substring search; posMeta is never parsed, and empty text gives
 * false.
 */
#include "sales/workshop_marks/custody.hpp"

#include "core/text.hpp"

namespace qorvan::workshop {

bool isMaintenanceCustodySalesLine(std::string_view posMeta) {
  return core::text::trim_space(posMeta).find("maintCustody") != std::string_view::npos;
}

}  // namespace qorvan::workshop
