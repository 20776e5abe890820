// Jobs a screen asks for: a kitchen ticket printed again, a cashier receipt
// of a sales invoice, an HTML document of the client's own.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/json_body.hpp"
#include "core/text.hpp"
#include "db/querier.hpp"
#include "handler/reference_checks.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "sales/till/branch_settings.hpp"
#include "printing/print_jobs.hpp"
#include "printing/server/module.hpp"
#include "printing/server/printers.hpp"
#include "printing/server/receipts.hpp"
#include "pos/restaurant_ops/branch_scope.hpp"
#include "pos/restaurant_ops/kitchen_ticket.hpp"
#include "pos/restaurant_ops/ops_schema.hpp"
#include "pos/restaurant_ops/production_centers.hpp"
#include "pos/restaurant_ops/production_tasks.hpp"
#include "sales/invoice_store.hpp"

namespace qorvan::printing {
namespace {

namespace text = core::text;
using ordered_json = nlohmann::ordered_json;

// Compared with html.size() after trimming, so it counts bytes, not characters: a two-byte UTF-8
// letter counts twice. Exactly 4,000,000 bytes still passes.
constexpr std::size_t kHtmlMaxBytes = 4'000'000;
constexpr std::size_t kTitleBytes = 200;

// Throws, so nothing after a failed check runs. [[noreturn]] also tells the compiler so, and the
// handlers can dereference an optional right after testing it.
[[noreturn]] void refuse(int status, const char* code) { throw core::Error::refusal(status, code); }

// A body that doesn't parse and one that parses to an array or a bare value get the same 400.
// Callers may then look up keys without testing the type again.
nlohmann::json objectBody(const http::Ctx& c) {
  std::optional<nlohmann::json> j = core::parseJsonBody(c.req().body);
  if (!j || !j->is_object()) refuse(400, "invalidBody");
  return *j;
}

// When readInteger succeeds but leaves v unset, the result is 0, so the handlers read 0 as "not
// given" and test for below 1. Only a value readInteger rejects is refused here.
int64_t intOr0(const nlohmann::json& j, const char* key) {
  std::optional<int64_t> v;
  if (!handler::readInteger(j, key, v)) refuse(400, "invalidBody");
  return v.value_or(0);
}

// With most = 20, 0 (not given) becomes 1, 7 stays 7 and 50 becomes 20; no count is refused. most
// must be at least 1, since std::clamp is undefined when the lower bound exceeds the upper.
int64_t clampCopies(int64_t copies, int64_t most) { return std::clamp<int64_t>(copies, 1, most); }

// The job gets a write transaction of its own, opened after the handlers' checks have passed, so a
// refused request leaves no job behind.
int64_t enqueue(handler::Work& w, const PrintJobInput& job) {
  return w.write([&](db::Tx& tx) { return enqueuePrintJobTx(w.ctx(), tx, job); });
}

// Job 42 answers item {"id": 42, "printJobId": 42} and printJobIds [42]: the same id under three
// keys, the last as a list of one. ordered_json keeps the keys in the order written here.
// ReprintProductionTicket sends its own, flatter reply.
void replyJob(http::Ctx& c, int64_t jobID) {
  c.json_text(201, ordered_json{{"status", "ok"},
                                {"item", {{"id", jobID}, {"printJobId", jobID}}},
                                {"printJobIds", ordered_json::array({jobID})}}
                       .dump());
}

// The invoice's cart notes: its POS meta's "cartNotes" texts, trimmed, blank
// ones dropped, each at most 222 characters. Any failure gives none.
std::vector<std::string> loadSalesInvoiceCartNotes(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                                   std::optional<int64_t> invoiceID) {
  std::vector<std::string> notes;
  // Without a usable invoice id there is nothing to look up. The range check keeps an id the
  // column can't hold out of the query.
  if (!invoiceID || *invoiceID <= 0 || !handler::fitsIntegerColumn(*invoiceID)) return notes;
  try {
    auto r = db->query_row(ctx,
                           "SELECT \"salesInvoicePosMeta\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ? "
                           "AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE",
                           {*invoiceID});
    // A missing or deleted invoice and a NULL column both turn into the empty text, which the next
    // line answers with no notes.
    const std::string meta = r ? r->opt_string(0).value_or("") : "";
    if (text::trim_space(meta).empty()) return notes;
    // With exceptions switched off, malformed JSON comes back as a discarded value. That is not an
    // object, so the test below catches it along with arrays and scalars.
    const nlohmann::json j = nlohmann::json::parse(meta, nullptr, false);
    if (!j.is_object() || !j.contains("cartNotes") || !j["cartNotes"].is_array()) return notes;
    for (const auto& n : j["cartNotes"]) {
      // One entry that isn't a string voids the whole list, the notes already gathered included:
      // ["no salt", 5] gives none, not one.
      if (!n.is_string()) return {};
      std::string t = core::text::trimmed(n.get<std::string>());
      // Trimming comes before the cut, so leading blanks don't use up any of the 222 characters.
      if (!t.empty()) notes.push_back(text::first_runes(t, 222));
    }
  } catch (const std::exception&) {
    return {};
  }
  return notes;
}

}  // namespace

// Rebuilds the kitchen payload from the stored ticket, its tasks and the invoice's notes, then
// queues one copy on the default printer of the ticket's production centre. The checks run from
// the ticket to its branch, centre, printer and tasks, each relying on the one before; the first
// to fail decides the answer.
void ReprintProductionTicket(http::Ctx& c) {
  auto id = text::parse_int64(c.param("id"));
  if (!id || *id < 1) refuse(400, "invalidId");
  handler::Work w(c);
  // Has to precede the reads below, which query the restaurant tables.
  w.ensure(restaurant::ensureRestaurantOpsSchema);
  struct Ticket {
    std::optional<int64_t> center, branch, invoice;
    std::string fulfillment, snapshot;
  };
  std::optional<Ticket> ticket = w.read([&](db::Tx& tx) -> std::optional<Ticket> {
    // An id too large for the column can't belong to a row, so it ends in the same 404 as a
    // missing ticket instead of reaching the database.
    if (!handler::fitsIntegerColumn(*id)) return std::nullopt;
    auto r =
        tx.query_row(w.ctx(),
                     "SELECT \"productionTicketCenterId\", \"productionTicketBranchId\", "
                     "\"productionTicketSalesInvoiceId\", \"productionTicketFulfillment\", "
                     "\"productionTicketFulfillmentSnap\" FROM \"productionTicket\" WHERE \"productionTicketId\" = ? "
                     "AND \"productionTicketIsDeleted\" IS DISTINCT FROM TRUE",
                     {*id});
    if (!r) return std::nullopt;
    // The getters go by position, so these indexes must follow the column order of the SELECT. The
    // ids stay optional because the checks below treat a NULL as a refusal, while NULL texts
    // become empty.
    return Ticket{r->opt_int64(0), r->opt_int64(1), r->opt_int64(2), r->opt_string(3).value_or(""),
                  r->opt_string(4).value_or("")};
  });
  if (!ticket) refuse(404, "notFound");
  const int64_t branch = restaurant::trustedRestaurantBranchID(c);
  // A ticket of another branch, or of none, gets the same answer as one that doesn't exist.
  if (!ticket->branch || *ticket->branch != branch) refuse(404, "notFound");
  if (!ticket->center || *ticket->center <= 0) refuse(400, "invalidProductionCenter");
  restaurant::ProductionCenterRow center;
  try {
    // The centre's id is known to be present and positive here. Whatever the load throws as a
    // std::exception, a database failure included, is answered as an invalid centre.
    center = w.read([&](db::Tx& tx) { return restaurant::loadProductionCenterRow(w.ctx(), tx, *ticket->center); });
  } catch (const std::exception&) {
    refuse(400, "invalidProductionCenter");
  }
  // The centre must both be allowed to print and name a printer id above 0. The request can't
  // supply a printer, so there is no fallback.
  if (!center.canPrint || !center.defaultPrinterId || *center.defaultPrinterId <= 0)
    refuse(409, "printerNotConfigured");
  const std::vector<int64_t> ids{*id};
  auto tasks = w.read([&](db::Tx& tx) { return restaurant::loadTasksForTickets(w.ctx(), tx, ids); });
  // The loader takes a list of tickets and its result is looked up by ticket id. A ticket without
  // tasks may be absent or carry an empty list, so both are tested before it->second is used.
  auto it = tasks.find(*id);
  if (it == tasks.end() || it->second.empty()) refuse(409, "ticketEmpty");
  // An unreadable note never stops the reprint: this gives an empty list on failure and the ticket
  // prints without notes.
  const std::vector<std::string> notes = loadSalesInvoiceCartNotes(w.ctx(), w.db(), ticket->invoice);
  const std::string payload =
      restaurant::buildKitchenPrintPayload(center.txt, ticket->fulfillment, ticket->snapshot, it->second, notes);
  const int64_t job = enqueue(w, {.ticketId = *id,
                                  .centerId = *ticket->center,
                                  .printerId = *center.defaultPrinterId,
                                  .branchId = branch,
                                  .copies = 1,
                                  .kind = "Kitchen",
                                  .payload = payload,
                                  .userId = w.user().ID});
  c.json(201, {{"status", "ok"}, {"printJobId", job}});
}

// Queues a receipt for an invoice on the printer the request names or, failing that, on the
// branch's cashier printer. The branch comes from trustedRestaurantBranchID, and both the body's
// branchId and the invoice's branch are held against it.
void EnqueueReceiptPrint(http::Ctx& c) {
  const nlohmann::json body = objectBody(c);
  const int64_t invoiceID = intOr0(body, "salesInvoiceId");
  const int64_t printerID = intOr0(body, "printerId");
  const int64_t copies = intOr0(body, "copies");
  const int64_t askedBranch = intOr0(body, "branchId");
  if (invoiceID < 1) refuse(400, "invalidSalesInvoiceId");
  handler::Work w(c);
  w.ensure(restaurant::ensureRestaurantOpsSchema);
  const int64_t branch = restaurant::trustedRestaurantBranchID(c);
  // The asked branch is only a cross-check and never selects one: with branch 3, a body saying 5
  // is refused, while 0, a negative number or no value passes.
  if (askedBranch > 0 && askedBranch != branch) refuse(400, "branchMismatch");
  if (!handler::fitsIntegerColumn(invoiceID)) refuse(404, "notFound");
  sales::SalesInvoiceRow inv;
  try {
    inv = sales::loadSalesInvoice(w.ctx(), w.db(), invoiceID);
  } catch (const core::Error& e) {
    // Only "not found" is translated; other errors go on unchanged with their own code and status.
    if (e.code() == handler::ErrNotFound) refuse(404, "notFound");
    throw;
  }
  // An invoice with no branch, or with 0, may be printed from whichever branch asks. One that
  // belongs to a different branch is answered as missing.
  if (inv.branchId && *inv.branchId > 0 && *inv.branchId != branch) refuse(404, "notFound");
  int64_t printer = printerID;
  // A printer in the request wins and the settings are then not read. Otherwise the setting's text
  // is trimmed and parsed: " 7 " gives 7, while "abc" or a missing key leaves the number below 1
  // and ends in "printerRequired".
  if (printer < 1) {
    try {
      const ledger::BranchSettings s = pos::loadPosBranchSettingsMap(w.ctx(), db::Querier(w.db()), branch);
      if (auto v = s.find("pos.cashierPrinterId"); v != s.end()) {
        printer = text::parse_int64(text::trim_space(v->second)).value_or(0);
      }
    } catch (const std::exception&) {
      printer = 0;  // no settings: no cashier printer
    }
  }
  if (printer < 1) refuse(400, "printerRequired");
  const int64_t job = enqueue(w, {.printerId = printer,
                                  .branchId = branch,
                                  .copies = clampCopies(copies, 20),
                                  .kind = "Receipt",
                                  .payload = buildReceiptPrintPayload(inv),
                                  .userId = w.user().ID});
  replyJob(c, job);
}

// Queues HTML sent by the client. The cheap checks of the body run first, so an empty or oversized
// document is refused before the schemas are ensured or the printer is looked up.
void EnqueueDocumentPrint(http::Ctx& c) {
  const nlohmann::json body = objectBody(c);
  std::string html, title, paper;
  if (!handler::readText(body, "html", html) || !handler::readText(body, "title", title) ||
      !handler::readText(body, "paperSize", paper)) {
    refuse(400, "invalidBody");
  }
  const int64_t printerID = intOr0(body, "printerId");
  const int64_t copies = intOr0(body, "copies");
  // Trimmed before both tests: a document of blanks alone counts as empty, and surrounding blanks
  // don't count towards the size limit.
  html = core::text::trimmed(html);
  if (html.empty()) refuse(400, "htmlRequired");
  if (html.size() > kHtmlMaxBytes) refuse(400, "htmlTooLarge");
  if (printerID < 1) refuse(400, "printerRequired");
  // The paper size is never refused: "a5" or " A5 " gives A5, and anything else, such as "Letter"
  // or no value, gives A4.
  paper = text::equal_fold(core::text::trimmed(paper), "A5") ? "A5" : "A4";
  title = core::text::trimmed(title);
  if (title.empty()) title = "Document";
  title = title.substr(0, std::min(title.size(), kTitleBytes));
  handler::Work w(c);
  w.ensure(restaurant::ensureRestaurantOpsSchema);
  // Needed besides the restaurant schema because this handler reads the printer's row itself.
  w.ensure(ensurePrinterMasters);
  const int64_t branch = restaurant::trustedRestaurantBranchID(c);
  try {
    // The row is dropped; the load is made only for the error it throws when the printer isn't
    // there, so that no job is queued for it.
    w.read([&](db::Tx& tx) { return loadPrinterRow(w.ctx(), tx, printerID, ""); });
  } catch (const core::Error& e) {
    // A missing printer is recognised in two forms, by the error's code or by its text. Both
    // become a 400, since the printer is an input here and not the resource addressed.
    if (e.code() == handler::ErrNotFound || e.text() == handler::ErrNoRows) {
      refuse(400, "printerNotFound");
    }
    throw;
  }
  // The limit is 10 copies, half that of receipts: a request for 15 queues 10.
  const int64_t job = enqueue(w, {.printerId = printerID,
                                  .branchId = branch,
                                  .copies = clampCopies(copies, 10),
                                  .kind = "Document",
                                  .payload = buildDocumentPrintPayload(html, paper, title),
                                  .userId = w.user().ID});
  replyJob(c, job);
}

// Unlike the receipt and document routes, this one asks for the "ops.print" permission on top of a
// session branch.
void addReprintRoute(handler::Module& m) {
  m.routes.push_back({handler::Layer::Protected,
                      "POST",
                      "/pos/production/tickets/:id/reprint",
                      ReprintProductionTicket,
                      {handler::RequireSessionBranch(), handler::RequireRestaurantPermission("ops.print")}});
  // The kitchen display prints a ticket again.
  m.rights.push_back({"/pos/production/tickets", handler::Menus({"production-kds", "prep-board", "print-queue"})});
}

void addJobRoutes(handler::Module& m) {
  using handler::Layer;
  // Shared by both rows, whose handlers take the job's branch from trustedRestaurantBranchID.
  const std::vector<handler::Guard> branch = {handler::RequireSessionBranch()};
  m.routes.insert(m.routes.end(),
                  {
                      {Layer::Protected, "POST", "/pos/print-queue/receipt", EnqueueReceiptPrint, branch},
                      {Layer::Protected, "POST", "/pos/print-queue/document", EnqueueDocumentPrint, branch},
                  });
  // The till, the invoices and the reception print receipts; every screen
  // of a stored document prints it.
  m.rights.push_back({"POST /pos/print-queue/receipt",
                      handler::Menus({"sales-pos", "sales-invoice-list", "print-queue", "reception"})});
  // The four menus of the receipt entry are repeated here because each entry names its own path. A
  // new screen that prints stored documents has to be added to this list.
  m.rights.push_back({"POST /pos/print-queue/document", handler::Menus({"sales-pos",
                                                                        "sales-invoice-list",
                                                                        "print-queue",
                                                                        "reception",
                                                                        "sales-returns",
                                                                        "sales-debit-notes",
                                                                        "sales-deliveries",
                                                                        "sales-quote-list",
                                                                        "sales-order-list",
                                                                        "purchase-invoice-list",
                                                                        "purchase-returns",
                                                                        "purchase-order-list",
                                                                        "receipt-voucher",
                                                                        "payment-voucher",
                                                                        "journal-list",
                                                                        "stock-issue-receipt",
                                                                        "stock-adjustment",
                                                                        "stock-take",
                                                                        "warehouse-transfer",
                                                                        "admissions",
                                                                        "maintenance-request-list",
                                                                        "maintenance-ticket-list",
                                                                        "maintenance-approval-list"})});
}

}  // namespace qorvan::printing
