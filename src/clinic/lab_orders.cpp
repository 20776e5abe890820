// The lab desk's routes for laboratory and radiology orders: list, create,
// read, add a test, collect, enter results with their components, approve
// (charging the order's visit episode once).
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "clinic/clinic_schema.hpp"
#include "clinic/clinical_order_schema.hpp"
#include "clinic/clinical_order_routes.hpp"
#include "clinic/clinical_orders.hpp"
#include "clinic/hooks.hpp"
#include "clinic/lab_order_charges.hpp"
#include "clinic/module.hpp"
#include "clinic/request_parts.hpp"
#include "clinic/visit_episodes.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/rows.hpp"
#include "handler/document_writes.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "ledger/party_record.hpp"
#include "reception/server/service_schema.hpp"

namespace qorvan::clinic {
namespace {

[[noreturn]] void refuse(int status, const char* code) { throw core::Error::refusal(status, code); }

// Each route calls this before its first query; those that touch components or visit charges
// ensure further schemas after it.
void ensureTables(const handler::Work& w) {
  w.ensure(ledger::ensureAccountSchema);
  w.ensure(reception::ensureServiceSchema);
  w.ensure(ensurePharmacyLabOrderSchema);
}

// A null episode is read as 0 and a null status as an empty string, so neither needs a separate
// null test.
struct OrderHead {
  int64_t episodeID = 0;
  std::string status;
};

// An id that does not fit the column skips the query and ends in the same 404 as a missing or
// deleted order. The read holds no lock, so collecting and entering results test for "Approved"
// again inside their own transactions.
OrderHead readOrder(const handler::Work& w, int64_t id) {
  auto r =
      handler::fitsIntegerColumn(id)
          ? w.db()->query_row(w.ctx(),
                              "SELECT COALESCE(\"labOrderEpisodeId\", 0), COALESCE(\"labOrderStatus\", '') FROM "
                              "\"labOrder\" WHERE \"labOrderId\" = ? AND \"labOrderIsDeleted\" IS DISTINCT FROM TRUE",
                              {id})
          : std::nullopt;
  if (!r) refuse(404, "notFound");
  return {r->get_int64(0), r->get_string(1)};
}

struct TestLine {
  int64_t serviceID = 0;
  std::string serviceTxt;
};

// Only an id too large for the column is a bad body here. A negative one is raised to 0 just for
// the range test and returned as sent: -5 passes, and the caller decides what an id below 1 means
// (creating skips the line, adding refuses it).
TestLine testLine(const nlohmann::json& b) {
  TestLine l{intKey(b, "serviceId"), core::text::trimmed(textKey(b, "serviceTxt"))};
  if (!handler::fitsIntegerColumn(std::max<int64_t>(l.serviceID, 0))) badBody();
  return l;
}

// The components of a result line in their stored shape; a wrong type is
// 400 "invalidBody".
nlohmann::json componentList(const nlohmann::json& line) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& c : bodyObjects(line, "components")) {
    const int64_t id = intKey(c, "componentId");
    if (!handler::fitsIntegerColumn(std::max<int64_t>(id, 0))) badBody();
    // The number is parsed as a decimal but passed on as a double, so 0.1 becomes the nearest
    // binary fraction. These four keys are the shape saveLabComponents receives.
    out.push_back({{"componentId", id},
                   {"valueTxt", textKey(c, "valueTxt")},
                   {"numeric", moneyKey(c, "numeric").to_double()},
                   {"flag", textKey(c, "flag")}});
  }
  return out;
}

}  // namespace

void ListLabOrders(http::Ctx& c) {
  const std::string kind = core::text::trimmed(c.req().query_param("kind").value_or(""));
  const std::string status = core::text::trimmed(c.req().query_param("status").value_or(""));
  handler::Work w(c);
  ensureTables(w);
  c.json(200, {{"status", "ok"}, {"items", listOrders(w, kLabOrders, {{"Kind", kind}, {"Status", status}})}});
}

