/*
 * Serves the document lists of maintenance requests and tickets, and the data for two printouts,
 * the request receipt and the ticket job card. The document handlers share one set of SQL helpers,
 * steered by a DocFamily that supplies table and column names; each handler parses its ids and
 * body, passes the gate of its owner, then calls the helper. The helpers do not check the owner's
 * state themselves, so the gate has to run first. Both printouts gather their data inside one read
 * and send the response after it. Amounts in them depend on maintenanceCostViewAllowed.
 */
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "workshop/server/requests.hpp"
#include "workshop/server/routes.hpp"
#include "workshop/server/rules.hpp"
#include "workshop/server/schema.hpp"
#include "workshop/server/tickets.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "workshop/server/codes.hpp"

namespace qorvan::workshop {
namespace {

using OJ = nlohmann::ordered_json;

// Answers a missing row as a refusal; the request gate below throws the same code as a coded error
// inside asRule instead.
[[noreturn]] void notFound() { throw core::Error::refusal(codes::kNotFound); }

// The two document families: one table each, owned by a request or a ticket.
struct DocFamily {
  // Columns carry the table name as prefix, so the name serves both as table and as column stem.
  std::string table;  // "maintenanceRequestDocument" or "maintenanceTicketDocument"
  // Holds the part after the prefix, to be passed through col() like any other column.
  std::string ownerColumn;
  // True when the table has a Type column; it must then be selected, inserted and updated as well.
  bool typed = false;
  // For the request family, col("Txt") gives "maintenanceRequestDocumentTxt" within its double
  // quotes. The text is not escaped, so pass only fixed names.
  std::string col(std::string_view c) const { return "\"" + table + std::string(c) + "\""; }
};

// With this owner column, col(f.ownerColumn) becomes
// "maintenanceRequestDocumentMaintenanceRequestId": table prefix first, then the owner's id name.
const DocFamily kRequestDocs{"maintenanceRequestDocument", "MaintenanceRequestId", false};
const DocFamily kTicketDocs{"maintenanceTicketDocument", "MaintenanceTicketId", true};

struct DocBody {
  std::string txt, type;
  std::optional<int64_t> fileId;
};

// Reads the shared body of create and update. The file id may be absent here, because the two
// differ on it: create refuses such a body, while update keeps the stored file. The type is read
// only for the typed family, so a request body with an odd "type" is not refused for it.
DocBody docBody(const http::Ctx& c, bool typed) {
  std::optional<nlohmann::json> j = core::parseJsonBody(c.req().body);
  DocBody b;
  if (!j || !j->is_object() || !handler::readText(*j, "txt", b.txt) || !handler::readInteger(*j, "fileId", b.fileId) ||
      (typed && !handler::readText(*j, "type", b.type)))
    throw core::Error::refusal(codes::kInvalidBody);
  b.txt = core::text::trimToVarchar222(b.txt);
  b.type = core::text::trimToVarchar222(b.type);
  // Tested after trimming, so a type of spaces also becomes "Attachment". The untyped family gets
  // it too, but neither stores nor shows it.
  if (b.type.empty()) b.type = "Attachment";
  return b;
}

// Builds the item that list, create and update all answer, so the three stay alike. The owner's
// key depends on the family, and the type appears only for tickets.
OJ docRow(const DocFamily& f, int64_t id, int64_t owner, const std::string& type, const std::string& txt, int64_t file) {
  OJ j{{"id", id}};
  if (f.typed) {
    j["maintenanceTicketId"] = owner;
    j["type"] = type;
  } else {
    j["requestId"] = owner;
  }
  j["txt"] = txt;
  // A file id of 0, which the list query gives for NULL, is shown as null.
  j["fileId"] = file > 0 ? OJ(file) : OJ(nullptr);
  return j;
}

void listDocs(http::Ctx& c, handler::Work& w, const DocFamily& f, int64_t owner) {
  OJ items = OJ::array();
  w.read([&](db::Tx& tx) {
    // The untyped family selects an empty literal in place of the type, which keeps the text at
    // index 2 and the file at index 3 for both families. Deleted rows are left out, and the order
    // by id keeps the list stable.
    db::Rows rs = tx.query(w.ctx(),
                           "SELECT " + f.col("Id") + ", " + (f.typed ? "COALESCE(" + f.col("Type") + ", '')" : "''") +
                               ", COALESCE(" + f.col("Txt") + ", ''), COALESCE(" + f.col("FileId") + ", 0) FROM \"" +
                               f.table + "\" WHERE " + f.col(f.ownerColumn) + " = ? AND " + f.col("IsDeleted") +
                               " IS DISTINCT FROM TRUE ORDER BY " + f.col("Id"),
                           {owner});
    while (rs.next())
      items.push_back(docRow(f, rs.get_int64(0), owner, rs.get_string(1), rs.get_string(2), rs.get_int64(3)));
  });
  c.json_text(200, OJ{{"status", "ok"}, {"items", std::move(items)}}.dump());
}

// One statement each, after the gate.
int64_t insertDoc(handler::Work& w, const DocFamily& f, int64_t owner, const DocBody& b) {
  // The caller must have checked that b.fileId is set and positive, because it is dereferenced
  // below without a test.
  return w.write([&](db::Tx& tx) {
    std::string cols = f.col(f.ownerColumn) + ", " + f.col("Txt") + ", " + f.col("FileId") + ", " + f.col("IsDeleted") +
                       ", " + f.col("UserId") + ", " + f.col("DateTime");
    std::string vals = "?, ?, ?, FALSE, ?, CURRENT_TIMESTAMP";
    // The values stand in the order of the question marks: owner, text, file, user. FALSE and
    // CURRENT_TIMESTAMP are written into the SQL and take no parameter.
    std::vector<db::Value> params{owner, b.txt, *b.fileId, handler::writerID(w.user().ID)};
    // Column, placeholder and value are added together and at the end, so the earlier positions do
    // not shift.
    if (f.typed) {
      cols += ", " + f.col("Type");
      vals += ", ?";
      params.emplace_back(b.type);
    }
    // RETURNING hands back the new id in the same statement, which the answer needs for its item.
    auto r =
        tx.query_row(w.ctx(),
                     "INSERT INTO \"" + f.table + "\" (" + cols + ") VALUES (" + vals + ") RETURNING " + f.col("Id"),
                     params);
    if (!r) handler::failNoRows();
    return r->get_int64(0);
  });
}

// Replaces the text, the file and, for tickets, the type of one live document. The text and the
// type are overwritten even when the body leaves them out; only the file falls back to the stored
// one.
void updateDoc(http::Ctx& c, handler::Work& w, const DocFamily& f, int64_t owner, int64_t doc, DocBody b) {
  int64_t file = b.fileId.value_or(0);
  w.write([&](db::Tx& tx) {
    if (!handler::fitsIntegerColumn(doc)) notFound();
    // No usable file in the body means "keep the current one": with file 12 stored and no fileId
    // sent, 12 is read here, written back below and shown in the answer.
    if (file < 1) {
      auto r = tx.query_row(w.ctx(),
                            "SELECT COALESCE(" + f.col("FileId") + ", 0) FROM \"" + f.table + "\" WHERE " +
                                f.col("Id") + " = ? AND " + f.col(f.ownerColumn) + " = ? AND " + f.col("IsDeleted") +
                                " IS DISTINCT FROM TRUE",
                            {doc, owner});
      if (!r) notFound();
      file = r->get_int64(0);
    }
    // Reached with 0 when the stored row has no file either, so an update cannot leave a document
    // without one.
    if (file < 1) throw core::Error::refusal(codes::kFileRequired);
    std::string set = f.col("Txt") + " = ?, " + f.col("FileId") + " = ?, " + f.col("UserId") + " = ?, " +
                      f.col("DateTime") + " = CURRENT_TIMESTAMP";
    std::vector<db::Value> params{b.txt, file, handler::writerID(w.user().ID)};
    if (f.typed) {
      set += ", " + f.col("Type") + " = ?";
      params.emplace_back(b.type);
    }
    // These two fill the WHERE clause and must come after all SET values, the optional type
    // included. For a ticket the order is text, file, user, type, document, owner.
    params.emplace_back(doc);
    params.emplace_back(owner);
    const int64_t n = tx.exec(w.ctx(),
                              "UPDATE \"" + f.table + "\" SET " + set + " WHERE " + f.col("Id") + " = ? AND " +
                                  f.col(f.ownerColumn) + " = ? AND " + f.col("IsDeleted") + " IS DISTINCT FROM TRUE",
                              params);
    // When the body brought its own file, nothing was looked up before, so this count is the only
    // sign that the document is missing, deleted or owned by another request or ticket.
    if (n == 0) notFound();
  });
  c.json_text(200, OJ{{"status", "ok"}, {"item", docRow(f, doc, owner, b.type, b.txt, file)}}.dump());
}

// The row is only marked as deleted, with the user and time of the change. Because the WHERE
// clause wants a live row, deleting the same document twice answers not found the second time.
void deleteDoc(http::Ctx& c, handler::Work& w, const DocFamily& f, int64_t owner, int64_t doc) {
  const int64_t n = w.write([&](db::Tx& tx) {
    // Written as int64_t{0} because both returns of the lambda must have one type. The zero joins
    // the not found case after the write.
    if (!handler::fitsIntegerColumn(doc)) return int64_t{0};
    return tx.exec(w.ctx(),
                   "UPDATE \"" + f.table + "\" SET " + f.col("IsDeleted") + " = TRUE, " + f.col("UserId") + " = ?, " +
                       f.col("DateTime") + " = CURRENT_TIMESTAMP WHERE " + f.col("Id") + " = ? AND " +
                       f.col(f.ownerColumn) + " = ? AND " + f.col("IsDeleted") + " IS DISTINCT FROM TRUE",
                   {handler::writerID(w.user().ID), doc, owner});
  });
  if (n == 0) notFound();
  c.json(200, {{"status", "ok"}});
}

// Having a status value at all is what counts; what the status says is left to the gate below.
bool maintenanceRequestExists(const handler::Work& w, int64_t id) {
  return maintenanceRequestStatusForUpdate(w.ctx(), w.db(), id).has_value();
}

// Request documents change only while the request is at the counter.
void maintenanceRequestAllowsDocumentMutations(const handler::Work& w, int64_t id) {
  // Both failures are thrown as coded errors within asRule, not as the refusals used elsewhere in
  // these handlers. Case and outer spaces of the status do not matter, so " received " passes.
  asRule([&] {
    const auto gate = loadMaintenanceRequestEditGate(w.ctx(), w.db(), id);
    if (!gate) throw core::Error::coded(codes::kNotFound);
    if (!core::text::equal_fold(core::text::trimmed(gate->Status), "Received"))
      throw core::Error::coded(codes::kRequestNotEditableAt500);
  });
}

// The single entry check of the ticket document handlers, which is why they do not ensure the
// schema themselves. A missing ticket answers not found in either mode. Reading then depends on
// the branch; writing depends on the ticket being in work and on the user being its technician or
// a coordinator.
MaintenanceTicketWorkbenchContext ticketGate(handler::Work& w, int64_t id, bool write) {
  w.ensure(ensureMaintenanceWave10Schema);
  const auto b = loadMaintenanceTicketWorkbenchCtx(w.ctx(), w.db(), id);
  if (!b) notFound();
  // The read path returns here, so documents of a finished ticket can still be listed.
  if (!write) {
    refuseOtherBranchRequest(w.branch(), b->branchID);
    return *b;
  }
  if (!core::text::equal_fold(core::text::trimmed(b->ticketStatus), "InWork"))
    throw core::Error::refusal(codes::kTicketNotEditable);
  // Comes after the status check, so a ticket that is not in work answers kTicketNotEditable
  // whoever asks.
  assertTicketTechnicianOrCoordinator(w.user(), b->technicianUserID);
  return *b;
}

// Gives an empty text for NULL, so the printout keeps its key and shows no date.
std::string timeText(const db::Row& r, const char* col) {
  if (r.is_null(col)) return {};
  return core::formatDBTimeRFC3339(core::TimeFromLocal(r.get_time(col)));
}

// A NULL amount prints as 0.0. The decimal becomes a double only for the JSON output.
double amount(const db::Row& r, const char* col) { return r.is_null(col) ? 0.0 : r.get_decimal(col).to_double(); }

}  // namespace

void ListMaintenanceRequestDocuments(http::Ctx& c) {
  const int64_t id = parsePositiveIDParam(c, "id");
  handler::Work w(c);
  w.ensure(ensureMaintenanceWave1Schema);
  // Without this test an unknown request would answer an empty list instead of not found.
  if (!maintenanceRequestExists(w, id)) notFound();
  listDocs(c, w, kRequestDocs, id);
}

// A new document must name its file. This is checked before any database work and it is also what
// makes the dereferences in insertDoc and in the answer valid.
void CreateMaintenanceRequestDocument(http::Ctx& c) {
  const int64_t id = parsePositiveIDParam(c, "id");
  DocBody b = docBody(c, false);
  if (b.fileId.value_or(0) < 1) throw core::Error::refusal(codes::kFileRequired);
  handler::Work w(c);
  w.ensure(ensureMaintenanceWave1Schema);
  if (!maintenanceRequestExists(w, id)) notFound();
  // Looks at the status; the existence test above has already answered for an unknown request.
  maintenanceRequestAllowsDocumentMutations(w, id);
  const int64_t doc = insertDoc(w, kRequestDocs, id, b);
  c.json_text(200, OJ{{"status", "ok"}, {"item", docRow(kRequestDocs, doc, id, "", b.txt, *b.fileId)}}.dump());
}

void UpdateMaintenanceRequestDocument(http::Ctx& c) {
  const int64_t id = parsePositiveIDParam(c, "id");
  const int64_t doc = parsePositiveIDParam(c, "docId");
  // The file id is not demanded here, as updateDoc falls back to the stored one.
  DocBody b = docBody(c, false);
  handler::Work w(c);
  w.ensure(ensureMaintenanceWave1Schema);
  // Also covers an unknown request, since the gate throws kNotFound when it loads nothing.
  maintenanceRequestAllowsDocumentMutations(w, id);
  updateDoc(c, w, kRequestDocs, id, doc, std::move(b));
}

void DeleteMaintenanceRequestDocument(http::Ctx& c) {
  const int64_t id = parsePositiveIDParam(c, "id");
  const int64_t doc = parsePositiveIDParam(c, "docId");
  handler::Work w(c);
  w.ensure(ensureMaintenanceWave1Schema);
  // Removing a document counts as a change too, so it is refused once the request has left the
  // "Received" status.
  maintenanceRequestAllowsDocumentMutations(w, id);
  deleteDoc(c, w, kRequestDocs, id, doc);
}

void ListMaintenanceTicketDocuments(http::Ctx& c) {
  const int64_t id = parsePositiveIDParam(c, "id");
  handler::Work w(c);
  // The returned context is not needed; the call matters for its schema step and the checks that
  // throw.
  ticketGate(w, id, false);
  listDocs(c, w, kTicketDocs, id);
}

void CreateMaintenanceTicketDocument(http::Ctx& c) {
  const int64_t id = parsePositiveIDParam(c, "id");
  // Tickets are the typed family, so the type is read from the body, with "Attachment" when it is
  // blank.
  DocBody b = docBody(c, true);
  if (b.fileId.value_or(0) < 1) throw core::Error::refusal(codes::kFileRequired);
  handler::Work w(c);
  // Must precede insertDoc, which inserts for whatever owner id it is given.
  ticketGate(w, id, true);
  const int64_t doc = insertDoc(w, kTicketDocs, id, b);
  c.json_text(200, OJ{{"status", "ok"}, {"item", docRow(kTicketDocs, doc, id, b.type, b.txt, *b.fileId)}}.dump());
}

void UpdateMaintenanceTicketDocument(http::Ctx& c) {
  const int64_t id = parsePositiveIDParam(c, "id");
  const int64_t doc = parsePositiveIDParam(c, "docId");
  DocBody b = docBody(c, true);
  handler::Work w(c);
  ticketGate(w, id, true);
  // The ticket id goes along as owner, so a document id of another ticket matches no row and
  // answers not found.
  updateDoc(c, w, kTicketDocs, id, doc, std::move(b));
}

void DeleteMaintenanceTicketDocument(http::Ctx& c) {
  const int64_t id = parsePositiveIDParam(c, "id");
  const int64_t doc = parsePositiveIDParam(c, "docId");
  handler::Work w(c);
  ticketGate(w, id, true);
  deleteDoc(c, w, kTicketDocs, id, doc);
}

// Collects what the receipt shows of the request, its customer, device, branch and accessories. A
// request of another branch is refused before the branch name and the accessories are read.
void GetMaintenanceRequestReceiptPrint(http::Ctx& c) {
  const int64_t id = parsePositiveIDParam(c, "id");
  handler::Work w(c);
  w.ensure(ensureMaintenanceWave11Schema);
  if (!handler::fitsIntegerColumn(id)) notFound();
  // Declared outside the lambda so that the response is written only after the read has finished
  // without throwing.
  OJ out;
  w.read([&](db::Tx& tx) {
    // Customer, device and type are joined without a test for deletion, so a receipt can still be
    // printed after one of them is removed. The company is joined only while live; otherwise the
    // brand text kept on the device takes its place. The outer joins keep the request even when
    // any of these is absent.
    auto r = tx.query_row(
        w.ctx(),
        "SELECT r.\"maintenanceRequestReceiptNo\" AS \"receiptNo\", r.\"maintenanceRequestReceivedAt\" AS \"receivedAt\", "
        "r.\"maintenanceRequestExpectedDeliveryAt\" AS \"expectedAt\", c.\"accountTxt\" AS \"customerName\", "
        "c.\"accountPhone1\" AS \"customerPhone\", d.\"customerDeviceSerial\" AS \"serial\", COALESCE(co.\"iCompanyTxt\", "
        "d.\"customerDeviceBrand\") AS \"brand\", d.\"customerDeviceModel\" AS \"model\", dt.\"deviceTypeTxt\" AS "
        "\"typeTxt\", r.\"maintenanceRequestServiceLocationKind\" AS \"location\", r.\"maintenanceRequestVisitAddress\" "
        "AS \"address\", r.\"maintenanceRequestProblemDescription\" AS \"problem\", "
        "r.\"maintenanceRequestIntakeConditionNote\" AS \"intake\", r.\"maintenanceRequestEstimatedCost\" AS "
        "\"estimate\", r.\"maintenanceRequestDepositAmount\" AS \"deposit\", r.\"maintenanceRequestStatus\" AS "
        "\"status\", COALESCE(r.\"maintenanceRequestBranchId\", 0) AS \"branch\" FROM \"maintenanceRequest\" r "
        "LEFT JOIN \"account\" c ON c.\"accountId\" = r.\"maintenanceRequestCustomerId\" "
        "LEFT JOIN \"customerDevice\" d ON d.\"customerDeviceId\" = r.\"maintenanceRequestCustomerDeviceId\" "
        "LEFT JOIN \"iCompany\" co ON co.\"iCompanyId\" = d.\"customerDeviceCompanyId\" AND co.\"iCompanyIsDeleted\" IS "
        "DISTINCT FROM TRUE "
        "LEFT JOIN \"deviceType\" dt ON dt.\"deviceTypeId\" = d.\"customerDeviceTypeTxtId\" "
        "WHERE r.\"maintenanceRequestId\" = ? AND r.\"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE",
        {id});
    if (!r) notFound();
    // The receipt is of a request the user may open: his branch's.
    refuseOtherBranchRequest(w.branch(), r->get_int64("branch"));
    // Outer joins and optional columns may give NULL; the printout gets an empty text for each.
    const auto text = [&](const char* col) { return r->opt_string(col).value_or(""); };
    std::string branchName;
    // The query turns a missing branch into 0, which skips the lookup.
    if (const int64_t b = r->get_int64("branch"); b > 0) {
      // The branch name is a minor detail: an error in its lookup leaves it blank instead of
      // ending the receipt.
      try {
        auto br = tx.query_row(w.ctx(), "SELECT \"branchTxt\" FROM \"branch\" WHERE \"branchId\" = ?", {b});
        if (br) branchName = br->opt_string(0).value_or("");
      } catch (const std::exception&) {
        branchName.clear();
      }
    }
    OJ accessories = OJ::array();
    db::Rows rs = tx.query(w.ctx(),
                           "SELECT m.\"deviceAccessoryTxt\" FROM \"maintenanceRequestAccessory\" a LEFT JOIN "
                           "\"deviceAccessory\" m ON m.\"deviceAccessoryId\" = a.\"maintenanceRequestAccessoryTxtId\" "
                           "WHERE a.\"maintenanceRequestAccessoryMaintenanceRequestId\" = ? AND "
                           "a.\"maintenanceRequestAccessoryIsDeleted\" IS DISTINCT FROM TRUE ORDER BY "
                           "a.\"maintenanceRequestAccessoryId\"",
                           {id});
    while (rs.next()) {
      // An accessory whose master row is missing gives NULL through the outer join and is dropped
      // here, as are blank names.
      std::string t = core::text::trimmed(rs.opt_string(0).value_or(""));
      if (!t.empty()) accessories.push_back(std::move(t));
    }
    const bool costs = maintenanceCostViewAllowed(c);
    // Without the right to see costs, the amounts are sent as 0.0 and not left out, so the shape
    // stays the same; a reader cannot tell that from a real zero. An empty accessory list is sent
    // as null, not as an empty array.
    out = OJ{{"requestId", id},
             {"receiptNo", text("receiptNo")},
             {"receivedAt", timeText(*r, "receivedAt")},
             {"expectedDeliveryAt", timeText(*r, "expectedAt")},
             {"customerName", text("customerName")},
             {"customerPhone", text("customerPhone")},
             {"deviceSerial", text("serial")},
             {"deviceBrand", text("brand")},
             {"deviceModel", text("model")},
             {"deviceTypeTxt", text("typeTxt")},
             {"serviceLocationKind", text("location")},
             {"visitAddress", text("address")},
             {"problemDescription", text("problem")},
             {"intakeConditionNote", text("intake")},
             {"estimatedCost", costs ? amount(*r, "estimate") : 0.0},
             {"depositAmount", costs ? amount(*r, "deposit") : 0.0},
             {"status", text("status")},
             {"accessories", accessories.empty() ? OJ(nullptr) : std::move(accessories)},
             {"branchName", branchName}};
  });
  c.json_text(200, OJ{{"status", "ok"}, {"receipt", std::move(out)}}.dump());
}

// Collects the ticket with its request, customer, device, technician, materials and charges for
// printing. The three queries run in one read, and nothing is sent until that has ended.
void GetMaintenanceTicketJobCardPrint(http::Ctx& c) {
  const int64_t id = parsePositiveIDParam(c, "id");
  handler::Work w(c);
  w.ensure(ensureMaintenanceWave10Schema);
  if (!handler::fitsIntegerColumn(id)) notFound();
  const bool costs = maintenanceCostViewAllowed(c);
  OJ out;
  w.read([&](db::Tx& tx) {
    // The request is an inner join on live rows, so a ticket whose request was deleted answers not
    // found; the other joins are outer and may leave blanks. The technician's text comes from
    // kMaintenanceTechnicianTxtSQL, so check that expression before renaming an alias here.
    auto r = tx.query_row(
        w.ctx(),
        "SELECT t.\"maintenanceTicketMaintenanceRequestId\" AS \"requestId\", r.\"maintenanceRequestReceiptNo\" AS "
        "\"receiptNo\", t.\"maintenanceTicketStatus\" AS \"status\", " +
            std::string(kMaintenanceTechnicianTxtSQL) +
            " AS \"techTxt\", c.\"accountTxt\" AS \"customerName\", c.\"accountPhone1\" AS \"customerPhone\", "
            "d.\"customerDeviceSerial\" AS \"serial\", COALESCE(co.\"iCompanyTxt\", d.\"customerDeviceBrand\") AS "
            "\"brand\", d.\"customerDeviceModel\" AS \"model\", r.\"maintenanceRequestProblemDescription\" AS "
            "\"problem\", t.\"maintenanceTicketDiagnosedFault\" AS \"diag\", t.\"maintenanceTicketActionsTaken\" AS "
            "\"actions\", t.\"maintenanceTicketTestResult\" AS \"testResult\", t.\"maintenanceTicketTestNotes\" AS "
            "\"testNotes\", t.\"maintenanceTicketWorkNotes\" AS \"workNotes\", b.\"branchTxt\" AS \"branchName\", "
            "COALESCE(r.\"maintenanceRequestBranchId\", 0) AS \"branch\" FROM \"maintenanceTicket\" t JOIN "
            "\"maintenanceRequest\" r ON r.\"maintenanceRequestId\" = t.\"maintenanceTicketMaintenanceRequestId\" AND "
            "r.\"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE "
            "LEFT JOIN \"user\" tech ON tech.\"userId\" = t.\"maintenanceTicketTechnicianUserId\" "
            "LEFT JOIN \"account\" empTech ON empTech.\"accountId\" = tech.\"userEmployeeAccountId\" AND "
            "empTech.\"accountType\" = 0 AND empTech.\"accountIsDeleted\" IS DISTINCT FROM TRUE "
            "LEFT JOIN \"account\" c ON c.\"accountId\" = r.\"maintenanceRequestCustomerId\" "
            "LEFT JOIN \"customerDevice\" d ON d.\"customerDeviceId\" = r.\"maintenanceRequestCustomerDeviceId\" "
            "LEFT JOIN \"iCompany\" co ON co.\"iCompanyId\" = d.\"customerDeviceCompanyId\" AND "
            "co.\"iCompanyIsDeleted\" IS DISTINCT FROM TRUE "
            "LEFT JOIN \"branch\" b ON b.\"branchId\" = r.\"maintenanceRequestBranchId\" "
            "WHERE t.\"maintenanceTicketId\" = ? AND t.\"maintenanceTicketIsDeleted\" IS DISTINCT FROM TRUE",
        {id});
    if (!r) notFound();
    const auto text = [&](const char* col) { return r->opt_string(col).value_or(""); };
    OJ materials = OJ::array(), charges = OJ::array();
    {
      // Each result set lives in its own block, so it is destroyed before the next query starts on
      // the same transaction.
      db::Rows rs =
          tx.query(w.ctx(),
                   "SELECT COALESCE(i.\"itemCode\", ''), COALESCE(i.\"itemTxt\", ''), "
                   "COALESCE(m.\"maintenanceTicketMaterialLineQty\", 0) FROM \"maintenanceTicketMaterialLine\" m "
                   "LEFT JOIN \"item\" i ON i.\"itemId\" = m.\"maintenanceTicketMaterialLineItemId\" WHERE "
                   "m.\"maintenanceTicketMaterialLineMaintenanceTicketId\" = ? AND "
                   "m.\"maintenanceTicketMaterialLineIsDeleted\" IS DISTINCT FROM TRUE ORDER BY "
                   "m.\"maintenanceTicketMaterialLineId\"",
                   {id});
      // Lines come in the order of their ids. One whose item is missing still prints, with blank
      // code and name, and a NULL quantity counts as 0.
      while (rs.next())
        materials.push_back(
            {{"itemCode", rs.get_string(0)}, {"itemTxt", rs.get_string(1)}, {"qty", rs.get_decimal(2).to_double()}});
    }
    {
      db::Rows rs =
          tx.query(w.ctx(),
                   "SELECT COALESCE(\"maintenanceTicketChargeLineKind\", ''), "
                   "COALESCE(\"maintenanceTicketChargeLineTxt\", ''), COALESCE(\"maintenanceTicketChargeLineQty\", "
                   "0), COALESCE(\"maintenanceTicketChargeLineUnitPrice\", 0) FROM \"maintenanceTicketChargeLine\" "
                   "WHERE \"maintenanceTicketChargeLineMaintenanceTicketId\" = ? AND "
                   "\"maintenanceTicketChargeLineIsDeleted\" IS DISTINCT FROM TRUE ORDER BY "
                   "\"maintenanceTicketChargeLineId\"",
                   {id});
      // The kind, text and quantity of a charge are shown to everyone who may print the card; only
      // the unit price is replaced by 0.0 without the cost right.
      while (rs.next())
        charges.push_back({{"kind", rs.get_string(0)},
                           {"txt", rs.get_string(1)},
                           {"qty", rs.get_decimal(2).to_double()},
                           {"unitPrice", costs ? rs.get_decimal(3).to_double() : 0.0}});
    }
    // Keep this ahead of filling out. It throws for a ticket whose request belongs to another
    // branch, and the rows read so far are then dropped with the lambda.
    refuseOtherBranchRequest(w.branch(), r->get_int64("branch"));
    // Empty material and charge lists are sent as null, like the accessories of the receipt.
    out = OJ{{"ticketId", id},
             {"requestId", r->opt_int64("requestId").value_or(0)},
             {"receiptNo", text("receiptNo")},
             {"ticketStatus", text("status")},
             {"technicianTxt", text("techTxt")},
             {"customerName", text("customerName")},
             {"customerPhone", text("customerPhone")},
             {"deviceSerial", text("serial")},
             {"deviceBrand", text("brand")},
             {"deviceModel", text("model")},
             {"problemDescription", text("problem")},
             {"diagnosedFault", text("diag")},
             {"actionsTaken", text("actions")},
             {"testResult", text("testResult")},
             {"testNotes", text("testNotes")},
             {"workNotes", text("workNotes")},
             {"materials", materials.empty() ? OJ(nullptr) : std::move(materials)},
             {"charges", charges.empty() ? OJ(nullptr) : std::move(charges)},
             {"branchName", text("branchName")}};
  });
  c.json_text(200, OJ{{"status", "ok"}, {"jobCard", std::move(out)}}.dump());
}

}  // namespace qorvan::workshop
