/*
 * Keeps the bank tree in one table and drives nearly all of its SQL and JSON from the field table
 * kTexts, so column names and values are listed in one shared order. A write runs checkWrite,
 * which turns the request into checked reference ids, then writeParams, then a single statement,
 * and reads the stored row back through storedRow so the reply carries the joined names. Single
 * reads and lists share rowColumns and scanRow, and so give rows of the same shape. The table has
 * to exist before a transaction starts, so ensureBankSchema comes first.
 */
#include "banking/banks.hpp"

#include <array>
#include <set>

#include "banking/records.hpp"
#include "core/error.hpp"
#include "core/json_ids.hpp"
#include "core/text.hpp"
#include "db/ensure_once.hpp"
#include "db/schema.hpp"
#include "http/request.hpp"
#include "org/countries.hpp"
#include "masters/records.hpp"
#include "handler/request_input.hpp"
#include "masters/txt_master.hpp"
#include "handler/codes.hpp"

namespace qorvan::banking {
namespace {

// The aliases g and p are those of rowColumns, so a renamed alias there breaks these sorts.
// COALESCE makes a missing code or parent name sort as empty text instead of by the database's
// rule for NULL.
constexpr std::array<org::SortKey, 3> kSortKeys{{
    {"txt", "txt", "g.\"bankTxt\""},
    {"code", "code", "COALESCE(g.\"bankCode\", '')"},
    {"parent", "parent", "COALESCE(p.\"bankTxt\", '')"},
}};

// Spelled as the first two expressions of kSortKeys; the parent sort depends on a joined row and
// is described in bankListed.
constexpr ListedTable::Sort kSorts[] = {
    {"g.\"bankTxt\"", 't'},
    {"COALESCE(g.\"bankCode\", '')", 't'},
};

// The eleven texts: reply key, column and the request's member.
struct TextField {
  std::string_view key, column;
  // A pointer to member lets one loop read or fill the matching string of any request, as in
  // w.*f.member.
  std::string BankWriteRequest::*member;
};
// The order here is the order of columns and parameters in INSERT and UPDATE. A new entry also
// needs its column in ensureBankSchema, a larger array size and one more placeholder in
// createBank, where they are written by hand.
const std::array<TextField, 11> kTexts{{
    {"code", "bankCode", &BankWriteRequest::Code},
    {"txt", "bankTxt", &BankWriteRequest::Txt},
    {"swiftCode", "bankSwiftCode", &BankWriteRequest::SwiftCode},
    {"type", "bankType", &BankWriteRequest::Type},
    {"routingNumber", "bankRoutingNumber", &BankWriteRequest::RoutingNumber},
    {"address", "bankAddress", &BankWriteRequest::Address},
    {"managerName", "bankManagerName", &BankWriteRequest::ManagerName},
    {"phone1", "bankManagerPhone1", &BankWriteRequest::Phone1},
    {"phone2", "bankManagerPhone2", &BankWriteRequest::Phone2},
    {"website", "bankWebsite", &BankWriteRequest::Website},
    {"notes", "bankNotes", &BankWriteRequest::Notes},
}};

// Built once on first use. The text runs from the column list through FROM and the joins, so a
// caller puts SELECT before it and WHERE after it. The live tests sit in the ON clauses: a bank
// whose parent, country or design was deleted is still returned, with its stored id but no joined
// name.
const std::string& rowColumns() {
  static const std::string sql = [] {
    std::string s = "g.\"bankId\"";
    for (const auto& f : kTexts) s += ", g.\"" + std::string(f.column) + "\"";
    s += ", g.\"bankParentId\", g.\"bankCountryId\", g.\"bankChequeDesignId\", p.\"bankTxt\" AS \"parentTxt\", "
         "co.\"countryTxt\" AS \"countryTxt\", co.\"countryValue\" AS \"countryValue\", "
         "cd.\"bankChequeDesignTxt\" AS \"chequeDesignTxt\", "
         "(SELECT COUNT(*) FROM \"bank\" k WHERE k.\"bankParentId\" = g.\"bankId\" "
         "AND k.\"bankIsDeleted\" IS DISTINCT FROM TRUE) AS \"children\" "
         "FROM \"bank\" g "
         "LEFT JOIN \"bank\" p ON p.\"bankId\" = g.\"bankParentId\" AND p.\"bankIsDeleted\" IS DISTINCT FROM TRUE "
         "LEFT JOIN \"country\" co ON co.\"countryId\" = g.\"bankCountryId\" "
         "AND co.\"countryIsDeleted\" IS DISTINCT FROM TRUE AND co.\"countryType\" = 0 "
         "LEFT JOIN \"bankChequeDesign\" cd ON cd.\"bankChequeDesignId\" = g.\"bankChequeDesignId\" "
         "AND cd.\"bankChequeDesignIsDeleted\" IS DISTINCT FROM TRUE";
    return s;
  }();
  return sql;
}

ojson scanRow(const db::Row& r) {
  ojson j{{"id", r.get_int64("bankId")}};
  for (const auto& f : kTexts) j[std::string(f.key)] = textOf(r, f.column);
  // Has to follow the loop, which has already written "type" from the column; only a NULL is
  // replaced here.
  if (r.is_null("bankType")) j["type"] = "local";
  j["parentId"] = core::idOrNull(r.opt_int64("bankParentId"));
  j["parentTxt"] = textOf(r, "parentTxt");
  j["countryId"] = core::idOrNull(r.opt_int64("bankCountryId"));
  j["countryTxt"] = textOf(r, "countryTxt");
  j["countryValue"] = numberOf(r, "countryValue");
  j["chequeDesignId"] = core::idOrNull(r.opt_int64("bankChequeDesignId"));
  j["chequeDesignTxt"] = textOf(r, "chequeDesignTxt");
  j["hasChildren"] = r.get_int64("children") > 0;
  return j;
}

// Reads in the transaction of the write, so it sees the row just stored.
ojson storedRow(const core::Context& ctx, db::Tx& tx, int64_t id) {
  auto row = loadBankRow(ctx, tx, id);
  if (!row) org::fail(org::ErrNotFound);
  return std::move(*row);
}

// The tests of a write in their order; ownID 0 on create.
struct CheckedRefs {
  // The ids as they will be stored, taken from the checks and not from the request: a parent sent
  // as 0 ends up here as no parent.
  std::optional<int64_t> parent, country, design;
};
// The first failing test throws, so a request with both a bad parent and a taken name is answered
// with "invalidParent". Texts are compared as given, so w should already have been through
// normalizeBankWrite.
CheckedRefs checkWrite(const core::Context& ctx, db::Tx& tx, const BankWriteRequest& w, int64_t ownID) {
  CheckedRefs refs;
  refs.parent = normalizeBankParent(ctx, tx, w.ParentID, ownID);
  refs.country = validateBankCountry(ctx, tx, w.CountryID);
  refs.design = validateBankChequeDesign(ctx, tx, w.ChequeDesignID);
  // Another transaction may take the name or code after these lookups; the statement itself
  // therefore runs under refusingLiveDuplicates with the same two rules.
  if (bankNameExists(ctx, tx, w.Txt, ownID)) org::fail(org::ErrNameExists);
  // A code clash is a conflict on this master.
  if (handler::entityCodeExists(ctx, tx, bankCodeSpec(), w.Code, ownID)) {
    throw core::Error::refusal(codes::kCodeExistsAt409);
  }
  return refs;
}

// Gives 15 values: eleven texts, three references and the user. updateBank adds the id as the 16th
// for its WHERE.
std::vector<db::Value> writeParams(const BankWriteRequest& w, const CheckedRefs& refs, int64_t userID) {
  std::vector<db::Value> p;
  for (const auto& f : kTexts) p.emplace_back(w.*f.member);
  p.emplace_back(refs.parent);
  p.emplace_back(refs.country);
  p.emplace_back(refs.design);
  p.push_back(org::userOrNull(userID));
  return p;
}

// Every name ends with a comma, so the caller must append at least one more column.
std::string textColumns() {
  std::string s;
  for (const auto& f : kTexts) s += "\"" + std::string(f.column) + "\", ";
  return s;
}

}  // namespace

const handler::PrefixedCodeSpec& bankCodeSpec() {
  static const handler::PrefixedCodeSpec rule = handler::codeSpec("bank", "BNK");
  return rule;
}

// One live bank of a name and of a code, as checkWrite compares (a code
// clash is a 409 here).
const handler::LiveUnique& bankNameRule() {
  static const handler::LiveUnique rule = handler::liveNameRule("bank", "bankTxt", "bankIsDeleted");
  return rule;
}
const handler::LiveUnique& bankCodeRule() {
  static const handler::LiveUnique rule = handler::liveCodeRule(bankCodeSpec(), 409);
  return rule;
}

void ensureBankSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  // The table comes first because the index and the two unique rules below are built on its
  // columns.
  org::createTableIfMissing(ctx, db, "bank",
                            "CREATE TABLE \"bank\" ("
                            "\"bankId\" INTEGER GENERATED BY DEFAULT AS IDENTITY NOT NULL, "
                            "\"bankCode\" VARCHAR(222), \"bankTxt\" VARCHAR(222), \"bankSwiftCode\" VARCHAR(222), "
                            "\"bankType\" VARCHAR(222) DEFAULT 'local', \"bankRoutingNumber\" VARCHAR(222), "
                            "\"bankAddress\" VARCHAR(222), \"bankManagerName\" VARCHAR(222), "
                            "\"bankManagerPhone1\" VARCHAR(222), \"bankManagerPhone2\" VARCHAR(222), "
                            "\"bankWebsite\" VARCHAR(222), \"bankNotes\" VARCHAR(222), \"bankParentId\" INTEGER, "
                            "\"bankCountryId\" INTEGER, \"bankChequeDesignId\" INTEGER, "
                            "\"bankIsDeleted\" BOOLEAN DEFAULT FALSE, \"bankUserId\" INTEGER, "
                            "\"bankDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
                            "CONSTRAINT \"PK_bank\" PRIMARY KEY (\"bankId\"))");
  // Each listed bank counts its live children.
  db::ensureIndexOncePerDatabase(ctx, db, "IX_bank_bankParentId", "bank",
                                 "CREATE INDEX \"IX_bank_bankParentId\" ON \"bank\" (\"bankParentId\")");
  handler::ensureLiveUnique(ctx, db, bankNameRule());
  handler::ensureLiveUnique(ctx, db, bankCodeRule());
}

