// Splitting a check: equal parts or groups of lines move to new checks, each
// with a draft invoice of its own, all in one transaction under the source
// invoice's row lock.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>

#include "core/decimal.hpp"
#include "core/json_body.hpp"
#include "core/text.hpp"
#include "db/error.hpp"
#include "handler/document_writes.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "sales/till/fulfillment.hpp"
#include "restaurant/server/module.hpp"
#include "pos/restaurant_ops/branch_scope.hpp"
#include "pos/restaurant_ops/ops_error.hpp"
#include "pos/restaurant_ops/ops_schema.hpp"
#include "pos/restaurant_ops/visits.hpp"
#include "sales/invoice_numbers.hpp"
#include "sales/invoice_schema.hpp"
#include "sales/invoice_split.hpp"
#include "sales/invoice_store.hpp"
#include "restaurant/server/codes.hpp"
#include "handler/states.hpp"

namespace qorvan::restaurant {
namespace {

using core::Decimal;
namespace text = core::text;

// A split makes at most this many checks, and a group names at most this
// many line moves.
constexpr std::size_t kMaxSplitGroups = 50;
constexpr std::size_t kMaxSplitMoves = 1000;

// One source line and how much of it to take. A line may be named more than once, in one group or
// in several; each move is measured against what the earlier ones left.
struct LineMove {
  int64_t lineId = 0;
  Decimal qty;
};

// Becomes one new check. Guests of 0 fall back to the source's count, and a table of 0 to the
// request's destination list.
struct SplitGroup {
  std::vector<LineMove> lines;
  int64_t guests = 0, diningTableId = 0;
  std::string label;
};

// In equal mode the groups stay empty and are built later from the invoice's lines. equalParts
// counts the source check as one of the parts.
struct SplitRequest {
  int64_t sourceActiveOrderId = 0;
  bool equal = false;
  int64_t equalParts = 0;
  std::vector<SplitGroup> groups;
  std::vector<int64_t> destinations;
};

// For answers whose HTTP status is settled on the spot. The coded errors thrown further down carry
// no status and are raised inside withRestaurantOpsErrors.
[[noreturn]] void refuse(int status, const char* code) { throw core::Error::refusal(status, code); }
[[noreturn]] void invalidBody() { refuse(400, "invalidBody"); }

// A value of the wrong type ends the request; one that is not given becomes 0, which the later
// steps take as none.
int64_t intOr0(const nlohmann::json& j, const char* key) {
  std::optional<int64_t> v;
  if (!handler::readInteger(j, key, v)) invalidBody();
  return v.value_or(0);
}

// A move's quantity as typed, to 6 places; a value no column holds is no
// quantity.
Decimal moveQty(const nlohmann::json& j) {
  // A missing or null quantity becomes zero here and is refused as invalidSplitLine when the group
  // is split. A quantity sent as text is already a malformed body.
  const auto q = j.find("qty");
  if (q == j.end() || q->is_null()) return {};
  if (!q->is_number()) invalidBody();
  try {
    return handler::decimalValue(*q);
  } catch (const core::Error&) {
    refuse(400, "invalidSplitLine");
  }
}

// Checks the shape field by field and the sense of the whole at the end, so a malformed body is
// invalidBody even when the split it asks for would be refused too.
SplitRequest parseSplit(const std::string& body) {
  std::optional<nlohmann::json> j = core::parseJsonBody(body);
  if (!j || !j->is_object()) invalidBody();
  SplitRequest r;
  r.sourceActiveOrderId = intOr0(*j, "sourceActiveOrderId");
  std::string mode;
  if (!handler::readText(*j, "mode", mode)) invalidBody();
  // Only "equal", in any case and with blanks around it, selects equal parts; any other mode is
  // read as groups.
  r.equal = text::equal_fold(text::trim_space(mode), "equal");
  r.equalParts = intOr0(*j, "equalParts");
  if (auto it = j->find("groups"); it != j->end() && !it->is_null()) {
    if (!it->is_array()) invalidBody();
    // The size is tested before the loop, so an oversized list is refused without being copied. In
    // equal mode the groups are ignored once they are known to be an array.
    if (!r.equal && it->size() > kMaxSplitGroups) refuse(400, "invalidSplit");
    if (!r.equal) {
      for (const auto& g : *it) {
        if (!g.is_object()) invalidBody();
        SplitGroup group;
        group.guests = intOr0(g, "guests");
        group.diningTableId = intOr0(g, "diningTableId");
        if (!handler::readText(g, "label", group.label)) invalidBody();
        if (auto ls = g.find("lines"); ls != g.end() && !ls->is_null()) {
          if (!ls->is_array()) invalidBody();
          if (ls->size() > kMaxSplitMoves) refuse(400, "invalidSplit");
          for (const auto& l : *ls) {
            if (!l.is_object()) invalidBody();
            group.lines.push_back({intOr0(l, "salesInvoiceDetailId"), moveQty(l)});
          }
        }
        r.groups.push_back(std::move(group));
      }
    }
  }
  // Entries of 0 or less are accepted and later mean no table at that position.
  if (auto it = j->find("destinationDiningTableIds"); it != j->end() && !it->is_null()) {
    if (!it->is_array()) invalidBody();
    if (it->size() > kMaxSplitGroups) refuse(400, "invalidSplit");
    for (const auto& v : *it) {
      const auto id = handler::integerValue(v);
      if (!id) invalidBody();
      r.destinations.push_back(*id);
    }
  }
  // The source keeps one part itself, so 51 equal parts make 50 new checks, the same ceiling as
  // for groups. Fewer than 2 parts would create no check at all.
  const bool valid = r.sourceActiveOrderId > 0 && (r.equal ? r.equalParts >= 2 : !r.groups.empty()) &&
                     (!r.equal || r.equalParts <= static_cast<int64_t>(kMaxSplitGroups) + 1);
  if (!valid) refuse(400, "invalidSplit");
  return r;
}

// The order as it was before the write transaction. The optionals keep null apart from 0, since
// branch and session are copied to the new orders as stored.
struct SourceOrder {
  int64_t id = 0;
  std::optional<int64_t> invoiceId, diningTableId, guests, sessionId, branchId, visitId;
  std::string tableLabel, fulfillment, kitchenStatus, commercialStatus;
};

// Columns are read by position in readSourceOrder, so both lists change together.
constexpr const char* kSourceOrderSql =
    "SELECT \"posActiveOrderSalesInvoiceId\", \"posActiveOrderDiningTableId\", \"posActiveOrderGuests\", "
    "\"posActiveOrderSessionId\", \"posActiveOrderBranchId\", \"posActiveOrderVisitId\", "
    "\"posActiveOrderTableLabel\", \"posActiveOrderFulfillment\", \"posActiveOrderKitchenStatus\", "
    "\"posActiveOrderCommercialStatus\" FROM \"posActiveOrder\" WHERE \"posActiveOrderId\" = ? "
    "AND \"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE";

// Finds the order by id alone; the handler compares the branch afterwards.
SourceOrder readSourceOrder(db::Tx& tx, const core::Context& ctx, int64_t id) {
  if (!handler::fitsIntegerColumn(id)) refuse(404, "notFound");
  auto r = tx.query_row(ctx, kSourceOrderSql, {id});
  if (!r) refuse(404, "notFound");
  SourceOrder o;
  o.id = id;
  o.invoiceId = r->opt_int64(0);
  o.diningTableId = r->opt_int64(1);
  o.guests = r->opt_int64(2);
  o.sessionId = r->opt_int64(3);
  o.branchId = r->opt_int64(4);
  o.visitId = r->opt_int64(5);
  o.tableLabel = r->opt_string(6).value_or("");
  o.fulfillment = r->opt_string(7).value_or("");
  o.kitchenStatus = r->opt_string(8).value_or("");
  o.commercialStatus = r->opt_string(9).value_or("");
  return o;
}

bool above0(const std::optional<int64_t>& v) { return v && *v > 0; }

// Equal parts: n - 1 new checks each take every positive line's quantity
// divided by n, rounded; the source keeps what is left.
// Read before the transaction to refuse early, and again under the
// invoice's lock, so the parts are those of the lines the split changes.
template <typename Q>
std::vector<SplitGroup> buildEqualSplitGroups(const core::Context& ctx, Q& q, int64_t invoiceID, int64_t parts) {
  std::vector<std::pair<int64_t, Decimal>> lines;
  // Q is the database handle for the early look and the transaction for the real one; both offer
  // the same query call.
  db::Rows rows = q.query(ctx,
                          "SELECT \"salesInvoiceLineId\", COALESCE(\"salesInvoiceLineQty\", 0) "
                          "FROM \"salesInvoiceLine\" WHERE \"salesInvoiceId\" = ? "
                          "AND \"salesInvoiceLineIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"salesInvoiceLineId\"",
                          {invoiceID});
  while (rows.next()) {
    const Decimal qty = rows.opt_decimal(1).value_or(Decimal{});
    // Lines with a zero or negative quantity are left out and stay whole on the source.
    if (qty > Decimal{}) lines.emplace_back(rows.get_int64(0), qty);
  }
  if (lines.empty()) throw core::Error::coded(codes::kInvalidSplit);
  SplitGroup group;
  for (const auto& [id, qty] : lines) {
    // A quantity of 10 in 4 parts gives 2.5 to each of the 3 new checks, and 10 minus 7.5 leaves
    // 2.5 on the source.
    const Decimal share = qty / Decimal::from_int(parts);
    // A quantity so small that its share rounds to zero is not moved; if that leaves no line at
    // all, the split is refused.
    if (share > Decimal{}) group.lines.push_back({id, share});
  }
  if (group.lines.empty()) throw core::Error::coded(codes::kInvalidSplit);
  // The new checks are all alike, so one group is copied. parseSplit has made sure of at least 2
  // parts, which keeps the count at 1 or more.
  return std::vector<SplitGroup>(static_cast<std::size_t>(parts - 1), group);
}

// The destination table of the group at position i: its own, else the
// list's at that position; 0 for none.
int64_t destinationOf(const SplitRequest& r, const std::vector<SplitGroup>& groups, std::size_t i) {
  // Positions count empty groups too: with groups A, an empty one and C, the table for C is the
  // third entry of the list.
  if (groups[i].diningTableId > 0) return groups[i].diningTableId;
  return i < r.destinations.size() && r.destinations[i] > 0 ? r.destinations[i] : 0;
}

// A source line as the split reads it and leaves it, group after group.
struct SourceLine {
  sales::SalesInvoiceLineRow row;
  // touched means changed since the last write to the database, and is cleared after each group.
  // deleted stays set, so later groups cannot take from a line that is used up.
  bool touched = false, deleted = false;
};

// old x G / F to 6 places: the source keeps old minus this, so the two add
// up to the old value.
Decimal share(Decimal old, Decimal moved, Decimal whole) {
  // Taking the whole quantity returns the old amount undivided, so no rounding rest stays on an
  // emptied line; the second test keeps a zero quantity from being a divisor. A net of 10 with 1
  // of 3 moved gives 3.333333 and leaves 6.666667; moving the remaining 2 of 2 then takes exactly
  // 6.666667.
  if (moved == whole || whole <= Decimal{}) return old;
  return Decimal::sum_of_products_over(old, moved, Decimal{}, Decimal{}, whole);
}

// A conversion rate of 0 or less counts as none, and the base quantity equals the quantity.
Decimal baseQty(Decimal qty, Decimal rate) { return rate > Decimal{} ? qty * rate : qty; }

// Must see the source row before its quantity is reduced, because l.qty is the whole that the
// amounts are divided by. Discount, net, tax and total are shares of the stored amounts, not
// worked out again from the price, so both invoices together keep the old sums. Price, percentages
// and cost are copied unscaled.
sales::SalesInvoiceLineComputed movedLine(const sales::SalesInvoiceLineRow& l, Decimal g) {
  const Decimal f = l.qty;
  sales::SalesInvoiceLineComputed c;
  c.write.lineKind = l.lineKind.empty() ? "Item" : l.lineKind;
  c.write.sourceId = l.sourceId;
  c.write.qty = g;
  c.write.unitPrice = l.unitPrice;
  c.write.notes = l.notes;
  c.write.posMeta = l.posMeta;
  c.code = l.code;
  c.txt = l.txt;
  c.unitTxt = l.unitTxt;
  c.conversionRate = l.conversionRate;
  c.qtyBase = baseQty(g, l.conversionRate);
  c.discountPercent = l.discountPercent;
  c.discountAmount = share(l.discountAmount, g, f);
  c.taxID = l.taxId;
  c.taxTxt = l.taxTxt;
  c.taxPercent = l.taxPercent;
  c.lineNet = share(l.lineNet, g, f);
  c.lineTax = share(l.lineTax, g, f);
  c.lineTotal = share(l.lineTotal, g, f);
  c.cost = l.cost;
  c.warehouseID = l.warehouseId;
  c.sortOrder = l.sortOrder;
  return c;
}

// Writes the state held in memory over the stored line. A line that was used up is only flagged,
// and its row keeps the quantity and amounts it had before; any other line gets just the values a
// move changes.
void writeSourceLine(const core::Context& ctx, db::Tx& tx, const SourceLine& s, int64_t userID) {
  const db::Value user = handler::writerID(userID);
  if (s.deleted) {
    tx.exec(ctx,
            "UPDATE \"salesInvoiceLine\" SET \"salesInvoiceLineIsDeleted\" = TRUE, \"salesInvoiceLineUserId\" = ?, "
            "\"salesInvoiceLineDateTime\" = CURRENT_TIMESTAMP WHERE \"salesInvoiceLineId\" = ?",
            {user, s.row.id});
    return;
  }
  const auto& l = s.row;
  tx.exec(ctx,
          "UPDATE \"salesInvoiceLine\" SET \"salesInvoiceLineQty\" = ?, \"salesInvoiceLineQtyBase\" = ?, "
          "\"salesInvoiceLineDiscountAmount\" = ?, \"salesInvoiceLineNet\" = ?, \"salesInvoiceLineTax\" = ?, "
          "\"salesInvoiceLineTotal\" = ?, \"salesInvoiceLineUserId\" = ?, "
          "\"salesInvoiceLineDateTime\" = CURRENT_TIMESTAMP WHERE \"salesInvoiceLineId\" = ?",
          {l.qty, baseQty(l.qty, l.conversionRate), l.discountAmount, l.lineNet, l.lineTax, l.lineTotal, user, l.id});
}

// Where a new check belongs. A checkNo of 0 means no visit, and it is stored as null.
struct NewCheck {
  std::optional<int64_t> diningTableId, visitId;
  int64_t checkNo = 0, guests = 0;
  std::string label;
};

// Carries one run of the split across its groups: what is left of each source line and which
// tables are taken. It needs the source invoice locked and loadLines called once before the first
// splitGroup. The context, transaction and source order are held by reference and must outlive it.
// A repeated run needs a new object, since the amounts in memory have already been reduced.
class Splitter {
 public:
  Splitter(const core::Context& ctx, db::Tx& tx, const SourceOrder& src, int64_t userID)
      : ctx_(ctx), tx_(tx), src_(src), user_(userID) {}

