// The kitchen fire: an order's lines become one batch, a ticket per center
// and a task per line, queued for printing, once per command key.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/json_body.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/error.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "masters/records.hpp"
#include "pos/pickup.hpp"
#include "pos/pickup_board.hpp"
#include "pos/server/table_checks.hpp"
#include "sales/till/active_orders.hpp"
#include "sales/till/branch_settings.hpp"
#include "sales/till/fulfillment.hpp"
#include "printing/print_jobs.hpp"
#include "restaurant/prep_sla.hpp"
#include "restaurant/server/kitchen.hpp"
#include "pos/restaurant_ops/branch_scope.hpp"
#include "pos/restaurant_ops/kitchen_ticket.hpp"
#include "pos/restaurant_ops/ops_error.hpp"
#include "pos/restaurant_ops/ops_schema.hpp"
#include "pos/restaurant_ops/production_centers.hpp"
#include "pos/restaurant_ops/production_tasks.hpp"
#include "pos/restaurant_ops/queries.hpp"
#include "pos/restaurant_ops/visits.hpp"
#include "handler/codes.hpp"
#include "restaurant/server/codes.hpp"
#include "sales/codes.hpp"
#include "stock/codes.hpp"
#include "pos/restaurant_ops/states.hpp"
#include "handler/states.hpp"

namespace qorvan::restaurant {
namespace {

namespace text = core::text;
using Json = nlohmann::json;

// Applied by clean to the stored texts and to the command key; the cut counts characters, not
// bytes.
constexpr std::size_t kTextChars = 222;
// Bounds two arrays of the body, the lines and the invoice notes: 500 entries pass, 501 refuse the
// body.
constexpr std::size_t kMaxLines = 500;

// Trims before it cuts, so leading blanks use up none of the allowance. A text of blanks alone
// becomes empty, which the fire relies on to refuse a blank item text or command key.
std::string clean(std::string_view s) { return text::first_runes(text::trim_space(s), kTextChars); }

// Turns zero and negative ids into none: 7 stays 7, while 0 and -1 become nullopt. Used for
// request ids as well as stored ones, so that "no reference" has one form in the code that
// follows.
std::optional<int64_t> above0(std::optional<int64_t> id) { return id && *id > 0 ? id : std::nullopt; }

// Being noreturn, it lets the parsers go straight on to use a value after a failed check has
// called it, with no else branch.
[[noreturn]] void invalidBody() { throw core::Error::refusal(codes::kInvalidBody); }

// An id key: absent or null is none; a whole number an INTEGER column can
// hold; anything else refuses the body.
std::optional<int64_t> idKey(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  // A JSON number written as 5.0 is a float to the library and is refused here, as is the string
  // "5".
  if (!it->is_number_integer()) invalidBody();
  const int64_t v = it->get<int64_t>();
  if (!org::fitsIntegerKey(v)) invalidBody();
  return v;
}

// Absent or null gives an empty text, and a number or boolean is refused rather than converted.
// The text comes back untrimmed; FireProduction passes what it stores through clean.
std::string textKey(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) invalidBody();
  return it->get<std::string>();
}

// One ordered item on its way to the kitchen. The parser fills the request fields; the routing
// read in FireProduction fills the center, department and prep times before the write transaction
// uses them. A centerId of 0 after routing means that no center makes the line: it gets no task,
// and its invoice line is marked noKitchen.
struct FireLine {
  std::optional<int64_t> itemId, salesInvoiceLineId;
  std::string itemTxt, modifiersTxt, seatTxt, guestName, courseTxt;
  // A line sent without qty keeps the default value. FireProduction compares against that same
  // default with <=, so such a line is refused.
  core::Decimal qty;
  // Routing.
  int64_t centerId = 0;
  // None when the default center was forced, or when the item has no department that could be
  // read.
  std::optional<int64_t> deptId;
  // Keeps its defaults on a line without a center, since routing moves on before the prep times
  // are looked up.
  PrepSla sla;
};

// The body after its shape has been checked but before any rule of the fire is applied. Ids may
// still be zero or negative here, so readers pass them through above0 or db::nullableId.
struct FireRequest {
  // Names one press of the fire button: a repeat with the same key answers the batch already made
  // instead of sending the food twice.
  std::string commandKey;
  std::optional<int64_t> activeOrderId, visitId, sessionId, salesInvoiceId, diningTableId, branchId;
  int64_t guests = 0;
  std::string tableLabel, fulfillment, fulfillmentSnap;
  // Handed to the print payload as they came; neither the batch nor its tickets store them.
  std::vector<std::string> invoiceNotes;
  std::vector<FireLine> lines;
  // Takes effect only if the branch has a default center above zero; otherwise the lines are
  // routed as usual.
  bool forceDefaultCenter = false;
};

// Checks types and sizes only and touches no database. A key it does not know is ignored, and a
// key of the wrong type refuses the whole body. Missing content, such as no lines or an empty item
// text, passes here and is refused by FireProduction with a code of its own.
FireRequest parseFireRequest(const std::string& raw) {
  std::optional<Json> parsed = core::parseJsonBody(raw);
  if (!parsed || !parsed->is_object()) invalidBody();
  const Json& j = *parsed;
  FireRequest r;
  r.commandKey = textKey(j, "commandKey");
  r.activeOrderId = idKey(j, "activeOrderId");
  r.visitId = idKey(j, "visitId");
  r.sessionId = idKey(j, "sessionId");
  r.salesInvoiceId = idKey(j, "salesInvoiceId");
  r.diningTableId = idKey(j, "diningTableId");
  r.branchId = idKey(j, "branchId");
  // A negative count is no guests; one beyond INTEGER is refused.
  r.guests = std::max<int64_t>(handler::bodyInteger(j, "guests").value_or(0), 0);
  r.tableLabel = textKey(j, "tableLabel");
  r.fulfillment = textKey(j, "fulfillment");
  r.fulfillmentSnap = textKey(j, "fulfillmentSnap");
  if (auto it = j.find("invoiceNotes"); it != j.end() && !it->is_null()) {
    if (!it->is_array() || it->size() > kMaxLines) invalidBody();
    for (const auto& n : *it) {
      if (!n.is_string()) invalidBody();
      r.invoiceNotes.push_back(n.get<std::string>());
    }
  }
  if (auto it = j.find("forceDefaultCenter"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) invalidBody();
    r.forceDefaultCenter = it->get<bool>();
  }
  // An absent or null list leaves lines empty, which FireProduction refuses with kLinesRequired
  // rather than as an invalid body.
  if (auto it = j.find("lines"); it != j.end() && !it->is_null()) {
    if (!it->is_array() || it->size() > kMaxLines) invalidBody();
    for (const auto& l : *it) {
      if (!l.is_object()) invalidBody();
      FireLine line;
      line.itemId = idKey(l, "itemId");
      line.salesInvoiceLineId = idKey(l, "salesInvoiceLineId");
      line.itemTxt = textKey(l, "itemTxt");
      line.modifiersTxt = textKey(l, "modifiersTxt");
      line.seatTxt = textKey(l, "seatTxt");
      line.guestName = textKey(l, "guestName");
      line.courseTxt = textKey(l, "courseTxt");
      if (auto q = l.find("qty"); q != l.end() && !q->is_null()) {
        if (!q->is_number()) invalidBody();
        const double v = q->get<double>();
        // Written as a negation so that a NaN, for which both comparisons are false, would be
        // refused too. The bounds themselves are outside the range.
        if (!(v > -1e12 && v < 1e12)) invalidBody();
        // The quantity is taken from the JSON value and not from v, which serves the range check
        // alone.
        line.qty = handler::decimalValue(*q);
      }
      r.lines.push_back(std::move(line));
    }
  }
  return r;
}

// Tells the caller why a center's ticket was stored without a print job. The reason is one of the
// three words chosen in FireProduction.
struct PrintSkip {
  int64_t centerId = 0;
  std::string centerTxt, reason;
};

// One batch as the fire answers it.
struct BatchResult {
  // The batch fields are filled in two ways: by the write in FireProduction from the values it has
  // just stored, or by loadFiredBatchByCommandKey from the database. A field added here needs a
  // value in both.
  int64_t id = 0;
  std::optional<int64_t> activeOrderId, visitId;
  // Stays 0 when a batch is read back and its first ticket has no task to take the number from.
  int64_t checkNo = 0;
  std::optional<int64_t> salesInvoiceId, diningTableId;
  std::string tableLabel, status, fulfillment, fulfillmentSnap;
  int64_t pickupNo = 0;
  std::string handoffStatus, viewStatus;
  // True when the batch was found by its command key, false when this request made it.
  bool reused = false;
  std::vector<ProductionTicketView> tickets;
  // The jobs and skips describe the firing itself; a batch read back by key leaves both lists
  // empty.
  std::vector<int64_t> printJobIds;
  std::vector<PrintSkip> printSkips;