std::optional<int64_t> validateBankCountry(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  return org::validateCountryRef(ctx, tx, id);
}

std::optional<int64_t> validateBankChequeDesign(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  return org::validateLiveReference(ctx, tx, "bankChequeDesign", id, ErrInvalidChequeDesign);
}

std::optional<int64_t> normalizeBankParent(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> parentID,
                                           int64_t ownID) {
  if (!parentID || *parentID <= 0) return std::nullopt;
  const int64_t parent = *parentID;
  // The key column is INTEGER, so an id beyond its range is refused before it reaches a query.
  if (parent == ownID || !org::fitsIntegerKey(parent)) org::fail(ErrInvalidParent);
  constexpr std::string_view up =
      "SELECT \"bankParentId\" FROM \"bank\" WHERE \"bankId\" = ? AND \"bankIsDeleted\" IS DISTINCT FROM TRUE";
  if (!tx.query_row(ctx, up, {parent})) org::fail(ErrInvalidParent);
  // A new bank has no descendants yet, so no loop can arise and the walk is skipped.
  if (ownID <= 0) return parent;
  // Up to the root: the bank must not be met among the parent's ancestors.
  std::set<int64_t> seen;
  // With 5 under 3 and 3 under 1, moving 1 under 5 visits 5, 3, then 1, and is refused there. The
  // insert fails on an id already visited, which ends the walk in data such as 7 under 8 under 7.
  for (int64_t current = parent; seen.insert(current).second;) {
    if (current == ownID) org::fail(ErrInvalidParent);
    auto row = tx.query_row(ctx, up, {current});
    // An ancestor that is missing or deleted ends the chain just as a root does.
    if (!row) break;
    auto next = row->opt_int64(0);
    if (!next || *next <= 0) break;
    current = *next;
  }
  return parent;
}

