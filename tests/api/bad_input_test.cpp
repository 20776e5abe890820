// Bad input over the route table, through the real router with a signed-in
// user: texts longer than their columns, numbers no column holds, hostile
// searches and paging. No reply is a 500, none carries the database's own
// text, and a refused write stores nothing. The tables are the route list, so
// every module registered later is covered as it lands.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "api/modules.hpp"
#include "core/text.hpp"
#include "support/signed_in_http.hpp"

namespace {

using namespace qorvan;
using nlohmann::json;
namespace ts = qorvan::testsupport;
using ts::Reply;

// The subsystems the tables cover: from the organisation on, every module
// as it is registered.
bool covered(int subsystem) { return subsystem >= 3; }

// The count is of repetitions, not bytes: a two-byte letter repeated 223 times gives 223
// characters in 446 bytes.
std::string repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Words of the engine, its statements and its files: none may reach a reply.
bool carriesEngineText(const std::string& body) {
  // The needles must be written in lower case, because the body is lowered before the search. The
  // space after "select" and the quote after "update" keep these ordinary words from matching when
  // they stand alone in a message.
  static const char* needles[] = {"string right truncation",
                                  "truncation",
                                  "dynamic sql",
                                  "token unknown",
                                  "arithmetic exception",
                                  "numeric value is out of range",
                                  "malformed string",
                                  "violation of",
                                  "decimal overflow",
                                  "bind it to a blob",
                                  "gdscode",
                                  "sqlcode",
                                  "select ",
                                  "insert into",
                                  "update \"",
                                  ".fdb",
                                  "/tmp/",
                                  "concurrent update",
                                  "lock conflict",
                                  "rdb$"};
  const std::string low = core::text::to_lower(body);
  for (const char* n : needles)
    if (low.find(n) != std::string::npos) return true;
  return false;
}

// A row's path with every parameter segment filled.
std::string instantiate(const std::string& path) {
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    // A segment from the colon to the next slash becomes 1, so "/taxes/:id/lines" gives
    // "/api/v1/taxes/1/lines". Whether a row with id 1 exists is left open; the tests accept a
    // refusal as well as a success.
    if (path[i] == ':') {
      out += "1";
      while (i < path.size() && path[i] != '/') ++i;
      continue;
    }
    out += path[i++];
  }
  return "/api/v1" + out;
}

// Holds its own copies of the texts, so the rows stay valid after the module list they came from
// is gone.
struct Row {
  std::string method, path;
};

// The filter is a plain function pointer, so only a lambda without captures can be passed. Rows
// that work outside the database are still in the result; the tests skip them in their own loops.
std::vector<Row> protectedRows(bool (*want)(const handler::Route&)) {
  std::vector<Row> out;
  for (const auto& m : api::serverModules()) {
    if (!covered(m.subsystem)) continue;
    for (const auto& r : m.routes) {
      if (r.layer != handler::Layer::Protected || !want(r)) continue;
      out.push_back({r.method, r.path});
    }
  }
  return out;
}

// Rows whose work leaves the database (restores, backups, restarts, files
// of the machine, outside services): bad input there is their own tests'.
bool outsideTheDatabase(const std::string& path) {
  // A part matches anywhere in the path, so "file" leaves out "/files" too, while "/import" needs
  // a segment that begins with it.
  static const char* parts[] = {"backup",   "restore", "restart",    "install",  "connection", "e-invoice",
                                "einvoice", "eta",     "zatca",      "print",    "/import",    "upload",
                                "image",    "file",    "attachment", "shutdown", "pool"};
  for (const char* p : parts)
    if (path.find(p) != std::string::npos) return true;
  return false;
}

// The writes of the operational subsystems.
std::vector<Row> operationalWrites() {
  std::vector<Row> out;
  for (const auto& m : api::serverModules()) {
    // Both ends count: subsystems 13 to 23. Unlike protectedRows, this list already leaves out the
    // rows that work outside the database, so its callers do not filter again, and it takes PATCH
    // as well.
    if (m.subsystem < 13 || m.subsystem > 23) continue;
    for (const auto& r : m.routes) {
      if (r.layer != handler::Layer::Protected || outsideTheDatabase(r.path)) continue;
      if (r.method == "POST" || r.method == "PUT" || r.method == "PATCH") out.push_back({r.method, r.path});
    }
  }
  return out;
}

