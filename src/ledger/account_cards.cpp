/*
 * Reads, checks and writes the cards of the chart of accounts. A JSON body becomes an
 * AccountCardWriteRequest, and the prepare functions then run the table ensures on the database
 * handle, keeping a failure as an exception pointer that a reference check rethrows only when the
 * write names that reference. Insert and update, inside the caller's transaction, trim the
 * request, check references and uniqueness, write, and read the card back as the reply. The single
 * read and the list share the SELECT of cardSelect and the reader scanAccountCardRow, so the two
 * must change together.
 */
#include "ledger/account_cards.hpp"

#include <fmt/format.h>

#include <cmath>
#include <vector>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database_lock.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "db/schema_cache.hpp"
#include "handler/live_unique.hpp"
#include "handler/reference_checks.hpp"
#include "ledger/account_card_checks.hpp"
#include "ledger/cost_centers.hpp"
#include "ledger/errors.hpp"
#include "ledger/input.hpp"
#include "ledger/party_cards.hpp"
#include "ledger/account_card_schema.hpp"
#include "ledger/tree_list.hpp"

namespace qorvan::ledger {
namespace {

// The greatest rate accepted, itself included. The literal 1e12 in readCurrencyRate is the same
// limit and has to move with it.
const core::Decimal kMaxCurrencyRate = core::Decimal::from_int(1'000'000'000'000);

// Joins the cost centre and currency tables only when refs says they exist, since naming a missing
// table would fail the whole statement. Otherwise typed NULLs stand under the same column names,
// so scanAccountCardRow finds each of its columns either way. The text has to begin with "SELECT",
// because loadAccountCardRow cuts off those six characters.
std::string cardSelect(const AccountCardReferenceTables& refs) {
  // Parents are joined only while live, so a card under a deleted parent keeps the parent's id but
  // shows no name for it. childCount is 1 or 0 from an EXISTS, not a number of children.
  return fmt::format(
      "SELECT a.\"accountCardId\", a.\"accountCardCode\", a.\"accountCardTxt\", a.\"accountCardIsActive\", "
      "a.\"accountCardType\", a.\"accountCardMainParentId\", mp.\"accountCardTxt\" AS \"mainParentTxt\", "
      "a.\"accountCardEndParentId\", ep.\"accountCardTxt\" AS \"endParentTxt\", "
      "a.\"accountCardCostCenterId\", {0} AS \"costCenterTxt\", "
      "a.\"accountCardCurrencyId\", {1} AS \"currencyTxt\", {2} AS \"currencySymbol\", "
      "a.\"accountCardCurrencyRate\", a.\"accountCardCurrencyCommitment\", a.\"accountCardtaxId\", "
      "a.\"accountCardtaxTxt\", a.\"accountCardtaxPercent\", a.\"accountCardTaxNumber\", a.\"accountCardCredit\", "
      "a.\"accountCardDebit\", a.\"accountCardTotal\", a.\"accountCardDescription\", "
      "IIF(EXISTS (SELECT 1 FROM \"accountCard\" ch WHERE ch.\"accountCardMainParentId\" = a.\"accountCardId\" "
      "AND ch.\"accountCardIsDeleted\" IS DISTINCT FROM TRUE), 1, 0) AS \"childCount\", "
      "a.\"accountCardOwnerAccountId\" "
      "FROM \"accountCard\" a "
      "LEFT JOIN \"accountCard\" mp ON mp.\"accountCardId\" = a.\"accountCardMainParentId\" "
      "AND mp.\"accountCardIsDeleted\" IS DISTINCT FROM TRUE "
      "LEFT JOIN \"accountCard\" ep ON ep.\"accountCardId\" = a.\"accountCardEndParentId\" "
      "AND ep.\"accountCardIsDeleted\" IS DISTINCT FROM TRUE{3}{4}",
      refs.CostCenter ? "cc.\"costCenterTxt\"" : "CAST(NULL AS VARCHAR(222))",
      refs.Currency ? "cur.\"currencyTxt\"" : "CAST(NULL AS VARCHAR(222))",
      refs.Currency ? "cur.\"currencyTxt2\"" : "CAST(NULL AS VARCHAR(222))",
      refs.CostCenter ? " LEFT JOIN \"costCenter\" cc ON cc.\"costCenterId\" = a.\"accountCardCostCenterId\" "
                        "AND cc.\"costCenterIsDeleted\" IS DISTINCT FROM TRUE"
                      : "",
      refs.Currency ? " LEFT JOIN \"currency\" cur ON cur.\"currencyId\" = a.\"accountCardCurrencyId\" "
                      "AND cur.\"currencyIsDeleted\" IS DISTINCT FROM TRUE"
                    : "");
}

// Keeps NULL apart from 0 in the reply: a card without the link shows null.
nlohmann::ordered_json nullableID(const db::Row& r, const char* col) {
  if (r.is_null(col)) return nullptr;
  return r.get_int64(col);
}

// NULL reads as 0. The double serves the JSON reply alone; the rate limits are compared as
// decimals.
double amount(const db::Row& r, const char* col) { return r.opt_decimal(col).value_or(core::Decimal()).to_double(); }

// Compares exactly, because normalizeAccountCardCurrencyCommitment yields just these three
// spellings. NULL or any other stored text is shown as "optional".
std::string shownCommitment(const std::optional<std::string>& stored) {
  const std::string v = stored.value_or("optional");
  if (v == "optional" || v == "required" || v == "optionalWithWarning") return v;
  return "optional";
}

// Keys appear in the reply in the order they are assigned, as ordered_json keeps insertion order.
// NULL texts become "", and a NULL active flag becomes true, the same default trimWrite gives a
// request without one.
nlohmann::ordered_json scanAccountCardRow(const db::Row& r) {
  nlohmann::ordered_json j;
  j["id"] = r.get_int64("accountCardId");
  j["code"] = r.opt_string("accountCardCode").value_or("");
  j["txt"] = r.opt_string("accountCardTxt").value_or("");
  j["isActive"] = r.opt_bool("accountCardIsActive").value_or(true);
  j["type"] = r.opt_string("accountCardType").value_or("");
  j["mainParentId"] = nullableID(r, "accountCardMainParentId");
  j["mainParentTxt"] = r.opt_string("mainParentTxt").value_or("");
  j["endParentId"] = nullableID(r, "accountCardEndParentId");
  j["endParentTxt"] = r.opt_string("endParentTxt").value_or("");
  j["costCenterId"] = nullableID(r, "accountCardCostCenterId");
  j["costCenterTxt"] = r.opt_string("costCenterTxt").value_or("");
  j["currencyId"] = nullableID(r, "accountCardCurrencyId");
  j["currencyTxt"] = r.opt_string("currencyTxt").value_or("");
  j["currencySymbol"] = r.opt_string("currencySymbol").value_or("");
  j["currencyRate"] = amount(r, "accountCardCurrencyRate");
  j["currencyCommitment"] = shownCommitment(r.opt_string("accountCardCurrencyCommitment"));
  j["taxId"] = nullableID(r, "accountCardtaxId");
  j["taxTxt"] = r.opt_string("accountCardtaxTxt").value_or("");
  j["taxPercent"] = amount(r, "accountCardtaxPercent");
  j["taxNumber"] = r.opt_string("accountCardTaxNumber").value_or("");
  j["credit"] = amount(r, "accountCardCredit");
  j["debit"] = amount(r, "accountCardDebit");
  j["total"] = amount(r, "accountCardTotal");
  j["description"] = r.opt_string("accountCardDescription").value_or("");
  j["hasChildren"] = r.get_int64("childCount") > 0;
  const int64_t owner = r.opt_int64("accountCardOwnerAccountId").value_or(0);
  // The owner's id is left out altogether for a card without one, while managedByParty is present
  // in both cases.
  if (owner > 0) j["ownerAccountId"] = owner;
  j["managedByParty"] = owner > 0;
  return j;
}

bool liveCard(const core::Context& ctx, db::Tx& tx, int64_t id) {
  return countAboveZero(ctx, tx,
                        "SELECT COUNT(*) FROM \"accountCard\" WHERE \"accountCardId\" = ? "
                        "AND \"accountCardIsDeleted\" IS DISTINCT FROM TRUE",
                        id);
}

// The write as it is stored.
struct NormalizedAccountCard {
  // Filled by trimWrite, so these hold trimmed text, and Type is one of the three known words or
  // "".
  std::string Code, Txt, Type, TaxNumber, Description;
  bool IsActive = true;
  // These and the two groups below are set by checkWrite, not by trimWrite; an empty id is stored
  // as NULL.
  std::optional<int64_t> MainParentID, EndParentID, CostCenterID;
  AccountCardCurrency Currency;
  AccountCardTax Tax;
};

NormalizedAccountCard trimWrite(const AccountCardWriteRequest& req) {
  NormalizedAccountCard w;
  w.Txt = trimmed(req.Txt);
  // The name is the one text that must not be blank. It is tested before any reference is looked
  // up, so a nameless write gets this answer whatever else is wrong with it.
  if (w.Txt.empty()) fail(ErrNameRequired);
  w.Code = trimmed(req.Code);
  w.TaxNumber = trimmed(req.TaxNumber);
  w.Description = trimmed(req.Description);
  w.IsActive = req.IsActive.value_or(true);
  w.Type = normalizeAccountCardType(req.Type);
  return w;
}

// The reference checks and the uniqueness rules, in the order of the reply.
void checkWrite(const core::Context& ctx, db::Tx& tx, const AccountCardReferenceTables& refs,
                const AccountCardWriteRequest& req, int64_t ownID, NormalizedAccountCard& w) {
  // A database failure inside these checks answers 400, as their codes do.
  answeringFailuresWith(400, [&] {
    // The first check to fail decides the error, so changing this order changes what a request
    // with several mistakes is told. An ownID of 0 stands for a card not inserted yet.
    w.MainParentID = normalizeAccountCardMainParent(ctx, tx, req.MainParentID, ownID);
    w.EndParentID = normalizeAccountCardEndParent(ctx, tx, req.EndParentID);
    w.CostCenterID = normalizeAccountCardCostCenter(ctx, tx, refs, req.CostCenterID);
    w.Currency = normalizeAccountCardCurrency(ctx, tx, refs, req.CurrencyID, req.CurrencyRate, req.CurrencyCommitment);
    w.Tax = resolveAccountCardTax(ctx, tx, refs, req.TaxID);
  });
  // These two reads stand outside the wrapper above, so a database failure in them is not turned
  // into a 400. They name the clash before the write is tried; insert and update also run the
  // write itself under both unique rules.
  if (accountCardNameExists(ctx, tx, w.Txt, ownID)) fail(ErrNameExists);
  if (accountCardCodeExists(ctx, tx, w.Code, ownID)) failCodeExists();
}

// Whether a live card other than excludeID holds the text in the column,
// ignoring case.
bool otherLiveCardHas(const core::Context& ctx, db::Tx& tx, std::string_view column, std::string_view text,
                      int64_t excludeID) {
  // In the shape of the chart's lowered code and name indexes (a blank
  // column matches no text asked for): read whole, 100,000 cards made each
  // card write slow.
  auto row = tx.query_row(ctx,
                          fmt::format("SELECT COUNT(*) FROM \"accountCard\" WHERE \"accountCardIsDeleted\" IS "
                                      "DISTINCT FROM TRUE AND LOWER(COALESCE({}, '')) = LOWER(CAST(? AS VARCHAR(8191))) "
                                      "AND \"accountCardId\" <> ?",
                                      db::quote_ident(column)),
                          {std::string(text), fitsIntegerColumn(excludeID) ? excludeID : 0});
  // On an insert, or for an excluded id the column cannot hold, 0 is bound as the id to skip.
  // Cards are handled by positive ids, so 0 leaves none of them out.
  return row && row->get_int64(0) > 0;
}

// The result is true whenever it returns at all, which lets the call stand as the first term of a
// condition, as in normalizeAccountCardCostCenter.
bool rethrowKept(const std::exception_ptr& err) {
  if (err) std::rethrow_exception(err);
  return true;
}

// The live row of another feature's table that id names: the kept ensure
// failure first; nothing while the table is not there.
std::optional<db::Row> referencedRow(const core::Context& ctx, db::Tx& tx, bool tableReady,
                                     const std::exception_ptr& ensureErr, int64_t id, std::string_view sql) {
  rethrowKept(ensureErr);
  // A missing table must not be queried, as the statement itself would fail. The empty result
  // instead lets the caller answer with its own code, such as ErrInvalidCurrency or ErrInvalidTax.
  if (!tableReady || !fitsIntegerColumn(id)) return std::nullopt;
  return tx.query_row(ctx, sql, {id});
}

// The two parent keys sort on the alias mp, so pageFrom and searchJoins in listAccountCards have
// to keep that join. COALESCE places cards with a NULL text together with those whose text is
// empty.
constexpr ListSortKey kSortKeys[] = {
    {"txt", "a.\"accountCardTxt\"", "txt", "a.\"accountCardTxt\""},
    {"code", "COALESCE(a.\"accountCardCode\", '')", "code", "a.\"accountCardCode\""},
    {"type", "COALESCE(a.\"accountCardType\", '')", "type", "a.\"accountCardType\""},
    {"parent", "COALESCE(mp.\"accountCardTxt\", '')", "mainParent"},
    {"mainparent", "COALESCE(mp.\"accountCardTxt\", '')", "mainParent"},
};

}  // namespace

namespace {

// A rate beyond what the column holds is still a rate: it reads as just above
// the greatest one allowed, so the rate rule answers it as the rule's own
// refusal, after the currency's.
bool readCurrencyRate(const nlohmann::json& body, std::optional<core::Decimal>& out) {
  const auto it = body.find("currencyRate");
  if (it != body.end() && it->is_number()) {
    const double v = it->get<double>();
    if (std::isfinite(v) && std::fabs(v) > 1e12) {
      // For 5e12 this gives 1000000000000.000001, which the upper limit refuses, and for -5e12 it
      // gives -1, refused as not above 0. A write that names no currency ignores its rate, so
      // there the same number does no harm.
      out = v > 0 ? kMaxCurrencyRate + core::Decimal::from_micros(1) : core::Decimal::from_int(-1);
      return true;
    }
  }
  // Exactly 1e12 in size, smaller numbers and values that are not numbers take the ordinary
  // reader.
  return readDecimal(body, "currencyRate", out);
}

}  // namespace

std::optional<AccountCardWriteRequest> AccountCardWriteRequest::fromJSON(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  AccountCardWriteRequest r;
  // One field that cannot be read rejects the whole body: the chain stops there and the caller
  // gets nothing, never a half-filled request.
  if (!readText(body, "code", r.Code) || !readText(body, "txt", r.Txt) ||
      !readInt(body, "mainParentId", r.MainParentID) || !readInt(body, "endParentId", r.EndParentID) ||
      !readBool(body, "isActive", r.IsActive) || !readText(body, "type", r.Type) ||
      !readInt(body, "costCenterId", r.CostCenterID) || !readInt(body, "currencyId", r.CurrencyID) ||
      !readCurrencyRate(body, r.CurrencyRate) || !readText(body, "currencyCommitment", r.CurrencyCommitment) ||
      !readInt(body, "taxId", r.TaxID) || !readText(body, "taxNumber", r.TaxNumber) ||
      !readText(body, "description", r.Description)) {
    return std::nullopt;
  }
  return r;
}

// Works on the database handle, so it runs apart from the write's transaction, and its result is
// then handed to insertAccountCard or updateAccountCard. It fills only the kept errors; whether
// the tables exist is left to accountCardReferenceTablesIn.
AccountCardReferenceTables prepareAccountCardReferences(const core::Context& ctx,
                                                        const std::shared_ptr<db::Database>& db,
                                                        const AccountCardWriteRequest& req,
                                                        const handler::ReferenceEnsures& plugged) {
  AccountCardReferenceTables refs;
  try {
    // Done for each write, even one without a cost centre, because the row read back afterwards
    // joins this table. A failure here surfaces only if the write names a cost centre.
    ensureCostCenterSchema(ctx, db);
  } catch (const std::exception&) {
    refs.CostCenterErr = std::current_exception();
  }
  // Currency and tax belong to other features: their owners' ensures run
  // only for a write that names one; until an owner plugs its ensure in, a
  // missing table answers the check's own code.
  auto keep = [&](std::string_view table, std::exception_ptr& err) {
    try {
      handler::ensureReferenceTables(plugged, ctx, db, {table});
    } catch (const std::exception&) {
      err = std::current_exception();
    }
  };
  // Ids that are absent or not above 0 mean no reference, here as in the checks, so no ensure runs
  // for them.
  if (positiveID(req.CurrencyID)) keep("currency", refs.CurrencyErr);
  if (positiveID(req.TaxID)) keep("tax", refs.TaxErr);
  return refs;
}

AccountCardReferenceTables prepareAccountCardListReferences(const core::Context& ctx,
                                                            const std::shared_ptr<db::Database>& db,
                                                            const handler::ReferenceEnsures& plugged) {
  AccountCardReferenceTables refs;
  // The names these tables add to the rows are optional: a failed ensure
  // leaves them empty.
  try {
    ensureCostCenterSchema(ctx, db);
  } catch (const std::exception& e) {
    // Kept as well as logged: accountCardReferenceTablesIn trusts the table to be there when this
    // is empty and looks for it when it is set.
    refs.CostCenterErr = std::current_exception();
    core::log_warn("account card list without cost centre names: {}", e.what());
  }
  for (std::string_view table : {"tax", "currency"}) {
    // Each table has its own try, so a failed tax ensure does not keep the currency one from
    // running. These errors are not kept, since the list makes no reference check that would
    // rethrow them.
    try {
      handler::ensureReferenceTables(plugged, ctx, db, {table});
    } catch (const std::exception& e) {
      core::log_warn("account card list without the {} ensure: {}", table, e.what());
    }
  }
  // Until the text index is filled a search reads the cards.
  refs.SearchIndex = db::textSearchIndexReady(ctx, db, accountCardSearchIndex());
  return refs;
}

// Takes prepared by value, so the caller's object stays as it was and can be used again for
// another transaction.
AccountCardReferenceTables accountCardReferenceTablesIn(const core::Context& ctx, db::Tx& tx,
                                                        AccountCardReferenceTables prepared) {
  // The cost-centre ensure made the table unless it failed.
  prepared.CostCenter = !prepared.CostCenterErr || handler::referenceTableExists(ctx, tx, "costCenter");
  // Looked up in the transaction whose statements rely on the answer: cardSelect adds its join,
  // and referencedRow runs its query, only for a table seen here.
  prepared.Currency = handler::referenceTableExists(ctx, tx, "currency");
  prepared.Tax = handler::referenceTableExists(ctx, tx, "tax");
  return prepared;
}

std::string normalizeAccountCardType(std::string_view type) {
  std::string t = core::text::to_lower(core::text::trim_space(type));
  if (t == "aggregate" || t == "detail" || t == "normal") return t;
  // An unknown type is stored as blank instead of refusing the write. Such a card passes neither
  // the aggregate nor the detail test of the card checks.
  return "";
}

std::string normalizeAccountCardCurrencyCommitment(std::string_view commitment) {
  const std::string c = core::text::to_lower(core::text::trim_space(commitment));
  if (c.empty() || c == "optional") return "optional";
  if (c == "required") return "required";
  // The comparison is against lowered text, but the mixed-case spelling is returned, because
  // shownCommitment recognises only that one.
  if (c == "optionalwithwarning") return "optionalWithWarning";
  // Unlike an unknown card type, an unknown commitment refuses the write.
  fail(ErrInvalidCurrencyCommitment);
}

std::optional<int64_t> normalizeAccountCardMainParent(const core::Context& ctx, db::Tx& tx,
                                                      std::optional<int64_t> parentID, int64_t ownID) {
  if (!positiveID(parentID)) return std::nullopt;
  // The card itself is refused as its own parent before any query runs.
  if (ownID > 0 && *parentID == ownID) fail(ErrInvalidMainParent);
  if (!liveCard(ctx, tx, *parentID)) fail(ErrInvalidMainParent);
  // Keeps the tree free of loops. If card 3 hangs under 2 and 2 under 1, moving 1 under 3 walks 3,
  // 2, 1, meets the card being changed and is refused. A new card has no id yet and cannot be
  // anybody's ancestor, so an insert skips the walk.
  if (ownID > 0 && ancestorChainMeets(ctx, tx,
                                      "SELECT \"accountCardMainParentId\" FROM \"accountCard\" "
                                      "WHERE \"accountCardId\" = ? AND \"accountCardIsDeleted\" IS DISTINCT FROM TRUE",
                                      *parentID, ownID)) {
    fail(ErrInvalidMainParent);
  }
  return parentID;
}

std::optional<int64_t> normalizeAccountCardEndParent(const core::Context& ctx, db::Tx& tx,
                                                     std::optional<int64_t> endParentID) {
  if (!positiveID(endParentID)) return std::nullopt;
  // Being live is the one condition here: no own id is passed in and no chain of ancestors is
  // walked, as the loop rule concerns the main parent alone.
  if (!liveCard(ctx, tx, *endParentID)) fail(ErrInvalidEndParent);
  return endParentID;
}

std::optional<int64_t> normalizeAccountCardCostCenter(const core::Context& ctx, db::Tx& tx,
                                                      const AccountCardReferenceTables& refs,
                                                      std::optional<int64_t> costCenterID) {
  if (!positiveID(costCenterID)) return std::nullopt;
  // The order of the terms matters: a kept ensure failure is thrown first, a missing table then
  // stops the condition before the query can name it, and only then is the row counted. A missing
  // table and a missing row both end in ErrInvalidCostCenter.
  if (rethrowKept(refs.CostCenterErr) && refs.CostCenter &&
      countAboveZero(ctx, tx,
                     "SELECT COUNT(*) FROM \"costCenter\" WHERE \"costCenterId\" = ? "
                     "AND \"costCenterIsDeleted\" IS DISTINCT FROM TRUE",
                     *costCenterID)) {
    return costCenterID;
  }
  fail(ErrInvalidCostCenter);
}

AccountCardCurrency normalizeAccountCardCurrency(const core::Context& ctx, db::Tx& tx,
                                                 const AccountCardReferenceTables& refs,
                                                 std::optional<int64_t> currencyID, std::optional<core::Decimal> rate,
                                                 std::string_view commitment) {
  AccountCardCurrency c;
  // Checked even when no currency is named, so a bad commitment refuses the write by itself.
  // Without a currency the commitment is still kept, while a rate that was sent is dropped.
  c.Commitment = normalizeAccountCardCurrencyCommitment(commitment);
  if (!positiveID(currencyID)) return c;
  // Only a live currency row whose type is 0 or NULL can be named by a card; one of another type
  // is answered like a missing one.
  auto row = referencedRow(ctx, tx, refs.Currency, refs.CurrencyErr, *currencyID,
                           "SELECT \"currencyValue\" FROM \"currency\" WHERE \"currencyId\" = ? "
                           "AND \"currencyIsDeleted\" IS DISTINCT FROM TRUE AND COALESCE(\"currencyType\", 0) = 0");
  if (!row) fail(ErrInvalidCurrency);
  // A rate in the request wins over the currency's own value, even when it is 0. With a stored
  // value of 1.5, no rate gives 1.5 and a rate of 0 is refused; a NULL value with no rate becomes
  // 0 and is refused too.
  const core::Decimal r = rate ? *rate : row->opt_decimal(0).value_or(core::Decimal());
  if (r <= core::Decimal() || r > kMaxCurrencyRate) fail(ErrInvalidCurrencyRate);
  c.CurrencyID = currencyID;
  c.Rate = r;
  return c;
}

AccountCardTax resolveAccountCardTax(const core::Context& ctx, db::Tx& tx, const AccountCardReferenceTables& refs,
                                     std::optional<int64_t> taxID) {
  AccountCardTax t;
  if (!positiveID(taxID)) return t;
  auto row = referencedRow(ctx, tx, refs.Tax, refs.TaxErr, *taxID,
                           "SELECT \"taxTxt\", \"taxPercent\" FROM \"tax\" WHERE \"taxId\" = ? "
                           "AND \"taxIsDeleted\" IS DISTINCT FROM TRUE");
  if (!row) fail(ErrInvalidTax);
  t.TaxID = taxID;
  // Name and percent are copied along with the id. Insert and update store the copies on the card,
  // and scanAccountCardRow shows those, so a later change of the tax row does not appear until the
  // card is saved again.
  t.Txt = row->opt_string(0).value_or("");
  t.Percent = row->opt_decimal(1).value_or(core::Decimal());
  return t;
}

// Looks at all live cards, those owned by a party included; chartCardNameExists is the narrower
// question.
bool accountCardNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int64_t excludeID) {
  return otherLiveCardHas(ctx, tx, "accountCardTxt", name, excludeID);
}