// The whole body is parsed and checked before the Work is made, so a malformed request is refused
// before any table is ensured. Lines are parsed ahead of the patient test: a wrong type in a line
// is reported before a missing patient.
void CreateLabOrder(http::Ctx& c) {
  const nlohmann::json b = objectBody(c);
  const int64_t patient = intKey(b, "patientAccountId");
  const std::string kindIn = core::text::trimmed(textKey(b, "kind"));
  const std::string notes = core::text::trimToVarchar222(textKey(b, "notes"));
  std::vector<TestLine> lines;
  for (const auto& l : bodyObjects(b, "lines")) lines.push_back(testLine(l));
  if (patient < 1) refuse(400, "patientRequired");
  if (!kindIn.empty() && !core::text::equal_fold(kindIn, "Lab") && !core::text::equal_fold(kindIn, "Radiology"))
    refuse(400, "invalidKind");
  // The stored kind has one spelling whatever case was sent: "radiology" becomes "Radiology", and
  // an empty kind becomes "Lab".
  const std::string kind = core::text::equal_fold(kindIn, "Radiology") ? "Radiology" : "Lab";

  handler::Work w(c, handler::Timeout::Document);
  ensureTables(w);
  // The callback writes the order and its lines on the one transaction it is given and returns the
  // new order's id.
  createHandOrder(
      c, w, kLabOrders, patient, "Requested", notes, kind, [&](db::Tx& tx, int64_t user, const core::CivilTime& now) {
        const int64_t order =
            tx.query_row(w.ctx(),
                         "INSERT INTO \"labOrder\" (\"labOrderPatientAccountId\", \"labOrderKind\", \"labOrderStatus\", "
                         "\"labOrderNotes\", \"labOrderIsDeleted\", \"labOrderUserId\", \"labOrderDateTime\") "
                         "VALUES (?, ?, 'Requested', ?, FALSE, ?, ?) RETURNING \"labOrderId\"",
                         {patient, kind, notes, user, now})
                ->get_int64(0);
        for (const TestLine& l : lines) {
          // A line without a service is dropped, not refused: service ids 0 and 12 give an order
          // with one line, and an order may end up with none.
          if (l.serviceID < 1) continue;
          std::string name = l.serviceTxt;
          // The line keeps its own copy of the name, which the visit charge later uses as its
          // notes. The text sent wins; the service's name is looked up only when that is empty.
          if (name.empty()) name = liveTxtTx(w.ctx(), tx, "service", l.serviceID);
          tx.exec(w.ctx(),
                  "INSERT INTO \"labOrderLine\" (\"labOrderLineOrderId\", \"labOrderLineServiceId\", "
                  "\"labOrderLineServiceTxt\", \"labOrderLineStatus\", \"labOrderLineIsDeleted\", \"labOrderLineUserId\", "
                  "\"labOrderLineDateTime\") VALUES (?, ?, ?, 'Requested', FALSE, ?, ?)",
                  {order, l.serviceID, core::text::trimToVarchar222(name), user, now});
        }
        return order;
      });
}

void GetLabOrder(http::Ctx& c) {
  const int64_t id = pathIDOf(c);
  handler::Work w(c);
  ensureTables(w);
  w.ensure(hospital::ensureHospitalExtSchema);
  const auto order = readOrder(w, kLabOrders, id);
  if (!order) refuse(404, "notFound");
  c.json(200, {{"status", "ok"}, {"item", *order}, {"lines", loadLabOrderLines(w.ctx(), w.db(), id)}});
}

