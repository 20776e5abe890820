// The delivery routes: list, read, create, update, a status transition and
// delete, each inside the session's branch (the wrappers guarantee one); the
// cash-on-delivery routes follow.
#include <nlohmann/json.hpp>

#include <climits>

#include "core/error.hpp"
#include "core/json_body.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/error.hpp"
#include "db/querier.hpp"
#include "handler/app.hpp"
#include "handler/kept_counts.hpp"
#include "handler/search_fill.hpp"
#include "handler/work.hpp"
#include "http/lists/list_query.hpp"
#include "org/delivery_zones.hpp"
#include "sales/till/branch_settings.hpp"
#include "sales/till/invoice_state.hpp"
#include "sales/delivery_cod.hpp"
#include "sales/delivery_handlers.hpp"
#include "sales/delivery_list.hpp"
#include "sales/delivery_records.hpp"
#include "sales/delivery_rules.hpp"
#include "sales/delivery_schema.hpp"
#include "sales/invoice_precheck.hpp"
#include "sales/invoice_schema.hpp"
#include "core/codes.hpp"
#include "sales/draft_delete/codes.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "sales/till/codes.hpp"
#include "sales/codes.hpp"

namespace qorvan::sales {
namespace {

namespace text = core::text;
using Json = nlohmann::ordered_json;

// Marked noreturn, so code after a guard may rely on what the guard tested: once
// CollectSalesDeliveryCOD has called this for a missing id, it dereferences the optional with no
// further branch.
[[noreturn]] void fail(std::string_view code) { throw core::Error::coded(std::string(code)); }

// The dump is compact, on one line, and keeps the keys in the order they were inserted. The
// replace handler matters for stored text: with the default handler, a name or address holding
// invalid UTF-8 would make dump throw and lose the whole reply, while here the bad bytes become
// the replacement character.
void replyJSON(http::Ctx& c, const Json& body, int status = 200) {
  c.json_text(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void replyItem(http::Ctx& c, int status, const SalesDeliveryRow& d) {
  replyJSON(c, Json{{"status", "ok"}, {"item", d.toJSON()}}, status);
}

// The delivery tables, and the zones the rows join (their ensure may fail:
// the zone join then fails on its own).
void openDeliveries(handler::Work& w) {
  w.ensure(ensureSalesDeliverySchema);
  // The pay rule and the clearing card read the till settings.
  w.ensure(pos::ensurePosBranchSettingSchema);
  try {
    org::ensureDeliveryZoneSchema(w.ctx(), w.db());
  } catch (const std::exception& e) {
    // An error on the request's own context is rethrown, because then the request itself has ended
    // and not just this optional step. The same test guards the other catch blocks that log and go
    // on, and it has to come before the fallback.
    if (!w.ctx().err().empty()) throw;
    core::log_warn("sales deliveries: zone schema not ensured, the request goes on: {}", e.what());
  }
}

// The input checks answer 400 with their code; a database failure in them
// answers 400 too, without its technical text.
template <typename F>
decltype(auto) inputCheck(const handler::Work& w, F&& fn) {
  // Returns whatever the callable returns, nothing included, so one wrapper serves both the plain
  // assertion and the normalizing call. Exceptions that are not a core::Error pass through
  // untouched.
  try {
    return fn();
  } catch (const core::Error& e) {
    // An error that already has a code is a deliberate answer and keeps it. An uncoded one is
    // logged with its text and replaced by kDataError, so the technical wording stays in the log.
    if (!e.code().empty() || !w.ctx().err().empty()) throw;
    core::log_warn("sales deliveries: input check failed: {}", e.what());
    throw core::Error::refusal(codes::kDataError);
  }
}

// The body of a status transition. Fields the client leaves out stay empty strings, which
// TransitionSalesDelivery reads as no expected status and no notes, while an empty status has to
// pass the validity check there like any other.
struct TransitionRequest {
  std::string status, expectedStatus, notes;
  static std::optional<TransitionRequest> fromJSON(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    TransitionRequest r;
    // Each key is paired with a pointer to its member, so the three share one set of rules. The
    // binding copies the pointer, not the string, and the assignment below therefore lands in r.
    for (auto [key, field] : {std::pair{"status", &r.status}, std::pair{"expectedStatus", &r.expectedStatus},
                              std::pair{"notes", &r.notes}}) {
      auto it = j.find(key);
      if (it == j.end() || it->is_null()) continue;
      // A value of the wrong type rejects the whole body instead of being skipped: {"status":
      // "Cancelled", "notes": 5} gives nullopt, while "notes": null is the same as no notes.
      if (!it->is_string()) return std::nullopt;
      *field = it->get<std::string>();
    }
    return r;
  }
};

// A positive id from a query parameter; any other value is ignored.
std::optional<int64_t> queryID(const http::Ctx& c, std::string_view name) {
  auto v = c.req().query_param(name);
  if (!v) return std::nullopt;
  auto n = text::parse_int64(text::trim_space(*v));
  if (!n || *n <= 0) return std::nullopt;
  return n;
}

// A date that does not parse counts as no date, so the list stays open on that side instead of
// failing the request. Only core::Error is treated this way.
std::optional<core::Time> queryTime(const http::Ctx& c, std::string_view name) {
  auto v = c.req().query_param(name);
  if (!v) return std::nullopt;
  try {
    return core::parseOptionalTimestamp(*v);
  } catch (const core::Error&) {
    return std::nullopt;
  }
}

// The codes the collection answers with 400 (a card the entry would post to
// that is missing or aggregate among them); any other failure, the pay
// detail checks and the journal's included, answers 500.
constexpr std::string_view kCollectRefusals[] = {"invalidCodStatus",
                                                 "paymentGlRequired",
                                                 "negativeNotAllowed",
                                                 "codExpectedRequired",
                                                 "invalidPaymentMethod",
                                                 "paymentMethodInactive",
                                                 "paymentMethodRequired",
                                                 "paymentMethodNotForSales",
                                                 "codClearingAccountRequired",
                                                 "paymentMethodBranchMismatch",
                                                 "paymentMethodCreditNotAllowed",
                                                 "invalidAccountCard"};

}  // namespace

// Turns the query string into a filter, reads count and page in one read-only snapshot, and leaves
// the upkeep of kept counts until that snapshot is closed. The branch in the filter comes from the
// session, not from the query string.
void ListSalesDeliveries(http::Ctx& c) {
  handler::Work w(c);
  openDeliveries(w);
  w.ensure(ensureSalesDeliveryListIndexes);
  http::ListQuery q = http::parseListQuery(c);
  SalesDeliveryListFilter f;
  f.branch = w.branch();
  // A nonblank statusIn wins and the status parameter is then not read at all.
  const std::string statusIn(text::trim_space(c.req().query_param("statusIn").value_or("")));
  if (!statusIn.empty()) {
    // Walks the pieces between commas. The last piece has no comma, so the end of the text stands
    // in for one and pushes the position past the size, which ends the loop. For
    // "Pending,Cancelled" (17 characters) the position goes 0, 8, 18. Names that are not a valid
    // status are dropped.
    for (size_t at = 0; at <= statusIn.size();) {
      size_t comma = statusIn.find(',', at);
      if (comma == std::string::npos) comma = statusIn.size();
      std::string s(text::trim_space(std::string_view(statusIn).substr(at, comma - at)));
      if (isValidSalesDeliveryStatus(s)) f.statusIn.push_back(std::move(s));
      at = comma + 1;
    }
  } else {
    // Passed on unchecked and compared exactly, so a row with a NULL status is not found by
    // status=Pending, although statusIn=Pending finds it because that path reads NULL as
    // "Pending".
    f.status = std::string(text::trim_space(c.req().query_param("status").value_or("")));
  }
  // The column names go into the SQL text as they stand, so they must remain literals from this
  // table; the ids alone are bound as parameters.
  for (auto [name, column] : {std::pair{"salesInvoiceId", "\"salesDeliverySalesInvoiceId\""},
                              std::pair{"driverId", "\"salesDeliveryDriverId\""},
                              std::pair{"deliveryZoneId", "\"salesDeliveryDeliveryZoneId\""}}) {
    // An id above 2147483647 keeps its filter but with the value 0, which queryID never returns
    // for a requested id. Dropping the filter instead would widen the list to rows the caller did
    // not ask for.
    if (auto id = queryID(c, name)) f.equal.emplace_back(column, *id > INT32_MAX ? int64_t{0} : *id);
  }
  // Both bounds apply to the scheduled time, so a delivery with no scheduled time leaves the list
  // as soon as either one is given.
  if (auto from = queryTime(c, "dateFrom")) f.from = db::Value(core::LocalCivil(*from));
  if (auto to = queryTime(c, "dateTo")) {
    // The whole day of a bare date, to the last tick a timestamp keeps
    // (1/10000 s): a full nanosecond end would round to the next midnight.
    core::Time end = to->add_nanos(86'399'999'999'999);
    // Cuts the end down to a multiple of 100000 ns. For a bare date the end is 23:59:59.999999999;
    // 999999999 % 100000 is 99999, and taking that off leaves 23:59:59.999900000.
    end = end.add_nanos(-(end.nanosecond() % 100'000));
    f.to = db::Value(core::LocalCivil(end));
  }
  // A search reads through the deliveries' text index and the invoices'
  // once both are filled: the server's own database fills them when it
  // starts, another's first filling runs in the background and the list
  // meanwhile reads without them (the same rows in the same order).
  if (!q.Search.empty()) {
    const bool own = handler::searchIndexServes(w, q.Search, salesDeliverySearchIndex(), "sales delivery search index",
                                                ensureSalesDeliverySearchIndex);
    const bool invoices = handler::searchIndexServes(w, q.Search, salesInvoiceSearchIndex(),
                                                     "sales invoice search index", ensureSalesInvoiceSearchIndex);
    // Both indexes are needed, since the indexed search joins the ids found by each. They are
    // asked in separate statements above on purpose: chained with &&, a delivery index that is not
    // ready would keep the invoice index from being asked for, and so from being filled, until
    // later.
    f.searchIndexed = own && invoices;
  }
  // Set by the list when a kept count needs settling. It is acted on after the snapshot, because a
  // read-only transaction cannot write the count.
  bool countDue = false;
  // One snapshot for the kept count and the page.
  SalesDeliveryPage page = w.write(db::TxOptions::snapshot_read_only(),
                                   [&](db::Tx& tx) { return listSalesDeliveries(w.ctx(), tx, f, q, &countDue); });
  if (countDue) handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), salesDeliveryKeptCount());
  // Either the stored search count is due for settling, or this request has just counted a search
  // worth storing; both go to the same background step.
  if (page.searchCountDue || page.searchToKeep)
    handler::settleKeptSearchCountLater(w.ctx(), w.app().background, w.db(), salesDeliverySearchKeptCount(),
                                        page.searchToKeep, f.branch);
  // The page and page size are read from q only now, after the list has had it by mutable
  // reference and may have adjusted it, so the reply describes the page that was really read.
  replyJSON(c, Json{{"status", "ok"},
                    {"items", std::move(page.items)},
                    {"totalCount", page.total},
                    {"page", q.Page},
                    {"pageSize", q.PageSize},
                    {"sortBy", q.SortBy.empty() ? std::string("id") : q.SortBy},
                    {"sortDir", q.SortDir == "desc" ? "desc" : "asc"}});
}

void GetSalesDelivery(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  openDeliveries(w);
  replyItem(c, 200, loadSalesDeliveryInBranch(w.ctx(), w.db(), id, w.branch()));
}

// Checks the invoice's branch first, then normalizes the body, then writes from the normalized
// values and not from the raw request. The reply is 201 when the write reports a new row and 200
// when it does not.
void CreateSalesDelivery(http::Ctx& c) {
  const auto req = handler::body<SalesDeliveryWriteRequest>(c);
  handler::Work w(c);
  openDeliveries(w);
  inputCheck(w, [&] { assertSalesInvoiceInBranch(w.ctx(), w.db(), req.salesInvoiceId, w.branch()); });
  const SalesDeliveryWrite n = inputCheck(w, [&] { return normalizeSalesDeliveryWrite(w.ctx(), w.db(), req); });
  // Schema work is done before the write transaction opens, so the columns are in place by the
  // time it starts.
  w.ensure(ensureSalesInvoiceDeliveryColumns);
  const EnsuredSalesDelivery made = w.write([&](db::Tx& tx) {
    SalesDeliveryEnsureFields f;
    f.salesInvoiceID = n.salesInvoiceId;
    f.deliveryZoneID = n.deliveryZoneId;
    f.driverID = n.driverId;
    f.driverTxt = n.driverTxt;
    f.driverPhone = n.driverPhone;
    f.address = n.address;
    f.phone1 = n.phone1;
    f.phone2 = n.phone2;
    f.fee = n.fee;
    f.notes = n.notes;
    f.status = n.status;
    f.scheduledAt = n.scheduledAt;
    return ensureActiveSalesDeliveryTx(w.ctx(), tx, f, w.user().ID, "created");
  });
  SalesDeliveryRow row;
  try {
    row = loadSalesDelivery(w.ctx(), w.db(), made.id);
  } catch (const std::exception& e) {
    // The delivery is already written here, so a failed read must not look like a failed creation
    // and invite a second attempt. The reply falls back to a row with the id, invoice and status
    // alone.
    if (!w.ctx().err().empty()) throw;
    core::log_warn("sales delivery {}: written, but not read back: {}", made.id, e.what());
    row.id = made.id;
    row.salesInvoiceId = n.salesInvoiceId;
    row.status = n.status;
  }
  replyItem(c, made.created ? 201 : 200, row);
}

// Replaces the editable fields as a whole: an optional value missing from the body is written as
// NULL, not left as it was. Status is the exception, a blank one keeping the current status.
void UpdateSalesDelivery(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  auto req = handler::body<SalesDeliveryWriteRequest>(c);
  handler::Work w(c);
  openDeliveries(w);
  const SalesDeliveryRow cur = loadSalesDeliveryInBranch(w.ctx(), w.db(), id, w.branch());
  if (cur.status == "Delivered" || cur.status == "Cancelled") fail(codes::kDocumentLocked);
  // The stored invoice overrides whatever the body names, so an update cannot move a delivery to
  // another invoice. It must be set before normalizing, which works from req.
  req.salesInvoiceId = cur.salesInvoiceId;
  if (text::trim_space(req.status).empty()) req.status = cur.status;
  const SalesDeliveryWrite n = inputCheck(w, [&] { return normalizeSalesDeliveryWrite(w.ctx(), w.db(), req); });
  // Keeping the same status is not a transition, so the transition rule is not asked and no
  // history row is written.
  const bool moved = n.status != cur.status;
  if (moved && !canTransitionSalesDelivery(cur.status, n.status)) fail(codes::kInvalidStatusTransition);
  const int64_t user = w.user().ID;
  w.write([&](db::Tx& tx) {
    auto opt = [](const std::optional<int64_t>& v) { return v ? db::Value(*v) : db::Value(); };
    tx.exec(w.ctx(),
            "UPDATE \"salesDelivery\" SET \"salesDeliveryDeliveryZoneId\" = ?, \"salesDeliveryDriverId\" = ?, "
            "\"salesDeliveryDriverTxt\" = ?, \"salesDeliveryDriverPhone\" = ?, \"salesDeliveryAddress\" = ?, "
            "\"salesDeliveryPhone1\" = ?, \"salesDeliveryPhone2\" = ?, \"salesDeliveryFee\" = ?, "
            "\"salesDeliveryStatus\" = ?, \"salesDeliveryNotes\" = ?, \"salesDeliveryScheduledAt\" = ?, "
            "\"salesDeliveryDeliveredAt\" = CASE WHEN ? THEN CURRENT_TIMESTAMP ELSE \"salesDeliveryDeliveredAt\" END, "
            "\"salesDeliveryUserId\" = ?, \"salesDeliveryDateTime\" = CURRENT_TIMESTAMP "
            "WHERE \"salesDeliveryId\" = ? AND \"salesDeliveryIsDeleted\" IS DISTINCT FROM TRUE",
            {opt(n.deliveryZoneId), opt(n.driverId), n.driverTxt, n.driverPhone, n.address, n.phone1, n.phone2, n.fee,
             n.status, n.notes, n.scheduledAt ? db::Value(core::LocalCivil(*n.scheduledAt)) : db::Value(),
             moved && n.status == "Delivered", user > 0 ? db::Value(user) : db::Value(), id});
    // Written in the same transaction as the update, so a status change and its history entry are
    // stored together or not at all.
    if (moved) insertSalesDeliveryStatusHistory(w.ctx(), tx, id, cur.status, n.status, n.notes, user);
  });
  SalesDeliveryRow row = cur;
  try {
    row = loadSalesDelivery(w.ctx(), w.db(), id);
  } catch (const std::exception& e) {
    if (!w.ctx().err().empty()) throw;
    core::log_warn("sales delivery {}: updated, but not read back: {}", id, e.what());
  }
  replyItem(c, 200, row);
}

void TransitionSalesDelivery(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  const auto req = handler::body<TransitionRequest>(c);
  const std::string target(text::trim_space(req.status));
  // The target is checked before any database work, so an unknown status is refused whatever the
  // delivery's state.
  if (!isValidSalesDeliveryStatus(target)) fail(codes::kInvalidStatus);
  handler::Work w(c);
  openDeliveries(w);
  const SalesDeliveryRow cur = loadSalesDeliveryInBranch(w.ctx(), w.db(), id, w.branch());
  const std::string expected(text::trim_space(req.expectedStatus));
  // Lets a client state the status it last saw. If it sends "Pending" and the row now reads
  // "Cancelled", the move is refused as stale; a blank value skips the comparison.
  if (!expected.empty() && expected != cur.status) fail(codes::kStaleDeliveryStatus);
  // The default holds when the delivery has no branch and when the branch settings cannot be read;
  // in both cases the transition still runs, under this rule.
  std::string payWhen = "beforeDispatch";
  if (cur.branchId) {
    try {
      const BranchSettings settings = pos::loadPosBranchSettingsMap(w.ctx(), w.db(), *cur.branchId);
      payWhen = resolveDeliveryPayWhenSetting(&settings);
    } catch (const std::exception& e) {
      if (!w.ctx().err().empty()) throw;
      core::log_warn("sales delivery {}: branch settings not read, paid before dispatch: {}", id, e.what());
    }
  }
  const bool posted = cur.salesInvoiceId > 0 && pos::salesInvoiceIsPosted(w.ctx(), w.db(), cur.salesInvoiceId);
  // A move of the same row not yet committed is the same race as one
  // committed first.
  try {
    w.write([&](db::Tx& tx) {
      SalesDeliveryTransitionInput in;
      in.deliveryID = id;
      in.from = cur.status;
      in.to = target;
      in.notes = std::string(text::trim_space(req.notes));
      in.userID = w.user().ID;
      in.payWhen = payWhen;
      in.invoiceID = cur.salesInvoiceId;
      in.invoicePosted = posted;
      applySalesDeliveryTransitionTx(w.ctx(), tx, in);
    });
  } catch (const std::exception& e) {
    // Only a lock conflict reported by the database becomes kConcurrentModification. Other
    // failures, the refusals of the transition itself included, keep their own error.
    if (!db::find_db_error(e) || !db::is_lock_conflict(e) || !w.ctx().err().empty()) throw;
    fail(codes::kConcurrentModification);
  }
  SalesDeliveryRow row = cur;
  // If the read-back below fails, the reply is the row loaded before the move with its new status
  // put in; a successful read replaces it whole.
  row.status = target;
  try {
    row = loadSalesDelivery(w.ctx(), w.db(), id);
  } catch (const std::exception& e) {
    if (!w.ctx().err().empty()) throw;
    core::log_warn("sales delivery {}: moved, but not read back: {}", id, e.what());
  }
  replyItem(c, 200, row);
}

// Marks the row as deleted and keeps it in the table. A Cancelled delivery may be deleted although
// it can no longer be updated; a Delivered one may not.
void DeleteSalesDelivery(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  openDeliveries(w);
  const SalesDeliveryRow cur = loadSalesDeliveryInBranch(w.ctx(), w.db(), id, w.branch());
  if (cur.status == "Delivered") fail(codes::kDocumentLocked);
  const int64_t user = w.user().ID;
  const int64_t changed = w.write([&](db::Tx& tx) {
    return tx.exec(w.ctx(),
                   "UPDATE \"salesDelivery\" SET \"salesDeliveryIsDeleted\" = TRUE, \"salesDeliveryUserId\" = ?, "
                   "\"salesDeliveryDateTime\" = CURRENT_TIMESTAMP WHERE \"salesDeliveryId\" = ? "
                   "AND \"salesDeliveryIsDeleted\" IS DISTINCT FROM TRUE",
                   {user > 0 ? db::Value(user) : db::Value(), id});
  });
  // The update matches rows whose deleted flag is FALSE or NULL. If another request deleted the
  // delivery after it was loaded above, no row matches and the answer is the not-found code.
  if (changed == 0) fail(codes::kNotFound);
  c.json(200, {{"status", "ok"}});
}

void CollectSalesDeliveryCOD(http::Ctx& c) {
  auto id = text::parse_int64(c.param("id"));
  if (!id || *id <= 0) fail(codes::kInvalidId);
  std::optional<SalesDeliveryCodCollectRequest> req;
  // Text that is not JSON and JSON of the wrong shape both leave req empty, and so get the same
  // invalid-body answer.
  if (auto j = core::parseJsonBody(c.req().body)) req = SalesDeliveryCodCollectRequest::fromJSON(*j);
  if (!req) fail(codes::kInvalidBody);
  handler::Work w(c);
  openDeliveries(w);
  const SalesDeliveryRow cur = loadSalesDeliveryInBranch(w.ctx(), w.db(), *id, w.branch());
  try {
    applySalesDeliveryCodCollect(w.ctx(), w.db(), cur, w.user().ID, *req);
  } catch (const core::Error& e) {
    const std::string& code = e.code();
    bool refusal = false;
    for (auto r : kCollectRefusals) refusal = refusal || code == r;
    // Listed refusals, uncoded errors, "notFound" and errors on an ended context go on unchanged.
    // What remains is raised again with status 500 but the same code, so the client can still tell
    // the cause.
    if (refusal || code.empty() || code == "notFound" || !w.ctx().err().empty()) throw;
    throw core::Error::refusal(500, code);
  }
  // The collection returns nothing, so the row is loaded again to show the stored amounts and
  // status.
  replyItem(c, 200, loadSalesDeliveryInBranch(w.ctx(), w.db(), *id, w.branch()));
}

// Lists up to 500 deliveries of the branch whose collection status is a variance, latest
// collection first and those without a collection time last. Page and count share one FROM and
// WHERE text; its conditions must stay in step with salesDeliveryCodVarianceKeptCount, or the
// total would describe other rows.
void ListSalesDeliveryCodVariances(http::Ctx& c) {
  constexpr int kLimit = 500;
  handler::Work w(c);
  openDeliveries(w);
  w.ensure(ensureSalesDeliveryListIndexes);
  // The page walks the collection index and takes only the deliveries the
  // status index names, each invoice found by its key (the "+ 0" keeps the
  // engine from driving from the branch's invoices); a full page's total
  // is the kept count.
  const std::string from =
      "FROM \"salesDelivery\" d JOIN \"salesInvoice\" si ON si.\"salesInvoiceId\" = d.\"salesDeliverySalesInvoiceId\" + 0 "
      "WHERE d.\"salesDeliveryIsDeleted\" IS DISTINCT FROM TRUE AND si.\"salesInvoiceBranchId\" = ? "
      "AND d.\"salesDeliveryCodStatus\" IN " +
      std::string(kSalesDeliveryCodVarianceStatuses) + " ";
  bool countDue = false;
  // One snapshot for the page and the count.
  auto [items, total] = w.write(db::TxOptions::snapshot_read_only(), [&](db::Tx& tx) {
    Json out = Json::array();
    db::Rows r =
        tx.query(w.ctx(),
                 "SELECT FIRST " + std::to_string(kLimit) +
                     " d.\"salesDeliveryId\" AS \"id\", COALESCE(d.\"salesDeliverySalesInvoiceId\", 0) AS \"inv\", "
                     "si.\"salesInvoiceDocumentNo\" AS \"docNo\", si.\"salesInvoiceCustomerTxt\" AS \"cust\", "
                     "COALESCE(d.\"salesDeliveryCodExpectedAmount\", 0) AS \"e\", "
                     "COALESCE(d.\"salesDeliveryCodCollectedAmount\", 0) AS \"c\", d.\"salesDeliveryCodStatus\" AS \"s\", "
                     "d.\"salesDeliveryCodCollectionMethod\" AS \"m\", d.\"salesDeliveryCodCollectedAt\" AS \"at\", "
                     "d.\"salesDeliveryStatus\" AS \"ds\" " +
                     from + "ORDER BY d.\"salesDeliveryCodCollectedAt\" DESC NULLS LAST, d.\"salesDeliveryId\" DESC",
                 {w.branch()});
    while (r.next()) {
      // The variance is collected minus expected, with NULL read as 0: 50.00 expected and 45.50
      // handed in gives -4.50, and a surplus is positive. The subtraction is done in decimals and
      // converted to double afterwards, so it adds no binary rounding.
      const core::Decimal e = r.get_decimal("e"), got = r.get_decimal("c");
      out.push_back(Json{{"id", r.get_int64("id")},
                         {"salesInvoiceId", r.get_int64("inv")},
                         {"documentNo", r.opt_string("docNo").value_or("")},
                         {"customerTxt", r.opt_string("cust").value_or("")},
                         {"codExpectedAmount", e.to_double()},
                         {"codCollectedAmount", got.to_double()},
                         {"codVarianceAmount", (got - e).to_double()},
                         {"codStatus", r.opt_string("s").value_or("")},
                         {"codCollectionMethod", r.opt_string("m").value_or("")},
                         {"codCollectedAt",
                          r.opt_time("at") ? core::formatDBTimeRFC3339(core::TimeFromLocal(*r.opt_time("at"))) : ""},
                         {"deliveryStatus", r.opt_string("ds").value_or("")}});
    }
    int64_t count = static_cast<int64_t>(out.size());
    // A page that is not full holds every match, so 37 rows mean a total of 37 and no further
    // query. At 500 the kept count is tried first, then a real count, and if both fail the total
    // stays 500.
    if (count >= kLimit) {
      std::optional<int64_t> kept;
      try {
        kept = handler::keptCountTx(w.ctx(), db::Querier(tx), salesDeliveryCodVarianceKeptCount(), {.id = w.branch()},
                                    &countDue);
      } catch (const std::exception& e) {
        if (!w.ctx().err().empty()) throw;
        core::log_warn("cod variances: kept count not read, the rows are counted: {}", e.what());
      }
      try {
        count = kept ? *kept : tx.query_row(w.ctx(), "SELECT COUNT(*) AS \"n\" " + from, {w.branch()})->get_int64("n");
      } catch (const std::exception& e) {
        if (!w.ctx().err().empty()) throw;
        core::log_warn("cod variances: not counted, the page stands for the total: {}", e.what());
      }
    }
    return std::pair{std::move(out), count};
  });
  if (countDue) handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), salesDeliveryCodVarianceKeptCount());
  // Taken before the reply is built, because items is moved into it and its size could not be
  // relied on afterwards.
  const bool truncated = items.size() >= static_cast<size_t>(kLimit);
  replyJSON(c, Json{{"status", "ok"},
                    {"items", std::move(items)},
                    {"pageSize", kLimit},
                    {"totalCount", total},
                    {"truncated", truncated}});
}

}  // namespace qorvan::sales