// Counts only cards whose owner is NULL, so a party's own card with the same name is no clash
// here.
bool chartCardNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int64_t excludeID) {
  auto row = tx.query_row(ctx,
                          "SELECT COUNT(*) FROM \"accountCard\" WHERE \"accountCardIsDeleted\" IS DISTINCT FROM TRUE "
                          "AND \"accountCardOwnerAccountId\" IS NULL "
                          "AND LOWER(\"accountCardTxt\") = LOWER(CAST(? AS VARCHAR(8191))) AND \"accountCardId\" <> ?",
                          {std::string(name), fitsIntegerColumn(excludeID) ? excludeID : 0});
  return row && row->get_int64(0) > 0;
}

bool accountCardCodeExists(const core::Context& ctx, db::Tx& tx, std::string_view code, int64_t excludeID) {
  // Blank codes may repeat; without this line the COALESCE in the query would match each card that
  // has no code.
  if (code.empty()) return false;
  return otherLiveCardHas(ctx, tx, "accountCardCode", code, excludeID);
}

nlohmann::ordered_json loadAccountCardRow(const core::Context& ctx, db::Tx& tx, const AccountCardReferenceTables& refs,
                                          int64_t id, std::string_view name) {
  std::optional<db::Row> row;
  // A positive id is read without a deleted test, whereas the search by name takes live cards only
  // and picks the highest id among equals. An id too large for the column leaves row empty and
  // ends in failNoRows.
  if (id >= 1) {
    if (fitsIntegerColumn(id)) row = tx.query_row(ctx, cardSelect(refs) + " WHERE a.\"accountCardId\" = ?", {id});
  } else {
    // Replaces the leading "SELECT" with "SELECT FIRST 1" by skipping its six characters. The name
    // has to match as written, without the lowering that the uniqueness checks use.
    row = tx.query_row(ctx,
                       "SELECT FIRST 1" + cardSelect(refs).substr(6) +
                           " WHERE a.\"accountCardIsDeleted\" IS DISTINCT FROM TRUE AND a.\"accountCardTxt\" = "
                           "CAST(? AS VARCHAR(8191)) ORDER BY a.\"accountCardId\" DESC",
                       {std::string(name)});
  }
  if (!row) failNoRows();
  return scanAccountCardRow(*row);
}

