/*
 * Stores, reads and checks the values entered for the components of a lab order line. A save marks
 * the line's live rows deleted and inserts the new set on the caller's transaction, and the reads
 * and counts skip marked rows, so they see the current set. The approval check walks an order's
 * lines, compares the filled values with the components defined for the line's service, and
 * refuses at the first line that falls short. A line that passes has its out-of-range values
 * flagged before the next one is looked at, so earlier lines may already carry flags when a later
 * one is refused.
 */
#include "hospital/lab_components.hpp"

#include <string>
#include <vector>

#include "clinic/request_parts.hpp"
#include "core/dbtime.hpp"
#include "core/decimal.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/rows.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "reception/server/service_read.hpp"
#include "hospital/codes.hpp"

namespace qorvan::hospital {
namespace {

using core::Decimal;

// Statements whose failure the check does not report; the request's own
// end still ends it.
template <typename F>
void unreported(const core::Context& ctx, F&& fn) {
  // An exception skips the rest of fn, so the statements after the failing one do not run.
  try {
    fn();
  } catch (const std::exception& e) {
    // Comes before the log line, so that a failure caused by the request's end leaves from here
    // instead of being logged and passed over.
    ctx.check();
    core::log_warn("lab components: abnormal flag not written: {}", e.what());
  }
}

}  // namespace

nlohmann::json loadLabLineComponentResults(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                           int64_t lineID) {
  ensureHospitalExtSchema(ctx, db);
  nlohmann::json out = nlohmann::json::array();
  // An id outside the column's range can match no row, so the answer is [] without a query.
  if (!handler::fitsIntegerColumn(lineID)) return out;
  // The left join keeps a result whose component is not found, with '' for its name and type. A
  // null number reads as 0, the same as an entered 0.
  for (auto r = db->query(
           ctx,
           "SELECT r.\"labOrderLineComponentResultId\", "
           "COALESCE(r.\"labOrderLineComponentResultComponentId\", 0), "
           "COALESCE(c.\"serviceResultComponentTxt\", ''), COALESCE(c.\"serviceResultComponentResultType\", ''), "
           "COALESCE(r.\"labOrderLineComponentResultValueTxt\", ''), "
           "COALESCE(r.\"labOrderLineComponentResultNumeric\", 0), "
           "COALESCE(r.\"labOrderLineComponentResultFlag\", '') FROM \"labOrderLineComponentResult\" r "
           "LEFT JOIN \"serviceResultComponent\" c ON c.\"serviceResultComponentId\" = "
           "r.\"labOrderLineComponentResultComponentId\" WHERE r.\"labOrderLineComponentResultLineId\" = ? "
           "AND r.\"labOrderLineComponentResultIsDeleted\" IS DISTINCT FROM TRUE "
           "ORDER BY r.\"labOrderLineComponentResultId\"",
           {lineID});
       r.next();)
    out.push_back({{"id", r.get_int64(0)},
                   {"componentId", r.get_int64(1)},
                   {"componentTxt", r.get_string(2)},
                   {"resultType", r.get_string(3)},
                   {"valueTxt", r.get_string(4)},
                   {"numeric", r.get_decimal(5).to_double()},
                   {"flag", r.get_string(6)}});
  return out;
}

void saveLabLineComponentResults(const core::Context& ctx, db::Tx& tx, int64_t lineID, int64_t userID,
                                 const core::CivilTime& at, const nlohmann::json& components) {
  // Returns before the update below, so anything but a filled array leaves the stored set alone.
  if (!components.is_array() || components.empty()) return;
  tx.exec(ctx,
          "UPDATE \"labOrderLineComponentResult\" SET \"labOrderLineComponentResultIsDeleted\" = TRUE, "
          "\"labOrderLineComponentResultUserId\" = ?, \"labOrderLineComponentResultDateTime\" = ? WHERE "
          "\"labOrderLineComponentResultLineId\" = ? AND \"labOrderLineComponentResultIsDeleted\" IS DISTINCT FROM TRUE",
          {userID, at, lineID});
  for (const auto& c : components) {
    // value() falls back only when the key is missing; a key holding another type, such as a text
    // componentId, throws and ends the save.
    const int64_t component = c.value("componentId", int64_t{0});
    if (component < 1) continue;
    // A missing number is stored as 0, which the approval check takes as nothing to compare.
    const auto numeric = c.find("numeric");
    tx.exec(ctx,
            "INSERT INTO \"labOrderLineComponentResult\" (\"labOrderLineComponentResultLineId\", "
            "\"labOrderLineComponentResultComponentId\", \"labOrderLineComponentResultValueTxt\", "
            "\"labOrderLineComponentResultNumeric\", \"labOrderLineComponentResultFlag\", "
            "\"labOrderLineComponentResultIsDeleted\", \"labOrderLineComponentResultUserId\", "
            "\"labOrderLineComponentResultDateTime\") VALUES (?, ?, ?, ?, ?, FALSE, ?, ?)",
            {lineID, component, core::text::trimToVarchar222(c.value("valueTxt", std::string())),
             numeric == c.end() ? Decimal() : handler::decimalValue(*numeric),
             core::text::trimToVarchar222(c.value("flag", std::string())), userID, at});
  }
}

void validateLabComponentsForApprove(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                     int64_t orderID) {
  ensureHospitalExtSchema(ctx, db);
  if (!handler::fitsIntegerColumn(orderID)) return;
  // Lines without a service have no components to ask for and are left out.
  std::vector<std::pair<int64_t, int64_t>> lines;
  for (auto r = db->query(ctx,
                          "SELECT \"labOrderLineId\", COALESCE(\"labOrderLineServiceId\", 0) FROM \"labOrderLine\" "
                          "WHERE \"labOrderLineOrderId\" = ? AND \"labOrderLineIsDeleted\" IS DISTINCT FROM TRUE",
                          {orderID});
       r.next();)
    if (r.get_int64(1) > 0) lines.emplace_back(r.get_int64(0), r.get_int64(1));
  for (const auto& [line, service] : lines) {
    // A failed count is a failure of the check, never a pass.
    const int64_t components =
        db->query_row(ctx,
                      "SELECT COUNT(*) FROM \"serviceResultComponent\" WHERE \"serviceId\" = ? AND "
                      "\"serviceResultComponentIsDeleted\" IS DISTINCT FROM TRUE",
                      {service})
            ->get_int64(0);
    // A service with no live components needs no results, and its line is not flagged either.
    if (components == 0) continue;
    // Filled means a non-blank text value; a number alone does not count. With 3 components and 2
    // filled texts, 2 < 3 refuses the approval.
    const int64_t filled =
        db->query_row(ctx,
                      "SELECT COUNT(*) FROM \"labOrderLineComponentResult\" WHERE "
                      "\"labOrderLineComponentResultLineId\" = ? AND \"labOrderLineComponentResultIsDeleted\" IS "
                      "DISTINCT FROM TRUE AND TRIM(COALESCE(\"labOrderLineComponentResultValueTxt\", '')) <> ''",
                      {line})
            ->get_int64(0);
    if (filled < components) throw core::Error::refusal(codes::kLabComponentsIncomplete);
    // Flagging starts only once the line is complete, and a failed statement in it does not stop
    // the approval.
    unreported(ctx, [&] {
      struct Value {
        int64_t component;
        Decimal numeric;
      };
      // The values are read out in full before the loop below runs its own queries and updates.
      std::vector<Value> values;
      for (auto r = db->query(ctx,
                              "SELECT COALESCE(\"labOrderLineComponentResultComponentId\", 0), "
                              "COALESCE(\"labOrderLineComponentResultNumeric\", 0) FROM \"labOrderLineComponentResult\" "
                              "WHERE \"labOrderLineComponentResultLineId\" = ? AND "
                              "\"labOrderLineComponentResultIsDeleted\" IS DISTINCT FROM TRUE "
                              "ORDER BY \"labOrderLineComponentResultId\"",
                              {line});
           r.next();)
        values.push_back({r.get_int64(0), r.get_decimal(1)});
      for (const Value& v : values) {
        // 0 also stands for a null or missing number, so it is not compared.
        if (v.numeric.is_zero()) continue;
        // One range spans all live rules of the component: rules 4 to 6 and 5 to 9 give 4 to 9, so
        // 8 passes and 9.5 is flagged. A null bound counts as 0.
        auto range =
            db->query_row(ctx,
                          "SELECT COUNT(*), COALESCE(MIN(COALESCE(\"serviceResultComponentRuleNormalFrom\", 0)), 0), "
                          "COALESCE(MAX(COALESCE(\"serviceResultComponentRuleNormalTo\", 0)), 0) FROM "
                          "\"serviceResultComponentRule\" WHERE \"serviceResultComponentId\" = ? AND "
                          "\"serviceResultComponentRuleIsDeleted\" IS DISTINCT FROM TRUE",
                          {v.component});
        // The aggregate returns a row even without rules, with 0 for both bounds; without the
        // count, nonzero values would be flagged against 0 to 0.
        if (!range || range->get_int64(0) == 0) continue;
        // Both bounds are inside the range. A value within it keeps the flag it was saved with.
        if (v.numeric >= range->get_decimal(1) && v.numeric <= range->get_decimal(2)) continue;
        db->exec(ctx,
                 "UPDATE \"labOrderLineComponentResult\" SET \"labOrderLineComponentResultFlag\" = 'Abnormal' WHERE "
                 "\"labOrderLineComponentResultLineId\" = ? AND \"labOrderLineComponentResultComponentId\" = ? AND "
                 "\"labOrderLineComponentResultIsDeleted\" IS DISTINCT FROM TRUE",
                 {line, v.component});
      }
    });
  }
}

void ListServiceResultComponentsForLab(http::Ctx& c) {
  const int64_t id = clinic::pathIDOf(c);
  handler::Work w(c);
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  // An id outside the column's range gets an "ok" reply with no items, not a refusal.
  if (handler::fitsIntegerColumn(id))
    items = w.read([&](db::Tx& tx) { return reception::loadServiceResultComponents(w.ctx(), tx, id); });
  nlohmann::ordered_json reply = {{"status", "ok"}, {"items", items}};
  c.json_text(200, reply.dump());
}

}  // namespace qorvan::hospital
