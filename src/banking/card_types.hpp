#pragma once
// Bank card types: the kinds of payment card customers pay with and what a
// payment of that kind costs (commission percent, fixed commission, tax
// percent of the commission, and the two ledger cards), kept in table
// "bankCardType" and soft-deleted. "Visa", "Mastercard" and "مدى" are kept
// present by every ensure. A write goes: CardTypeWriteRequest::fromJSON,
// normalizeCardTypeWrite, then, after ensureBankCardTypeSchema (and the card
// table's ensure when a card is named), create/update in one write
// transaction. Failures are thrown as coded core::Error or the database's.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "banking/records.hpp"
#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "handler/live_unique.hpp"
#include "http/lists/list_query.hpp"

namespace qorvan::banking {

inline constexpr std::string_view ErrInvalidCommGl = "invalidCommGl";
inline constexpr std::string_view ErrInvalidTaxGl = "invalidTaxGl";

// Creates table "bankCardType" when it is missing, then seeds.
void ensureBankCardTypeSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// Inserts each standard card type that no live row names (trimmed, any
// letter case), in the order Visa, Mastercard, مدى, with zero commissions
// and user 1. Seeds of one database run one at a time in this process, so
// first requests that race insert each name once.
void seedCanonicalBankCardTypes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

struct CardTypeWriteRequest {
  std::string Txt;
  std::optional<core::Decimal> CommPercent, FixedComm, TaxPercent;
  std::optional<int64_t> CommGlID, TaxGlID, ImageID;
  static std::optional<CardTypeWriteRequest> fromJSON(const nlohmann::json& body);
};
struct CardTypeWrite {
  std::string Txt;
  core::Decimal CommPercent, FixedComm, TaxPercent;
  std::optional<int64_t> CommGlID, TaxGlID, ImageID;  // as sent; ids above 0 only
};
// Trims the name ("nameRequired" when empty); absent numbers are 0; ids not
// above 0 are none. The cards are checked in the write.
CardTypeWrite normalizeCardTypeWrite(const CardTypeWriteRequest& req);

// Nothing for no card or one not above 0; the id of a live account card;
// else the code given ("invalidCommGl", "invalidTaxGl"), also while the card
// table does not exist.
std::optional<int64_t> normalizeBankCardTypeAccountCard(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id,
                                                        std::string_view code);
const handler::LiveUnique& bankCardTypeNameRule();
bool bankCardTypeNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int64_t ownID);

// Whether the card names can be joined: the card table exists.
struct CardTypeJoins {
  bool AccountCard = false;
};
CardTypeJoins cardTypeJoinsOf(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The row by id, deleted or not; nothing when there is none.
std::optional<nlohmann::ordered_json> loadBankCardTypeRow(const core::Context& ctx, db::Tx& tx,
                                                          const CardTypeJoins& joins, int64_t id);

// The card types list's table, its sorts and its kept count.
const ListedTable& bankCardTypeListed();

// Live card types, search in the name; sortBy "txt", "commPercent",
// "fixedComm", "taxPercent", else "id".
// bySearchIndex: the table's text index is filled (the same rows).
ListPage listBankCardTypes(const core::Context& ctx, db::Tx& tx, const CardTypeJoins& joins,
                           const http::ListQuery& query, bool bySearchIndex = false);
// The two cards (400), the name (409), then the write; update "notFound".
nlohmann::ordered_json createBankCardType(const core::Context& ctx, db::Tx& tx, const CardTypeJoins& joins,
                                          int64_t userID, const CardTypeWrite& w);
nlohmann::ordered_json updateBankCardType(const core::Context& ctx, db::Tx& tx, const CardTypeJoins& joins,
                                          int64_t userID, int64_t id, const CardTypeWrite& w);
void deleteBankCardType(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id);

}  // namespace qorvan::banking