  // Reads the invoice id without a test; the handler has refused orders without one.
  void loadLines() {
    sales::SalesInvoiceRow inv = sales::loadSalesInvoiceFullTx(ctx_, tx_, *src_.invoiceId);
    for (auto& l : inv.lines) lines_.emplace(l.id, SourceLine{std::move(l)});
  }

  // Moves one group and returns the new order's id. The steps build on each other: the header
  // gives the invoice id for the lines, the check gives visit and table for the order, and the
  // order's id is needed before kitchen tasks can follow. A throw at any point leaves it to the
  // transaction to undo the earlier steps.
  int64_t splitGroup(const SplitGroup& g, int64_t destination) {
    const int64_t invoice = sales::cloneSalesInvoiceHeaderForSplitTx(ctx_, tx_, *src_.invoiceId, user_);
    std::vector<sales::SalesInvoiceLineComputed> moved;
    std::vector<std::pair<int64_t, bool>> moves;  // source line, fully moved
    for (const LineMove& m : g.lines) {
      if (m.lineId <= 0 || m.qty <= Decimal{}) throw core::Error::coded(codes::kInvalidSplitLine);
      auto it = lines_.find(m.lineId);
      // Covers lines of another invoice as well as lines that an earlier move has emptied.
      if (it == lines_.end() || it->second.deleted) refuse(400, "splitLineNotFound");
      SourceLine& s = it->second;
      // Compares with what is left, not with the original: of a quantity of 3, a first group takes
      // 2, and a second one asking for 2 is refused because 1 remains.
      if (m.qty > s.row.qty) throw core::Error::coded(codes::kSplitQtyExceeded);
      // Worked out before the subtractions below, which would change the whole that the shares are
      // taken from.
      moved.push_back(movedLine(s.row, m.qty));
      const auto& c = moved.back();
      s.touched = true;
      // Quantity and amounts shrink by exactly what the new line got, so the next group divides
      // the remainder and no cent is lost or doubled.
      s.row.qty -= m.qty;
      s.row.discountAmount -= c.discountAmount;
      s.row.lineNet -= c.lineNet;
      s.row.lineTax -= c.lineTax;
      s.row.lineTotal -= c.lineTotal;
      s.deleted = s.row.qty <= Decimal{};
      // Records whether this very move emptied the line. When one group takes a line in two moves,
      // the first is marked false and the second true, so the tasks go to the second new line.
      moves.emplace_back(m.lineId, s.deleted);
    }
    sales::saveSalesInvoiceLines(ctx_, tx_, invoice, moved, user_, true);
    std::vector<int64_t> newLines;
    {
      // Reads back the ids of the lines just saved. They are matched to the moves by position,
      // which relies on the lines being inserted in the order of moved, with rising ids. The block
      // closes the result set before the next statements run.
      db::Rows rows = tx_.query(ctx_,
                                "SELECT \"salesInvoiceLineId\" FROM \"salesInvoiceLine\" WHERE \"salesInvoiceId\" = ? "
                                "ORDER BY \"salesInvoiceLineId\"",
                                {invoice});
      while (rows.next()) newLines.push_back(rows.get_int64(0));
    }
    // Writes only the lines this group changed, then clears the mark so that the next group does
    // not write them again.
    for (auto& [id, s] : lines_) {
      if (!s.touched) continue;
      writeSourceLine(ctx_, tx_, s, user_);
      s.touched = false;
    }
    const NewCheck check = placeCheck(g, destination);
    const int64_t order = insertOrder(check, invoice);
    // Production tasks follow a line only when all of it has moved. For a line split in part they
    // stay with the source order, since a task row points at one line.
    for (std::size_t i = 0; i < moves.size() && i < newLines.size(); ++i) {
      if (!moves[i].second) continue;
      tx_.exec(ctx_,
               "UPDATE \"productionTask\" SET \"productionTaskActiveOrderId\" = ?, "
               "\"productionTaskSalesInvoiceId\" = ?, \"productionTaskSalesInvoiceLineId\" = ?, "
               "\"productionTaskVisitId\" = ?, \"productionTaskDateTime\" = CURRENT_TIMESTAMP "
               "WHERE \"productionTaskSalesInvoiceLineId\" = ? AND \"productionTaskActiveOrderId\" = ? "
               "AND \"productionTaskIsDeleted\" IS DISTINCT FROM TRUE",
               {order, invoice, newLines[i], db::nullableId(check.visitId), moves[i].first, src_.id});
    }
    // Covers the new invoice alone; the source's totals are worked out once by the handler, after
    // the last group.
    sales::recalcSalesInvoiceTotalsTx(ctx_, tx_, invoice, user_);
    return order;
  }