bool bankNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int64_t ownID) {
  return liveNameExists(ctx, tx, "bank", "bankTxt", name, ownID);
}

// The keys are those scanRow writes, so texts and ids from a reply can be sent back unchanged. One
// unreadable field rejects the whole body.
std::optional<BankWriteRequest> BankWriteRequest::fromJSON(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  BankWriteRequest r;
  for (const auto& f : kTexts) {
    if (!handler::readText(body, f.key, r.*f.member)) return std::nullopt;
  }
  if (!handler::readInt(body, "parentId", r.ParentID) || !handler::readInt(body, "countryId", r.CountryID) ||
      !handler::readInt(body, "chequeDesignId", r.ChequeDesignID)) {
    return std::nullopt;
  }
  return r;
}

// For example " International " becomes "international", and blanks alone become "local".
std::string normalizeBankType(std::string_view type) {
  const std::string t = core::text::to_lower(core::text::trim_space(type));
  if (t.empty()) return "local";
  if (t == "local" || t == "international") return t;
  // Answered as a data error whose detail names the body.
  throw http::HttpError(400, "invalid request body");
}

// Starts from a copy so the three ids pass through untouched. The name is tested after trimming,
// so one made of spaces counts as empty.
BankWriteRequest normalizeBankWrite(const BankWriteRequest& req) {
  BankWriteRequest w = req;
  for (const auto& f : kTexts) w.*f.member = std::string(core::text::trim_space(req.*f.member));
  w.Type = normalizeBankType(w.Type);
  if (w.Txt.empty()) org::fail(org::ErrNameRequired);
  return w;
}

// There is no live test in this WHERE; updateBank relies on its own UPDATE for that.
std::optional<ojson> loadBankRow(const core::Context& ctx, db::Tx& tx, int64_t id) {
  if (!org::fitsIntegerKey(id)) return std::nullopt;
  auto row = tx.query_row(ctx, "SELECT " + rowColumns() + " WHERE g.\"bankId\" = ?", {id});
  if (!row) return std::nullopt;
  return scanRow(*row);
}

