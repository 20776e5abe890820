/*
 * Holds the small reads behind the order routes: a branch's warehouse, item prices and names, and
 * an order's lines as JSON. The forgiving lookups go through orElse, which swaps a failed read for
 * a fallback, so their callers cannot tell a failure from a missing row. The warehouse lookup uses
 * the same fallback but turns it into a refusal, while the line loaders let a failure of their
 * main query through. Ids are tested with fitsIntegerColumn before they reach a query, so one that
 * does not fit counts as not found.
 */
#include "clinic/clinical_orders.hpp"

#include <fmt/format.h>

#include "clinic/hooks.hpp"
#include "core/text.hpp"
#include "db/rows.hpp"
#include "handler/request_input.hpp"
#include "handler/codes.hpp"

namespace qorvan::clinic {
namespace {

// A read that may fail without failing its caller; the request's own end
// still ends the caller.
template <typename T, typename F>
T orElse(const core::Context& ctx, T fallback, F&& fn) {
  try {
    return fn();
  } catch (const std::exception&) {
    // Comes before the fallback is returned: otherwise a request that has ended would carry on
    // with an invented 0 or empty text.
    ctx.check();
    return fallback;
  }
}

}  // namespace

int64_t resolveBranchDefaultWarehouseID(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                        int64_t branchID) {
  // The type is spelled out because a bare 0 is an int, and neither the template argument nor the
  // lambda's two returns would agree with get_int64.
  const int64_t id = orElse<int64_t>(ctx, 0, [&]() -> int64_t {
    if (branchID < 1 || !handler::fitsIntegerColumn(branchID)) return 0;
    auto r = db->query_row(ctx,
                           "SELECT COALESCE(\"branchDefaultWarehouseId\", 0) FROM \"branch\" WHERE \"branchId\" = ? "
                           "AND \"branchIsDeleted\" IS DISTINCT FROM TRUE",
                           {branchID});
    return r ? r->get_int64(0) : 0;
  });
  // Thrown outside orElse, which would catch a refusal raised inside it and turn it back into 0.
  if (id < 1) throw core::Error::refusal(codes::kWarehouseRequired);
  return id;
}

// Takes a Querier so that it can read on a transaction as well; the exam's submission passes its
// own.
core::Decimal lookupItemSalePrice1(const core::Context& ctx, const db::Querier& q, int64_t itemID) {
  if (itemID < 1 || !handler::fitsIntegerColumn(itemID)) return core::Decimal();
  return orElse(ctx, core::Decimal(), [&] {
    auto r = q.query_row(ctx,
                         "SELECT COALESCE(\"itemUnitSalePrice1\", 0) FROM \"item\" WHERE \"itemId\" = ? "
                         "AND \"itemIsDeleted\" IS DISTINCT FROM TRUE",
                         {itemID});
    return r ? r->get_decimal(0) : core::Decimal();
  });
}

namespace {

// The table name is used for the table and as the column prefix: "item" reads "itemTxt" where
// "itemId" matches. It is put into the text as it stands, so it must be a name from code.
std::string liveTxtSQL(std::string_view table) {
  return fmt::format(
      "SELECT COALESCE(\"{0}Txt\", '') FROM \"{0}\" WHERE \"{0}Id\" = ? AND \"{0}IsDeleted\" IS "
      "DISTINCT FROM TRUE",
      table);
}

std::string lookupTxt(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table,
                      int64_t id) {
  if (id < 1 || !handler::fitsIntegerColumn(id)) return {};
  return orElse(ctx, std::string(), [&] {
    auto r = db->query_row(ctx, liveTxtSQL(table), {id});
    return r ? r->get_string(0) : std::string();
  });
}

}  // namespace

std::string lookupItemTxtByID(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t itemID) {
  return lookupTxt(ctx, db, "item", itemID);
}

std::string lookupServiceTxtByID(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t serviceID) {
  return lookupTxt(ctx, db, "service", serviceID);
}

// Not wrapped in orElse, unlike lookupTxt: a failed read is thrown to the transaction's owner
// instead of passing for an empty name.
std::string liveTxtTx(const core::Context& ctx, db::Tx& tx, std::string_view table, int64_t id) {
  if (id < 1 || !handler::fitsIntegerColumn(id)) return {};
  auto r = tx.query_row(ctx, liveTxtSQL(table), {id});
  return r ? r->get_string(0) : std::string();
}

// The values are read by position, so the column list and the object below must change together.
// Quantities and price leave as doubles, the form a JSON number takes here.
nlohmann::json loadPharmacyOrderLines(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                      int64_t orderID) {
  nlohmann::json out = nlohmann::json::array();
  if (!handler::fitsIntegerColumn(orderID)) return out;
  for (auto r = db->query(ctx,
                          "SELECT \"pharmacyOrderLineId\", COALESCE(\"pharmacyOrderLineItemId\", 0), "
                          "COALESCE(\"pharmacyOrderLineItemTxt\", ''), COALESCE(\"pharmacyOrderLineQty\", 0), "
                          "COALESCE(\"pharmacyOrderLineDispensedQty\", 0), COALESCE(\"pharmacyOrderLineUnitPrice\", 0), "
                          "COALESCE(\"pharmacyOrderLineStatus\", ''), COALESCE(\"pharmacyOrderLineDoseTxt\", ''), "
                          "\"pharmacyOrderLineDoseBody\", COALESCE(\"pharmacyOrderLineFreqHours\", 0) "
                          "FROM \"pharmacyOrderLine\" WHERE \"pharmacyOrderLineOrderId\" = ? "
                          "AND \"pharmacyOrderLineIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"pharmacyOrderLineId\"",
                          {orderID});
       r.next();)
    out.push_back({{"id", r.get_int64(0)},
                   {"itemId", r.get_int64(1)},
                   {"itemTxt", r.get_string(2)},
                   {"qty", r.get_decimal(3).to_double()},
                   {"dispensedQty", r.get_decimal(4).to_double()},
                   {"unitPrice", r.get_decimal(5).to_double()},
                   {"status", r.get_string(6)},
                   {"doseTxt", r.get_string(7)},
                   {"doseBody", r.opt_string(8).value_or("")},
                   {"freqHours", r.get_int64(9)}});
  return out;
}

// Works in two passes: the lines are read to the end first, then each gets its components from the
// hospital hooks by line id.
nlohmann::json loadLabOrderLines(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t orderID) {
  nlohmann::json out = nlohmann::json::array();
  if (!handler::fitsIntegerColumn(orderID)) return out;
  for (auto r = db->query(ctx,
                          "SELECT \"labOrderLineId\", COALESCE(\"labOrderLineServiceId\", 0), "
                          "COALESCE(\"labOrderLineServiceTxt\", ''), COALESCE(\"labOrderLineResultTxt\", ''), "
                          "COALESCE(\"labOrderLineStatus\", '') FROM \"labOrderLine\" WHERE \"labOrderLineOrderId\" = ? "
                          "AND \"labOrderLineIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"labOrderLineId\"",
                          {orderID});
       r.next();)
    out.push_back({{"id", r.get_int64(0)},
                   {"serviceId", r.get_int64(1)},
                   {"serviceTxt", r.get_string(2)},
                   {"resultTxt", r.get_string(3)},
                   {"status", r.get_string(4)}});
  const HospitalHooks hooks = hospitalHooksOf(ctx);
  // The fallback is applied line by line, so one line whose components fail does not cost the
  // others theirs.
  for (auto& line : out)
    line["components"] =
        orElse(ctx, nlohmann::json(), [&] { return hooks.loadLabComponents(ctx, db, line["id"].get<int64_t>()); });
  return out;
}

std::string firstDoseLine(std::string_view body) {
  // Without a line feed, find gives npos and substr takes the whole body. "1 tablet\r\nafter
  // meals" gives "1 tablet"; a body that starts with a line feed gives empty text, so trim it
  // first, as the exam's submission does.
  std::string first(body.substr(0, body.find('\n')));
  std::erase(first, '\r');
  return core::text::trimmed(first);
}

}  // namespace qorvan::clinic
