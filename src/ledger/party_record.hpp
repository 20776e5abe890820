#pragma once
// The party master: one row of the table account per employee, vendor,
// customer, contract party, patient or delivery driver, told apart by its
// type (0 to 7). This file holds what defines a party independently of the
// routes: the table and its migration, the read shape, the write list, the
// probes of name, code and barcode, their generators and the balance read
// from the journal.
//
// Reads and writes take the caller's transaction; the ensures run on the
// handle before it. Failures are coded core::Error values or the
// database's error.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "handler/live_unique.hpp"

namespace qorvan::ledger {

inline constexpr std::string_view ErrTypeRequired = "typeRequired";
inline constexpr std::string_view ErrBarcodeExists = "barcodeExists";

// Party type -> code prefix ("E", "V", "C", "VC", "CT", "VCT", "P", "DRV").
const std::map<int, std::string>& accountTypeCodePrefix();

// The party table, after the tables its rows name, and the one-way move of
// the legacy classification table.
void ensureAccountSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void migrateAccountClassificationSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The body of create and update as sent. Absent and null are the same.
struct AccountWriteRequest {
  std::map<std::string, std::string, std::less<>> Texts;
  std::map<std::string, int64_t, std::less<>> Ints;
  std::map<std::string, core::Decimal, std::less<>> Numbers;
  std::map<std::string, bool, std::less<>> Bools;

  std::string text(std::string_view key) const;
  std::optional<int64_t> integer(std::string_view key) const;
  std::optional<core::Decimal> number(std::string_view key) const;
  std::optional<bool> flag(std::string_view key) const;

  // A JSON object whose known keys have their types; else nothing.
  static std::optional<AccountWriteRequest> fromJSON(const nlohmann::json& body);
};

// The 66 values of a party row in write order (the type 23rd, the
// create-sub-card flag last). Throws "invalidDate".
std::vector<db::Value> accountWriteFields(const AccountWriteRequest& req, int partyType);
// The column names of that list, in the same order.
std::span<const std::string_view> accountWriteColumns();

// The query's type, trimmed: "typeRequired" when missing or blank,
// "invalidType" when not an integer in 0..7.
int parseAccountTypeQuery(const std::optional<std::string>& type);

// The select list and joins of the read shape, for "<select> WHERE ...".
const std::string& accountRowSelect();
const std::string& accountRowFrom();
// The select list alone, and the joins over another FROM clause that names
// the party "a".
const std::string& accountRowColumns();
std::string accountRowFromOver(std::string_view from);
// One row of accountRowSelect as its JSON, without the derived fields.
nlohmann::ordered_json scanAccountRow(const db::Row& r);
// The live party with its derived balance and card flag; ErrNoRows when
// the id is not above 0 or no live party has it.
nlohmann::ordered_json loadAccountRow(const core::Context& ctx, db::Tx& tx, int64_t id);

// Credit minus debit of the live lines of live journals on the card; 0 for
// no card and while the journal tables do not exist.
core::Decimal derivedPartyBalance(const core::Context& ctx, db::Tx& tx, int64_t cardID);
// Sets balance and createSubAccountCard of rows (scanned by scanAccountRow)
// from their cards: one balance read and one owner read for all of them.
// Cards whose balance snapshot wants a refresh are added to balancesDue.
void fillDerivedPartyFields(const core::Context& ctx, db::Tx& tx, std::span<nlohmann::ordered_json> rows,
                            std::vector<int64_t>* balancesDue = nullptr);

// The probes; an exclude id of 0 leaves nothing out.
bool accountNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int partyType, int64_t excludeID);
bool accountCodeExists(const core::Context& ctx, db::Tx& tx, std::string_view code, int partyType, int64_t excludeID);
// The same rules as unique indexes (ensureAccountSchema makes them): one live
// party of a name and of a code within its type.
const handler::LiveUnique& accountNameRule();
const handler::LiveUnique& accountCodeRule();
// Taken by a live party of any type or, once the item table exists, by an
// item's barcode.
bool systemBarcodeExists(const core::Context& ctx, db::Tx& tx, std::string_view barcode, int64_t excludeID);

// The type's prefix, "-" and the number after the highest of the type, at
// least three digits; "invalidType", or "codeExists" after 5000 taken.
std::string generateUniqueAccountCode(const core::Context& ctx, db::Tx& tx, int partyType, int64_t excludeID);
// A 13-digit EAN barcode from the time in milliseconds since 1970 (the
// wall clock without one); "barcodeExists" after 200 taken.
std::string generateUniqueAccountBarcode(const core::Context& ctx, db::Tx& tx, int64_t excludeID,
                                         std::optional<int64_t> unixMillis = std::nullopt);

}  // namespace qorvan::ledger