const ListedTable& bankListed() {
  // Describes the "parent" sort: the same expression as in kSortKeys, the column that leads to the
  // other row, and where that row's name and deleted flag are found.
  static const ListedTable::Joined joined[] = {
      {"COALESCE(p.\"bankTxt\", '')",
       "bankParentId",
       {.table = "bank", .id = "bankId", .name = "bankTxt", .deleted = "bankIsDeleted", .emptyIsNone = true}}};
  static const org::SearchedListed t{"bank", "bank", kSorts, {"bankCode", "bankTxt", "bankSwiftCode"}, false, joined};
  return t.listed;
}

ListPage listBanks(const core::Context& ctx, db::Tx& tx, const http::ListQuery& query,
                   const std::optional<std::string>& parentFilter, bool bySearchIndex) {
  ListPage page;
  page.Query = query;
  // A reference into the page, so the query is adjusted in the copy that is returned, not in the
  // caller's.
  http::ListQuery& q = page.Query;
  const std::string_view orderBy = org::applySortKey(q, kSortKeys, "g.\"bankId\"");
  const std::string live = " WHERE g.\"bankIsDeleted\" IS DISTINCT FROM TRUE";
  std::string where = live;
  std::vector<db::Value> params;
  org::appendTreeParentFilter(where, params, "g.\"bankParentId\"", parentFilter);
  // Must be taken between the two filters: it is true when the parent filter added nothing. A
  // search over all banks gives true, while the same search under parent 3 gives false. The later
  // test where != live covers both filters.
  const bool searchOnly = where == live;
  constexpr std::string_view searched[] = {"bankCode", "bankTxt", "bankSwiftCode"};
  org::appendSearchFilter(where, params, searched, q.Search);
  fillListPage(ctx, tx, page, bankListed(), rowColumns(), where, params, where != live, orderBy, scanRow, bySearchIndex,
               searchOnly);
  return page;
}

ojson createBank(const core::Context& ctx, db::Tx& tx, int64_t userID, const BankWriteRequest& w) {
  // No stored bank has id 0, so the name and code tests leave no row out.
  const CheckedRefs refs = checkWrite(ctx, tx, w, 0);
  auto row = handler::refusingLiveDuplicates(tx, {&bankNameRule(), &bankCodeRule()}, [&] {
    return tx.query_row(ctx,
                        "INSERT INTO \"bank\" (" + textColumns() +
                            "\"bankParentId\", \"bankCountryId\", \"bankChequeDesignId\", \"bankUserId\", "
                            "\"bankIsDeleted\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, FALSE) "
                            "RETURNING \"bankId\"",
                        writeParams(w, refs, userID));
  });
  return storedRow(ctx, tx, row->get_int64(0));
}

ojson updateBank(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id, const BankWriteRequest& w) {
  // An id outside the key range is refused before the checks; one in range but without a live bank
  // is noticed only after them, by the row count.
  if (!org::fitsIntegerKey(id)) org::fail(org::ErrNotFound);
  const CheckedRefs refs = checkWrite(ctx, tx, w, id);
  std::string sets;
  // Every text column is overwritten, so a field left out of the body is stored as empty text, or
  // as "local" for the type, and does not keep its old value.
  for (const auto& f : kTexts) sets += "\"" + std::string(f.column) + "\" = ?, ";
  std::vector<db::Value> params = writeParams(w, refs, userID);
  params.emplace_back(id);
  const int64_t n = handler::refusingLiveDuplicates(tx, {&bankNameRule(), &bankCodeRule()}, [&] {
    return tx.exec(ctx,
                   "UPDATE \"bank\" SET " + sets +
                       "\"bankParentId\" = ?, \"bankCountryId\" = ?, \"bankChequeDesignId\" = ?, "
                       "\"bankUserId\" = ?, \"bankDateTime\" = CURRENT_TIMESTAMP "
                       "WHERE \"bankId\" = ? AND \"bankIsDeleted\" IS DISTINCT FROM TRUE",
                   params);
  });
  if (n == 0) org::fail(org::ErrNotFound);
  return storedRow(ctx, tx, id);
}

void deleteBank(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id) {
  if (!org::fitsIntegerKey(id)) org::fail(org::ErrNotFound);
  // Comes before the delete so that no live bank is left under a deleted parent: bank 1 with live
  // child 3 stays until 3 is moved or deleted.
  if (org::countLiveChildren(ctx, tx, "bank", id) > 0) org::fail("hasChildren");
  org::softDeleteLiveRow(ctx, tx, "bank", userID, id);
}

}  // namespace qorvan::banking