  // The ordered JSON type keeps the keys in the order they are added, so the order of these lines
  // is the order in the reply.
  nlohmann::ordered_json toJSON() const {
    nlohmann::ordered_json j;
    j["id"] = id;
    j["activeOrderId"] = jsonIdOrNull(activeOrderId);
    j["visitId"] = jsonIdOrNull(visitId);
    j["checkNo"] = checkNo;
    j["salesInvoiceId"] = jsonIdOrNull(salesInvoiceId);
    j["diningTableId"] = jsonIdOrNull(diningTableId);
    j["tableLabel"] = tableLabel;
    j["status"] = status;
    j["fulfillment"] = fulfillment;
    j["fulfillmentSnap"] = fulfillmentSnap;
    j["pickupNo"] = pickupNo;
    j["handoffStatus"] = handoffStatus;
    j["viewStatus"] = viewStatus;
    j["reused"] = reused;
    auto tickets_ = nlohmann::ordered_json::array();
    for (const auto& t : tickets) tickets_.push_back(t.toJSON());
    j["tickets"] = std::move(tickets_);
    j["printJobIds"] = printJobIds;
    auto skips = nlohmann::ordered_json::array();
    for (const auto& s : printSkips) {
      // The library reads a list of pairs that each begin with a string as an object, so each skip
      // becomes an object with three keys.
      skips.push_back({{"centerId", s.centerId}, {"centerTxt", s.centerTxt}, {"reason", s.reason}});
    }
    j["printSkips"] = std::move(skips);
    return j;
  }
};

// Serves both outcomes with the same body: 201 for a new batch, 200 for one already fired under
// the key.
void replyBatch(http::Ctx& c, int status, const BatchResult& r) {
  c.json_text(status, nlohmann::ordered_json{{"status", "ok"}, {"item", r.toJSON()}}.dump());
}

// The pickup fields of a re-read pickup batch, from its order as it is now.
void decorateBatchPickup(const core::Context& ctx, db::Tx& tx, BatchResult& r) {
  // A batch without an order, or with another fulfillment, keeps what the loader gave it. The
  // stored word is coerced before the comparison.
  if (!r.activeOrderId || pos::coerceStoredFulfillment(r.fulfillment) != "Pickup") return;
  auto row = tx.query_row(ctx,
                          "SELECT \"posActiveOrderPickupNo\", \"posActiveOrderHandoffStatus\", "
                          "\"posActiveOrderBranchId\", \"posActiveOrderKitchenStatus\", "
                          "CAST(\"posActiveOrderFiredAt\" AS VARCHAR(30)) FROM \"posActiveOrder\" "
                          "WHERE \"posActiveOrderId\" = ? AND \"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE",
                          {*r.activeOrderId});
  // If the order has been deleted, the pickup number that the tickets took from their tasks stays,
  // and the batch's own pickup fields stay at their defaults.
  if (!row) return;
  // Only the fields that the two predicates below and this method need are filled in.
  pos::PickupOrderCore core;
  core.pickupNo = row->opt_int64(0).value_or(0);
  core.handoffStatus = pos::normalizePickupHandoffStatus(row->opt_string(1).value_or(""));
  const int64_t branch = row->opt_int64(2).value_or(0);
  core.kitchenStatus = row->opt_string(3).value_or("");
  core.firedAt = row->opt_string(4).value_or("");
  r.pickupNo = core.pickupNo;
  // The order's number replaces the one on the tickets and tasks, so that all levels of the reply
  // show the same number.
  for (auto& t : r.tickets) {
    t.pickupNo = core.pickupNo;
    for (auto& task : t.tasks) task.pickupNo = core.pickupNo;
  }
  r.handoffStatus = core.handoffStatus;
  // Counted from the order's tasks now, so a repeated key may answer a later view status than the
  // first reply did, for example once some dishes have been prepared.
  const pos::PickupTaskCounts counts = pos::loadPickupTaskCounts(ctx, db::Querier(tx), *r.activeOrderId, branch);
  r.viewStatus = pos::derivePickupViewStatus(core.handoffStatus, pos::pickupOrderIsCancelled(core),
                                             pos::pickupOrderWasFired(core), counts);
}

// The newest live batch fired under the key, with its tickets and tasks.
std::optional<BatchResult> loadFiredBatchByCommandKey(const core::Context& ctx, db::Tx& tx, const std::string& key) {
  // The descending order with FIRST 1 picks the highest batch id if more than one live row carries
  // the key.
  auto b = tx.query_row(ctx,
                        "SELECT FIRST 1 \"productionBatchId\", \"productionBatchActiveOrderId\", "
                        "\"productionBatchSalesInvoiceId\", \"productionBatchDiningTableId\", "
                        "\"productionBatchVisitId\", \"productionBatchStatus\", \"productionBatchFulfillment\", "
                        "\"productionBatchFulfillmentSnap\" FROM \"productionBatch\" "
                        "WHERE \"productionBatchCommandKey\" = ? AND \"productionBatchIsDeleted\" IS DISTINCT FROM TRUE "
                        "ORDER BY \"productionBatchId\" DESC",
                        {key});
  if (!b) return std::nullopt;
  BatchResult r;
  r.id = b->get_int64(0);
  r.activeOrderId = above0(b->opt_int64(1));
  r.salesInvoiceId = above0(b->opt_int64(2));
  r.diningTableId = above0(b->opt_int64(3));
  r.visitId = above0(b->opt_int64(4));
  r.status = b->opt_string(5).value_or("");
  r.fulfillment = b->opt_string(6).value_or("");
  r.fulfillmentSnap = b->opt_string(7).value_or("");
  r.reused = true;
  db::Rows rows =
      tx.query(ctx,
               "SELECT k.\"productionTicketId\", k.\"productionTicketCenterId\", "
               "COALESCE(c.\"productionCenterTxt\", '') FROM \"productionTicket\" k "
               "LEFT JOIN \"productionCenter\" c ON c.\"productionCenterId\" = k.\"productionTicketCenterId\" "
               "WHERE k.\"productionTicketBatchId\" = ? AND k.\"productionTicketIsDeleted\" IS DISTINCT FROM TRUE "
               "ORDER BY k.\"productionTicketId\"",
               {r.id});
  // The ticket ids are gathered first so that the tasks of all tickets come from one call instead
  // of one per ticket.
  std::vector<int64_t> ids;
  while (rows.next()) {
    ProductionTicketView t;
    t.id = rows.get_int64(0);
    t.batchId = r.id;
    t.centerId = rows.opt_int64(1).value_or(0);
    t.centerTxt = rows.opt_string(2).value_or("");
    t.activeOrderId = r.activeOrderId;
    t.salesInvoiceId = r.salesInvoiceId;
    t.diningTableId = r.diningTableId;
    t.fulfillment = r.fulfillment;
    t.fulfillmentSnap = r.fulfillmentSnap;
    ids.push_back(t.id);
    r.tickets.push_back(std::move(t));
  }
  // The result is keyed by ticket id; a ticket that has no entry keeps an empty task list.
  auto tasks = loadTasksForTickets(ctx, tx, ids);
  for (auto& t : r.tickets) {
    if (auto it = tasks.find(t.id); it != tasks.end()) t.tasks = std::move(it->second);
    // Worked out from the tasks as they stand, so it must follow the line that attaches them.
    t.rollupStatus = ticketRollupStatus(t.tasks);
    // The ticket row holds no pickup number, so it is borrowed from the first task.
    if (!t.tasks.empty()) t.pickupNo = t.tasks.front().pickupNo;
  }
  // Nor does the batch row read above give the check number; the first task of the first ticket
  // supplies it.
  if (!r.tickets.empty() && !r.tickets.front().tasks.empty()) r.checkNo = r.tickets.front().tasks.front().checkNo;
  // Must come last: it overwrites the pickup number on tickets and tasks that are already in
  // place.
  decorateBatchPickup(ctx, tx, r);
  return r;
}

// The line's center and routing department: the default center when
// forced, else the item's department's center, else the default center.
// Read failures fall back as a missing item does.
std::pair<int64_t, std::optional<int64_t>> resolveProductionCenterForItem(const core::Context& ctx, db::Tx& tx,
                                                                          std::optional<int64_t> itemID,
                                                                          int64_t defaultCenter, bool force) {
  // A forced route skips the item lookup, so the line also loses its department. With no default
  // center to force, routing goes on as usual.
  if (force && defaultCenter > 0) return {defaultCenter, std::nullopt};
  std::optional<int64_t> dept;
  if (itemID && *itemID > 0) {
    try {
      auto r = tx.query_row(ctx,
                            "SELECT \"itemDepartmentId\" FROM \"item\" WHERE \"itemId\" = ? "
                            "AND \"itemIsDeleted\" IS DISTINCT FROM TRUE",
                            {*itemID});
      // A department id of 0 counts as none, so the line goes on to the default center.
      if (r) dept = above0(r->opt_int64(0));
    } catch (const core::Error& e) {
      core::log_warn("fire: item {} read as without department: {}", *itemID, e.text());
    }
  }
  if (dept) {
    int64_t center = 0;
    try {
      auto r = tx.query_row(ctx,
                            "SELECT \"iDepartmentProductionCenterId\" FROM \"iDepartment\" WHERE \"iDepartmentId\" = ? "
                            "AND \"iDepartmentIsDeleted\" IS DISTINCT FROM TRUE",
                            {*dept});
      if (r) center = r->opt_int64(0).value_or(0);
    } catch (const core::Error& e) {
      core::log_warn("fire: department {} read as without center: {}", *dept, e.text());
    }
    // Say department 4 names center 9 and the default is 2: the result is center 9 with department
    // 4. If the department names no center it is center 2, still with department 4, and without a
    // default either the line is refused.
    if (center > 0) return {center, dept};
    if (defaultCenter > 0) return {defaultCenter, dept};
    // FireProduction catches this code for a line that belongs to the check's invoice; for other
    // lines it ends the request.
    throw core::Error::refusal(codes::kProductionCenterRequired);
  }
  if (defaultCenter > 0) return {defaultCenter, std::nullopt};
  throw core::Error::refusal(codes::kProductionCenterRequired);
}

// The fire notification to the firing user and the order's running
// assignees, each once; failures are logged.
void notifyProductionFire(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t orderID,
                          int64_t userID, int64_t batchID) {
  // Without an order there are no assignees to look up and nothing for the notification to refer
  // to.
  if (orderID <= 0) return;
  // A set, so a user who fires an order and is also assigned to it gets one notification.
  std::set<int64_t> recipients;
  if (userID > 0) recipients.insert(userID);
  try {
    // Runs on the database and not on a transaction: the batch is already committed, and trouble
    // here must not undo it.
    db::Rows rows = db->query(ctx,
                              "SELECT a.\"serviceAssignmentUserId\" FROM \"serviceAssignment\" a "
                              "WHERE a.\"serviceAssignmentActiveOrderId\" = ? "
                              "AND a.\"serviceAssignmentStatus\" = 'Active' "
                              "AND a.\"serviceAssignmentIsDeleted\" IS DISTINCT FROM TRUE "
                              "AND a.\"serviceAssignmentReleasedAt\" IS NULL",
                              {orderID});
    while (rows.next()) {
      if (auto u = rows.opt_int64(0); u && *u > 0) recipients.insert(*u);
    }
  } catch (const core::Error& e) {
    core::log_warn("fire of batch {}: assignees not read, only the firing user told: {}", batchID, e.text());
  }
  for (int64_t user : recipients) {
    // Each insert has its own try, so one that fails does not keep the notification from the users
    // after it.
    try {
      db->exec(ctx,
               "INSERT INTO \"opsNotification\" (\"opsNotificationUserId\", \"opsNotificationKind\", "
               "\"opsNotificationTitle\", \"opsNotificationBody\", \"opsNotificationActiveOrderId\", "
               "\"opsNotificationTaskId\", \"opsNotificationIsRead\", \"opsNotificationIsDeleted\", "
               "\"opsNotificationDateTime\") VALUES (?, 'production.fired', 'production.fired', ?, ?, NULL, "
               "FALSE, FALSE, CURRENT_TIMESTAMP)",
               {user, "batch:" + std::to_string(batchID), orderID});
    } catch (const core::Error& e) {
      core::log_warn("fire of batch {}: notification to user {} not written: {}", batchID, user, e.text());
    }
  }
}

// A named row of another branch is as if it were missing.
void assertOwnBranch(const core::Context& ctx, db::Tx& tx, const char* table, int64_t id, int64_t branch,
                     const char* code) {
  // An identifier cannot be a bound parameter, so the table name goes into the text and must be a
  // constant from the code, as at both calls. The columns follow from it: "salesInvoice" gives
  // "salesInvoiceBranchId", "salesInvoiceId" and "salesInvoiceIsDeleted".
  const std::string sql =
      fmt::format("SELECT \"{0}BranchId\" FROM \"{0}\" WHERE \"{0}Id\" = ? AND \"{0}IsDeleted\" IS DISTINCT FROM TRUE",
                  table);
  auto r = tx.query_row(ctx, sql, {id});
  // An id with no live row passes this check; it judges only the branch of rows that exist.
  if (!r) return;
  // Refused as 404 only when both branches are known and differ. A row without a branch, or a
  // caller with branch 0, passes.
  if (auto b = r->opt_int64(0); b && *b > 0 && branch > 0 && *b != branch) throw core::Error::refusal(404, code);
}

// A line's meta with the kitchen's mark, which the post of a restaurant
// sale reads; a line no centre makes says so too. A meta that is not an
// object is kept beside the mark.
std::string kitchenSentMeta(std::string_view meta, bool noKitchen) {
  const std::string_view text = text::trim_space(meta);
  // With exceptions switched off, text that is not JSON parses to a discarded value, which is not
  // an object and so takes the next line's path.
  Json j = text.empty() ? Json::object() : Json::parse(text, nullptr, false);
  // A meta of the plain text extra hot becomes an object with note "extra hot" and, after the next
  // line, kitchenSent true. An object keeps its own keys.
  if (!j.is_object()) j = Json{{"note", std::string(text)}};
  j["kitchenSent"] = true;
  if (noKitchen) j["noKitchen"] = true;
  return j.dump();
}

// Marks the fired lines of the check's invoice sent. A line named that is
// not a live line of that editable invoice refuses the whole fire.
void markFiredLinesTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID, const std::vector<FireLine>& lines,
                      int64_t user) {
  auto inv = tx.query_row(ctx,
                          "SELECT \"salesInvoiceStatus\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ? "
                          "AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE",
                          {invoiceID});
  // No live invoice means nothing to mark; the fire itself goes on.
  if (!inv) return;
  const std::string status = inv->opt_string(0).value_or("Draft");
  // A finished invoice is left untouched, and its lines are not checked either.
  if (status == states::document::kPosted || status == "Cancelled") return;
  for (const FireLine& l : lines) {
    const auto lineID = above0(l.salesInvoiceLineId);
    // A line typed in without an invoice line has no row to mark.
    if (!lineID) continue;
    // The lookup matches the invoice as well as the line, so an id taken from some other invoice
    // finds no row and is refused.
    auto row =
        tx.query_row(ctx,
                     "SELECT \"salesInvoiceLinePosMeta\" FROM \"salesInvoiceLine\" WHERE \"salesInvoiceLineId\" = ? "
                     "AND \"salesInvoiceId\" = ? AND \"salesInvoiceLineIsDeleted\" IS DISTINCT FROM TRUE",
                     {*lineID, invoiceID});
    // Thrown inside the fire's write, so the batch, tickets and print jobs stored just before go
    // with it.
    if (!row) throw core::Error::refusal(codes::kInvalidLine);
    // The meta is rebuilt from the value just read in this transaction, so its other keys survive.
    // A line that routing left at center 0 gets the noKitchen mark as well.
    tx.exec(ctx,
            "UPDATE \"salesInvoiceLine\" SET \"salesInvoiceLinePosMeta\" = ?, \"salesInvoiceLineUserId\" = ?, "
            "\"salesInvoiceLineDateTime\" = CURRENT_TIMESTAMP WHERE \"salesInvoiceLineId\" = ?",
            {kitchenSentMeta(row->opt_string(0).value_or(""), l.centerId <= 0), db::nullableId(user), *lineID});
  }
}