AccountCardListPage listAccountCards(const core::Context& ctx, db::Tx& tx, const AccountCardReferenceTables& prepared,
                                     const http::ListQuery& query, const std::optional<std::string>& parentParam) {
  // The tables are looked up again in this transaction, as the SELECT built below depends on them.
  const AccountCardReferenceTables refs = accountCardReferenceTablesIn(ctx, tx, prepared);
  static constexpr std::string_view kSearch[] = {"a.\"accountCardTxt\"", "a.\"accountCardCode\""};
  // countFrom leaves out the parent join, which a left join on the parent's id can do without
  // changing the count, while pageFrom needs it for sorting by the parent's name. A null
  // searchIndex makes a search read the cards themselves.
  TreeListSpec codeEntry{
      .countFrom = "FROM \"accountCard\" a",
      .select = cardSelect(refs),
      .liveWhere = "a.\"accountCardIsDeleted\" IS DISTINCT FROM TRUE",
      .parentCol = "a.\"accountCardMainParentId\"",
      .idOrder = "a.\"accountCardId\"",
      .sortKeys = kSortKeys,
      .searchCols = kSearch,
      .badParent = ErrInvalidMainParent,
      .pageFrom =
          "FROM \"accountCard\" a LEFT JOIN \"accountCard\" mp ON mp.\"accountCardId\" = "
          "a.\"accountCardMainParentId\" AND mp.\"accountCardIsDeleted\" IS DISTINCT FROM TRUE",
      .kept = &accountCardKeptCount(),
      .parentSort = &accountCardParentSort(),
      .searchIndex = refs.SearchIndex ? &accountCardSearchIndex() : nullptr,
      .searchTable = "accountCard",
      .searchIdColumn = "accountCardId",
      .searchJoins =
          " LEFT JOIN \"accountCard\" mp ON mp.\"accountCardId\" = a.\"accountCardMainParentId\" AND "
          "mp.\"accountCardIsDeleted\" IS DISTINCT FROM TRUE",
      .keptSearch = &accountCardSearchKeptCount(),
  };
  AccountCardListPage page;
  // The spec points into page, so page must stay in place until readTreeListPage has filled these
  // fields and the items.
  codeEntry.countDue = &page.CountDue;
  codeEntry.searchCountDue = &page.SearchCountDue;
  codeEntry.searchToKeep = &page.SearchToKeep;
  page.Query = query;
  page.TotalCount = readTreeListPage(ctx, tx, codeEntry, page.Query, parentParam, scanAccountCardRow, page.Items);
  return page;
}

