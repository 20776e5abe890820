#pragma once
// The entry every journal benchmark over the API saves: two lines, 100.25
// on the debit card against the credit card, in the branch's currency.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace qorvan::bench {

inline std::string journalPostBody(int64_t branch, int64_t debitCard, int64_t creditCard) {
  return nlohmann::json{{"branchId", branch},
                        {"notes", "bench"},
                        {"lines",
                         {{{"accountCardId", debitCard}, {"docDebit", 100.25}},
                          {{"accountCardId", creditCard}, {"docCredit", 100.25}}}}}
      .dump();
}

}  // namespace qorvan::bench