 private:
  // Two cases: a source without a table puts the new check into its own visit, if it has one; a
  // source with a table needs an empty table for each new check.
  NewCheck placeCheck(const SplitGroup& g, int64_t destination) {
    NewCheck n;
    n.guests = g.guests > 0 ? g.guests : src_.guests.value_or(g.guests);
    const std::string label(text::trim_space(g.label));
    // The destination is ignored in this case. The check number is the next one of the shared
    // visit, and without a visit there is none.
    if (!above0(src_.diningTableId)) {
      n.visitId = above0(src_.visitId) ? src_.visitId : std::nullopt;
      n.label = label.empty() ? src_.tableLabel : label;
      if (n.visitId) n.checkNo = nextVisitCheckNoTx(ctx_, tx_, *n.visitId);
      return n;
    }
    if (destination <= 0) throw core::Error::coded(codes::kSplitNeedsEmptyTable);
    // The set starts with the source's own table, so a split back onto it is refused just like two
    // groups sent to one table.
    if (!usedTables_.insert(destination).second) throw core::Error::coded(codes::kOneInvoicePerTable);
    // The lock is taken before looking for an open visit; the other way round, another request
    // could open one between the look and the opening below.
    lockDiningTableRowTx(ctx_, tx_, destination);
    if (findOpenVisitForTableTx(ctx_, tx_, destination) > 0) throw core::Error::coded(codes::kTableOccupied);
    OpenVisitInput in{.branchId = above0(src_.branchId) ? src_.branchId : std::nullopt,
                      .tableId = destination,
                      .sessionId = above0(src_.sessionId) ? src_.sessionId : std::nullopt,
                      .guests = n.guests,
                      .label = label,
                      .userId = user_};
    const int64_t visitID = ensureOpenVisitTx(ctx_, tx_, in);
    // Read back because the check takes over the label that the visit ended up with, not the one
    // the group asked for.
    const VisitCore v = loadVisitCoreTx(ctx_, tx_, visitID);
    n.checkNo = nextVisitCheckNoTx(ctx_, tx_, visitID);
    n.visitId = visitID;
    n.diningTableId = destination;
    n.label = v.label;
    return n;
  }

