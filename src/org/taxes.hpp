#pragma once
// Taxes: named rates with an optional ledger card, kept in table "tax" and
// soft-deleted. A write goes: TaxWriteRequest::fromJSON, normalizeTaxWrite,
// then, after ensureTaxSchema and the card table's reference ensure on the
// handle, createTax / updateTax in one write transaction (card check, name
// check and write together).
//
// Failures are thrown as coded core::Error (the codes below and those of
// records.hpp), or the database's error.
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
#include "masters/records.hpp"

namespace qorvan::org {

inline constexpr std::string_view ErrInvalidAccountCard = "invalidAccountCard";

// The body of create and update as sent.
struct TaxWriteRequest {
  std::string Txt;
  std::optional<bool> IsActive;
  std::optional<int64_t> AccountCardID;
  std::optional<core::Decimal> Percent;
  std::string Type;
  std::string Notes;

  // Nothing for a body that is not an object or has a key of the wrong type.
  static std::optional<TaxWriteRequest> fromJSON(const nlohmann::json& body);
};

// What create and update store: every column, so an update is a full
// replacement.
struct TaxWrite {
  std::string Txt;
  bool IsActive = true;
  std::optional<int64_t> AccountCardID;  // none for a database null
  core::Decimal Percent;
  std::string Type;
  std::string Notes;
};

// "vat", "sales", "other" or "withholding" (trimmed, lower-cased); any other
// value is "".
std::string normalizeTaxType(std::string_view type);
// Trims the texts and throws "nameRequired" for an empty name; an absent
// isActive is true. The card is left as sent: normalizeTaxAccountCard checks
// it.
TaxWrite normalizeTaxWrite(const TaxWriteRequest& req);

// Creates table "tax" when it is missing.
void ensureTaxSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// None for no card or one not above 0; the id for a live account card;
// otherwise "invalidAccountCard", also while the card table does not exist
// (nothing is created). The card's owner plugs its ensure in as the
// reference table "accountCard"; callers run it before the transaction.
std::optional<int64_t> normalizeTaxAccountCard(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> cardID);

// Whether a live tax other than ownID has the name, ignoring letter case.
bool taxNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int64_t ownID);

// One taxRow by id, deleted taxes included; nothing when there is none.
// Card names are shown while the card table exists.
std::optional<nlohmann::json> loadTaxRow(const core::Context& ctx, db::Tx& tx, int64_t id);

struct TaxListPage {
  nlohmann::json Items = nlohmann::json::array();
  int64_t TotalCount = 0;
  http::ListQuery Query;  // sortBy as echoed, paging as applied
};
// Live taxes: search contained in the name; sortBy "txt", "type", "percent",
// else "id". Throws "allTooLarge" for `all` over 10000 taxes.
TaxListPage listTaxes(const core::Context& ctx, db::Tx& tx, const http::ListQuery& query);
// Throws "notFound" when no row has the id.
nlohmann::json getTax(const core::Context& ctx, db::Tx& tx, int64_t id);
// Each checks the card (normalizeTaxAccountCard), then the name
// ("nameExists" when another live tax has it), writes and answers the stored
// taxRow; update throws "notFound" for no live tax with the id. userID not
// above 0 is stored as NULL.
nlohmann::json createTax(const core::Context& ctx, db::Tx& tx, int64_t userID, const TaxWrite& w);
nlohmann::json updateTax(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id, const TaxWrite& w);
// Soft-deletes the live tax; "notFound" when there is none.
void deleteTax(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id);

const handler::LiveUnique& taxNameRule();

}  // namespace qorvan::org
