/*
 * Stores the kinds of bank card with their charges and serves them as ordered JSON rows. Writes
 * arrive as a parsed request, are normalized without the database, and are then checked and stored
 * inside the caller's transaction; the row is read back there for the reply. The list and the
 * single-row load share one column list and one row scanner, so both give the same shape. The
 * schema ensure has to run before any of this, as it creates the table and puts back missing
 * standard names. Rows are never removed here, only marked deleted, and a null mark counts as
 * live.
 */
#include "banking/card_types.hpp"

#include <array>
#include <map>
#include <mutex>

#include "banking/records.hpp"
#include "core/error.hpp"
#include "core/json_ids.hpp"
#include "core/text.hpp"
#include "db/ensure_once.hpp"
#include "db/handle_identity.hpp"
#include "db/schema.hpp"
#include "masters/records.hpp"
#include "handler/request_input.hpp"
#include "masters/txt_master.hpp"
#include "banking/codes.hpp"

namespace qorvan::banking {
namespace {

// The names are pasted between single quotes into the SQL of standardCardTypesInPlace, so none may
// hold a quote. They must also differ by more than letter case: that check compares a distinct
// lower-case count with the size of this array, and two equal names would keep it short for good.
constexpr std::array<std::string_view, 3> kStandardNames{"Visa", "Mastercard", "مدى"};

// A null amount sorts as 0 through COALESCE. The four expressions stand in kSorts too, so a change
// to one belongs in both tables.
constexpr std::array<org::SortKey, 4> kSortKeys{{
    {"txt", "txt", "g.\"bankCardTypeTxt\""},
    {"commpercent", "commPercent", "COALESCE(g.\"bankCardTypeCommPercent\", 0)"},
    {"fixedcomm", "fixedComm", "COALESCE(g.\"bankCardTypeFixedComm\", 0)"},
    {"taxpercent", "taxPercent", "COALESCE(g.\"bankCardTypeTaxPercent\", 0)"},
}};

constexpr ListedTable::Sort kSorts[] = {
    {"g.\"bankCardTypeTxt\"", 't'},
    {"COALESCE(g.\"bankCardTypeCommPercent\", 0)", 'n'},
    {"COALESCE(g.\"bankCardTypeFixedComm\", 0)", 'n'},
    {"COALESCE(g.\"bankCardTypeTaxPercent\", 0)", 'n'},
};

// One lock per database, so that the test-and-insert of racing first
// requests in this process cannot both insert (read committed sees neither
// uncommitted row).
std::mutex& seedLockOf(const std::string& identity) {
  // mapMu guards only the lookup and is released on return; the caller then locks the mutex it was
  // given. A long seed of one database therefore does not hold up the lookup for another. Entries
  // are never erased, which keeps the returned reference valid.
  static std::mutex mapMu;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard<std::mutex> g(mapMu);
  auto& m = locks[identity];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

// Gives all that follows SELECT up to the joins, without a WHERE, which the caller appends. The
// aliases commGlTxt and taxGlTxt are the names scanRow reads, and g is the alias that the filters
// and sorts rely on.
std::string rowColumns(const CardTypeJoins& j) {
  // The name columns and both joins are built from this one flag, so they must keep using the same
  // object. accountCard is joined twice, as c1 for the commission card and c2 for the tax card.
  const Join cards{j.AccountCard};
  return "g.\"bankCardTypeId\", g.\"bankCardTypeTxt\", g.\"bankCardTypeCommPercent\", "
         "g.\"bankCardTypeFixedComm\", g.\"bankCardTypeTaxPercent\", g.\"bankCardTypeCommGLId\", " +
         cards.column("c1", "accountCardTxt", "commGlTxt") + ", g.\"bankCardTypeTaxGLId\", " +
         cards.column("c2", "accountCardTxt", "taxGlTxt") + ", g.\"bankCardTypeImageId\" FROM \"bankCardType\" g" +
         leftJoinLive(cards, "accountCard", "c1", "g.\"bankCardTypeCommGLId\"") +
         leftJoinLive(cards, "accountCard", "c2", "g.\"bankCardTypeTaxGLId\"");
}

ojson scanRow(const db::Row& r) {
  return ojson{
      {"id", r.get_int64("bankCardTypeId")},
      {"txt", textOf(r, "bankCardTypeTxt")},
      {"commPercent", numberOf(r, "bankCardTypeCommPercent")},
      {"fixedComm", numberOf(r, "bankCardTypeFixedComm")},
      {"taxPercent", numberOf(r, "bankCardTypeTaxPercent")},
      {"commGlId", core::idOrNull(r.opt_int64("bankCardTypeCommGLId"))},
      {"commGlTxt", textOf(r, "commGlTxt")},
      {"taxGlId", core::idOrNull(r.opt_int64("bankCardTypeTaxGLId"))},
      {"taxGlTxt", textOf(r, "taxGlTxt")},
      {"imageId", core::idOrNull(r.opt_int64("bankCardTypeImageId"))},
  };
}

// Reads the row back in the transaction that wrote it, so the reply shows the stored values and
// the joined card names, not the values sent.
ojson storedRow(const core::Context& ctx, db::Tx& tx, const CardTypeJoins& joins, int64_t id) {
  auto row = loadBankCardTypeRow(ctx, tx, joins, id);
  if (!row) org::fail(org::ErrNotFound);
  // The dereferenced optional is an lvalue, so without the move the JSON would be copied.
  return std::move(*row);
}

struct CheckedCards {
  std::optional<int64_t> comm, tax;
};
// The first failing test decides the answer: commission card, tax card, then name. A write with a
// bad commission card and a taken name is refused with invalidCommGl. ownID is 0 for a create and
// the row's own id for an update, so that a row can keep its name.
CheckedCards checkWrite(const core::Context& ctx, db::Tx& tx, const CardTypeWrite& w, int64_t ownID) {
  CheckedCards c;
  c.comm = normalizeBankCardTypeAccountCard(ctx, tx, w.CommGlID, ErrInvalidCommGl);
  c.tax = normalizeBankCardTypeAccountCard(ctx, tx, w.TaxGlID, ErrInvalidTaxGl);
  if (bankCardTypeNameExists(ctx, tx, w.Txt, ownID)) org::fail(org::ErrNameExists);
  return c;
}

// An image id fits its INTEGER column or is none.
std::optional<int64_t> imageOf(const CardTypeWrite& w) {
  // An id too large for the column, such as 3000000000, is stored as null and does not refuse the
  // write.
  return w.ImageID && org::fitsIntegerKey(*w.ImageID) ? w.ImageID : std::nullopt;
}

}  // namespace

namespace {

void createBankCardTypes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// One read: every standard type has a live row of its name.
bool standardCardTypesInPlace(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  std::string names;
  for (std::string_view name : kStandardNames) {
    if (!names.empty()) names += ", ";
    // Each name becomes an expression such as LOWER(CAST('Visa' AS VARCHAR(222))), cast to the
    // width of the name column, so the database does the lower-casing on both sides.
    names += "LOWER(CAST('" + std::string(name) + "' AS VARCHAR(222)))";
  }
  // DISTINCT makes live rows "Visa" and " visa " count once. Without it, duplicates of one name
  // could hide that another is missing.
  auto row = db->query_row(ctx,
                           "SELECT COUNT(DISTINCT LOWER(TRIM(\"bankCardTypeTxt\"))) FROM \"bankCardType\" WHERE "
                           "\"bankCardTypeIsDeleted\" IS DISTINCT FROM TRUE AND LOWER(TRIM(\"bankCardTypeTxt\")) IN (" +
                               names + ")");
  return row && row->get_int64(0) >= static_cast<int64_t>(std::size(kStandardNames));
}

}  // namespace

void ensureBankCardTypeSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  // The first callback creates the table and seeds it; the second makes the index and then tests
  // the names. If "Visa" was renamed or deleted, the test counts 2 of 3 and the seed inserts a new
  // live row.
  db::ensureOnceThen(
      ctx, db, __PRETTY_FUNCTION__, [&] { createBankCardTypes(ctx, db); },
      [&] {
        // The check of the standard names reads them by this index, not the table.
        db::ensureIndexOncePerDatabase(ctx, db, "IX_bankCardType_trimmedTxt", "bankCardType",
                                       "CREATE INDEX \"IX_bankCardType_trimmedTxt\" ON \"bankCardType\" "
                                       "COMPUTED BY (LOWER(TRIM(\"bankCardTypeTxt\")))");
        // One read here spares the three write transactions of the seed while all names are in
        // place.
        if (!standardCardTypesInPlace(ctx, db)) seedCanonicalBankCardTypes(ctx, db);
      });
}

namespace {

void createBankCardTypes(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  // bankCardTypeIsDeleted has no default and may be null, which is why the queries test IS
  // DISTINCT FROM TRUE; a plain comparison with FALSE would lose such rows.
  org::createTableIfMissing(ctx, db, "bankCardType",
                            "CREATE TABLE \"bankCardType\" ("
                            "\"bankCardTypeId\" INTEGER GENERATED BY DEFAULT AS IDENTITY NOT NULL, "
                            "\"bankCardTypeTxt\" VARCHAR(222), "
                            "\"bankCardTypeCommPercent\" DECIMAL(18,6) DEFAULT 0, "
                            "\"bankCardTypeFixedComm\" DECIMAL(18,6) DEFAULT 0, "
                            "\"bankCardTypeTaxPercent\" DECIMAL(18,6) DEFAULT 0, "
                            "\"bankCardTypeCommGLId\" INTEGER, \"bankCardTypeTaxGLId\" INTEGER, "
                            "\"bankCardTypeImageId\" INTEGER, \"bankCardTypeIsDeleted\" BOOLEAN, "
                            "\"bankCardTypeUserId\" INTEGER, "
                            "\"bankCardTypeDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
                            "\"bankCardTypeType\" INTEGER DEFAULT 0, "
                            "CONSTRAINT \"PK_bankCardType\" PRIMARY KEY (\"bankCardTypeId\"))");
  seedCanonicalBankCardTypes(ctx, db);
}

}  // namespace

void seedCanonicalBankCardTypes(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  // Held until the last commit. Released earlier, it would let another seed run its NOT EXISTS
  // test before the new row is visible.
  std::lock_guard<std::mutex> g(seedLockOf(db::handleIdentity(ctx, db)));
  for (std::string_view name : kStandardNames) {
    // Each name has its own transaction, so a failure at a later name leaves the earlier ones
    // stored.
    db::Tx tx = db->begin(ctx, db::TxOptions::read_write());
    // RDB$DATABASE is Firebird's one-row table, so the SELECT yields one row to insert, or none
    // when a live row already has the name. The first parameter is the name stored, the second the
    // name compared.
    tx.exec(ctx,
            "INSERT INTO \"bankCardType\" (\"bankCardTypeTxt\", \"bankCardTypeCommPercent\", "
            "\"bankCardTypeFixedComm\", \"bankCardTypeTaxPercent\", \"bankCardTypeIsDeleted\", "
            "\"bankCardTypeUserId\", \"bankCardTypeType\", \"bankCardTypeDateTime\") "
            "SELECT CAST(? AS VARCHAR(222)), 0, 0, 0, FALSE, 1, 0, CURRENT_TIMESTAMP FROM RDB$DATABASE "
            "WHERE NOT EXISTS (SELECT 1 FROM \"bankCardType\" WHERE "
            "LOWER(TRIM(COALESCE(\"bankCardTypeTxt\", ''))) = LOWER(CAST(? AS VARCHAR(222))) "
            "AND \"bankCardTypeIsDeleted\" IS DISTINCT FROM TRUE)",
            {name, name});
    tx.commit();
  }
}

std::optional<CardTypeWriteRequest> CardTypeWriteRequest::fromJSON(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  CardTypeWriteRequest r;
  // The first field its reader rejects ends the chain and the whole request is dropped, so no
  // half-read request gets out.
  if (!handler::readText(body, "txt", r.Txt) || !handler::readDecimal(body, "commPercent", r.CommPercent) ||
      !handler::readDecimal(body, "fixedComm", r.FixedComm) ||
      !handler::readDecimal(body, "taxPercent", r.TaxPercent) || !handler::readInt(body, "commGlId", r.CommGlID) ||
      !handler::readInt(body, "taxGlId", r.TaxGlID) || !handler::readInt(body, "imageId", r.ImageID)) {
    return std::nullopt;
  }
  return r;
}

CardTypeWrite normalizeCardTypeWrite(const CardTypeWriteRequest& req) {
  CardTypeWrite w;
  // Trimming comes before the empty test, so a name of blanks is refused as well.
  w.Txt = std::string(core::text::trim_space(req.Txt));
  if (w.Txt.empty()) org::fail(org::ErrNameRequired);
  // An update writes every one of these fields, so a number left out of the body replaces the
  // stored one with 0, and an id left out clears the stored id.
  w.CommPercent = decimalOr0(req.CommPercent);
  w.FixedComm = decimalOr0(req.FixedComm);
  w.TaxPercent = decimalOr0(req.TaxPercent);
  // A card type charges what it charges: no rate below zero.
  for (const core::Decimal& v : {w.CommPercent, w.TaxPercent}) {
    // Zero itself passes; a commission percent of -0.5 is refused.
    if (v < core::Decimal()) throw core::Error::refusal(codes::kInvalidValue);
  }
  w.CommGlID = positiveOrNull(req.CommGlID);
  w.TaxGlID = positiveOrNull(req.TaxGlID);
  w.ImageID = positiveOrNull(req.ImageID);
  return w;
}

std::optional<int64_t> normalizeBankCardTypeAccountCard(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id,
                                                        std::string_view code) {
  return org::validateLiveReference(ctx, tx, "accountCard", id, code);
}

bool bankCardTypeNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int64_t ownID) {
  return liveNameExists(ctx, tx, "bankCardType", "bankCardTypeTxt", name, ownID);
}