  // The new order starts as Open and Opened, whatever state the source is in, and does not wait
  // for payment. Branch, session and fulfillment come from the source, and the label is cut to
  // what the column holds.
  int64_t insertOrder(const NewCheck& n, int64_t invoice) {
    return tx_
        .query_row(ctx_,
                   "INSERT INTO \"posActiveOrder\" (\"posActiveOrderBranchId\", \"posActiveOrderSessionId\", "
                   "\"posActiveOrderDiningTableId\", \"posActiveOrderTableLabel\", \"posActiveOrderSalesInvoiceId\", "
                   "\"posActiveOrderGuests\", \"posActiveOrderVisitId\", \"posActiveOrderCheckNo\", "
                   "\"posActiveOrderFulfillment\", \"posActiveOrderKitchenStatus\", "
                   "\"posActiveOrderCommercialStatus\", \"posActiveOrderAwaitingPay\", \"posActiveOrderIsDeleted\", "
                   "\"posActiveOrderUserId\", \"posActiveOrderDateTime\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
                   "'Open', 'Opened', FALSE, FALSE, ?, CURRENT_TIMESTAMP) RETURNING \"posActiveOrderId\"",
                   {src_.branchId ? db::Value(*src_.branchId) : db::Value(),
                    src_.sessionId ? db::Value(*src_.sessionId) : db::Value(), db::nullableId(n.diningTableId),
                    text::cut_bytes(n.label, handler::kTextColumnChars), invoice, n.guests, db::nullableId(n.visitId),
                    n.checkNo > 0 ? db::Value(n.checkNo) : db::Value(), pos::coerceStoredFulfillment(src_.fulfillment),
                    handler::writerID(user_)})
        ->get_int64(0);
  }

