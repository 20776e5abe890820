#pragma once
// Workshop rules that sales invoices read.
#include <string_view>

namespace qorvan::workshop {

// A sales line the workshop holds in custody (its trimmed posMeta contains
// "maintCustody"): it keeps its own cost and moves no stock on post.
bool isMaintenanceCustodySalesLine(std::string_view posMeta);

}  // namespace qorvan::workshop
