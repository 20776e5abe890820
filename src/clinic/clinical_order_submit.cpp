// An exam's draft drug and test lines turned into orders of the visit
// episode of its booking: one pharmacy order, one lab and one radiology
// order, and the drafts marked "Submitted" in the same transaction.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "catalog/item_schema.hpp"
#include "clinic/clinic_schema.hpp"
#include "clinic/clinical_order_schema.hpp"
#include "clinic/clinical_orders.hpp"
#include "clinic/exam_schema.hpp"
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
#include "reception/server/booking_schema.hpp"
#include "clinic/codes.hpp"
#include "masters/codes.hpp"

namespace qorvan::clinic {
namespace {

using core::Decimal;

// "{0}" takes the table name, which is the column prefix. NULL, blank and any spelling of the word
// count as a draft: " draft " becomes "DRAFT" and matches, "Submitted" does not.
constexpr std::string_view kDraft = "UPPER(TRIM(COALESCE(\"{0}Status\", 'Draft'))) IN ('', 'DRAFT')";

// Used both to read the drafts and to mark them, so the two statements agree on which lines are
// drafts.
std::string draftOf(std::string_view table) { return fmt::format(fmt::runtime(kDraft), table); }

// One draft drug line, ready to be written. All are gathered before the first insert, because an
// order is made only if there is at least one.
struct Drug {
  int64_t itemID;
  std::string txt, doseTxt, doseBody;
  // The quantity is above 0 once the line is gathered; the price is the item's at submission and
  // is stored on the order line.
  Decimal qty, price;
};

// The kind is not kept here: it is told by the list, lab or radiology, that the test was put in.
struct Test {
  int64_t serviceID;
  std::string txt;
};

}  // namespace

// Works in two separate writes: the first finds or opens the episode, the second makes the orders
// and marks the drafts. Both go through writeRerunOnConflict, so their lambdas may run more than
// once and must not keep results between runs. The reply names only the pharmacy order, so its id
// is 0 when the exam had draft tests but no draft drugs.
void SubmitClinicalOrdersFromExam(http::Ctx& c) {
  const int64_t examID = pathIDOf(c);
  handler::Work w(c);
  const core::Context& ctx = w.ctx();
  // The schemas come before the first query, since the statements below use their tables and
  // columns.
  w.ensure(ensureClinicalExamExtSchema);
  w.ensure(ensurePharmacyLabOrderSchema);
  w.ensure(ensureVisitEpisodeSchema);
  w.ensure(reception::ensureReceptionBookingSchema);
  w.ensure(catalog::ensureItemSchema);
  auto exam = handler::fitsIntegerColumn(examID)
                  ? w.db()->query_row(ctx,
                                      "SELECT COALESCE(\"clinicalExamReceptionBookingId\", 0), "
                                      "COALESCE(\"clinicalExamPatientAccountId\", 0) FROM \"clinicalExam\" WHERE "
                                      "\"clinicalExamId\" = ? AND \"clinicalExamIsDeleted\" IS DISTINCT FROM TRUE",
                                      {examID})
                  : std::nullopt;
  if (!exam) throw core::Error::refusal(codes::kNotFound);
  // A NULL booking reads as 0, which opens no episode and ends in the episodeRequired refusal.
  const int64_t booking = exam->get_int64(0), patient = exam->get_int64(1);
  const int64_t user = w.user().ID;
  // Taken once, before both writes, so the orders and their lines share one time even when a write
  // runs again.
  const core::CivilTime now = requestTime();
  // The episode stays opened whatever happens to the orders below.
  int64_t episode = 0;
  if (booking > 0)
    episode = handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
      return ensureOrCreateVisitEpisodeForBooking(ctx, tx, booking, patient, w.branch(), user, now);
    });
  if (episode < 1) throw core::Error::refusal(codes::kEpisodeRequired);

  // The exam's lock first and its drafts read under it: a second
  // submission waits, runs again and finds nothing left to order.
  const int64_t pharmacyOrder = handler::writeRerunOnConflict(w, [&](db::Tx& tx) -> int64_t {
    tx.query_row(ctx, "SELECT 1 FROM \"clinicalExam\" WHERE \"clinicalExamId\" = ? WITH LOCK", {examID});
    // Declared inside the lambda, as are the test lists: a second run starts empty instead of
    // ordering every line twice.
    std::vector<Drug> drugs;
    for (auto r = tx.query(ctx,
                           "SELECT COALESCE(\"clinicalExamDrugLineItemId\", 0), "
                           "COALESCE(\"clinicalExamDrugLineItemTxt\", ''), COALESCE(\"clinicalExamDrugLineQty\", 0), "
                           "COALESCE(\"clinicalExamDrugLineDoseTxt\", ''), \"clinicalExamDrugLineDoseBody\" FROM "
                           "\"clinicalExamDrugLine\" WHERE \"clinicalExamDrugLineExamId\" = ? AND "
                           "\"clinicalExamDrugLineIsDeleted\" IS DISTINCT FROM TRUE AND " +
                               draftOf("clinicalExamDrugLine") + " ORDER BY \"clinicalExamDrugLineId\"",
                           {examID});
         r.next();) {
      Drug d{.itemID = r.get_int64(0), .txt = core::text::trimToVarchar222(r.get_string(1)), .qty = r.get_decimal(2)};
      // A missing, zero or negative quantity is ordered as 1.
      if (d.qty.micros() <= 0) d.qty = Decimal::from_int(1);
      // The dose body wins and the short dose text stands in only when the body is blank. The
      // short text is then cut anew from the first line: "1 tablet\nafter meals" is stored whole
      // as the body and as "1 tablet" in the text.
      std::string full = core::text::trimmed(r.opt_string(4).value_or(""));
      if (full.empty()) full = core::text::trimmed(r.get_string(3));
      d.doseBody = full;
      d.doseTxt = core::text::trimToVarchar222(firstDoseLine(full));
      // Read on this transaction; a drug without an item id is priced 0.
      d.price = lookupItemSalePrice1(ctx, tx, d.itemID);
      drugs.push_back(std::move(d));
    }
    std::vector<Test> lab, radiology;
    for (auto r = tx.query(ctx,
                           "SELECT COALESCE(\"clinicalExamLabLineServiceId\", 0), "
                           "COALESCE(\"clinicalExamLabLineServiceTxt\", ''), "
                           "COALESCE(\"clinicalExamLabLineOrderKind\", 'Lab') FROM \"clinicalExamLabLine\" WHERE "
                           "\"clinicalExamLabLineExamId\" = ? AND \"clinicalExamLabLineIsDeleted\" IS DISTINCT FROM "
                           "TRUE AND " +
                               draftOf("clinicalExamLabLine") + " ORDER BY \"clinicalExamLabLineId\"",
                           {examID});
         r.next();) {
      if (r.get_int64(0) < 1) continue;
      // Whatever its spelling, a test is ordered: radiology by that word,
      // everything else at the lab.
      const bool ray = core::text::equal_fold(core::text::trim_space(r.get_string(2)), "Radiology");
      (ray ? radiology : lab).push_back({r.get_int64(0), core::text::trimToVarchar222(r.get_string(1))});
    }
    // Nothing has been written at this point, so an exam whose drafts were already submitted gets
    // a 200 with order id 0, not an error.
    if (drugs.empty() && lab.empty() && radiology.empty()) return 0;

    int64_t orderID = 0;
    if (!drugs.empty()) {
      // The header goes in first because each line needs the id that RETURNING gives.
      orderID = tx.query_row(ctx,
                             "INSERT INTO \"pharmacyOrder\" (\"pharmacyOrderEpisodeId\", \"pharmacyOrderExamId\", "
                             "\"pharmacyOrderPatientAccountId\", \"pharmacyOrderStatus\", \"pharmacyOrderIsDeleted\", "
                             "\"pharmacyOrderUserId\", \"pharmacyOrderDateTime\") VALUES (?, ?, ?, 'Submitted', FALSE, "
                             "?, ?) RETURNING \"pharmacyOrderId\"",
                             {episode, examID, patient, user, now})
                    ->get_int64(0);
      // The lines carry their own copy of text, quantity and price, so a later change to the item
      // or the exam does not alter the order. The dispensed quantity starts at 0.
      for (const Drug& d : drugs)
        tx.exec(ctx,
                "INSERT INTO \"pharmacyOrderLine\" (\"pharmacyOrderLineOrderId\", \"pharmacyOrderLineItemId\", "
                "\"pharmacyOrderLineItemTxt\", \"pharmacyOrderLineQty\", \"pharmacyOrderLineDispensedQty\", "
                "\"pharmacyOrderLineUnitPrice\", \"pharmacyOrderLineStatus\", \"pharmacyOrderLineDoseTxt\", "
                "\"pharmacyOrderLineDoseBody\", \"pharmacyOrderLineIsDeleted\", \"pharmacyOrderLineUserId\", "
                "\"pharmacyOrderLineDateTime\") VALUES (?, ?, ?, ?, 0, ?, 'Submitted', ?, ?, FALSE, ?, ?)",
                {orderID, positiveOrNull(d.itemID), d.txt, d.qty, d.price, d.doseTxt, d.doseBody, user, now});
      // Repeats the exam and draft conditions of the read above. It has to share the transaction
      // with the inserts: marked without an order, the drugs would be lost, and ordered without
      // the mark, they would be ordered again.
      tx.exec(ctx,
              "UPDATE \"clinicalExamDrugLine\" SET \"clinicalExamDrugLineStatus\" = 'Submitted' WHERE "
              "\"clinicalExamDrugLineExamId\" = ? AND \"clinicalExamDrugLineIsDeleted\" IS DISTINCT FROM TRUE AND " +
                  draftOf("clinicalExamDrugLine"),
              {examID});
    }
    // One loop writes both kinds, and an empty list makes no order. Two lab tests and one
    // radiology test give two labOrder rows, the first with two lines and the second with one.
    const std::pair<const char*, const std::vector<Test>*> kinds[] = {{"Lab", &lab}, {"Radiology", &radiology}};
    for (const auto& [kind, tests] : kinds) {
      if (tests->empty()) continue;
      const int64_t labID =
          tx.query_row(ctx,
                       "INSERT INTO \"labOrder\" (\"labOrderEpisodeId\", \"labOrderExamId\", "
                       "\"labOrderPatientAccountId\", \"labOrderKind\", \"labOrderStatus\", \"labOrderIsDeleted\", "
                       "\"labOrderUserId\", \"labOrderDateTime\") VALUES (?, ?, ?, ?, 'Requested', FALSE, ?, ?) "
                       "RETURNING \"labOrderId\"",
                       {episode, examID, patient, std::string(kind), user, now})
              ->get_int64(0);
      for (const Test& t : *tests)
        tx.exec(ctx,
                "INSERT INTO \"labOrderLine\" (\"labOrderLineOrderId\", \"labOrderLineServiceId\", "
                "\"labOrderLineServiceTxt\", \"labOrderLineStatus\", \"labOrderLineIsDeleted\", "
                "\"labOrderLineUserId\", \"labOrderLineDateTime\") VALUES (?, ?, ?, 'Requested', FALSE, ?, ?)",
                {labID, t.serviceID, t.txt, user, now});
    }
    // Both kinds come from the same exam table, so a single update after the loop marks them
    // together.
    if (!lab.empty() || !radiology.empty())
      tx.exec(ctx,
              "UPDATE \"clinicalExamLabLine\" SET \"clinicalExamLabLineStatus\" = 'Submitted' WHERE "
              "\"clinicalExamLabLineExamId\" = ? AND \"clinicalExamLabLineIsDeleted\" IS DISTINCT FROM TRUE AND " +
                  draftOf("clinicalExamLabLine"),
              {examID});
    // Still 0 when only tests were ordered.
    return orderID;
  });
  c.json(200, {{"status", "ok"}, {"pharmacyOrderId", pharmacyOrder}});
}

}  // namespace qorvan::clinic