// Whole numbers no INTEGER column holds, on both sides.
constexpr int64_t kBeyondInteger[] = {int64_t{1} << 31, int64_t{1} << 40, -(int64_t{1} << 31) - 1};

// Keys the write bodies of the covered subsystems name, by the kind of
// column they are stored in.
const std::vector<std::string> kTextKeys = {
    "txt",         "txt2",        "name",           "code",         "notes",       "note",        "documentNo",
    "externalRef", "customerTxt", "customerPhone1", "salesChannel", "companyName", "iban",        "accountNumber",
    "address",     "phone",       "email",          "reason",       "itemTxt",     "description", "supplierInvoiceNo",
    "barcode",     "mobile",      "title"};
// One body carries all of these keys at once, so no route has to be matched with the fields it
// reads.
const std::vector<std::string> kNumberKeys = {"value",          "percent",  "fee",   "minFee",       "salary",
                                              "openingBalance", "commRate", "qty",   "exchangeRate", "maxDiscount",
                                              "unitSalePrice1", "unitCost", "price", "amount",       "discount",
                                              "creditLimit",    "total",    "rate",  "quantity",     "sort",
                                              "guests"};

// The ids, counts and whole quantities the write bodies of the operational
// subsystems read, and the lists of ids among them.
const std::vector<std::string> kIntegerKeys = {"accountId",
                                               "activeOrderId",
                                               "admissionId",
                                               "agentId",
                                               "agentPartyAccountId",
                                               "agentPartyId",
                                               "attendingDoctorId",
                                               "bankAccountId",
                                               "bankCardTypeId",
                                               "batchId",
                                               "bedId",
                                               "beneficiaryBankDetailsId",
                                               "bgImageId",
                                               "branchId",
                                               "brandBranchId",
                                               "buyQty",
                                               "capacityNumber",
                                               "categoryId",
                                               "centerId",
                                               "companyId",
                                               "componentId",
                                               "contractAccountId",
                                               "contractEntityId",
                                               "copies",
                                               "customerDeviceId",
                                               "customerId",
                                               "defaultCopies",
                                               "defaultPrinterId",
                                               "departmentId",
                                               "depositSalesInvoiceId",
                                               "diningTableId",
                                               "displayOrder",
                                               "docId",
                                               "doctorId",
                                               "driverId",
                                               "employeeId",
                                               "endHour",
                                               "episodeId",
                                               "equalParts",
                                               "examId",
                                               "executeDays",
                                               "executeMonths",
                                               "executeYears",
                                               "executionOrder",
                                               "fieldId",
                                               "fileId",
                                               "floorId",
                                               "freqHours",
                                               "fromBranchId",
                                               "fromOrderId",
                                               "getQty",
                                               "guests",
                                               "hours",
                                               "id",
                                               "imageId",
                                               "installmentCount",
                                               "installmentPeriodDays",
                                               "itemId",
                                               "itemUnitId",
                                               "itemUnitUnitId",
                                               "jobId",
                                               "jobTypeId",
                                               "lastRefundId",
                                               "limit",
                                               "lineCount",
                                               "lineId",
                                               "maintenanceMaterialRequestId",
                                               "maintenanceRequestId",
                                               "maintenanceTicketId",
                                               "marMedicationPlanId",
                                               "maxGuests",
                                               "maxInstallmentPeriod",
                                               "maxLength",
                                               "maxPerSlot",
                                               "medicalOperationId",
                                               "minGuests",
                                               "modelTxtId",
                                               "nurseId",
                                               "orRoomId",
                                               "paperWidthMm",
                                               "patientAccountId",
                                               "patientId",
                                               "paymentMethodId",
                                               "pharmacyOrderLineId",
                                               "phaseNumber",
                                               "primarySurgeonId",
                                               "printTypeId",
                                               "printerId",
                                               "receptionBookingId",
                                               "refId",
                                               "repairSalesInvoiceId",
                                               "replaceLineId",
                                               "reservationId",
                                               "roomId",
                                               "salesInvoiceDetailId",
                                               "salesInvoiceId",
                                               "salesInvoiceLineId",
                                               "score",
                                               "seats",
                                               "serviceClientTypeId",
                                               "serviceContractPriceId",
                                               "serviceDepartmentId",
                                               "serviceId",
                                               "serviceImageId",
                                               "servicePhaseId",
                                               "servicePhaseMaterialId",
                                               "sessionId",
                                               "shopInvoiceId",
                                               "shopWarrantySalesInvoiceId",
                                               "slotMinutes",
                                               "sortOrder",
                                               "sourceActiveOrderId",
                                               "sourceBankAccountId",
                                               "sourceId",
                                               "sourceOrderId",
                                               "startHour",
                                               "stayHours",
                                               "stayNights",
                                               "stayRoomId",
                                               "stayTaxId",
                                               "supplyWarehouseId",
                                               "surgicalCaseId",
                                               "targetBankAccountId",
                                               "targetId",
                                               "targetOrderId",
                                               "taxId",
                                               "technicianUserId",
                                               "ticketId",
                                               "toBranchId",
                                               "toDiningTableId",
                                               "toVisitId",
                                               "toWarehouseId",
                                               "typeTxtId",
                                               "unitId",
                                               "userId",
                                               "visitId",
                                               "warehouseId",
                                               "widthPx",
                                               "workShiftId",
                                               "zoneId",
                                               "maintenanceAlertDays"};
