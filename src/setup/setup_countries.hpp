#pragma once
// The country list of the set-up wizard: the live countries of the
// installation's database, the built-in Arab countries first in the order
// of the built-in list, any other country after them.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/fwd.hpp"
#include "handler/module.hpp"

namespace qorvan::http {
class Ctx;
}

namespace qorvan::setup {

inline constexpr const char* kErrOnboardingLocalOnly = "setup.onboardingLocalOnly";
inline constexpr const char* kErrCountryRequired = "setup.countryRequired";
inline constexpr const char* kErrCountryNotFound = "country.notFound";

// One country of the list; JSON keys id, txt, value.
struct CountryRow {
  int64_t id = 0;
  std::string txt;
  core::Decimal value;  // the dialling code
};
void to_json(nlohmann::json& j, const CountryRow& r);

// The place of the first built-in country whose code equals the value cut
// to a whole number, or whose name equals the text (both trimmed, letter
// case ignored), the code tested first; 22 plus the id for none.
int64_t installCountryRowRank(int64_t id, std::string_view txt, core::Decimal value);
// By rank, equal ranks by id.
void sortInstallCountryRowsBySeedOrder(std::vector<CountryRow>& rows);
// The live countries of type 0, sorted. A NULL name reads as empty, a NULL
// code as 0.
std::vector<CountryRow> listInstallCountryRows(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// Throws the refusal (400) "setup.countryRequired" for an id of 0 or less,
// without a query, and "country.notFound" when no live country of type 0
// has the id; a read error as it comes.
void validateOnboardingCountryID(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id);

// GET /api/v1/setup/countries, for a client on this machine only:
// countryCatalog fills the catalog first (the module gives it).
void GetSetupCountries(http::Ctx& c, const handler::EnsureFn& countryCatalog);

}  // namespace qorvan::setup
