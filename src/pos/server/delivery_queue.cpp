/*
 * Serves the counter's delivery board from the sales deliveries, in the shape of the former queue
 * items. Each handler takes the branch from the session before it touches the database, then makes
 * sure the tables exist. Listing and adding also try to settle the old queue table first; a status
 * change does not. Both writes finish by reading the item back through the same projection the
 * list uses, so a client gets one shape everywhere. The column list, the row scan and the
 * parameter order depend on each other by position.
 */
#include "pos/server/delivery_queue.hpp"

#include <set>
#include <vector>

#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/json_body.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/error.hpp"
#include "handler/document_writes.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "pos/server/delivery_migration.hpp"
#include "sales/till/active_orders.hpp"
#include "sales/till/branch_settings.hpp"
#include "sales/till/invoice_state.hpp"
#include "pos/restaurant_ops/branch_scope.hpp"
#include "sales/delivery_records.hpp"
#include "sales/delivery_rules.hpp"
#include "sales/delivery_schema.hpp"
#include "sales/invoice_post.hpp"
#include "handler/codes.hpp"
#include "pos/server/codes.hpp"

namespace qorvan::pos {
namespace {

namespace text = core::text;
using nlohmann::json;
using nlohmann::ordered_json;

// The item's columns over the delivery d, its live invoice si and the live
// orders o that carry the invoice, the highest order first; the invoice's
// status last.
constexpr std::string_view kItemColumns =
    "d.\"salesDeliveryId\", o.\"posActiveOrderId\", d.\"salesDeliverySalesInvoiceId\", "
    "COALESCE(d.\"salesDeliveryStatus\", 'Pending'), COALESCE(d.\"salesDeliveryRecipientName\", ''), "
    "COALESCE(si.\"salesInvoiceCustomerTxt\", ''), COALESCE(o.\"posActiveOrderTableLabel\", ''), "
    "d.\"salesDeliveryDriverId\", COALESCE(d.\"salesDeliveryDriverTxt\", ''), "
    "COALESCE(d.\"salesDeliveryUserId\", 0), d.\"salesDeliveryDateTime\", COALESCE(si.\"salesInvoiceStatus\", '')";
// The branch is the first placeholder, so it must lead the parameters of any query built on this.
// The WHERE is left open for further " AND ..." pieces. The LEFT JOIN keeps deliveries without an
// order, and yields several rows for one delivery when several live orders carry its invoice.
constexpr std::string_view kItemFrom =
    " FROM \"salesDelivery\" d JOIN \"salesInvoice\" si ON si.\"salesInvoiceId\" = d.\"salesDeliverySalesInvoiceId\" "
    "AND si.\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE "
    "LEFT JOIN \"posActiveOrder\" o ON o.\"posActiveOrderSalesInvoiceId\" = si.\"salesInvoiceId\" "
    "AND o.\"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE "
    "WHERE d.\"salesDeliveryIsDeleted\" IS DISTINCT FROM TRUE AND si.\"salesInvoiceBranchId\" = ?";
// Readers keep the first row of each delivery and rely on this order. Delivery 9 with orders 4 and
// 7 comes as (9, 7), (9, 4), and order 7 is the one shown.
constexpr std::string_view kItemOrder = " ORDER BY d.\"salesDeliveryId\" DESC, o.\"posActiveOrderId\" DESC NULLS LAST";

// Treats zero and negative ids as absent, like NULL, so that they reach the client as null.
std::optional<int64_t> positive(const std::optional<int64_t>& v) { return v && *v > 0 ? v : std::nullopt; }

// Reads positions 0 to 10 of kItemColumns; position 11, the invoice status, is left to the list,
// which needs it for the visibility rule.
PosDeliveryQueueRow scanItem(const db::Row& r) {
  PosDeliveryQueueRow q;
  q.id = r.get_int64(0);
  q.activeOrderId = positive(r.opt_int64(1));
  q.salesInvoiceId = positive(r.opt_int64(2));
  q.status = sales::projectCompatDeliveryStatus(r.get_string(3));
  q.customerLabel = r.get_string(5);
  const std::string recipient(text::trim_space(r.get_string(4)));
  // A recipient that is blank after trimming gives way to the customer's name from the invoice.
  q.recipientName = recipient.empty() ? q.customerLabel : recipient;
  q.tableLabel = r.get_string(6);
  q.driverId = positive(r.opt_int64(7));
  q.driverTxt = r.get_string(8);
  q.userId = r.get_int64(9);
  // A NULL time leaves the field at its default rather than failing the row.
  if (auto t = r.opt_time(10)) q.dateTime = core::formatDBTimeRFC3339(core::TimeFromLocal(*t));
  return q;
}

// The session's branch first: without one nothing else is looked at.
int64_t sessionBranch(const http::Ctx& c) { return restaurant::trustedRestaurantBranchID(c); }

// What the board reads before anything else: the deliveries, the orders
// and the old queue moved over (whose failure the board does not report).
void openBoard(handler::Work& w) {
  // Both tables have to exist before any item query, since kItemFrom joins them.
  w.ensure(sales::ensureSalesDeliverySchema);
  w.ensure(ensurePosActiveOrderSchema);
}
void settleLegacyQueue(handler::Work& w) {
  try {
    w.ensure(ensurePosDeliveryQueueSchema);
  } catch (const std::exception& e) {
    // An error in the request's own context is passed on; otherwise the failure is logged and the
    // board goes on without the old rows.
    if (!w.ctx().err().empty()) throw;
    core::log_warn("delivery board: the old queue is not settled yet: {}", e.what());
  }
}

// Answers a pointer to the caller's own object, which must outlive its use, or null when the
// settings could not be read. The resolvers are handed that null and supply the default.
const sales::BranchSettings* branchSettings(handler::Work& w, int64_t branchID, sales::BranchSettings& into) {
  try {
    w.ensure(ensurePosBranchSettingSchema);
    into = loadPosBranchSettingsMap(w.ctx(), w.db(), branchID);
    return &into;
  } catch (const std::exception& e) {
    if (!w.ctx().err().empty()) throw;
    core::log_warn("delivery board: settings of branch {} not read, defaults hold: {}", branchID, e.what());
    return nullptr;
  }
}

// A delivery of another branch gets the same answer as one that does not exist, because the
// look-up filters by branch.
PosDeliveryQueueRow requireItem(const handler::Work& w, int64_t deliveryID, int64_t branchID) {
  auto item = loadCompatDeliveryProjectionInBranch(w.ctx(), w.db(), deliveryID, branchID);
  if (!item) handler::fail(handler::ErrNotFound);
  return std::move(*item);
}

// The item read back after a write: missing now is a failure of the write.
PosDeliveryQueueRow itemAfterWrite(const handler::Work& w, int64_t deliveryID, int64_t branchID) {
  auto item = loadCompatDeliveryProjectionInBranch(w.ctx(), w.db(), deliveryID, branchID);
  if (!item) throw core::Error("delivery " + std::to_string(deliveryID) + " not read back");
  return std::move(*item);
}

void replyItem(http::Ctx& c, const PosDeliveryQueueRow& item) {
  c.json_text(200, ordered_json{{"status", "ok"}, {"item", item.toJSON()}}.dump());
}

json boardBody(const http::Ctx& c) {
  std::optional<json> j = core::parseJsonBody(c.req().body);
  if (!j || !j->is_object()) throw core::Error::refusal(codes::kInvalidBody);
  return std::move(*j);
}

// The ids stay optional here; the upsert reads an unset id as 0 and treats it like any id that is
// not positive.
struct QueueWrite {
  std::optional<int64_t> activeOrderId, salesInvoiceId, driverId;
  std::string recipientName, driverTxt;
};

// The first field that cannot be read refuses the whole body, so no partly filled request gets
// through.
QueueWrite queueWrite(const json& j) {
  QueueWrite q;
  if (!handler::readInteger(j, "activeOrderId", q.activeOrderId) ||
      !handler::readInteger(j, "salesInvoiceId", q.salesInvoiceId) || !handler::readInteger(j, "driverId", q.driverId) ||
      !handler::readText(j, "recipientName", q.recipientName) || !handler::readText(j, "driverTxt", q.driverTxt)) {
    throw core::Error::refusal(codes::kInvalidBody);
  }
  return q;
}

// The live order of the branch; "notFound" otherwise. Its invoice id, 0 for none.
int64_t orderInvoiceInBranch(const handler::Work& w, int64_t orderID, int64_t branchID) {
  // An id the integer column cannot hold is not sent to the database and ends as "notFound", like
  // an unknown one.
  auto r = handler::fitsIntegerColumn(orderID)
               ? w.db()->query_row(w.ctx(),
                                   "SELECT \"posActiveOrderSalesInvoiceId\" FROM \"posActiveOrder\" "
                                   "WHERE \"posActiveOrderId\" = ? AND \"posActiveOrderBranchId\" = ? "
                                   "AND \"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE",
                                   {orderID, branchID})
               : std::nullopt;
  if (!r) handler::fail(handler::ErrNotFound);
  // NULL and negative invoice ids both become 0, so callers need to test for one value only.
  return std::max<int64_t>(r->opt_int64(0).value_or(0), 0);
}

// The branch checks of the invoice: a missing one is 404, any other refusal
// a 400 of its own text.
void invoiceInBranch(const handler::Work& w, int64_t invoiceID, int64_t branchID) {
  try {
    sales::assertSalesInvoiceInBranch(w.ctx(), w.db(), invoiceID, branchID);
  } catch (const core::Error& e) {
    if (e.code() == handler::ErrNotFound) throw;
    // An error without a code, or one met while the context has failed, is not a verdict on the
    // invoice and goes on unchanged.
    if (e.code().empty() || !w.ctx().err().empty()) throw;
    throw core::Error::refusal(400, e.code());
  }
}

// A held invoice row is waited for a few seconds; a hand-over runs the
// whole write again.
constexpr int kInvoiceLockWaitSeconds = 5;
constexpr int kInvoiceLockAttempts = 4;

}  // namespace

// An unset id is written as null, with its key still present, so every item has the same eleven
// keys.
ordered_json PosDeliveryQueueRow::toJSON() const {
  auto opt = [](const std::optional<int64_t>& v) { return v ? ordered_json(*v) : ordered_json(); };
  return {{"id", id},
          {"activeOrderId", opt(activeOrderId)},
          {"salesInvoiceId", opt(salesInvoiceId)},
          {"status", status},
          {"recipientName", recipientName},
          {"customerLabel", customerLabel},
          {"tableLabel", tableLabel},
          {"driverId", opt(driverId)},
          {"driverTxt", driverTxt},
          {"userId", userId},
          {"dateTime", dateTime}};
}

// The one-item form of the board's query. The branch is bound before the delivery because its
// placeholder comes first in kItemFrom, and FIRST 1 with kItemOrder picks the highest order.
std::optional<PosDeliveryQueueRow> loadCompatDeliveryProjectionInBranch(const core::Context& ctx,
                                                                        const std::shared_ptr<db::Database>& db,
                                                                        int64_t deliveryID, int64_t branchID) {
  if (!handler::fitsIntegerColumn(deliveryID) || !handler::fitsIntegerColumn(branchID)) return std::nullopt;
  auto r = db->query_row(ctx,
                         "SELECT FIRST 1 " + std::string(kItemColumns) + std::string(kItemFrom) +
                             " AND d.\"salesDeliveryId\" = ?" + std::string(kItemOrder),
                         {branchID, deliveryID});
  if (!r) return std::nullopt;
  return scanItem(*r);
}

// Runs in two steps: one read collects candidate rows with a coarse SQL filter, then the
// visibility rule judges each of them while the reply is put together.
void ListPosDeliveryQueue(http::Ctx& c) {
  const int64_t branchID = sessionBranch(c);
  handler::Work w(c);
  openBoard(w);
  settleLegacyQueue(w);
  // After a finished run this returns the remembered report. If the run just before stopped on a
  // failure, nothing was remembered, so another run is tried here and its counts are shown even if
  // it stops as well.
  const PosDeliveryQueueBackfillReport report = ensurePosDeliveryQueueBackfilled(w.ctx(), w.db()).first;
  sales::BranchSettings settings;
  const std::string queueAt = sales::resolveDeliveryQueueAt(branchSettings(w, branchID, settings));

  // Only deliveries the board may show come back: posted sales, and under
  // "atFire" also sales an order carries or the kitchen works on; the
  // visibility rule still has the last word.
  const std::string posted = "UPPER(TRIM(COALESCE(si.\"salesInvoiceStatus\", ''))) = 'POSTED'";
  // Each added piece begins with " AND" because it continues the open WHERE of kItemFrom.
  std::string where =
      " AND COALESCE(d.\"salesDeliveryStatus\", '') <> 'Cancelled' "
      "AND COALESCE(si.\"salesInvoiceFulfillmentMode\", '') = 'Delivery'";
  std::vector<db::Value> params{handler::fitsIntegerColumn(branchID) ? branchID : int64_t{0}};
  auto session = c.req().query_param("sessionId");
  // A session id that is not a number or is below 1 sets no filter: "abc" and "0" list the whole
  // branch. The test is an EXISTS on its own alias, so the item still shows the highest order:
  // with order 4 in session 12 and order 7 in session 13, filtering by 12 lists the delivery under
  // order 7.
  if (auto s = session ? text::parse_int64(text::trim_space(*session)) : std::nullopt; s && *s >= 1) {
    where +=
        " AND EXISTS (SELECT 1 FROM \"posActiveOrder\" so WHERE so.\"posActiveOrderSalesInvoiceId\" = "
        "si.\"salesInvoiceId\" AND so.\"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE "
        "AND so.\"posActiveOrderSessionId\" = ?)";
    // Added after the branch, matching the order of the placeholders in the finished text.
    params.emplace_back(handler::fitsIntegerColumn(*s) ? *s : int64_t{0});
  }
  // Keeps beside the item the two facts the visibility rule needs and the client does not get.
  struct Candidate {
    PosDeliveryQueueRow item;
    std::string invoiceStatus;
    bool kitchen = false;
  };
  std::vector<Candidate> candidates;
  w.read([&](db::Tx& tx) {
    // The literal keeps a thirteenth column in every form of the query, so position 12 can be read
    // without a test. It also marks that the kitchen plays no part, either because the setting is
    // not "atFire" or because the task table does not exist and naming it would fail the query.
    std::string kitchen = "0";
    if (queueAt == "atFire" && sales::tableExistsTx(w.ctx(), tx, "productionTask")) {
      kitchen =
          "CASE WHEN EXISTS (SELECT 1 FROM \"productionTask\" t WHERE t.\"productionTaskSalesInvoiceId\" = "
          "si.\"salesInvoiceId\" AND t.\"productionTaskIsDeleted\" IS DISTINCT FROM TRUE) THEN 1 ELSE 0 END";
    }
    // The brackets around the OR terms matter: without them an order or a kitchen task alone would
    // let a row past the branch and session filters.
    std::string shown = queueAt == "atFire" ? " AND (" + posted + " OR o.\"posActiveOrderId\" IS NOT NULL" +
                                                  (kitchen == "0" ? "" : " OR " + kitchen + " = 1") + ")"
                                            : " AND " + posted;
    // One row per delivery: its first carries the highest order.
    db::Rows rows = tx.query(w.ctx(),
                             "SELECT " + std::string(kItemColumns) + ", " + kitchen + std::string(kItemFrom) + where +
                                 shown + std::string(kItemOrder),
                             params);
    while (rows.next()) {
      const int64_t id = rows.get_int64(0);
      // Comparing with the last candidate is enough, since the rows are sorted by delivery and
      // those of one delivery stand together.
      if (!candidates.empty() && candidates.back().item.id == id) continue;
      candidates.push_back({scanItem(rows), rows.get_string(11), rows.get_int64(12) != 0});
    }
  });
  std::string out = R"({"status":"ok","items":[)";
  bool first = true;
  for (const auto& k : candidates) {
    // Counts as fired when a live order carries the invoice or the kitchen has a task for it.
    const bool fired = k.item.activeOrderId.has_value() || k.kitchen;
    if (!sales::deliveryQueueVisibleForQueueAt(queueAt, k.invoiceStatus, fired)) continue;
    // The comma depends on what was already written, not on the loop position, because hidden
    // candidates are skipped.
    if (!first) out += ',';
    first = false;
    // With the replace handler, stored text that is not valid UTF-8 gets replacement characters;
    // the default handler would throw and lose the whole list for one bad row.
    out += k.item.toJSON().dump(-1, ' ', false, json::error_handler_t::replace);
  }
  out += "],\"legacyBackfill\":" +
         ordered_json{{"scanned", report.scanned},
                      {"migrated", report.migrated},
                      {"reused", report.reused},
                      {"isolated", report.isolated}}
             .dump() +
         "}";
  c.json_text(200, std::move(out));
}

// Finds or creates the active delivery of an invoice, named directly or through an order, then
// writes the given recipient and driver onto it. The checks of invoice and order run before the
// transaction, so a refused request writes no delivery.
void UpsertPosDeliveryQueue(http::Ctx& c) {
  const int64_t branchID = sessionBranch(c);
  const QueueWrite req = queueWrite(boardBody(c));
  const int64_t orderID = req.activeOrderId.value_or(0);
  if (orderID <= 0 && req.salesInvoiceId.value_or(0) <= 0) throw core::Error::refusal(codes::kOrderOrInvoiceRequired);
  handler::Work w(c);
  openBoard(w);
  w.ensure(sales::ensureSalesInvoiceDeliveryColumns);
  settleLegacyQueue(w);
  // An invoice named in the request wins; the order's invoice is looked up only when none is
  // given.
  int64_t invoiceID = req.salesInvoiceId.value_or(0);
  if (invoiceID <= 0) invoiceID = orderInvoiceInBranch(w, orderID, branchID);
  if (invoiceID < 1) throw core::Error::refusal(codes::kInvoiceRequiredForDelivery);
  invoiceInBranch(w, invoiceID, branchID);
  // Called for its refusal alone: an order named beside an invoice must also be live in this
  // branch.
  if (orderID > 0) orderInvoiceInBranch(w, orderID, branchID);

  // Trimming comes before the cut, so leading blanks do not use up the column's length, and the
  // cut counts characters, not bytes.
  const std::string recipient = text::first_runes(text::trim_space(req.recipientName), handler::kTextColumnChars);
  const std::string driverTxt = text::first_runes(text::trim_space(req.driverTxt), handler::kTextColumnChars);
  const int64_t driverID = req.driverId.value_or(0);
  const int64_t userID = w.user().ID;
  // May run more than once for one request, so it builds its fields, SET list and parameters
  // afresh each time and changes nothing it captured.
  auto ensureDelivery = [&](db::Tx& tx) {
    sales::SalesDeliveryEnsureFields f;
    f.salesInvoiceID = invoiceID;
    if (driverID > 0) f.driverID = driverID;
    f.driverTxt = driverTxt;
    f.recipientName = recipient;
    f.status = "Pending";
    sales::EnsuredSalesDelivery made;
    try {
      made = sales::ensureActiveSalesDeliveryTx(w.ctx(), tx, f, userID, "compatQueueUpsert");
    } catch (const core::Error& e) {
      if (e.code() == sales::ErrNotDeliveryInvoice) {
        throw core::Error::refusal(codes::kNotDeliveryInvoiceAt409);
      }
      // A lock conflict has to leave here with its own code, as the rerun test below looks for it.
      throw;
    }
    // The delivery may be an existing one, which the ensure call keeps as it was, so the request's
    // values are written separately. Blank or missing values are left out and do not erase what is
    // stored.
    if (!recipient.empty() || driverID > 0 || !driverTxt.empty()) {
      // The SET text and the parameters grow in step. With a recipient and driver 7 but no driver
      // text, the parameters are recipient, 7, writer, delivery id.
      std::string set;
      std::vector<db::Value> params;
      if (!recipient.empty()) {
        set += "\"salesDeliveryRecipientName\" = ?, ";
        params.emplace_back(recipient);
      }
      if (driverID > 0) {
        set += "\"salesDeliveryDriverId\" = ?, ";
        params.emplace_back(driverID);
      }
      if (!driverTxt.empty()) {
        set += "\"salesDeliveryDriverTxt\" = ?, ";
        params.emplace_back(driverTxt);
      }
      params.emplace_back(handler::writerID(userID));
      params.emplace_back(made.id);
      tx.exec(w.ctx(),
              "UPDATE \"salesDelivery\" SET " + set +
                  "\"salesDeliveryUserId\" = ?, \"salesDeliveryDateTime\" = CURRENT_TIMESTAMP "
                  "WHERE \"salesDeliveryId\" = ? AND \"salesDeliveryIsDeleted\" IS DISTINCT FROM TRUE",
              params);
    }
    return made.id;
  };
  // The invoice row is taken in turn: a wait that ended because the holder
  // committed runs the write again, to find the delivery the holder made.
  const int64_t deliveryID = handler::writeRerunAfterHandover(
      w, kInvoiceLockWaitSeconds, kInvoiceLockAttempts,
      [](const std::exception& e) {
        // Answers true only for a core::Error with the lock conflict code; an exception of another
        // type gives a null pointer and so false.
        const auto* coded = dynamic_cast<const core::Error*>(&e);
        return coded && coded->code() == sales::ErrDeliveryLockConflict;
      },
      ensureDelivery);
  replyItem(c, itemAfterWrite(w, deliveryID, branchID));
}

// Moves a delivery to the status the client's word maps to. The present status is read first and
// handed to the transition as its starting point, together with the payment setting and whether
// the invoice is posted.
void UpdatePosDeliveryQueueStatus(http::Ctx& c) {
  const int64_t branchID = sessionBranch(c);
  auto id = text::parse_int64(text::trim_space(c.param("id")));
  if (!id || *id < 1) throw core::Error::refusal(codes::kInvalidId);
  const json body = boardBody(c);
  std::string word, driverTxt;
  std::optional<int64_t> driverID;
  if (!handler::readText(body, "status", word) || !handler::readInteger(body, "driverId", driverID) ||
      !handler::readText(body, "driverTxt", driverTxt)) {
    throw core::Error::refusal(codes::kInvalidBody);
  }
  // Mapped before any database work is set up for the request.
  const sales::CompatStatusTarget target = sales::mapCompatStatusToSoT(word);
  handler::Work w(c);
  openBoard(w);
  const PosDeliveryQueueRow item = requireItem(w, *id, branchID);
  // A word that asks for no change is answered with the item as read, and no transaction is
  // opened.
  if (target.noChange) return replyItem(c, item);
  // The item above holds the status as projected for clients; the transition needs the stored one,
  // so the delivery itself is loaded too.
  const sales::SalesDeliveryRow cur = sales::loadSalesDeliveryInBranch(w.ctx(), w.db(), *id, branchID);
  // Holds when the delivery has no branch or its settings cannot be read.
  std::string payWhen = "beforeDispatch";
  if (cur.branchId && *cur.branchId > 0) {
    sales::BranchSettings settings;
    if (const auto* s = branchSettings(w, *cur.branchId, settings)) payWhen = sales::resolveDeliveryPayWhenSetting(s);
  }
  const bool posted = salesInvoiceIsPosted(w.ctx(), w.db(), cur.salesInvoiceId);
  try {
    w.write([&](db::Tx& tx) {
      sales::SalesDeliveryTransitionInput in;
      in.deliveryID = *id;
      // A delivery stored with a blank status starts from "Pending".
      in.from = cur.status.empty() ? "Pending" : cur.status;
      in.to = target.status;
      in.notes = "compatQueueStatus";
      in.userID = w.user().ID;
      // A missing driver is passed as 0.
      in.driverID = driverID.value_or(0);
      in.driverTxt = driverTxt;
      in.payWhen = payWhen;
      in.invoiceID = cur.salesInvoiceId;
      in.invoicePosted = posted;
      sales::applySalesDeliveryTransitionTx(w.ctx(), tx, in);
    });
  } catch (const std::exception& e) {
    // A move of the same row not yet committed is the same race as one
    // committed first.
    if (!db::find_db_error(e) || !db::is_lock_conflict(e) || !w.ctx().err().empty()) throw;
    // Reached only for a database lock conflict while the request's context is intact; other
    // failures were rethrown above.
    handler::fail("concurrentModification");
  }
  // Read after the transaction, so the reply shows the row as stored.
  replyItem(c, itemAfterWrite(w, *id, branchID));
}

}  // namespace qorvan::pos