nlohmann::ordered_json readDefaultPartyAccountCardParent(const core::Context& ctx, db::Tx& tx,
                                                         const std::optional<std::string>& accountType) {
  std::optional<int64_t> type;
  if (accountType) type = core::text::parse_int64(trimmed(*accountType));
  // The range is tested on the 64-bit value, before the cast to int below: 4294967296 would
  // otherwise be cut to 0 and pass as a valid type. A missing or unreadable type gets the same
  // error.
  if (!type || *type < 0 || *type > 7) fail(ErrInvalidType);
  const PartyParentCard p =
      answeringFailuresWith(400, [&] { return defaultPartyParentCard(ctx, tx, static_cast<int>(*type)); });
  nlohmann::ordered_json item;
  item["id"] = p.ID;
  item["code"] = p.Code;
  item["txt"] = p.Txt;
  return item;
}

// One shared object per rule, so that the index made at setup and the writes that run under the
// rule cannot drift apart.
const handler::LiveUnique& accountCardNameRule() {
  static const handler::LiveUnique r = handler::liveNameRule("accountCard", "accountCardTxt", "accountCardIsDeleted");
  return r;
}

const handler::LiveUnique& accountCardCodeRule() {
  static const handler::LiveUnique r =
      handler::withStatus(handler::liveCodeRule("accountCard", "accountCardCode", "accountCardIsDeleted"), 409);
  return r;
}

