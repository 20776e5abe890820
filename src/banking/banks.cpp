#include "banking/banks.hpp"

#include "org/countries.hpp"

namespace qorvan::banking {

std::optional<int64_t> validateBankCountry(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  return org::validateCountryRef(ctx, tx, id);
}

}  // namespace qorvan::banking
