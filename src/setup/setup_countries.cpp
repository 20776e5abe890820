#include "setup/setup_countries.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "http/request.hpp"
#include "session/handler_db.hpp"
#include "setup/install_country_catalog.hpp"
#include "installation/install_db.hpp"
#include "installation/local_client.hpp"
#include "installation/paths.hpp"

namespace qorvan::setup {
namespace {

constexpr const char* kLiveCountry = R"("countryIsDeleted" IS DISTINCT FROM TRUE AND "countryType" = 0)";

}  // namespace

void to_json(nlohmann::json& j, const CountryRow& r) {
  j = nlohmann::json{{"id", r.id}, {"txt", r.txt}, {"value", r.value.to_double()}};
}

int64_t installCountryRowRank(int64_t id, std::string_view txt, core::Decimal value) {
  const int64_t code = value.micros() / core::Decimal::kScale;  // toward zero
  const std::string name = core::text::trimmed(txt);
  const auto seed = seedArabCountries();
  for (size_t i = 0; i < seed.size(); ++i) {
    if (code == seed[i].value || paths::equal_fold(name, core::text::trimmed(seed[i].txt)))
      return static_cast<int64_t>(i);
  }
  return static_cast<int64_t>(seed.size()) + id;
}

void sortInstallCountryRowsBySeedOrder(std::vector<CountryRow>& rows) {
  std::vector<std::pair<int64_t, CountryRow>> ranked;
  ranked.reserve(rows.size());
  for (auto& r : rows) ranked.emplace_back(installCountryRowRank(r.id, r.txt, r.value), std::move(r));
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.id < b.second.id;
  });
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = std::move(ranked[i].second);
}

std::vector<CountryRow> listInstallCountryRows(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  db::Rows rows =
      db->query(ctx, std::string(R"(SELECT "countryId", "countryTxt", "countryValue" FROM "country" WHERE )") +
                         kLiveCountry);
  std::vector<CountryRow> out;
  while (rows.next()) {
    out.push_back({rows.get_int64(0), rows.opt_string(1).value_or(""), rows.opt_decimal(2).value_or(core::Decimal())});
  }
  sortInstallCountryRowsBySeedOrder(out);
  return out;
}

void validateOnboardingCountryID(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id) {
  if (id <= 0) throw core::Error::refusal(400, kErrCountryRequired);
  // Beyond an INTEGER column: no row can have it.
  if (id > INT32_MAX) throw core::Error::refusal(400, kErrCountryNotFound);
  auto row =
      db->query_row(ctx, std::string(R"(SELECT COUNT(*) FROM "country" WHERE "countryId" = ? AND )") + kLiveCountry,
                    {id});
  if (!row || row->get_int64(0) == 0) throw core::Error::refusal(400, kErrCountryNotFound);
}

void GetSetupCountries(http::Ctx& c, const handler::EnsureFn& countryCatalog) {
  if (!isLocalOnboardingClient(c)) throw core::Error::refusal(403, kErrOnboardingLocalOnly);
  InstallHandle h{openInstallDB(c)};
  if (!h.db) return;  // answered 503
  session::HandlerContext ctx = session::handlerCtx(c, std::chrono::seconds(30));
  if (countryCatalog) countryCatalog(ctx, h.db);
  std::vector<CountryRow> rows = listInstallCountryRows(ctx, h.db);
  const size_t n = rows.size();
  c.json(200, nlohmann::json{{"status", "ok"}, {"items", std::move(rows)}, {"totalCount", n}});
}

}  // namespace qorvan::setup