void ensureAccountCardUniques(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  // Made apart, so that the watch below sees the index's DDL alone.
  db::ensureDatabaseLockTable(ctx, db);
  for (const handler::LiveUnique* rule : {&accountCardNameRule(), &accountCardCodeRule()}) {
    // A new watch for each rule, opened before the ensure, so that the DDL of one index is not
    // counted for the other.
    db::SchemaChangeWatch watch;
    handler::ensureLiveUnique(ctx, db, *rule);
    // An index the chart's rows cannot take (repeated live codes, tried
    // once per process) changed nothing: what the other schema steps
    // remember holds, and the requests after this write run none of them.
    if (watch.sawChanges() && !db::indexExists(ctx, db, rule->Index)) watch.changedNothing();
  }
}

nlohmann::ordered_json insertAccountCard(const core::Context& ctx, db::Tx& tx,
                                         const AccountCardReferenceTables& prepared, const AccountCardWriteRequest& req,
                                         int64_t userID) {
  // Trimming needs no database, so a blank name is refused before any statement runs.
  NormalizedAccountCard w = trimWrite(req);
  const AccountCardReferenceTables refs = accountCardReferenceTablesIn(ctx, tx, prepared);
  checkWrite(ctx, tx, refs, req, 0, w);
  // Values bind by position: fifteen card values, the literal FALSE for the deleted flag, then the
  // writer. A new column has to be added at the same place in the column list, the placeholders
  // and the values.
  const int64_t id = handler::refusingLiveDuplicates(tx, {&accountCardNameRule(), &accountCardCodeRule()}, [&] {
    return tx
        .query_row(ctx,
                   "INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", \"accountCardIsActive\", "
                   "\"accountCardType\", \"accountCardMainParentId\", \"accountCardEndParentId\", "
                   "\"accountCardCostCenterId\", \"accountCardtaxId\", \"accountCardtaxTxt\", \"accountCardtaxPercent\", "
                   "\"accountCardCurrencyId\", \"accountCardCurrencyRate\", \"accountCardCurrencyCommitment\", "
                   "\"accountCardTaxNumber\", \"accountCardDescription\", \"accountCardIsDeleted\", "
                   "\"accountCardUserId\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, FALSE, ?) "
                   "RETURNING \"accountCardId\"",
                   {w.Code, w.Txt, w.IsActive, w.Type, w.MainParentID, w.EndParentID, w.CostCenterID, w.Tax.TaxID,
                    w.Tax.Txt, w.Tax.Percent, w.Currency.CurrencyID, w.Currency.Rate, w.Currency.Commitment,
                    w.TaxNumber, w.Description, writerID(userID)})
        ->get_int64(0);
  });
  // Reads the card back through the shared SELECT, so that the reply carries the joined names of
  // parents, cost centre and currency.
  return loadAccountCardRow(ctx, tx, refs, id, w.Txt);
}

