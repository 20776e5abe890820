/*
 * Builds the SQL that reads a voucher header and its lines, and turns the result rows into JSON.
 * loadVoucherWhole drives it: the header row first, then the pay lines, then the allocations, each
 * as its own statement through the same querier. Select lists and scanners are tied together by
 * column position alone, so a change to one side needs the same change to the other. loadVoucher
 * adds the payee's balance on top, while loadVoucherTx runs the same reads inside the caller's
 * transaction and leaves that balance at 0.
 */
#include <fmt/format.h>

#include <string>

#include "db/names.hpp"
#include "core/json_ids.hpp"
#include "db/querier.hpp"
#include "handler/reference_checks.hpp"
#include "purchases/documents.hpp"
#include "sales/invoice_precheck.hpp"
#include "vouchers/voucher_columns.hpp"
#include "vouchers/voucher_records.hpp"

namespace qorvan::vouchers {
namespace {

using detail::LineColumn;
using detail::Read;
using purchases::numberOr;
using purchases::textOr;
using purchases::timeText;

std::string q(const std::string& name) { return db::quote_ident(name); }

// The live row of a master by its id column, for its name.
std::string nameJoin(const char* table, const char* alias, const std::string& on) {
  // The deleted test sits in the ON clause, not in a WHERE: a voucher whose branch or currency was
  // soft-deleted still comes back, just with an empty name.
  const std::string t(table);
  return fmt::format(" LEFT JOIN {0} {1} ON {1}.{2} = {3} AND {1}.{4} IS DISTINCT FROM TRUE", q(t), alias, q(t + "Id"),
                     on, q(t + "IsDeleted"));
}

std::string liveLineCount(const VoucherKind& k, const std::string& line) {
  return fmt::format("(SELECT COUNT(*) FROM {0} l WHERE l.{1} = pv.{1} AND l.{2} IS DISTINCT FROM TRUE)", q(line),
                     q(k.idColumn()), q(line + "IsDeleted"));
}

// The SQL half of a pair with readValue: types given a COALESCE here are read there as plain
// values. OptId and Time stay bare, so a NULL reaches readValue and can be told from a real value.
std::string readExpr(const std::string& column, Read read) {
  switch (read) {
    case Read::Zero:
    case Read::Money:
    case Read::Int:
      return fmt::format("COALESCE({}, 0)", column);
    case Read::Text:
      return fmt::format("COALESCE({}, '')", column);
    case Read::Rate:
      return fmt::format("COALESCE({}, 1)", column);
    case Read::OptId:
    case Read::Time:
      break;
  }
  return column;
}

Json readValue(const db::Row& r, size_t i, Read read) {
  switch (read) {
    case Read::Zero:
    case Read::Int:
      return r.get_int64(i);
    case Read::Text:
      return r.get_string(i);
    case Read::Money:
    case Read::Rate:
      return numberOr(r, i);
    case Read::OptId:
      return core::idOrNull(r.opt_int64(i));
    case Read::Time:
      return timeText(r, i);
  }
  return nullptr;
}

// The pay lines carry the names of their live currency and cost centre
// right after those ids: the joined alias and the name's key.
struct JoinedName {
  const char* alias = nullptr;
  const char* key = nullptr;
};
// A null key means the column has no name beside it. loadLines asks this both when it builds the
// SELECT and when it reads the rows, so the two agree on where the extra columns fall. Only pay
// lines get the cur and cc joins, so an allocation column with one of these suffixes would name an
// alias that is not in its FROM.
JoinedName joinedName(const LineColumn& c) {
  if (c.suffix == "CurrencyId") return {"cur", "currencyTxt"};
  if (c.suffix == "CostCenterId") return {"cc", "costCenterTxt"};
  return {};
}

Json loadLines(const core::Context& ctx, const db::Querier& db, const VoucherKind& k, int64_t id,
               const std::string& line, std::span<const LineColumn> cols) {
  std::string sql = "SELECT l." + q(line + "Id");
  for (const auto& c : cols) {
    sql += ", " + readExpr("l." + q(detail::lineColumnName(k, line, c)), c.read);
    if (auto j = joinedName(c); j.key) sql += fmt::format(", COALESCE({}.{}, '')", j.alias, q(j.key));
  }
  // An allocation's open balance is the invoice's before this voucher; what
  // it leaves open after it goes beside it.
  const bool allocations = cols.data() == detail::kAllocLineColumns;
  // With an open balance of 500 and an amount of 200 the extra column gives 300. It comes after
  // all listed columns, where the read loop expects it. The line set is recognised by the address
  // of its column array, so a copy of that array would get neither this column nor the name joins.
  if (allocations)
    sql += fmt::format(", COALESCE(l.{}, 0) - COALESCE(l.{}, 0)", q(line + "OpenBalance"), q(line + "Amount"));
  sql += " FROM " + q(line) + " l";
  if (cols.data() == detail::kPayLineColumns) {
    sql += nameJoin("currency", "cur", "l." + q(line + "CurrencyId"));
    sql += nameJoin("costCenter", "cc", "l." + q(line + "CostCenterId"));
  }
  // The id breaks ties between lines of equal sort order, so repeated reads list them alike.
  sql += fmt::format(" WHERE l.{} = ? AND l.{} IS DISTINCT FROM TRUE ORDER BY l.{}, l.{}", q(k.idColumn()),
                     q(line + "IsDeleted"), q(line + "SortOrder"), q(line + "Id"));
  db::Rows rows = db.query(ctx, sql, {id});
  Json out = Json::array();
  while (rows.next()) {
    Json row{{"id", rows.get_int64(0)}};
    // Index 0 is the line id, so the listed columns start at 1. A joined name takes one index
    // more: a currency id at 5 puts its name at 6 and the next column at 7.
    size_t i = 1;
    for (const auto& c : cols) {
      row[detail::lineColumnKey(k, c)] = readValue(rows, i++, c.read);
      if (auto j = joinedName(c); j.key) row[j.key] = rows.get_string(i++);
    }
    if (allocations) row["openBalanceAfter"] = readValue(rows, i, Read::Money);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

// Yields 31 columns, 0 to 30, which scanVoucherHeader reads by number; inserting one in the middle
// shifts every index after it. A NULL status reads as Draft, a NULL rate as 1 and a NULL date as
// the time of the query.
std::string voucherHeaderSelect(const VoucherKind& k) {
  const std::string t(k.table);
  auto c = [&](std::string_view suffix) { return "pv." + q(t + std::string(suffix)); };
  auto p = [&](std::string_view suffix) { return "pv." + q(k.partyCol(suffix)); };
  std::string sql = fmt::format(
      "SELECT {}, COALESCE({}, ''), COALESCE({}, ''), CAST(COALESCE({}, CURRENT_TIMESTAMP) AS TIMESTAMP), "
      "{}, COALESCE({}, ''), COALESCE({}, ''), {}, "
      "{}, COALESCE(br.\"branchTxt\", ''), {}, COALESCE(cur.\"currencyTxt\", ''), COALESCE({}, 1), "
      "{}, COALESCE(cc.\"costCenterTxt\", ''), {}, COALESCE(bld.\"buildingTxt\", ''), "
      "{}, COALESCE(dep.\"departmentTxt\", ''), COALESCE({}, 'Draft'), COALESCE({}, '')",
      c("Id"), c("DocumentNo"), c("ExternalRef"), c("Date"), p("Id"), p("Txt"), p("Address"), p("AccountCardId"),
      c("BranchId"), c("CurrencyId"), c("ExchangeRate"), c("CostCenterId"), c("BuildingId"), c("DepartmentId"),
      c("Status"), c("Notes"));
  // Same order as the keys in scanVoucherHeader's totals array; the fifth differs by kind in both
  // its column and its key.
  for (std::string_view total :
       {std::string_view("PaymentTotal"), std::string_view("AllocationTotal"), std::string_view("CommissionTotal"),
        std::string_view("CommissionTaxTotal"), k.bankTotal, std::string_view("BasePaymentTotal")}) {
    sql += fmt::format(", COALESCE({}, 0)", c(total));
  }
  // The counts are subqueries, not joins, so a voucher with several lines stays one row. They
  // refer to the alias pv, which the FROM below must keep.
  sql += ", " + liveLineCount(k, k.payLineTable()) + ", " + liveLineCount(k, k.allocLineTable());
  sql += fmt::format(", {}, {} FROM {} pv", c("ApprovedByUserId"), c("ApprovedAt"), q(t));
  sql += nameJoin("branch", "br", c("BranchId"));
  sql += nameJoin("currency", "cur", c("CurrencyId"));
  sql += nameJoin("costCenter", "cc", c("CostCenterId"));
  sql += nameJoin("building", "bld", c("BuildingId"));
  sql += nameJoin("department", "dep", c("DepartmentId"));
  return sql;
}

Json scanVoucherHeader(const VoucherKind& k, const db::Row& r) {
  Json v;
  v["id"] = r.get_int64(0);
  v["documentNo"] = r.get_string(1);
  v["externalRef"] = r.get_string(2);
  v["docDate"] = timeText(r, 3, true);
  v[k.partyJSON("Id")] = core::idOrNull(r.opt_int64(4));
  v[k.partyJSON("Txt")] = r.get_string(5);
  v[k.partyJSON("Address")] = r.get_string(6);
  v[k.partyJSON("AccountCardId")] = core::idOrNull(r.opt_int64(7));
  v[k.partyJSON("Balance")] = 0;
  v["branchId"] = core::idOrNull(r.opt_int64(8));
  v["branchTxt"] = r.get_string(9);
  v["currencyId"] = core::idOrNull(r.opt_int64(10));
  v["currencyTxt"] = r.get_string(11);
  v["exchangeRate"] = numberOr(r, 12, 1);
  v["costCenterId"] = core::idOrNull(r.opt_int64(13));
  v["costCenterTxt"] = r.get_string(14);
  v["buildingId"] = core::idOrNull(r.opt_int64(15));
  v["buildingTxt"] = r.get_string(16);
  v["departmentId"] = core::idOrNull(r.opt_int64(17));
  v["departmentTxt"] = r.get_string(18);
  v["status"] = r.get_string(19);
  v["notes"] = r.get_string(20);
  const std::string totals[] = {"paymentTotal",       "allocationTotal",           "commissionTotal",
                                "commissionTaxTotal", std::string(k.bankTotalKey), "basePaymentTotal"};
  // The totals lie at 21 to 26: i = 0 reads paymentTotal at 21 and i = 5 reads basePaymentTotal at
  // 26, just before the two counts.
  for (size_t i = 0; i < 6; ++i) v[totals[i]] = numberOr(r, 21 + i);
  v["payLinesCount"] = r.get_int64(27);
  v["allocLinesCount"] = r.get_int64(28);
  v["approvedByUserId"] = core::idOrNull(r.opt_int64(29));
  v["approvedAt"] = timeText(r, 30);
  // Header-only readers get empty lists. As ordered_json keeps insertion order, the lists filled
  // in later by loadVoucherWhole stay at this place in the output.
  v["payLines"] = Json::array();
  v["allocationLines"] = Json::array();
  return v;
}

Json scanReceiptVoucherHeader(const db::Row& r) { return scanVoucherHeader(kReceiptVoucher, r); }
Json scanPaymentVoucherHeader(const db::Row& r) { return scanVoucherHeader(kPaymentVoucher, r); }

namespace {

// The header and live lines, each read a statement of the querier's.
Json loadVoucherWhole(const core::Context& ctx, const db::Querier& db, const VoucherKind& k, int64_t id) {
  // An id outside 1 to INT32_MAX answers like a missing voucher, without a query.
  if (id < 1 || id > INT32_MAX) throw core::Error(std::string(handler::ErrNoRows));
  auto r = db.query_row(ctx,
                        voucherHeaderSelect(k) + fmt::format(" WHERE pv.{} = ? AND pv.{} IS DISTINCT FROM TRUE",
                                                             q(k.idColumn()), q(k.col("IsDeleted"))),
                        {id});
  if (!r) throw core::Error(std::string(handler::ErrNoRows));
  Json v = scanVoucherHeader(k, *r);
  v["payLines"] = loadLines(ctx, db, k, id, k.payLineTable(), detail::kPayLineColumns);
  v["allocationLines"] = loadLines(ctx, db, k, id, k.allocLineTable(), detail::kAllocLineColumns);
  // Replaces the header's counts with the sizes of the lists just read, so count and list agree
  // even if lines changed between the statements.
  v["payLinesCount"] = v["payLines"].size();
  v["allocLinesCount"] = v["allocationLines"].size();
  return v;
}

}  // namespace

Json loadVoucher(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const VoucherKind& k, int64_t id,
                 std::vector<int64_t>* balancesDue) {
  Json v = loadVoucherWhole(ctx, db, k, id);
  // A voucher without an account card has null here, so its balance stays the 0 set by
  // scanVoucherHeader and no balance is looked up.
  if (const auto& card = v[k.partyJSON("AccountCardId")]; card.is_number()) {
    v[k.partyJSON("Balance")] =
        sales::loadAccountCardCreditBalance(ctx, db, card.get<int64_t>(), balancesDue).to_double();
  }
  return v;
}

Json loadVoucherTx(const core::Context& ctx, db::Tx& tx, const VoucherKind& k, int64_t id) {
  return loadVoucherWhole(ctx, db::Querier(tx), k, id);
}

Json loadReceiptVoucher(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id) {
  return loadVoucher(ctx, db, kReceiptVoucher, id);
}

Json loadPaymentVoucher(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id) {
  return loadVoucher(ctx, db, kPaymentVoucher, id);
}

}  // namespace qorvan::vouchers