// Ask after the ensures have run: a flag taken before accountCard was created would still say that
// it is missing.
CardTypeJoins cardTypeJoinsOf(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  return {.AccountCard = db::tableExists(ctx, db, "accountCard")};
}

std::optional<ojson> loadBankCardTypeRow(const core::Context& ctx, db::Tx& tx, const CardTypeJoins& joins, int64_t id) {
  // An id outside the INTEGER range cannot be a key of this table, so it is answered without a
  // query.
  if (!org::fitsIntegerKey(id)) return std::nullopt;
  auto row = tx.query_row(ctx, "SELECT " + rowColumns(joins) + " WHERE g.\"bankCardTypeId\" = ?", {id});
  if (!row) return std::nullopt;
  return scanRow(*row);
}

const ListedTable& bankCardTypeListed() {
  // Built once on first use and kept for the life of the program, so callers may hold the
  // reference.
  static const org::SearchedListed t{"bankCardType", "bankCardType", kSorts, {"bankCardTypeTxt"}};
  return t.listed;
}

ListPage listBankCardTypes(const core::Context& ctx, db::Tx& tx, const CardTypeJoins& joins,
                           const http::ListQuery& query, bool bySearchIndex) {
  ListPage page;
  page.Query = query;
  // The sort step takes the query by non-const reference, so it works on the page's copy; the
  // reply is later written from that copy.
  http::ListQuery& q = page.Query;
  const std::string_view orderBy = org::applySortKey(q, kSortKeys, "g.\"bankCardTypeId\"");
  const std::string live = " WHERE g.\"bankCardTypeIsDeleted\" IS DISTINCT FROM TRUE";
  std::string where = live;
  std::vector<db::Value> params;
  constexpr std::string_view searched[] = {"bankCardTypeTxt"};
  org::appendSearchFilter(where, params, searched, q.Search);
  // Comparing where with live tells whether the search added a condition; any further filter must
  // be appended to where and not to live.
  fillListPage(ctx, tx, page, bankCardTypeListed(), rowColumns(joins), where, params, where != live, orderBy, scanRow,
               bySearchIndex, true);
  return page;
}