// Kept apart from the single ids because a value has to be sent as a list here, and a bare number
// would test the wrong shape.
const std::vector<std::string> kIntegerListKeys = {"accessoryTxtIds", "destinationDiningTableIds", "icdCodeIds",
                                                   "itemIds", "lineIds"};

// Gives each test a signed-in session and a before-and-after check over the whole database.
// tableRows takes the snapshot, mayGrow names the tables that may differ, and expectHandled puts
// one request between two snapshots. The snapshots are row counts, so they notice rows added or
// removed, not values changed in place.
class BadInput : public ts::SignedInHttp {
 protected:
  // Signed in as a full-access owner: every row's own gates let it through
  // to the write.
  void SetUp() override {
    // The order matters: the base set-up comes first, then the user, then the sign-in with that
    // user's password. An empty token stops the test here, before replies refused for want of a
    // session could pass as handled input.
    ts::SignedInHttp::SetUp();
    inst.addUser({.username = "owner", .password = "owner-word-1", .roleID = ts::prepareOwnersRole(inst)});
    token = ts::signInThrough(*router, inst, "owner", "owner-word-1");
    ASSERT_FALSE(token.empty());
  }

  // Rows of every table of the database, by table.
  std::map<std::string, int64_t> tableRows() {
    std::vector<std::string> tables;
    // The system flag leaves out the engine's own tables and the view column leaves out views. The
    // names come padded with blanks, and without TRIM the quoted name in the count below would
    // carry them.
    db::Rows names = inst.db()->query(inst.ctx(),
                                      "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE "
                                      "COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL");
    while (names.next()) tables.push_back(names.get_string(0));
    std::map<std::string, int64_t> out;
    // A statement takes at most 256 tables.
    constexpr size_t kChunk = 100;
    // With 250 tables this runs three statements, over the indexes 0 to 99, 100 to 199 and 200 to
    // 249.
    for (size_t from = 0; from < tables.size(); from += kChunk) {
      const size_t to = std::min(tables.size(), from + kChunk);
      std::string sql = "SELECT ";
      for (size_t i = from; i < to; ++i) {
        if (i > from) sql += ", ";
        sql += "(SELECT COUNT(*) FROM \"" + tables[i] + "\")";
      }
      // Each count is a subquery in the select list, and RDB$DATABASE has exactly one row, so a
      // whole chunk comes back as one row with a column per table.
      db::Rows counts = inst.db()->query(inst.ctx(), sql + " FROM RDB$DATABASE");
      if (counts.next()) {
        // Columns start again at 0 in each chunk: the table at index 150 is column 50 of the
        // second one.
        for (size_t i = from; i < to; ++i) out[tables[i]] = counts.get_int64(static_cast<int>(i - from));
      }
    }
    return out;
  }

  // Tables a refused request may still grow: the logs of what was tried,
  // and tables a schema step made or seeded on the way (empty before).
  static bool mayGrow(const std::string& table, int64_t before) {
    // Also covers a table the request itself created, since expectHandled passes 0 for a name
    // missing from the first snapshot.
    if (before == 0) return true;
    // Table names are in mixed case, so they are lowered before being compared with the lower-case
    // words.
    const std::string low = core::text::to_lower(table);
    for (const char* p : {"audit", "log", "activity", "session", "attempt", "history"})
      if (low.find(p) != std::string::npos) return true;
    return false;
  }

