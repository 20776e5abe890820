/*
 * Lists sterilisation orders, creates them and sets their status, all in the one cssdOrder table.
 * Each handler ensures the schema before it touches that table, and both writers check the request
 * body before they open their Work. An order reaches a branch only through its surgical case and
 * that case's episode, which is how the list is filtered. Rows marked deleted are neither listed
 * nor updated.
 */
#include "hospital/cssd_orders.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <string>

#include "clinic/clinic_schema.hpp"
#include "clinic/request_parts.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "handler/branch_scope.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "hospital/clock_reading.hpp"
#include "hospital/hospital_clock.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "hospital/codes.hpp"
#include "sales/till/codes.hpp"

namespace qorvan::hospital {
namespace {

// Compared exactly, letter case included.
constexpr std::array<std::string_view, 5> kStatuses = {"Requested", "Sterilized", "Issued", "Returned", "Open"};

// The order table and its case column.
void ensureCssdSchema(handler::Work& w) {
  // Both are needed: the list reads the case column and the insert fills it, so either would fail
  // on a table without it.
  w.ensure(ensureHospitalWaveHSchema);
  w.ensure(ensureHospitalExtSchema);
}

}  // namespace

void ListCssdOrders(http::Ctx& c) {
  handler::Work w(c);
  ensureCssdSchema(w);
  nlohmann::json items = nlohmann::json::array();
  std::vector<db::Value> params;
  // The filter gets params to fill for its own placeholders, so its text and those values must go
  // into the same statement.
  const std::string branch = handler::branchThroughFilterSQL(w, "\"cssdOrderSurgicalCaseId\"", "surgicalCase",
                                                             "surgicalCaseEpisodeId", "visitEpisode", params);
  w.read([&](db::Tx& tx) {
    auto rows = tx.query(w.ctx(),
                         "SELECT \"cssdOrderId\", COALESCE(\"cssdOrderItemTxt\", ''), COALESCE(\"cssdOrderQty\", 0), "
                         "COALESCE(\"cssdOrderStatus\", ''), COALESCE(\"cssdOrderNotes\", ''), "
                         "COALESCE(\"cssdOrderSurgicalCaseId\", 0) FROM \"cssdOrder\" "
                         "WHERE \"cssdOrderIsDeleted\" IS DISTINCT FROM TRUE" +
                             branch + " ORDER BY \"cssdOrderId\" DESC",
                         std::move(params));
    while (rows.next()) {
      items.push_back({{"id", rows.get_int64(0)},
                       {"itemTxt", rows.get_string(1)},
                       {"qty", rows.get_decimal(2).to_double()},
                       {"status", rows.get_string(3)},
                       {"notes", rows.get_string(4)},
                       {"surgicalCaseId", rows.get_int64(5)}});
    }
  });
  c.json(200, {{"status", "ok"}, {"items", items}});
}

void CreateCssdOrder(http::Ctx& c) {
  const nlohmann::json b = clinic::objectBody(c);
  const std::string itemTxt = core::text::trimToVarchar222(clinic::textKey(b, "itemTxt"));
  // Tested after trimming, so a text of blanks only is refused like an empty one.
  if (itemTxt.empty()) clinic::badBody();
  const std::string notes = core::text::trimToVarchar222(clinic::textKey(b, "notes"));
  const int64_t caseID = clinic::intKey(b, "surgicalCaseId");
  core::Decimal qty = clinic::moneyKey(b, "qty");
  // A quantity of 0 or below becomes 1, while a fraction is kept: -2 is stored as 1, 0.5 as 0.5.
  if (!(qty > core::Decimal())) qty = core::Decimal::from_int(1);
  const std::string source = core::text::trimmed(clinic::textKey(b, "source"));
  // The source is used for this check only and is not stored. Letter case does not matter here, so
  // "or" needs a case as much as "OR" does.
  if (core::text::equal_fold(source, "OR") && caseID < 1) throw core::Error::refusal(codes::kSurgicalCaseRequired);
  handler::Work w(c, handler::Timeout::Posting);
  ensureCssdSchema(w);
  const core::CivilTime now = localReading(hospitalClock(c));
  // A new order starts as Requested whatever the body says. A case id below 1 is stored as NULL,
  // which the list shows as 0.
  const int64_t id = w.write([&](db::Tx& tx) {
    return tx
        .query_row(w.ctx(),
                   "INSERT INTO \"cssdOrder\" (\"cssdOrderItemTxt\", \"cssdOrderQty\", \"cssdOrderStatus\", "
                   "\"cssdOrderNotes\", \"cssdOrderSurgicalCaseId\", \"cssdOrderIsDeleted\", \"cssdOrderUserId\", "
                   "\"cssdOrderDateTime\") VALUES (?, ?, 'Requested', ?, ?, FALSE, ?, ?) RETURNING \"cssdOrderId\"",
                   {itemTxt, qty, notes, clinic::positiveOrNull(caseID), w.user().ID, now})
        ->get_int64(0);
  });
  c.json(200, {{"status", "ok"}, {"id", id}});
}

void PatchCssdOrderStatus(http::Ctx& c) {
  const int64_t id = clinic::pathIDOf(c);
  const nlohmann::json b = clinic::objectBody(c);
  const std::string status = core::text::trimmed(clinic::textKey(b, "status"));
  // The text is trimmed first, so " Issued " passes, but "issued" is refused. The order's present
  // status is not read: any of the five may follow any other.
  if (std::find(kStatuses.begin(), kStatuses.end(), status) == kStatuses.end())
    throw core::Error::refusal(codes::kInvalidStatus);
  handler::Work w(c);
  ensureCssdSchema(w);
  const core::CivilTime now = localReading(hospitalClock(c));
  // No live order with that id changes nothing and still answers ok.
  if (handler::fitsIntegerColumn(id)) {
    w.write([&](db::Tx& tx) {
      // The user and time are overwritten along with the status, so the row tells who changed it
      // last and when, not who created it.
      tx.exec(w.ctx(),
              "UPDATE \"cssdOrder\" SET \"cssdOrderStatus\" = ?, \"cssdOrderUserId\" = ?, \"cssdOrderDateTime\" = ? "
              "WHERE \"cssdOrderId\" = ? AND \"cssdOrderIsDeleted\" IS DISTINCT FROM TRUE",
              {status, w.user().ID, now, id});
    });
  }
  c.json(200, {{"status", "ok"}});
}

}  // namespace qorvan::hospital
