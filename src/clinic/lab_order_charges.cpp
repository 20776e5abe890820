/*
 * Turns the live test lines of a lab order into charge lines of a visit episode, on a transaction
 * the caller owns. It counts the order's live charges on that episode and stops if it finds one;
 * otherwise it loads the tests with their prices and inserts a charge for each. Counting and
 * inserting are separate statements, so charging once relies on the caller locking the order
 * first, as the approval does.
 */
#include "clinic/lab_order_charges.hpp"

#include <string>
#include <vector>

#include "clinic/visit_episodes.hpp"
#include "core/text.hpp"
#include "db/rows.hpp"

namespace qorvan::clinic {

void ensureLabOrderVisitChargesTx(const core::Context& ctx, db::Tx& tx, int64_t orderID, int64_t episodeID,
                                  int64_t userID, const core::CivilTime& at) {
  // IS DISTINCT FROM TRUE treats a null flag as live. The test is per order, not per line: one
  // live charge is enough to stop.
  auto n = tx.query_row(ctx,
                        "SELECT COUNT(*) FROM \"visitChargeLine\" WHERE \"visitChargeLineEpisodeId\" = ? AND "
                        "\"visitChargeLineSourceKind\" = 'LabOrder' AND \"visitChargeLineSourceId\" = ? AND "
                        "\"visitChargeLineIsDeleted\" IS DISTINCT FROM TRUE",
                        {episodeID, orderID});
  if (n && n->get_int64(0) > 0) return;
  struct Test {
    int64_t serviceID;
    std::string txt;
    core::Decimal price;
  };
  std::vector<Test> tests;
  // The left join keeps a test whose service is deleted or gone, at price 0; lines without a
  // service id are left out.
  for (auto r = tx.query(ctx,
                         "SELECT l.\"labOrderLineServiceId\", COALESCE(l.\"labOrderLineServiceTxt\", ''), "
                         "COALESCE(s.\"serviceDirectSalePrice\", 0) FROM \"labOrderLine\" l LEFT JOIN \"service\" s "
                         "ON s.\"serviceId\" = l.\"labOrderLineServiceId\" AND s.\"serviceIsDeleted\" IS DISTINCT FROM "
                         "TRUE WHERE l.\"labOrderLineOrderId\" = ? AND l.\"labOrderLineIsDeleted\" IS DISTINCT FROM "
                         "TRUE AND l.\"labOrderLineServiceId\" > 0 ORDER BY l.\"labOrderLineId\"",
                         {orderID});
       r.next();)
    tests.push_back({r.get_int64(0), r.get_string(1), r.get_decimal(2)});
  // Repeated tests are not merged: two lines of one service priced 50 give two charges of quantity
  // 1 and amount 50.
  for (const Test& t : tests)
    insertVisitChargeLine(ctx, tx,
                          {.episodeID = episodeID,
                           .sourceKind = "LabOrder",
                           .sourceID = orderID,
                           .lineKind = "Service",
                           .refID = t.serviceID,
                           .qty = core::Decimal::from_int(1),
                           .unitPrice = t.price,
                           .amount = t.price,
                           .notes = std::string(core::text::trim_space(t.txt)),
                           .userID = userID,
                           .at = at});
}

}  // namespace qorvan::clinic