  // Sends one bad request and checks its reply; a refusal must leave every
  // table as it was.
  void expectHandled(const std::string& method, const std::string& target, const std::string& body,
                     const std::string& what) {
    // Taken right before the request, so whatever an earlier call stored is already in the counts
    // and is not blamed on this one.
    const auto before = tableRows();
    Reply r = call(method, target, body);
    const std::string name = method + " " + target + " " + what;
    // These are EXPECT checks, so a bad reply is recorded and the remaining rows and bodies are
    // still sent. The body is cut to 400 characters to keep the report readable.
    EXPECT_NE(r.status, 500) << name << ": " << r.res.body.substr(0, 400);
    EXPECT_FALSE(carriesEngineText(r.res.body)) << name << ": " << r.res.body.substr(0, 400);
    // An accepted request may store what it likes, so the comparison below is for refusals only.
    if (r.status >= 200 && r.status < 300) return;
    for (const auto& [table, rows] : tableRows()) {
      // Walking the second snapshot finds new tables as well. A failure is added per table and the
      // loop goes on, so one report lists all the tables a refused write has touched.
      auto it = before.find(table);
      const int64_t was = it == before.end() ? 0 : it->second;
      if (rows != was && !mayGrow(table, was))
        ADD_FAILURE() << name << ": " << table << " " << was << " -> " << rows << " after " << r.status << " "
                      << r.res.body.substr(0, 200);
    }
  }
};

// Sends thirteen bad bodies to each write route: four with long texts, six with large decimals and
// three with single odd values. A route may accept a body, for instance when it does not read the
// bad key, but it may not fail with a 500, leak engine text or keep part of a write it refused.
TEST_F(BadInput, WritesRefuseWhatTheirColumnsCannotHold) {
  const auto rows = protectedRows([](const handler::Route& r) { return r.method == "POST" || r.method == "PUT"; });
  ASSERT_FALSE(rows.empty());
  const std::string over = repeat("\xd8\xaa", 223);  // one past VARCHAR(222), in a two-byte letter
  const std::string huge = repeat("x", 10000);
  int sent = 0;
  for (const auto& row : rows) {
    if (outsideTheDatabase(row.path)) continue;
    const std::string target = instantiate(row.path);
    struct Body {
      const char* what;
      json body;
    };
    std::vector<Body> bodies;
    json longTexts = json::object(), hugeTexts = json::object();
    // All text keys go into one body, so whichever of them a route reads is too long.
    for (const auto& k : kTextKeys) {
      longTexts[k] = over;
      hugeTexts[k] = huge;
    }
    bodies.push_back({"texts of 223 characters", longTexts});
    bodies.push_back({"texts of 10,000 characters", hugeTexts});
    // With the name alone in the body, no other long text can be the reason for a refusal, so the
    // handling of the name itself is seen.
    bodies.push_back({"a name of 223 characters", json{{"txt", over}}});
    bodies.push_back({"a name of 10,000 characters", json{{"txt", huge}}});
    // DECIMAL(18,6) leaves twelve digits before the point. 1e15 is past that yet still fits a
    // 64-bit integer before scaling, while 1e30 and -1e30 do not fit one at all.
    for (double n : {1e30, 1e15, -1e30}) {
      // The counter keeps names apart between routes: with thirteen bodies each, the first three
      // routes use "bad number 0", "bad number 13" and "bad number 26". The three numbers tried on
      // one route share a name, as the counter moves only when bodies are sent.
      json numbers = json{{"txt", "bad number " + std::to_string(sent)}};
      for (const auto& k : kNumberKeys) numbers[k] = n;
      bodies.push_back({"numbers beyond DECIMAL(18,6)", numbers});
      bodies.push_back({"a value beyond DECIMAL(18,6)", json{{"txt", "v" + std::to_string(sent)}, {"value", n}}});
    }
    // One more than the largest INTEGER. It fits a DECIMAL(18,6), so a route that stores the value
    // as a decimal may rightly accept it.
    bodies.push_back({"a value beyond INTEGER", json{{"txt", "i" + std::to_string(sent)}, {"value", 2147483648LL}}});
    // Still a finite double, but multiplying it by a million for six decimal places would overflow
    // to infinity.
    bodies.push_back({"a value of 1e308", json{{"txt", "d" + std::to_string(sent)}, {"value", 1e308}}});
    bodies.push_back({"a text of 100 kB", json{{"txt", repeat("y", 100000)}}});
    for (const auto& b : bodies) {
      // An empty body first: the schema steps of the row (and the standard
      // rows they seed again after an earlier rename) run before the count.
      call(row.method, target, "{}");
      expectHandled(row.method, target, b.body.dump(), b.what);
      ++sent;
    }
  }
  // Guards against an empty pass: if the filters dropped nearly all routes, the loops would check
  // nothing and still succeed. At thirteen bodies a route, eight routes are enough.
  EXPECT_GT(sent, 100);
}

