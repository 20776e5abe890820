#pragma once
// Text-and-value masters: lookup lists whose rows carry a name and one
// decimal value (columns: the table name followed by Id, Txt, Value,
// IsDeleted, UserId, DateTime, Type). The countries are the one such list
// (table "country", kind 0). Every operation sees only live rows of the
// configuration's kind. Failures are thrown as coded core::Error (the codes
// of records.hpp) or the database's error.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "handler/live_unique.hpp"
#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "http/lists/list_query.hpp"

namespace qorvan::org {

struct TxtValueMasterConfig {
  std::string Table;
  int Type = 0;

  std::string idCol() const { return Table + "Id"; }
  std::string txtCol() const { return Table + "Txt"; }
  std::string valCol() const { return Table + "Value"; }
  std::string delCol() const { return Table + "IsDeleted"; }
  std::string userCol() const { return Table + "UserId"; }
  std::string dtCol() const { return Table + "DateTime"; }
  std::string typeCol() const { return Table + "Type"; }
};

// Names live once within the master's kind.
handler::LiveUnique txtValueMasterNameRule(const TxtValueMasterConfig& cfg);
const TxtValueMasterConfig& countryConfig();

// The body of create and update: txt trimmed; an absent or null value is 0.
struct TxtValueWriteRequest {
  std::string Txt;
  core::Decimal Value;
  static std::optional<TxtValueWriteRequest> fromJSON(const nlohmann::json& body);
};

// Creates the table when it is missing; an existing table is left as it is.
void ensureTxtValueMasterSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                const TxtValueMasterConfig& cfg);
void ensureCountrySchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

inline constexpr std::string_view ErrInvalidCountry = "invalidCountry";
// A reference to a country: nothing for no id or one not above 0, without a
// query; the id when a live country (kind 0) has it; otherwise "invalidCountry"
// (also while the table does not exist: callers ensure it first).
std::optional<int64_t> validateCountryRef(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);

// Another live row of the kind (id other than excludedID) has the name,
// letter case ignored.
bool txtValueMasterNameExists(const core::Context& ctx, db::Tx& tx, const TxtValueMasterConfig& cfg,
                              std::string_view name, int64_t excludedID);

struct TxtValueListPage {
  nlohmann::json Items = nlohmann::json::array();
  int64_t TotalCount = 0;
  http::ListQuery Query;
};
// Search contained in the name; sortBy "txt", "value", else "id".
TxtValueListPage listTxtValueMaster(const core::Context& ctx, db::Tx& tx, const TxtValueMasterConfig& cfg,
                                    const http::ListQuery& query);
// "nameExists" before the write; the row as stored ({id, txt, value}).
nlohmann::json createTxtValueMaster(const core::Context& ctx, db::Tx& tx, const TxtValueMasterConfig& cfg,
                                    int64_t userID, const TxtValueWriteRequest& w);
// "nameExists" first (also for an id no row has), then "notFound".
nlohmann::json updateTxtValueMaster(const core::Context& ctx, db::Tx& tx, const TxtValueMasterConfig& cfg,
                                    int64_t userID, int64_t id, const TxtValueWriteRequest& w);
// "notFound" when no live row of the kind has the id.
void deleteTxtValueMaster(const core::Context& ctx, db::Tx& tx, const TxtValueMasterConfig& cfg, int64_t userID,
                          int64_t id);

}  // namespace qorvan::org