const handler::LiveUnique& bankCardTypeNameRule() {
  // Static because callers keep its address beyond the call.
  static const handler::LiveUnique rule =
      handler::liveNameRule("bankCardType", "bankCardTypeTxt", "bankCardTypeIsDeleted");
  return rule;
}

ojson createBankCardType(const core::Context& ctx, db::Tx& tx, const CardTypeJoins& joins, int64_t userID,
                         const CardTypeWrite& w) {
  const CheckedCards c = checkWrite(ctx, tx, w, 0);
  // checkWrite has already tested the name; this wrapper is for a duplicate that another
  // transaction stores between that test and the insert.
  auto row = handler::refusingLiveDuplicates(tx, {&bankCardTypeNameRule()}, [&] {
    return tx.query_row(ctx,
                        "INSERT INTO \"bankCardType\" (\"bankCardTypeTxt\", \"bankCardTypeCommPercent\", "
                        "\"bankCardTypeFixedComm\", \"bankCardTypeTaxPercent\", \"bankCardTypeCommGLId\", "
                        "\"bankCardTypeTaxGLId\", \"bankCardTypeImageId\", \"bankCardTypeIsDeleted\", "
                        "\"bankCardTypeUserId\", \"bankCardTypeType\") VALUES (?, ?, ?, ?, ?, ?, ?, FALSE, ?, 0) "
                        "RETURNING \"bankCardTypeId\"",
                        {w.Txt, w.CommPercent, w.FixedComm, w.TaxPercent, c.comm, c.tax, imageOf(w),
                         org::userOrNull(userID)});
  });
  return storedRow(ctx, tx, joins, row->get_int64(0));
}

