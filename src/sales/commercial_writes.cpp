/*
 * Writes the header and line rows of sales quotes and orders, with SQL built from the kind's table
 * and column names, inside a transaction the caller owns. lockSalesCommStatusTx is the gate: it
 * locks the header row and returns its status, which the caller must judge before the update,
 * status, delete or line calls, as those test neither the header's status nor its deletion.
 * headerColumns and headerValues are a matched pair that insert and update both rely on. Rows are
 * marked deleted, not removed, and writes stamp the user and the time.
 */
#include "sales/commercial_writes.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/log.hpp"
#include "db/names.hpp"
#include "handler/request_input.hpp"
#include "masters/codes.hpp"

namespace qorvan::sales {
namespace {

db::Value utc(const core::Time& t) { return db::Value(t.utc().civil()); }

// The values after the number: dates, customer, branch, warehouse (the
// quote link of an order), notes, subtotal, total.
std::vector<db::Value> headerValues(const SalesCommKind& s, const SalesCommHeaderWrite& h) {
  std::vector<db::Value> v{h.documentNo,
                           utc(h.docDate),
                           h.secondDate ? utc(*h.secondDate) : db::Value(),
                           h.customerId,
                           db::nullableId(h.branchId),
                           db::nullableId(h.warehouseId)};
  // The quote link sits between the warehouse and the notes, at the same place as in
  // headerColumns: a quote gives 9 values, an order 10. Moving it in one function alone would bind
  // values to the wrong columns.
  if (s.isOrder) v.push_back(db::nullableId(h.salesQuoteId));
  v.insert(v.end(), {h.notes, h.subtotal, h.total});
  return v;
}

std::vector<std::string> headerColumns(const SalesCommKind& s) {
  std::vector<std::string> c{s.h("DocumentNo"), s.h("Date"),     s.h(s.dateColumn),
                             s.h("CustomerId"), s.h("BranchId"), s.h("WarehouseId")};
  if (s.isOrder) c.push_back(s.h("SalesQuoteId"));
  c.insert(c.end(), {s.h("Notes"), s.h("Subtotal"), s.h("Total")});
  return c;
}

[[noreturn]] void notFound() { throw core::Error::coded(codes::kNotFound); }

}  // namespace

int64_t insertSalesCommHeaderTx(const core::Context& ctx, db::Tx& tx, const SalesCommKind& s,
                                const SalesCommHeaderWrite& h, int64_t userID) {
  // Each name and mark ends in a comma, so the fixed columns can follow directly. A quote binds
  // its 9 header values and then the user, 10 marks in all; the status, the deleted flag and the
  // time stand in the SQL text.
  std::string cols, marks;
  for (const auto& c : headerColumns(s)) {
    cols += c + ", ";
    marks += "?, ";
  }
  std::vector<db::Value> v = headerValues(s, h);
  v.push_back(handler::writerID(userID));
  auto row = tx.query_row(ctx,
                          fmt::format("INSERT INTO {} ({}{}, {}, {}, {}) VALUES ({}'Draft', FALSE, ?, "
                                      "CURRENT_TIMESTAMP) RETURNING {} AS \"id\"",
                                      db::quote_ident(s.header), cols, s.h("Status"), s.h("IsDeleted"), s.h("UserId"),
                                      s.h("DateTime"), marks, s.h("Id")),
                          v);
  return row->get_int64("id");
}

void updateSalesCommHeaderTx(const core::Context& ctx, db::Tx& tx, const SalesCommKind& s, int64_t id,
                             const SalesCommHeaderWrite& h, int64_t userID) {
  // The bound values follow the order of the text: the header columns, then the user, then the id
  // of the WHERE, which must stay last.
  std::string set;
  for (const auto& c : headerColumns(s)) set += c + " = ?, ";
  std::vector<db::Value> v = headerValues(s, h);
  v.push_back(handler::writerID(userID));
  v.emplace_back(id);
  tx.exec(ctx,
          fmt::format("UPDATE {} SET {}{} = ?, {} = CURRENT_TIMESTAMP WHERE {} = ?", db::quote_ident(s.header), set,
                      s.h("UserId"), s.h("DateTime"), s.h("Id")),
          v);
}

std::string lockSalesCommStatusTx(const core::Context& ctx, db::Tx& tx, const SalesCommKind& s, int64_t id) {
  // An id too large for the column cannot name a row, so it is answered as missing without a
  // query.
  if (!handler::fitsIntegerColumn(id)) notFound();
  std::optional<db::Row> row;
  try {
    row = tx.query_row(ctx,
                       fmt::format("SELECT {} AS \"status\" FROM {} WHERE {} = ? AND {} IS DISTINCT FROM TRUE WITH LOCK",
                                   s.h("Status"), db::quote_ident(s.header), s.h("Id"), s.h("IsDeleted")),
                       {id});
  } catch (const std::exception& e) {
    // A table not made yet holds no document. Other errors, a lock wait that ran out among them,
    // go on to the caller unchanged.
    if (!db::is_table_unknown(e)) throw;
    notFound();
  }
  if (!row) notFound();
  // A NULL status comes back as empty text, so the caller can compare without a null test.
  return row->opt_string("status").value_or("");
}

void writeSalesCommStatusTx(const core::Context& ctx, db::Tx& tx, const SalesCommKind& s, int64_t id,
                            std::string_view status, int64_t userID) {
  tx.exec(ctx,
          fmt::format("UPDATE {} SET {} = ?, {} = ?, {} = CURRENT_TIMESTAMP WHERE {} = ?", db::quote_ident(s.header),
                      s.h("Status"), s.h("UserId"), s.h("DateTime"), s.h("Id")),
          {std::string(status), handler::writerID(userID), id});
}

void softDeleteSalesCommTx(const core::Context& ctx, db::Tx& tx, const SalesCommKind& s, int64_t id, int64_t userID) {
  tx.exec(ctx,
          fmt::format("UPDATE {} SET {} = TRUE, {} = ?, {} = CURRENT_TIMESTAMP WHERE {} = ?", db::quote_ident(s.header),
                      s.h("IsDeleted"), s.h("UserId"), s.h("DateTime"), s.h("Id")),
          {handler::writerID(userID), id});
}

void replaceSalesCommLinesTx(const core::Context& ctx, db::Tx& tx, const SalesCommKind& s, int64_t id,
                             const std::vector<SalesCommCleanLine>& lines, int64_t userID) {
  // Lines retired earlier are left out, so they keep the user and time of their own retirement.
  // The line table names its document by the header's id column, hence s.h among the s.l names.
  tx.exec(ctx,
          fmt::format("UPDATE {} SET {} = TRUE, {} = ?, {} = CURRENT_TIMESTAMP WHERE {} = ? AND {} IS DISTINCT FROM TRUE",
                      db::quote_ident(s.line), s.l("IsDeleted"), s.l("UserId"), s.l("DateTime"), s.h("Id"),
                      s.l("IsDeleted")),
          {handler::writerID(userID), id});
  insertSalesCommLinesTx(ctx, tx, s, id, lines, userID);
}

void insertSalesCommLinesTx(const core::Context& ctx, db::Tx& tx, const SalesCommKind& s, int64_t id,
                            const std::vector<SalesCommCleanLine>& lines, int64_t userID) {
  // Built once and run again for each line: 13 columns, 11 of them bound, the deleted flag and the
  // time being in the text. An empty list inserts nothing.
  const std::string sql = fmt::format(
      "INSERT INTO {} ({}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, FALSE, ?, CURRENT_TIMESTAMP)",
      db::quote_ident(s.line), s.h("Id"), s.l("ItemId"), s.l("ItemUnitId"), s.l("UnitId"), s.l("UnitTxt"), s.l("Qty"),
      s.l("UnitPrice"), s.l("Total"), s.l("Notes"), s.l("SortOrder"), s.l("IsDeleted"), s.l("UserId"), s.l("DateTime"));
  for (const auto& l : lines) {
    tx.exec(ctx, sql,
            {id, l.ItemID, db::nullableId(l.ItemUnitID.value_or(0)), db::nullableId(l.UnitID.value_or(0)), l.UnitTxt,
             l.Qty, l.UnitPrice, l.LineTotal, l.Notes, l.SortOrder, handler::writerID(userID)});
  }
}

}  // namespace qorvan::sales