// A lock conflict counts as a clash because the same key may be held by another fire that has not
// committed yet. The text search covers errors that the two typed checks do not recognise, by
// words in the driver's message.
bool isKeyClash(const std::exception& e) {
  if (db::is_unique_violation(e) || db::is_lock_conflict(e)) return true;
  const std::string t = text::ascii_lower(e.what());
  return t.find("unique") != std::string::npos || t.find("unq") != std::string::npos;
}

// Carries "the key is in use" out of the write transaction. It is not derived from std::exception,
// so handlers for ordinary errors do not swallow it before FireProduction's own handler.
struct KeyTaken {};

}  // namespace

// Validates the request, then answers from an earlier batch if the key has been used. Otherwise it
// reads settings and routes the lines, stores everything in one write transaction, and notifies
// after the commit. Refusals that need no lock come before the write, which keeps the time spent
// holding locks short.
void FireProduction(http::Ctx& c) {
  FireRequest req = parseFireRequest(c.req().body);
  // The branch in the body is only what the caller asks for. From here on the resolved one is used
  // for settings, ownership checks and stored rows.
  const int64_t branch = trustedRestaurantBranchPtr(c, req.branchId);
  req.branchId = branch;
  if (req.lines.empty()) throw core::Error::refusal(codes::kLinesRequired);
  // The texts are cleaned before the test, so an item text made of blanks is refused. One bad line
  // refuses the whole fire.
  for (auto& l : req.lines) {
    l.itemTxt = clean(l.itemTxt);
    l.modifiersTxt = clean(l.modifiersTxt);
    l.seatTxt = clean(l.seatTxt);
    l.guestName = clean(l.guestName);
    l.courseTxt = clean(l.courseTxt);
    if (l.qty <= core::Decimal() || l.itemTxt.empty()) throw core::Error::refusal(codes::kInvalidLine);
  }
  const std::optional<int64_t> table = above0(req.diningTableId);
  std::string mode;
  try {
    // Returns the fulfillment word that is stored and that the comparisons with "Pickup" and
    // "DineIn" below depend on.
    mode = pos::validateFulfillmentWrite(req.fulfillment, "", table, "Immediate");
  } catch (const core::Error& e) {
    // Reports the failure as 400, with the error's text standing in when it has no code.
    throw core::Error::refusal(400, e.code().empty() ? e.text() : e.code());
  }
  const bool pickup = mode == "Pickup";
  if (pickup && above0(req.visitId)) throw core::Error::refusal(codes::kFulfillmentVisitConflictAt400);
  // The visit step later dereferences the table for DineIn, so its presence has to be settled
  // here.
  if (mode == "DineIn" && !table) throw core::Error::refusal(codes::kDiningTableRequired);

  handler::Work w(c);
  w.ensure(ensureRestaurantOpsSchema);
  w.ensure(ensureKitchenFeedIndexes);
  // Two keys that differ only in outer blanks, or only after the 222nd character, name the same
  // fire.
  const std::string key = clean(req.commandKey);
  if (key.empty()) throw core::Error::refusal(codes::kCommandKeyRequired);
  // Looked up before settings and routing, so a repeat still gets its batch even if a center has
  // been switched off since. The unique key inserted in the write covers two requests that both
  // get past this point.
  if (auto earlier = w.read([&](db::Tx& tx) { return loadFiredBatchByCommandKey(w.ctx(), tx, key); })) {
    replyBatch(c, 200, *earlier);
    return;
  }

  ledger::BranchSettings settings;
  try {
    settings = w.read([&](db::Tx& tx) { return pos::loadPosBranchSettingsMap(w.ctx(), db::Querier(tx), branch); });
  } catch (const std::exception& e) {
    core::log_warn("fire: branch {} settings not read, printing on one copy without defaults: {}", branch, e.what());
    // With an empty map the lookups below give their fallbacks: printing stays on and no default
    // center is named.
    settings.clear();
  }
  const auto setting = [&](const char* k) -> std::string {
    auto it = settings.find(k);
    return it == settings.end() ? std::string() : it->second;
  };
  // Only the word false, in either case, turns printing off; a missing setting leaves it on.
  const bool autoPrint = text::ascii_lower(setting("restaurant.production.autoPrint")) != "false";
  // A negative number becomes 0, which resolveProductionCenterForItem reads as no default center.
  const int64_t defaultCenter =
      std::max<int64_t>(0, leadingSettingInt(setting("restaurant.production.defaultCenterId")));
  // A setting of 3 gives 3 copies; one of 0 or less is raised to 1, so a job is not queued for no
  // copies.
  const int64_t copies = std::max<int64_t>(1, leadingSettingInt(setting("pos.kitchen.copies")));
  const SlaDefaults slaDefaults = loadSlaDefaults(settings);

  // Routing and the centers, read before the transaction.
  std::vector<int64_t> centerOrder;
  // Holds each center's row once, while centerOrder keeps the order in which the lines first named
  // them. Lines routed to 9, 2, 9 give centerOrder 9, 2, whereas walking the map would give 2, 9.
  std::map<int64_t, ProductionCenterRow> centers;
  w.read([&](db::Tx& tx) {
    bool unrouted = false;
    for (auto& l : req.lines) {
      try {
        std::tie(l.centerId, l.deptId) =
            resolveProductionCenterForItem(w.ctx(), tx, l.itemId, defaultCenter, req.forceDefaultCenter);
      } catch (const core::Error& e) {
        // A line of the check that no centre makes (a drink at the counter)
        // is marked sent with no ticket; a loose line still needs a centre.
        if (!e.is("productionCenterRequired") || !above0(l.salesInvoiceLineId) || !above0(req.salesInvoiceId)) throw;
        // The center stays 0 and the loop moves on, so the line brings in no center and no ticket,
        // but it is still there for markFiredLinesTx.
        l.centerId = 0;
        unrouted = true;
        continue;
      }
      l.sla = resolveItemPrepSla(w.ctx(), tx, l.itemId, slaDefaults);
      // A center that an earlier line brought in has already passed the checks below.
      if (centers.count(l.centerId)) continue;
      ProductionCenterRow row;
      try {
        row = loadProductionCenterRow(w.ctx(), tx, l.centerId);
      } catch (const std::exception&) {
        // Whatever stops the row from loading is answered as an invalid center, unlike the item
        // and department reads, which fall back.
        throw core::Error::refusal(codes::kInvalidProductionCenter);
      }
      if (!row.isActive) throw core::Error::refusal(codes::kProductionCenterInactive);
      // A center without a branch may serve any branch.
      if (row.branchId && *row.branchId > 0 && branch > 0 && *row.branchId != branch) {
        throw core::Error::refusal(codes::kProductionCenterBranchMismatch);
      }
      // Added to the map and to the order list together; the write looks up each id of centerOrder
      // with at(), which would throw on a missing one.
      centers.emplace(l.centerId, std::move(row));
      centerOrder.push_back(l.centerId);
    }
    // A burger and a counter drink fire together with one ticket. The drink alone is refused,
    // since the batch would have no ticket.
    if (unrouted && centerOrder.empty()) throw core::Error::refusal(codes::kProductionCenterRequired);
  });

  const int64_t user = std::max<int64_t>(0, w.user().ID);
  const std::string snap = clean(req.fulfillmentSnap);
  std::string label = clean(req.tableLabel);
  // A ticket names its table: a fire that sends no label takes the table's name.
  if (label.empty() && table && !pickup) {
    // A table that is missing or has no name leaves the label empty, which does not stop the fire.
    label = w.read([&](db::Tx& tx) {
      auto r = tx.query_row(w.ctx(),
                            "SELECT \"diningTableTxt\" FROM \"diningTable\" WHERE \"diningTableId\" = ? "
                            "AND \"diningTableIsDeleted\" IS DISTINCT FROM TRUE",
                            {*table});
      return r ? clean(r->opt_string(0).value_or("")) : std::string();
    });
  }
  // Done on the database before the write starts, so that the counter row is in place when the
  // pickup number is drawn inside the transaction.
  if (pickup) pos::ensurePickupCounterRow(w.ctx(), w.db(), branch);

  BatchResult result;
  try {
    // All rows of the fire share this transaction. A refusal anywhere inside also undoes the
    // command row, which leaves the key free for another try.
    result = w.write([&](db::Tx& tx) {
      const core::Context& ctx = w.ctx();
      // The key first: a second fire of it fails here at once, before it
      // meets the table's or the pickup counter's lock.
      int64_t commandID = 0;
      try {
        commandID = tx.query_row(ctx,
                                 "INSERT INTO \"productionFireCommand\" (\"productionFireCommandKey\", "
                                 "\"productionFireCommandUserId\", \"productionFireCommandDateTime\") "
                                 "VALUES (?, ?, CURRENT_TIMESTAMP) RETURNING \"productionFireCommandId\"",
                                 {key, db::nullableId(user)})
                        ->get_int64(0);
      } catch (const std::exception& e) {
        // Any other failure of the insert goes on unchanged and does not pass for a repeated fire.
        if (isKeyClash(e)) throw KeyTaken{};
        throw;
      }
      // Comes before upsertCheckTx and the invoice update, which write to the rows these ids name.
      if (auto order = above0(req.activeOrderId))
        assertOwnBranch(ctx, tx, "posActiveOrder", *order, branch, "notFound");
      if (auto inv = above0(req.salesInvoiceId)) assertOwnBranch(ctx, tx, "salesInvoice", *inv, branch, "notFound");

      int64_t visit = 0;
      withRestaurantOpsErrors([&] {
        if (!pickup && above0(req.visitId)) {
          const VisitCore v = loadVisitCoreTx(ctx, tx, *req.visitId);
          if (v.branchId && *v.branchId > 0 && branch > 0 && *v.branchId != branch) {
            // A visit of another branch is answered as one that does not exist.
            throw core::Error::refusal(codes::kVisitNotFound);
          }
          visit = v.id;
          // A dine-in fire that names a visit no longer open drops it, and the next step finds or
          // opens one on the table. Other modes keep the visit whatever its status.
          if (mode == "DineIn" && v.status != "Open") visit = 0;
        }
        if (mode == "DineIn" && visit == 0) {
          visit = ensureOpenVisitTx(ctx, tx,
                                    {.branchId = branch > 0 ? std::optional<int64_t>(branch) : std::nullopt,
                                     .tableId = *table,
                                     .sessionId = above0(req.sessionId),
                                     .guests = req.guests,
                                     .label = label,
                                     .userId = user});
        }
      });
      // Creates the check or updates the one named, and returns the order id, check number and
      // visit used for every row below.
      const pos::CheckRef check = withRestaurantOpsErrors([&] {
        return pos::upsertCheckTx(ctx, tx,
                                  {.activeOrderId = above0(req.activeOrderId),
                                   .visitId = visit,
                                   .branchId = branch > 0 ? std::optional<int64_t>(branch) : std::nullopt,
                                   .sessionId = above0(req.sessionId),
                                   .diningTableId = pickup ? std::nullopt : table,
                                   .tableLabel = label,
                                   .salesInvoiceId = above0(req.salesInvoiceId),
                                   .guests = req.guests,
                                   .fulfillment = mode,
                                   .kitchenStatus = "Sent",
                                   .commercialStatus = "Fired",
                                   .userId = user});
      });
      const int64_t order = check.id;
      // The check's own visit takes precedence over the one resolved above, so batch, tickets and
      // tasks agree with the check.
      if (check.visitId > 0) visit = check.visitId;
      int64_t pickupNo = 0;
      if (pickup) {
        try {
          // Needs the order's id, so it follows the check.
          pickupNo = pos::ensureActiveOrderPickupNoTx(ctx, tx, order, branch, user).number;
        } catch (const core::Error& e) {
          // The same refusal, given with status 400; other errors pass through unchanged.
          if (e.code() == "sessionBranchRequired") throw core::Error::refusal(codes::kSessionBranchRequiredAt400);
          throw;
        }
      }
      // A pickup stores no table, even if the request names one.
      const std::optional<int64_t> tableOut = pickup ? std::nullopt : table;
      if (auto inv = above0(req.salesInvoiceId)) {
        // A request with 0 guests, or without a table, binds null, and COALESCE keeps the count on
        // the invoice: 4 stays 4. Posted and cancelled invoices match no row and remain as they
        // are.
        tx.exec(ctx,
                "UPDATE \"salesInvoice\" SET \"salesInvoiceDiningTableId\" = ?, \"salesInvoiceFulfillmentMode\" = ?, "
                "\"salesInvoiceGuests\" = COALESCE(?, \"salesInvoiceGuests\"), "
                "\"salesInvoiceUserId\" = ?, \"salesInvoiceDateTime\" = CURRENT_TIMESTAMP "
                "WHERE \"salesInvoiceId\" = ? AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE "
                "AND COALESCE(\"salesInvoiceStatus\", '') NOT IN ('Posted', 'Cancelled')",
                {db::nullableId(tableOut), mode, tableOut && req.guests > 0 ? db::Value(req.guests) : db::Value(),
                 db::nullableId(user), *inv});
      }
      BatchResult r;
      // Stores the command key on the batch as well, which is how loadFiredBatchByCommandKey finds
      // it on a repeat.
      r.id = tx.query_row(ctx,
                          "INSERT INTO \"productionBatch\" (\"productionBatchActiveOrderId\", "
                          "\"productionBatchSalesInvoiceId\", \"productionBatchDiningTableId\", "
                          "\"productionBatchBranchId\", \"productionBatchSessionId\", \"productionBatchVisitId\", "
                          "\"productionBatchCommandKey\", \"productionBatchFulfillment\", "
                          "\"productionBatchFulfillmentSnap\", \"productionBatchStatus\", \"productionBatchFiredAt\", "
                          "\"productionBatchIsDeleted\", \"productionBatchUserId\", \"productionBatchDateTime\") "
                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'Dispatched', CURRENT_TIMESTAMP, FALSE, ?, "
                          "CURRENT_TIMESTAMP) RETURNING \"productionBatchId\"",
                          {db::nullableId(order), db::nullableId(req.salesInvoiceId), db::nullableId(tableOut),
                           db::nullableId(branch), db::nullableId(req.sessionId), db::nullableId(visit), key, mode,
                           snap, db::nullableId(user)})
                 ->get_int64(0);
      r.activeOrderId = above0(order);
      r.visitId = above0(visit);
      r.checkNo = check.checkNo;
      r.salesInvoiceId = above0(req.salesInvoiceId);
      r.diningTableId = tableOut;
      r.tableLabel = label;
      r.status = "Dispatched";
      r.fulfillment = mode;
      r.fulfillmentSnap = snap;
      r.pickupNo = pickupNo;
      // Tickets are inserted in routing order, and the read-back sorts by ticket id, so a repeat
      // lists them in the same order if ids rise.
      for (int64_t centerID : centerOrder) {
        const ProductionCenterRow& center = centers.at(centerID);
        ProductionTicketView ticket;
        // The ticket goes in before its tasks because each task row carries its id.
        ticket.id = tx.query_row(ctx,
                                 "INSERT INTO \"productionTicket\" (\"productionTicketBatchId\", "
                                 "\"productionTicketCenterId\", \"productionTicketActiveOrderId\", "
                                 "\"productionTicketSalesInvoiceId\", \"productionTicketDiningTableId\", "
                                 "\"productionTicketBranchId\", \"productionTicketVisitId\", "
                                 "\"productionTicketFulfillment\", \"productionTicketFulfillmentSnap\", "
                                 "\"productionTicketIsDeleted\", \"productionTicketUserId\", "
                                 "\"productionTicketDateTime\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, FALSE, ?, "
                                 "CURRENT_TIMESTAMP) RETURNING \"productionTicketId\"",
                                 {r.id, centerID, db::nullableId(order), db::nullableId(req.salesInvoiceId),
                                  db::nullableId(tableOut), db::nullableId(branch), db::nullableId(visit), mode, snap,
                                  db::nullableId(user)})
                        ->get_int64(0);
        ticket.batchId = r.id;
        ticket.centerId = centerID;
        ticket.centerTxt = center.txt;
        ticket.activeOrderId = r.activeOrderId;
        ticket.salesInvoiceId = r.salesInvoiceId;
        ticket.diningTableId = tableOut;
        ticket.fulfillment = mode;
        ticket.fulfillmentSnap = snap;
        ticket.pickupNo = pickupNo;
        // Set without a rollup, since every task of a new ticket starts as Sent.
        ticket.rollupStatus = "Sent";
        for (const FireLine& l : req.lines) {
          // Lines at center 0 match no ticket, as centerOrder holds only routed centers. Lines at
          // 9, 0, 9 give ticket 9 two tasks.
          if (l.centerId != centerID) continue;
          ProductionTaskRow t;
          t.id =
              tx.query_row(ctx,
                           "INSERT INTO \"productionTask\" (\"productionTaskBatchId\", \"productionTaskActiveOrderId\", "
                           "\"productionTaskSalesInvoiceId\", \"productionTaskCenterId\", \"productionTaskTicketId\", "
                           "\"productionTaskItemId\", \"productionTaskItemTxt\", \"productionTaskQty\", "
                           "\"productionTaskModifiersTxt\", \"productionTaskSeatTxt\", \"productionTaskGuestName\", "
                           "\"productionTaskCourseTxt\", \"productionTaskIDepartmentId\", \"productionTaskBranchId\", "
                           "\"productionTaskVisitId\", \"productionTaskSalesInvoiceLineId\", "
                           "\"productionTaskExpectedPrepMinutes\", \"productionTaskMaxPrepMinutes\", "
                           "\"productionTaskStatus\", \"productionTaskRejectReason\", \"productionTaskSentAt\", "
                           "\"productionTaskIsOverMax\", \"productionTaskIsDeleted\", \"productionTaskUserId\", "
                           "\"productionTaskDateTime\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                           "'Sent', '', CURRENT_TIMESTAMP, FALSE, FALSE, ?, CURRENT_TIMESTAMP) "
                           "RETURNING \"productionTaskId\"",
                           {r.id, db::nullableId(order), db::nullableId(req.salesInvoiceId), centerID, ticket.id,
                            db::nullableId(l.itemId), l.itemTxt, l.qty, l.modifiersTxt, l.seatTxt, l.guestName,
                            l.courseTxt, db::nullableId(l.deptId), db::nullableId(branch), db::nullableId(visit),
                            db::nullableId(l.salesInvoiceLineId), db::nullableId(l.sla.expected),
                            db::nullableId(l.sla.max), db::nullableId(user)})
                  ->get_int64(0);
          // The view is filled from the values just stored instead of a second read; a change to
          // the insert above has to be repeated here.
          t.batchId = r.id;
          t.activeOrderId = r.activeOrderId;
          t.salesInvoiceId = r.salesInvoiceId;
          t.salesInvoiceLineId = above0(l.salesInvoiceLineId);
          t.centerId = centerID;
          t.centerTxt = center.txt;
          t.ticketId = ticket.id;
          t.itemId = above0(l.itemId);
          t.itemTxt = l.itemTxt;
          t.qty = l.qty;
          t.modifiersTxt = l.modifiersTxt;
          t.seatTxt = l.seatTxt;
          t.guestName = l.guestName;
          t.courseTxt = l.courseTxt;
          t.iDepartmentId = l.deptId;
          t.status = states::kitchen_task::kSent;
          t.fulfillment = mode;
          t.fulfillmentSnap = snap;
          t.diningTableId = tableOut;
          t.visitId = r.visitId;
          t.branchId = above0(branch);
          t.checkNo = check.checkNo;
          t.pickupNo = pickupNo;
          t.tableLabel = label;
          t.expectedPrepMinutes = l.sla.expected;
          t.maxPrepMinutes = l.sla.max;
          // The reply to a fire offers the caller no kitchen action on the new tasks.
          t.canPrepare = t.canReject = t.canServe = false;
          ticket.tasks.push_back(std::move(t));
        }
        const int64_t printer = center.defaultPrinterId.value_or(0);
        // The first reason that applies is reported: with printing switched off and no printer
        // set, the answer is autoPrintDisabled.
        const char* skip = !autoPrint         ? "autoPrintDisabled"
                           : !center.canPrint ? "centerCannotPrint"
                           : printer <= 0     ? "noDefaultPrinter"
                                              : nullptr;
        if (skip) {
          // Only the printing is skipped; the ticket and its tasks are stored all the same.
          r.printSkips.push_back({centerID, center.txt, skip});
        } else {
          // Built from ticket.tasks, so it must follow the loop that fills them and come before
          // the ticket is moved into the result. The invoice's notes go to each center that
          // prints.
          const std::string payload = buildKitchenPrintPayload(center.txt, mode, snap, ticket.tasks, req.invoiceNotes);
          // Queued in the same transaction, so no job is left behind for a fire that is undone.
          // The number of copies is a field of the one job.
          r.printJobIds.push_back(printing::enqueuePrintJobTx(ctx, tx,
                                                              {.ticketId = ticket.id,
                                                               .centerId = centerID,
                                                               .printerId = printer,
                                                               .branchId = branch,
                                                               .copies = copies,
                                                               .kind = "Kitchen",
                                                               .payload = payload,
                                                               .userId = user}));
        }
        r.tickets.push_back(std::move(ticket));
      }
      // The check's lines are sent and the order waits for its pay, with
      // the tickets or not at all.
      if (auto inv = above0(req.salesInvoiceId)) markFiredLinesTx(ctx, tx, *inv, req.lines, user);
      if (order > 0) {
        tx.exec(ctx, "UPDATE \"posActiveOrder\" SET \"posActiveOrderAwaitingPay\" = TRUE WHERE \"posActiveOrderId\" = ?",
                {order});
      }
      // Ties the key's row to the batch and order it produced, once both ids are known.
      tx.exec(ctx,
              "UPDATE \"productionFireCommand\" SET \"productionFireCommandBatchId\" = ?, "
              "\"productionFireCommandActiveOrderId\" = ? WHERE \"productionFireCommandId\" = ?",
              {r.id, db::nullableId(order), commandID});
      if (pickup) {
        // Set directly for a new batch; on a repeat decorateBatchPickup reads these from the order
        // instead.
        r.handoffStatus = "Pending";
        // Lines without a center have no task, so they are not counted. Three lines, one of them
        // made at the counter, give a total of 2, all open.
        const auto n = static_cast<int64_t>(
            std::count_if(req.lines.begin(), req.lines.end(), [](const FireLine& l) { return l.centerId > 0; }));
        r.viewStatus = pos::derivePickupViewStatus("Pending", false, true, {.total = n, .open = n});
      }
      return r;
    });
  } catch (const KeyTaken&) {
    std::optional<BatchResult> winner;
    try {
      // Read in a transaction of its own, after the failed write has ended, so it can find what
      // the other fire has committed since.
      winner = w.read([&](db::Tx& tx) { return loadFiredBatchByCommandKey(w.ctx(), tx, key); });
    } catch (const std::exception& e) {
      // A failed read is treated like a batch not found, and the caller gets the refusal below.
      core::log_warn("fire: the batch of a taken key not read: {}", e.what());
    }
    // The key is held but no batch can be seen under it yet. The caller may send the same key
    // again to get the batch once the other fire has finished.
    if (!winner) throw core::Error::refusal(codes::kFireInProgress);
    replyBatch(c, 200, *winner);
    return;
  }
  // Comes after the commit, so nobody is told of a batch that was undone. The paths that answer an
  // existing batch return earlier, so a repeat sends no second notification.
  notifyProductionFire(w.ctx(), w.db(), result.activeOrderId.value_or(0), user, result.id);
  replyBatch(c, 201, result);
}

}  // namespace qorvan::restaurant