TEST_F(BadInput, IdsAndCountsBeyondIntegerAreRefusedAsAWhole) {
  int sent = 0;
  for (const auto& r : operationalWrites()) {
    const std::string target = instantiate(r.path);
    // The outer two values are 2147483648 and -2147483649, one step past each end of INTEGER. The
    // middle one, 1099511627776, has only zeros in its low 32 bits, so a careless narrowing would
    // turn it into a harmless-looking 0.
    for (int64_t n : kBeyondInteger) {
      json one = json::object();
      for (const auto& k : kIntegerKeys) one[k] = n;
      // Copied before the list keys are added, so the nested elements below carry only the single
      // ids and counts.
      json body = one;
      for (const auto& k : kIntegerListKeys) body[k] = json::array({n});
      // The same keys go one level down as well, because a document's lines or items are read by
      // other code than its head and need the same refusal.
      body["lines"] = json::array({one});
      body["items"] = json::array({one});
      // The empty body lets the route's schema steps run and seed their rows before expectHandled
      // takes its first snapshot.
      call(r.method, target, "{}");
      expectHandled(r.method, target, body.dump(), "every id and count at " + std::to_string(n));
      ++sent;
    }
  }
  // Three values are sent per route, so this needs at least 34 routes.
  EXPECT_GT(sent, 100);
}

// A key a route reads as a whole number refuses a text in it; that route
// must refuse a number beyond INTEGER in it as well, never take it for a
// clamped, zeroed or absent value.
// The code an error reply carries.
std::string codeOf(const Reply& r) {
  // Parsing without exceptions turns a body that is not JSON into a value that is no object, so
  // the code comes out empty and the test goes on.
  const auto j = json::parse(r.res.body, nullptr, false);
  return j.is_object() ? j.value("message", "") : std::string();
}

// Tests the keys one at a time, where the test before sends them all together and cannot tell
// which one was refused. For each route it first learns which keys are read as numbers, by
// comparing the reply to a text with the reply to an empty body, and then sends numbers out of
// range in just those keys.
TEST_F(BadInput, EachIdOrCountBeyondIntegerIsRefused) {
  int checked = 0;
  std::set<std::string> keysSeen;
  for (const auto& r : operationalWrites()) {
    const std::string target = instantiate(r.path);
    // Joins the status and the start of the body into one text, so two replies can be compared in
    // a single step.
    const auto answer = [&](const json& body) {
      Reply rep = call(r.method, target, body.dump());
      return std::to_string(rep.status) + " " + rep.res.body.substr(0, 300);
    };
    // The baseline for this route: a key whose wrong value changes nothing against this reply is
    // taken as not read.
    const std::string empty = answer(json::object());
    const auto probe = [&](const std::string& key, bool list) {
      // Wraps the value the way the route expects it: {"itemId": "x"} for a single key,
      // {"itemIds": ["x"]} for a list.
      const auto value = [&](json v) { return list ? json{{key, json::array({v})}} : json{{key, v}}; };
      const std::string wrong = answer(value("x"));
      // Searching from position 0 tests for the prefix "400 ". A key is passed over when a text in
      // it is not refused, and also when the empty body is refused with the same reply, since then
      // nothing shows that this key was the cause.
      if (wrong == empty || wrong.rfind("400 ", 0) != 0) return;
      // Sent again because the earlier answer is cut to 300 characters and may no longer parse as
      // JSON.
      const std::string wrongCode = codeOf(call(r.method, target, value("x").dump()));
      // The key is read: out-of-range values answer like a wrong one, with
      // the same code.
      for (int64_t n : kBeyondInteger) {
        Reply rep = call(r.method, target, value(n).dump());
        EXPECT_EQ(rep.status, 400) << r.method << " " << target << " " << key << " = " << n << ": "
                                   << rep.res.body.substr(0, 300) << " (a text answers " << wrong << ")";
        // One code: the one the route gives a malformed member, or its own
        // for an id that names no row (no column holds this one).
        const std::string code = codeOf(rep);
        // Requires something in front of the ending: "itemNotFound" is accepted, while the eight
        // letters "NotFound" alone are not.
        const bool notFound = code.size() > 8 && code.compare(code.size() - 8, 8, "NotFound") == 0;
        EXPECT_TRUE(code == wrongCode || notFound) << r.method << " " << target << " " << key << " = " << n
                                                   << " answers " << code << " where a text answers " << wrongCode;
      }
      keysSeen.insert(key);
      // Counts pairs of route and key, whereas keysSeen holds each key once however many routes
      // read it.
      ++checked;
    };
    for (const auto& k : kIntegerKeys) probe(k, false);
    for (const auto& k : kIntegerListKeys) probe(k, true);
  }
  EXPECT_GT(checked, 100);
  // Both floors are needed: a few keys read by many routes would satisfy the first alone, so the
  // second asks for more than fifty different keys.
  EXPECT_GT(keysSeen.size(), 50u);
}