nlohmann::ordered_json updateAccountCard(const core::Context& ctx, db::Tx& tx,
                                         const AccountCardReferenceTables& prepared, int64_t id,
                                         const AccountCardWriteRequest& req, int64_t userID) {
  if (id <= 0) failInvalidID();
  NormalizedAccountCard w = trimWrite(req);
  // Comes before the reference checks, so a missing card or one owned by a party is answered as
  // such and not with a complaint about its new values.
  answeringFailuresWith(400, [&] { rejectManagedAccountCard(ctx, tx, id); });
  const AccountCardReferenceTables refs = accountCardReferenceTablesIn(ctx, tx, prepared);
  // Passing id makes the uniqueness checks skip the card itself, so saving it under its present
  // name and code is no clash, and it turns on the loop check of the main parent.
  checkWrite(ctx, tx, refs, req, id, w);
  // Credit, debit and total are not among the columns set, so an edit leaves the card's amounts
  // alone. The id binds last, after the writer.
  const int64_t n = handler::refusingLiveDuplicates(tx, {&accountCardNameRule(), &accountCardCodeRule()}, [&] {
    return tx.exec(
        ctx,
        "UPDATE \"accountCard\" SET \"accountCardCode\" = ?, \"accountCardTxt\" = ?, \"accountCardIsActive\" = ?, "
        "\"accountCardType\" = ?, \"accountCardMainParentId\" = ?, \"accountCardEndParentId\" = ?, "
        "\"accountCardCostCenterId\" = ?, \"accountCardtaxId\" = ?, \"accountCardtaxTxt\" = ?, "
        "\"accountCardtaxPercent\" = ?, \"accountCardCurrencyId\" = ?, \"accountCardCurrencyRate\" = ?, "
        "\"accountCardCurrencyCommitment\" = ?, \"accountCardTaxNumber\" = ?, \"accountCardDescription\" = ?, "
        "\"accountCardUserId\" = ?, \"accountCardDateTime\" = CURRENT_TIMESTAMP "
        "WHERE \"accountCardId\" = ? AND \"accountCardIsDeleted\" IS DISTINCT FROM TRUE",
        {w.Code, w.Txt, w.IsActive, w.Type, w.MainParentID, w.EndParentID, w.CostCenterID, w.Tax.TaxID, w.Tax.Txt,
         w.Tax.Percent, w.Currency.CurrencyID, w.Currency.Rate, w.Currency.Commitment, w.TaxNumber, w.Description,
         writerID(userID), id});
  });
  // No row changed means that no live card had the id when the update ran, even though the guard
  // above had found one.
  if (n == 0) fail(ErrNotFound);
  return loadAccountCardRow(ctx, tx, refs, id, w.Txt);
}

void deleteAccountCard(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID) {
  if (id <= 0) failInvalidID();
  // As in an update, a card owned by a party is refused here.
  answeringFailuresWith(400, [&] { rejectManagedAccountCard(ctx, tx, id); });
  // Asked before anything is marked as deleted, so a card with journal lines stays as it is.
  if (fitsIntegerColumn(id) && cardCarriesJournalLines(ctx, tx, id)) fail(ErrAccountInUseJournal);
  // The column names go by position: table, id, parent, deleted flag, user, time. The row is
  // marked, not removed, which is why the queries here test the deleted flag.
  softDeleteTreeNode(ctx, tx,
                     {"accountCard", "accountCardId", "accountCardMainParentId", "accountCardIsDeleted",
                      "accountCardUserId", "accountCardDateTime"},
                     id, userID);
}

}  // namespace qorvan::ledger
