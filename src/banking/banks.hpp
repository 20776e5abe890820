#pragma once
// The bank master: a tree of banks with a code, a name, a type ("local" or
// "international"), contact details, a country and a cheque design, kept in
// table "bank" and soft-deleted. A write goes: BankWriteRequest::fromJSON,
// normalizeBankWrite, then, after the bank, country and cheque design
// schemas on the handle, createBank / updateBank in one write transaction
// (parent, country, design, name and code tests and the write together).
//
// Failures are thrown as coded core::Error or the database's error.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "banking/records.hpp"
#include "core/context.hpp"
#include "db/database.hpp"
#include "handler/code_suggestion.hpp"
#include "http/lists/list_query.hpp"

namespace qorvan::banking {

inline constexpr std::string_view ErrInvalidChequeDesign = "invalidChequeDesign";
inline constexpr std::string_view ErrInvalidParent = "invalidParent";

// Table "bank", its code column and the prefix "BNK".
const handler::PrefixedCodeSpec& bankCodeSpec();

// Creates table "bank" when it is missing; an existing table is left as it is.
void ensureBankSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The country of a bank, branch, building or warehouse: nothing for no id
// or one not above 0, without a query; the id when a live country of kind 0
// has it; otherwise "invalidCountry". Reads in the caller's transaction; the
// caller ensures the country table (org::ensureCountrySchema) before it,
// since no DDL runs inside a business transaction.
std::optional<int64_t> validateBankCountry(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);
// The same for a live cheque design ("invalidChequeDesign"); the caller runs
// ensureBankChequeDesignSchema first.
std::optional<int64_t> validateBankChequeDesign(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);

// The parent to store for bank ownID (0 on create): nothing for no parent or
// one not above 0; "invalidParent" for a parent that is not a live bank, the
// bank itself or one of its descendants. The walk goes up to the root, and
// ends at an id met twice (a loop written outside these routes).
std::optional<int64_t> normalizeBankParent(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> parentID,
                                           int64_t ownID);

// Bank names and codes live once.
const handler::LiveUnique& bankNameRule();
const handler::LiveUnique& bankCodeRule();
bool bankNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int64_t ownID);

// The body of create and update as sent; absent texts are "".
struct BankWriteRequest {
  std::string Code, Txt, SwiftCode, Type, RoutingNumber, Address, ManagerName, Phone1, Phone2, Website, Notes;
  std::optional<int64_t> ParentID, CountryID, ChequeDesignID;
  static std::optional<BankWriteRequest> fromJSON(const nlohmann::json& body);
};

// "local" for an empty type; "local" and "international" (trimmed, any
// letter case) as themselves; anything else is the 400 reply "dataError"
// with the technical detail "invalid request body".
std::string normalizeBankType(std::string_view type);
// Trims the texts, normalises the type and throws "nameRequired" for an
// empty name. The references are checked in the write.
BankWriteRequest normalizeBankWrite(const BankWriteRequest& req);

// The bankRow by id, live or deleted; nothing when there is none.
std::optional<nlohmann::ordered_json> loadBankRow(const core::Context& ctx, db::Tx& tx, int64_t id);

// The banks list's table, its sorts and its kept count.
const ListedTable& bankListed();

// Live banks; parentFilter as the query's parentId ("", "root", "0": the top
// level; an id: its children; else 400 "invalidParent"); search in code,
// name and SWIFT code; sortBy "txt", "code", "parent", else "id".
// bySearchIndex: the table's text index is filled (the same rows).
ListPage listBanks(const core::Context& ctx, db::Tx& tx, const http::ListQuery& query,
                   const std::optional<std::string>& parentFilter, bool bySearchIndex = false);

// The tests in order (parent, country, cheque design: 400; name, code: 409),
// then the write; update "notFound" for no live bank. The stored row.
nlohmann::ordered_json createBank(const core::Context& ctx, db::Tx& tx, int64_t userID, const BankWriteRequest& w);
nlohmann::ordered_json updateBank(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id,
                                  const BankWriteRequest& w);
// "hasChildren" (409) while a live bank sits under it; "notFound".
void deleteBank(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id);

}  // namespace qorvan::banking