void AddLabOrderLine(http::Ctx& c) {
  const int64_t id = pathIDOf(c);
  const TestLine l = testLine(objectBody(c));
  if (l.serviceID < 1) refuse(400, "serviceRequired");
  handler::Work w(c);
  ensureTables(w);
  const OrderHead order = readOrder(w, id);
  // An order with no status is refused too, since readOrder returns an empty string for it.
  if (order.status != "Requested" && order.status != "Collected") refuse(400, "orderNotEditable");
  // Settled before the write so that the inserted name and the one in the reply are the same,
  // already cut to the column's length.
  const std::string name = core::text::trimToVarchar222(
      l.serviceTxt.empty() ? lookupServiceTxtByID(w.ctx(), w.db(), l.serviceID) : l.serviceTxt);
  const int64_t user = w.user().ID;
  const core::CivilTime now = requestTime();
  // The new line takes the order's status, so a test added to a collected order starts as
  // "Collected" and not as "Requested".
  const int64_t lineID = w.write([&](db::Tx& tx) {
    return tx
        .query_row(w.ctx(),
                   "INSERT INTO \"labOrderLine\" (\"labOrderLineOrderId\", \"labOrderLineServiceId\", "
                   "\"labOrderLineServiceTxt\", \"labOrderLineStatus\", \"labOrderLineIsDeleted\", "
                   "\"labOrderLineUserId\", \"labOrderLineDateTime\") VALUES (?, ?, ?, ?, FALSE, ?, ?) "
                   "RETURNING \"labOrderLineId\"",
                   {id, l.serviceID, name, order.status, user, now})
        ->get_int64(0);
  });
  c.json(200, {{"status", "ok"},
               {"item",
                {{"id", lineID},
                 {"serviceId", l.serviceID},
                 {"serviceTxt", name},
                 {"resultTxt", ""},
                 {"status", order.status},
                 {"components", nlohmann::json::array()}}}});
}

void CollectLabOrder(http::Ctx& c) {
  const int64_t id = pathIDOf(c);
  handler::Work w(c);
  ensureTables(w);
  if (readOrder(w, id).status == "Approved") refuse(400, "alreadyApproved");
  const int64_t user = w.user().ID;
  const core::CivilTime now = requestTime();
  // The order and its lines together; an approval committed since the
  // read leaves both as they are.
  w.write([&](db::Tx& tx) {
    // No row updated means the order was approved or deleted after the first read; both get the
    // same code. Refusing here, before the lines are touched, abandons the transaction.
    if (tx.exec(w.ctx(),
                "UPDATE \"labOrder\" SET \"labOrderStatus\" = 'Collected', \"labOrderUserId\" = ?, "
                "\"labOrderDateTime\" = ? WHERE \"labOrderId\" = ? AND \"labOrderIsDeleted\" IS DISTINCT FROM TRUE "
                "AND COALESCE(\"labOrderStatus\", '') <> 'Approved'",
                {user, now, id}) == 0)
      refuse(400, "alreadyApproved");
    tx.exec(w.ctx(),
            "UPDATE \"labOrderLine\" SET \"labOrderLineStatus\" = 'Collected', \"labOrderLineUserId\" = ?, "
            "\"labOrderLineDateTime\" = ? WHERE \"labOrderLineOrderId\" = ? AND \"labOrderLineIsDeleted\" IS "
            "DISTINCT FROM TRUE",
            {user, now, id});
  });
  c.json(200, {{"status", "ok"}});
}

void SetLabOrderResults(http::Ctx& c) {
  const int64_t id = pathIDOf(c);
  const nlohmann::json b = objectBody(c);
  struct Result {
    int64_t lineID;
    std::string text;
    nlohmann::json components;
  };
  std::vector<Result> results;
  // Every line is converted before the database is used, so one malformed component refuses the
  // whole request and no result is saved.
  for (const auto& l : bodyObjects(b, "lines"))
    results.push_back({intKey(l, "lineId"), core::text::trimToVarchar222(textKey(l, "resultTxt")), componentList(l)});
  if (results.empty()) refuse(400, "linesRequired");
  handler::Work w(c);
  ensureTables(w);
  // Ensured before the transaction begins, because saveLabComponents works on the caller's
  // transaction and expects its tables to exist.
  w.ensure(hospital::ensureHospitalExtSchema);
  if (readOrder(w, id).status == "Approved") refuse(400, "alreadyApproved");
  const int64_t user = w.user().ID;
  const core::CivilTime now = requestTime();
  // Fetched once, so all lines of the request go through the same set of hooks even if another is
  // plugged meanwhile.
  const HospitalHooks hooks = hospitalHooksOf(w.ctx());
  // Lines, their component sets and the order's status in one transaction.
  w.write([&](db::Tx& tx) {
    for (const Result& r : results) {
      if (r.lineID < 1 || !handler::fitsIntegerColumn(r.lineID)) continue;
      const int64_t n = tx.exec(w.ctx(),
                                "UPDATE \"labOrderLine\" SET \"labOrderLineResultTxt\" = ?, \"labOrderLineStatus\" = "
                                "'ResultEntered', \"labOrderLineUserId\" = ?, \"labOrderLineDateTime\" = ? WHERE "
                                "\"labOrderLineId\" = ? AND \"labOrderLineOrderId\" = ? AND \"labOrderLineIsDeleted\" "
                                "IS DISTINCT FROM TRUE",
                                {r.text, user, now, r.lineID, id});
      // A line sent without components passes an empty list, which by the hook's contract keeps
      // the set already stored.
      if (n > 0) hooks.saveLabComponents(w.ctx(), tx, r.lineID, user, now, r.components);
    }
    // Comes after the lines, yet still guards them: when the order has been approved meanwhile,
    // the refusal thrown here undoes the line and component writes above.
    if (tx.exec(w.ctx(),
                "UPDATE \"labOrder\" SET \"labOrderStatus\" = 'ResultEntered', \"labOrderUserId\" = ?, "
                "\"labOrderDateTime\" = ? WHERE \"labOrderId\" = ? AND \"labOrderIsDeleted\" IS DISTINCT FROM TRUE "
                "AND COALESCE(\"labOrderStatus\", '') <> 'Approved'",
                {user, now, id}) == 0)
      refuse(400, "alreadyApproved");
  });
  c.json(200, {{"status", "ok"}});
}