TEST_F(BadInput, NamesAtTheirColumnSizeStoreAndReadBack) {
  // Only paths without parameters are taken, so a refusal cannot come from a made-up parent id in
  // the path.
  const auto rows =
      protectedRows([](const handler::Route& r) { return r.method == "POST" && r.path.find(':') == std::string::npos; });
  // The full 222 characters take 444 bytes, so a limit that counted bytes instead of characters
  // would refuse or cut this name.
  const std::string full = repeat("\xd8\xaa", 222);
  int stored = 0;
  for (const auto& row : rows) {
    if (outsideTheDatabase(row.path)) continue;
    const std::string target = instantiate(row.path);
    Reply r = call("POST", target, json{{"txt", full}}.dump());
    EXPECT_NE(r.status, 500) << target << ": " << r.res.body.substr(0, 400);
    // A refusal is no failure here, as a route may need more than a name; the count at the end
    // makes sure that enough routes did store one.
    if (r.status < 200 || r.status >= 300) continue;
    const json reply = r.json();
    // Only a reply that returns the row with its name can be compared; other shapes are passed
    // over and not counted.
    if (!reply.contains("item") || !reply["item"].is_object() || !reply["item"].contains("txt")) continue;
    EXPECT_EQ(reply["item"]["txt"], full) << target;
    if (reply["item"].contains("id") && reply["item"]["id"].is_number_integer()) {
      // Reads the row through its own address, so a name cut on its way into the column shows even
      // if the first reply merely echoed the request. A route without such a read is let through.
      Reply back = get(target + "/" + std::to_string(reply["item"]["id"].get<int64_t>()));
      if (back.status == 200 && back.json().contains("item") && back.json()["item"].contains("txt")) {
        EXPECT_EQ(back.json()["item"]["txt"], full) << target;
      }
    }
    ++stored;
  }
  EXPECT_GT(stored, 5);
}

// The lists that can be asked for without any id, shared by the search and the paging tests.
std::vector<Row> listRows() {
  return protectedRows(
      [](const handler::Route& r) { return r.method == "GET" && r.path.find(':') == std::string::npos; });
}

// A list may refuse a search; what it may not do is answer with a 500 or with engine text.
TEST_F(BadInput, SearchesOfAnyTextAnswer) {
  // Rows first, so a search has something to compare with.
  for (const char* master : {"/api/v1/taxes", "/api/v1/countries", "/api/v1/currencies", "/api/v1/branches"})
    call("POST", master, json{{"txt", "searchable"}, {"value", 1}}.dump());
  // The texts are already encoded for a URL and are appended as they are. They cover bytes that
  // are not UTF-8, a very long word, a quote with SQL after it, and the two LIKE wildcards, the
  // percent sign and the underscore.
  const std::string searches[] = {"%FF%FE", std::string(10000, 'a'), "%27%20OR%201%3D1%20--", "%25", "_"};
  for (const auto& row : listRows()) {
    if (outsideTheDatabase(row.path)) continue;
    for (const auto& s : searches) {
      const std::string target = instantiate(row.path) + "?search=" + s;
      Reply r = get(target);
      EXPECT_NE(r.status, 500) << target.substr(0, 200) << ": " << r.res.body.substr(0, 400);
      EXPECT_FALSE(carriesEngineText(r.res.body)) << target.substr(0, 200) << ": " << r.res.body.substr(0, 400);
    }
  }
}