  const core::Context& ctx_;
  db::Tx& tx_;
  const SourceOrder& src_;
  int64_t user_;
  std::map<int64_t, SourceLine> lines_;
  // Its initial value reads src_, and members are initialized in the order they are declared, so
  // it has to stay below src_.
  std::set<int64_t> usedTables_ =
      above0(src_.diningTableId) ? std::set<int64_t>{*src_.diningTableId} : std::set<int64_t>{};
};

// The source invoice locked and editable: posted or cancelled is 409
// "documentLocked", a missing one 404.
void lockSourceInvoice(const core::Context& ctx, db::Tx& tx, int64_t invoiceID) {
  try {
    sales::lockSalesInvoiceEditableTx(ctx, tx, invoiceID);
  } catch (const core::Error& e) {
    if (e.code() == "documentLocked") refuse(409, "documentLocked");
    if (e.code() == handler::ErrNotFound) refuse(404, "notFound");
    // Everything else, such as a lock conflict reported by the database, goes on unchanged, so
    // that the rerun around the write can recognize it.
    throw;
  }
}

}  // namespace

// Works in two rounds: plain reads refuse what is clearly impossible without taking a lock, then
// the write locks the invoice and does the split in one transaction. The first round's findings
// about the invoice may be out of date by then, so its editable state is tested again under the
// lock.
void SplitPosCheck(http::Ctx& c) {
  const SplitRequest req = parseSplit(c.req().body);
  handler::Work w(c, handler::Timeout::Posting);
  w.ensure(ensureRestaurantOpsSchema);
  w.ensure(sales::ensureSalesInvoiceSchema);
  const SourceOrder src = w.read([&](db::Tx& tx) { return readSourceOrder(tx, w.ctx(), req.sourceActiveOrderId); });
  if (!above0(src.invoiceId)) refuse(400, "sourceInvoiceRequired");
  const int64_t branch = trustedRestaurantBranchID(c);
  // An order of another branch gets the same answer as a missing one.
  if (!src.branchId || *src.branchId != branch) refuse(404, "notFound");
  // The kitchen states must match exactly, while the commercial state is compared without regard
  // to case and surrounding blanks.
  const bool closed = src.kitchenStatus == "Served" || src.kitchenStatus == "Cancelled" ||
                      text::equal_fold(text::trim_space(src.commercialStatus), "Completed");
  if (closed) refuse(409, "checkClosed");
  const auto status = w.read([&](db::Tx& tx) {
    return tx.query_row(w.ctx(),
                        "SELECT \"salesInvoiceStatus\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ? "
                        "AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE",
                        {*src.invoiceId});
  });
  if (!status) refuse(404, "notFound");
  const std::string invoiceStatus = status->opt_string(0).value_or("");
  if (invoiceStatus == states::document::kPosted || invoiceStatus == "Cancelled") refuse(409, "documentLocked");
  // In equal mode these groups serve the early refusals and the table test only; the write builds
  // its own from the locked lines.
  const std::vector<SplitGroup> groups = req.equal ? withRestaurantOpsErrors([&] {
    return buildEqualSplitGroups(w.ctx(), *w.db(), *src.invoiceId, req.equalParts);
  })
                                                   : req.groups;
  // An order at a table needs a destination for each group that has lines: 3 equal parts are 2
  // groups and so need 2 tables. An order without a table needs none.
  if (above0(src.diningTableId)) {
    for (std::size_t i = 0; i < groups.size(); ++i) {
      if (!groups[i].lines.empty() && destinationOf(req, groups, i) <= 0) refuse(409, "splitNeedsEmptyTable");
    }
  }
  // A wait for the invoice's lock that ended because its holder committed
  // runs the split again: a post or cancel is then "documentLocked", any
  // other change means the split was asked of lines that are gone.
  // The new invoices' numbers are made under the turn of the invoices'.
  const db::NumberTurn turn(w.ctx(), w.db(), {"salesInvoice"});
  // Lives outside the callback so that a second run can tell it is not the first.
  int runs = 0;
  nlohmann::ordered_json created = handler::writeRerunOnConflict(
      w,
      [&](db::Tx& tx) {
        const bool handedOver = runs++ > 0;
        // Locks before the rerun test, so an invoice posted in the meantime is reported as
        // documentLocked and not as recordLocked.
        lockSourceInvoice(w.ctx(), tx, *src.invoiceId);
        if (handedOver) refuse(409, "recordLocked");
        return withRestaurantOpsErrors([&] {
          // Groups named by the request need no rebuilding, because each of their moves is tested
          // against the lines loaded under the lock.
          const std::vector<SplitGroup> locked =
              req.equal ? buildEqualSplitGroups(w.ctx(), tx, *src.invoiceId, req.equalParts) : groups;
          Splitter s(w.ctx(), tx, src, w.user().ID);
          s.loadLines();
          nlohmann::ordered_json ids = nlohmann::ordered_json::array();
          for (std::size_t i = 0; i < locked.size(); ++i) {
            // An empty group makes no check but keeps its index, so the destinations of the groups
            // after it do not shift. If all groups are empty, the answer is an empty list of
            // orders.
            if (locked[i].lines.empty()) continue;
            ids.push_back(s.splitGroup(locked[i], destinationOf(req, locked, i)));
          }
          // Runs after the last group, when the source lines in the database hold their final
          // amounts.
          sales::recalcSalesInvoiceTotalsTx(w.ctx(), tx, *src.invoiceId, w.user().ID);
          return ids;
        });
      },
      handler::kLockedWriteWaitSeconds, 2);
  c.json_text(200, nlohmann::ordered_json{{"status", "ok"},
                                          {"sourceActiveOrderId", req.sourceActiveOrderId},
                                          {"createdActiveOrderIds", std::move(created)}}
                       .dump());
}

// The rights entry names the route by the same method and path text, so a change to one needs the
// same change in the other.
void addSplitRoutes(handler::Module& m) {
  m.routes.push_back({handler::Layer::Protected,
                      "POST",
                      "/pos/active-orders/split-check",
                      SplitPosCheck,
                      {handler::RequireSessionBranch(), handler::RequireRestaurantPermission("restaurant.settle")}});
  // The register and the floor board offer the split.
  m.rights.push_back({"POST /pos/active-orders/split-check", handler::Menus({"sales-pos", "dining-floor-board"})});
}

}  // namespace qorvan::restaurant
