#pragma once
// The currency master (table "currency"): names, a second name or symbol
// and the rate in base-currency units. Only live rows of kind 0 (a NULL kind
// counting as 0) are seen. ensureCurrencySchema creates and repairs the
// table and keeps one live currency in it; every reader and writer runs it
// first. Failures are thrown as coded core::Error (records.hpp codes) or the
// database's error.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "handler/live_unique.hpp"
#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "http/lists/list_query.hpp"
#include "masters/listed_page.hpp"

namespace qorvan::org {

// The default currency the seed keeps.
inline constexpr std::string_view kDefaultCurrencyTxt = "جنيه مصري";
inline constexpr std::string_view kDefaultCurrencyTxt2 = "EGP";

// The eight columns of the table, in their order.
inline constexpr std::string_view kCurrencyColumns[] = {"currencyId",       "currencyTxt",       "currencyTxt2",
                                                        "currencyValue",    "currencyIsDeleted", "currencyUserId",
                                                        "currencyDateTime", "currencyType"};

struct CurrencyWriteRequest {
  std::string Txt;   // trimmed
  std::string Txt2;  // trimmed
  core::Decimal Value;
  bool ValueGiven = false;  // a write without one stores 0, which readers take as 1
  static std::optional<CurrencyWriteRequest> fromJSON(const nlohmann::json& body);
};

// Under the process-wide schema mutex (before any DDL lock): the table when
// missing, each missing column, kind 0 for a NULL kind, then the seed.
void ensureCurrencySchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The default currency when no live currency exists (in a transaction of
// its own).
void repairCurrencySeedIfEmpty(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// Live currencies of kind 0.
int64_t countLiveCurrencies(const core::Context& ctx, db::Tx& tx);
bool currencyNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int64_t excludedID);
// By id (any row) when id is above 0, else the newest live row with exactly
// that name; nothing when there is none.
std::optional<nlohmann::json> loadCurrencyRow(const core::Context& ctx, db::Tx& tx, int64_t id,
                                              std::string_view name = {});

struct CurrencyListPage {
  nlohmann::json Items = nlohmann::json::array();
  int64_t TotalCount = 0;
  http::ListQuery Query;
  bool CountDue = false;  // settleListedLater
  ListedPage Ids;         // its search's settle (settleListedSearchLater)
};
// The list's kept total and sort indexes: ensured by the list alone, since
// the count's trigger reads the kind, which an older table lacks until the
// schema step adds it. Run the list in a snapshot.
const ListedTable& currencyListed();
// Search in both names; sortBy "txt", "txt2", "value", "datetime", else "id".
// bySearchIndex: the text index serves the search (listedSearchServes).
CurrencyListPage listCurrencies(const core::Context& ctx, db::Tx& tx, const http::ListQuery& query,
                                bool bySearchIndex = false);
nlohmann::json createCurrencyRow(const core::Context& ctx, db::Tx& tx, int64_t userID, const CurrencyWriteRequest& w);
// "nameExists" first (also for an id no row has), then "notFound".
nlohmann::json updateCurrencyRow(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id,
                                 const CurrencyWriteRequest& w);
void deleteCurrencyRow(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id);

const handler::LiveUnique& currencyNameRule();

}  // namespace qorvan::org