TEST_F(BadInput, PagingOfAnyNumberAnswers) {
  // The numbers sit at different limits. 2147483648 is one past INTEGER and 9223372036854775808
  // one past a 64-bit integer. Page 300000 at 10000 rows fits in both parts, but its offset of
  // 299999 × 10000 = 2,999,990,000 is beyond INTEGER.
  const std::string pages[] = {"page=0",
                               "page=-1",
                               "page=300000&pageSize=10000",
                               "page=99999999999",
                               "page=9223372036854775808",
                               "page=abc",
                               "pageSize=99999999999",
                               "page=2147483648",
                               "page=2147483648&pageSize=10000"};
  for (const auto& row : listRows()) {
    if (outsideTheDatabase(row.path)) continue;
    for (const auto& p : pages) {
      const std::string target = instantiate(row.path) + "?" + p;
      Reply r = get(target);
      EXPECT_NE(r.status, 500) << target << ": " << r.res.body.substr(0, 400);
      EXPECT_FALSE(carriesEngineText(r.res.body)) << target << ": " << r.res.body.substr(0, 400);
    }
  }
}

TEST_F(BadInput, APageBeyondTheLastIsEmptyWithTheTrueCount) {
  // Fatal on purpose: the count checked at the end relies on this row being stored.
  ASSERT_EQ(call("POST", "/api/v1/countries", json{{"txt", "Egypt"}}.dump()).status, 201);
  for (const char* target :
       {"/api/v1/countries?page=300000&pageSize=10000", "/api/v1/countries?page=99999999999",
        "/api/v1/sales-invoices?page=300000&pageSize=10000", "/api/v1/receipt-vouchers?page=99999999999"}) {
    Reply r = get(target);
    ASSERT_EQ(r.status, 200) << target << ": " << r.res.body;
    // The list has to be an empty array; null or a missing key would fail the comparison.
    EXPECT_EQ(r.json()["items"], json::array()) << target;
  }
  // The count is of all matching rows, not of the rows on the page, so it stays 1 although the
  // page is empty.
  EXPECT_EQ(get("/api/v1/countries?page=99999999999").json()["totalCount"], 1);
}

TEST_F(BadInput, TextThatIsNotUTF8IsADataError) {
  // One case for each way a text enters a request. The query carries its bytes percent-encoded,
  // the path and the body a raw one; neither FF nor FE can occur anywhere in UTF-8.
  const struct {
    const char* name;
    std::string method, target, body;
  } cases[] = {
      {"query", "GET", "/api/v1/taxes?search=%FF%FE", ""},
      {"path", "GET", "/api/v1/taxes/\xff", ""},
      {"body", "POST", "/api/v1/countries", "{\"txt\":\"a\xff\"}"},
  };
  for (const auto& c : cases) {
    Reply r = call(c.method, c.target, c.body);
    EXPECT_EQ(r.status, 400) << c.name << ": " << r.res.body;
    // Compared as a whole object, so an extra member, such as a detail about the bad bytes, would
    // fail as well.
    EXPECT_EQ(r.json(), (json{{"status", "error"}, {"message", "dataError"}})) << c.name;
  }
}

}  // namespace

namespace {

// The two keys share 128 characters and differ only in the 129th, so cutting them to 128 would
// make them one key with two values. The request has to be refused instead of letting one value
// win.
TEST_F(BadInput, OverrideKeysThatAreOneAfterTheCutAreADataError) {
  const json before = get("/api/v1/i18n").json();
  const std::string stem(128, 'k');
  Reply r = send("PUT", "/api/v1/i18n", json{{"overrides", {{"en", {{stem + "1", "a"}, {stem + "2", "b"}}}}}});
  EXPECT_EQ(r.status, 400) << r.res.body;
  EXPECT_EQ(r.json(), (json{{"status", "error"}, {"message", "dataError"}}));
  // The overrides must read exactly as before, which shows that neither of the two keys was
  // stored.
  EXPECT_EQ(get("/api/v1/i18n").json(), before);
}

}  // namespace