ojson updateBankCardType(const core::Context& ctx, db::Tx& tx, const CardTypeJoins& joins, int64_t userID, int64_t id,
                         const CardTypeWrite& w) {
  // Tested before the cards and the name, so an impossible id is answered notFound whatever the
  // body holds.
  if (!org::fitsIntegerKey(id)) org::fail(org::ErrNotFound);
  const CheckedCards c = checkWrite(ctx, tx, w, id);
  const int64_t n = handler::refusingLiveDuplicates(tx, {&bankCardTypeNameRule()}, [&] {
    return tx.exec(ctx,
                   "UPDATE \"bankCardType\" SET \"bankCardTypeTxt\" = ?, \"bankCardTypeCommPercent\" = ?, "
                   "\"bankCardTypeFixedComm\" = ?, \"bankCardTypeTaxPercent\" = ?, "
                   "\"bankCardTypeCommGLId\" = ?, \"bankCardTypeTaxGLId\" = ?, \"bankCardTypeImageId\" = ?, "
                   "\"bankCardTypeUserId\" = ?, \"bankCardTypeDateTime\" = CURRENT_TIMESTAMP "
                   "WHERE \"bankCardTypeId\" = ? AND \"bankCardTypeIsDeleted\" IS DISTINCT FROM TRUE",
                   {w.Txt, w.CommPercent, w.FixedComm, w.TaxPercent, c.comm, c.tax, imageOf(w), org::userOrNull(userID),
                    id});
  });
  // No row changed means the id is unknown or its row is deleted. The test is needed because
  // storedRow would find a deleted row too.
  if (n == 0) org::fail(org::ErrNotFound);
  return storedRow(ctx, tx, joins, id);
}

void deleteBankCardType(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id) {
  // A standard type deleted here comes back as a new row with a new id once the name check of
  // ensureBankCardTypeSchema runs again.
  org::softDeleteLiveRow(ctx, tx, "bankCardType", userID, id);
}

}  // namespace qorvan::banking