void ApproveLabOrder(http::Ctx& c) {
  const int64_t id = pathIDOf(c);
  handler::Work w(c);
  ensureTables(w);
  w.ensure(ensureVisitEpisodeSchema);
  w.ensure(hospital::ensureHospitalExtSchema);
  // Called only for its 404, so that the component check is not run for an order that is missing
  // or deleted. The status is not tested: approving an approved order again is answered with "ok".
  readOrder(w, id);
  // Outside the approval's transaction: its flags stay when the approval
  // fails.
  hospitalHooksOf(w.ctx()).validateLabComponents(w.ctx(), w.db(), id);
  // User and time are fixed outside the callback, so a rerun after a conflict stamps the same
  // values.
  const int64_t user = w.user().ID;
  const core::CivilTime now = requestTime();
  // The order's lock before the charges are counted: a second approval
  // waits, runs again and finds them.
  handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    // Episode and status are read afresh under the lock, since the earlier read may be out of date
    // by now; the order may even have been deleted, hence the second 404.
    auto r = tx.query_row(w.ctx(),
                          "SELECT COALESCE(\"labOrderEpisodeId\", 0), COALESCE(\"labOrderStatus\", '') FROM "
                          "\"labOrder\" WHERE \"labOrderId\" = ? AND \"labOrderIsDeleted\" IS DISTINCT FROM TRUE "
                          "WITH LOCK",
                          {id});
    if (!r) refuse(404, "notFound");
    const int64_t episode = r->get_int64(0);
    // Stands before the status test on purpose of order: an approved order that has an episode but
    // no live charge still gets its charges, while one already charged is left alone by the count
    // inside. An order without an episode is never charged here.
    if (episode > 0) ensureLabOrderVisitChargesTx(w.ctx(), tx, id, episode, user, now);
    // Leaving now keeps the user and time of the first approval.
    if (r->get_string(1) == "Approved") return;
    // Needs no status condition, unlike the updates in collecting and result entry, because the
    // lock has been held since the status was read.
    tx.exec(w.ctx(),
            "UPDATE \"labOrder\" SET \"labOrderStatus\" = 'Approved', \"labOrderUserId\" = ?, \"labOrderDateTime\" = ? "
            "WHERE \"labOrderId\" = ?",
            {user, now, id});
    // Approves every live line whatever its status, and leaves the line's user and time as the
    // last collection or result entry set them.
    tx.exec(w.ctx(),
            "UPDATE \"labOrderLine\" SET \"labOrderLineStatus\" = 'Approved' WHERE \"labOrderLineOrderId\" = ? AND "
            "\"labOrderLineIsDeleted\" IS DISTINCT FROM TRUE",
            {id});
  });
  c.json(200, {{"status", "ok"}});
}

}  // namespace qorvan::clinic
