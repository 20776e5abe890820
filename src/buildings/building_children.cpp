/*
 * Answers the list, create, update and delete requests for the employees, investors and documents
 * kept under one building. Employees and investors share one list path and one write path, steered
 * by a ChildKind record that names the table, its columns and the functions to call; documents
 * have handlers of their own because their files are looked up apart. A write reads the path ids
 * and the body, ensures the tables, checks and writes in one transaction, then reads the row back
 * for the reply. Employee and investor writes lock the building row first, and their duplicate
 * checks depend on that lock.
 */
#include "buildings/building_children.hpp"

#include <fmt/format.h>

#include "buildings/building_schema.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "handler/document_writes.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "ledger/party_documents.hpp"
#include "ledger/party_record.hpp"
#include "org/files_images.hpp"
#include "masters/records.hpp"
#include "masters/txt_master.hpp"
#include "buildings/codes.hpp"

namespace qorvan::buildings {
namespace {

using ojson = nlohmann::ordered_json;

// The lookup lists a child row can point at: jobs and job types for employees, categories and
// sources for documents.
const org::TxtMaster& jobs() { return org::txtMasterBySlug("jobs"); }
const org::TxtMaster& jobTypes() { return org::txtMasterBySlug("job-types"); }
const org::TxtMaster& docCategories() { return org::txtMasterBySlug("doc-categories"); }
const org::TxtMaster& docSources() { return org::txtMasterBySlug("doc-sources"); }

// A link of 0 or below replies as null, so a client meets a single form of "no link".
ojson positiveOrNull(const std::optional<int64_t>& v) { return v && *v > 0 ? ojson(*v) : ojson(nullptr); }

void replyItem(http::Ctx& c, int status, ojson item) {
  // The replace handler turns invalid UTF-8 into the replacement character. Without it dump throws
  // on such text, and a write already committed would be answered as a failure.
  ojson body{{"status", "ok"}, {"item", std::move(item)}};
  c.json_text(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}
void replyItems(http::Ctx& c, std::vector<ojson> rows) {
  // Items starts as an array, so an empty list is answered as [] and not as null.
  ojson body{{"status", "ok"}, {"items", ojson::array()}};
  for (auto& r : rows) body["items"].push_back(std::move(r));
  c.json_text(200, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The live building, its row locked to the end of tx: two writes under one
// building take turns, so a duplicate check sees what the other committed.
void lockLiveBuilding(const core::Context& ctx, db::Tx& tx, int64_t buildingID) {
  // An id too large for the key column is answered like a missing building, before it reaches the
  // query.
  if (!org::fitsIntegerKey(buildingID)) org::fail(org::ErrNotFound);
  auto row = tx.query_row(ctx,
                          "SELECT \"buildingId\" FROM \"building\" WHERE \"buildingId\" = ? "
                          "AND \"buildingIsDeleted\" IS DISTINCT FROM TRUE WITH LOCK",
                          {buildingID});
  if (!row) org::fail(org::ErrNotFound);
}

// A live row of the child table with that id under the building.
bool liveChildRow(const core::Context& ctx, db::Tx& tx, const std::string& table, int64_t buildingID, int64_t id) {
  // Only the row id is range-checked here; checkBuildingAndRow has already passed the building id
  // through lockLiveBuilding.
  if (!org::fitsIntegerKey(id)) return false;
  auto row = tx.query_row(ctx,
                          fmt::format("SELECT COUNT(*) FROM \"{0}\" WHERE \"{0}Id\" = ? AND \"{0}BuildingId\" = ? "
                                      "AND \"{0}IsDeleted\" IS DISTINCT FROM TRUE",
                                      table),
                          {id, buildingID});
  return row && row->get_int64(0) > 0;
}

// The live party's type; "invalidAccount" for none, or one not in types.
int64_t checkParty(const core::Context& ctx, db::Tx& tx, const std::optional<int64_t>& id,
                   std::initializer_list<int64_t> types) {
  // An absent, zero, negative or oversized id gets the same refusal as an unknown account. Past
  // this line the id can be dereferenced and bound to the query.
  if (!id || *id <= 0 || !org::fitsIntegerKey(*id)) org::refuse("invalidAccount");
  auto row = tx.query_row(ctx,
                          "SELECT \"accountType\" FROM \"account\" WHERE \"accountId\" = ? "
                          "AND \"accountIsDeleted\" IS DISTINCT FROM TRUE",
                          {*id});
  if (!row) org::refuse("invalidAccount");
  // The type stays optional so that null is kept apart from 0. Employees are allowed type 0, and a
  // null read as 0 would let an account without a type pass.
  const auto type = row->opt_int64(0);
  bool allowed = false;
  for (int64_t t : types) allowed = allowed || (type && *type == t);
  if (!allowed) org::refuse("invalidAccount");
  return *id;
}

// Whether the party already has an active row under the building. A row is active while its end
// date is null, today or later, so one that ended yesterday does not stop the party from being
// added again, while one that starts next month does count. The row named by excludeID is left
// out, so an update does not collide with itself. The answer holds up to the write only while the
// caller has the building locked.
bool duplicateActive(const core::Context& ctx, db::Tx& tx, const std::string& table, int64_t buildingID,
                     int64_t accountID, int64_t excludeID) {
  auto row =
      tx.query_row(ctx,
                   fmt::format("SELECT COUNT(*) FROM \"{0}\" WHERE \"{0}BuildingId\" = ? AND \"{0}AccountId\" = ? "
                               "AND \"{0}IsDeleted\" IS DISTINCT FROM TRUE AND (\"{0}DateEnd\" IS NULL "
                               "OR CAST(\"{0}DateEnd\" AS DATE) >= CURRENT_DATE) AND \"{0}Id\" <> ?",
                               table),
                   {buildingID, accountID, org::fitsIntegerKey(excludeID) ? excludeID : int64_t{0}});
  return row && row->get_int64(0) > 0;
}

// The steps both kinds share before their party rule: the locked live
// building, and on update the live row.
void checkBuildingAndRow(const core::Context& ctx, db::Tx& tx, const std::string& table, int64_t buildingID,
                         int64_t rowID) {
  // The lock comes before any other check, so that what the later checks read cannot be changed by
  // another write under this building that takes the same lock.
  lockLiveBuilding(ctx, tx, buildingID);
  // A create passes row id 0 and skips the row test.
  if (rowID > 0 && !liveChildRow(ctx, tx, table, buildingID, rowID)) org::fail(org::ErrNotFound);
}

// Fills the fields both kinds have in common. Texts are trimmed before use, so outer spaces do not
// take up room in the notes column, and a note that is too long is shortened, not refused.
void datesAndNotes(BuildingChildWrite& w, const BuildingChildWriteRequest& req) {
  w.dateStart = core::parseAccountDate(core::text::trimmed(req.dateStart));
  w.dateEnd = core::parseAccountDate(core::text::trimmed(req.dateEnd));
  w.notes = core::text::cut_bytes(core::text::trimmed(req.notes), handler::kTextColumnChars);
}

// Reads the shared fields, then those of one kind. It answers false as soon as one read fails, and
// fromJSON then gives no request at all.
bool readChildBody(const nlohmann::json& body, BuildingChildWriteRequest& r, bool investor) {
  if (!body.is_object()) return false;
  using handler::readInteger, handler::readText;
  if (!readInteger(body, "accountId", r.accountId) || !readText(body, "dateStart", r.dateStart) ||
      !readText(body, "dateEnd", r.dateEnd) || !readText(body, "notes", r.notes))
    return false;
  // Employees return here, so share fields in an employee body are not looked at.
  if (!investor) return readInteger(body, "jobId", r.jobId) && readInteger(body, "jobTypeId", r.jobTypeId);
  for (auto [key, out] : {std::pair{"sharePercent", &r.sharePercent}, std::pair{"shareAmount", &r.shareAmount}}) {
    // A fresh optional for each key keeps the first share from leaking into the second. A key that
    // yields no value leaves the request's field unset, which prepareBuildingInvestorWrite stores
    // as zero.
    std::optional<core::Decimal> d;
    if (!handler::readDecimal(body, key, d)) return false;
    if (d) *out = *d;
  }
  return true;
}

// ---- employees ----

constexpr std::string_view kEmployeeSelect =
    "SELECT e.\"buildingEmployeeId\", e.\"buildingEmployeeBuildingId\", e.\"buildingEmployeeAccountId\", "
    "a.\"accountTxt\" AS \"accountTxt\", e.\"buildingEmployeeDateStart\", e.\"buildingEmployeeDateEnd\", "
    "e.\"buildingEmployeeJobId\", j.\"jobTxt\" AS \"jobTxt\", e.\"buildingEmployeeJobTypeId\", "
    "t.\"jobTypeTxt\" AS \"jobTypeTxt\", e.\"buildingEmployeeNotes\" FROM \"buildingEmployee\" e "
    "LEFT JOIN \"account\" a ON a.\"accountId\" = e.\"buildingEmployeeAccountId\" "
    "AND a.\"accountIsDeleted\" IS DISTINCT FROM TRUE "
    "LEFT JOIN \"job\" j ON j.\"jobId\" = e.\"buildingEmployeeJobId\" AND j.\"jobIsDeleted\" IS DISTINCT FROM TRUE "
    "LEFT JOIN \"jobType\" t ON t.\"jobTypeId\" = e.\"buildingEmployeeJobTypeId\" "
    "AND t.\"jobTypeIsDeleted\" IS DISTINCT FROM TRUE "
    "WHERE e.\"buildingEmployeeBuildingId\" = ? AND e.\"buildingEmployeeIsDeleted\" IS DISTINCT FROM TRUE";

// The names come from joins to live rows, so a deleted job still shows its id while its text is
// empty: jobId 5 with jobTxt "".
ojson scanBuildingEmployeeRow(const db::Row& r) {
  return ojson{
      {"id", r.get_int64("buildingEmployeeId")},
      {"buildingId", r.get_int64("buildingEmployeeBuildingId")},
      {"accountId", positiveOrNull(r.opt_int64("buildingEmployeeAccountId"))},
      {"accountTxt", r.opt_string("accountTxt").value_or("")},
      {"dateStart", org::accountDateText(r, "buildingEmployeeDateStart")},
      {"dateEnd", org::accountDateText(r, "buildingEmployeeDateEnd")},
      {"jobId", positiveOrNull(r.opt_int64("buildingEmployeeJobId"))},
      {"jobTxt", r.opt_string("jobTxt").value_or("")},
      {"jobTypeId", positiveOrNull(r.opt_int64("buildingEmployeeJobTypeId"))},
      {"jobTypeTxt", r.opt_string("jobTypeTxt").value_or("")},
      {"notes", r.opt_string("buildingEmployeeNotes").value_or("")},
  };
}

// The reply used when a saved row cannot be read back. It must carry the same keys in the same
// order as scanBuildingEmployeeRow, so that clients find each field in both cases.
ojson emptyEmployeeRow(int64_t id, int64_t buildingID) {
  return ojson{
      {"id", id},      {"buildingId", buildingID}, {"accountId", nullptr}, {"accountTxt", ""},     {"dateStart", ""},
      {"dateEnd", ""}, {"jobId", nullptr},         {"jobTxt", ""},         {"jobTypeId", nullptr}, {"jobTypeTxt", ""},
      {"notes", ""}};
}

// ---- investors ----

constexpr std::string_view kInvestorSelect =
    "SELECT i.\"buildingInvestorId\", i.\"buildingInvestorBuildingId\", i.\"buildingInvestorAccountId\", "
    "a.\"accountTxt\" AS \"accountTxt\", i.\"buildingInvestorSharePercent\", i.\"buildingInvestorShareAmount\", "
    "i.\"buildingInvestorDateStart\", i.\"buildingInvestorDateEnd\", i.\"buildingInvestorNotes\" "
    "FROM \"buildingInvestor\" i LEFT JOIN \"account\" a ON a.\"accountId\" = i.\"buildingInvestorAccountId\" "
    "AND a.\"accountIsDeleted\" IS DISTINCT FROM TRUE "
    "WHERE i.\"buildingInvestorBuildingId\" = ? AND i.\"buildingInvestorIsDeleted\" IS DISTINCT FROM TRUE";

// Goes through a double because the reply carries plain JSON numbers; a null reads as 0.
double moneyOf(const db::Row& r, std::string_view column) {
  return r.opt_decimal(column).value_or(core::Decimal{}).to_double();
}

ojson scanBuildingInvestorRow(const db::Row& r) {
  return ojson{
      {"id", r.get_int64("buildingInvestorId")},
      {"buildingId", r.get_int64("buildingInvestorBuildingId")},
      {"accountId", positiveOrNull(r.opt_int64("buildingInvestorAccountId"))},
      {"accountTxt", r.opt_string("accountTxt").value_or("")},
      {"sharePercent", moneyOf(r, "buildingInvestorSharePercent")},
      {"shareAmount", moneyOf(r, "buildingInvestorShareAmount")},
      {"dateStart", org::accountDateText(r, "buildingInvestorDateStart")},
      {"dateEnd", org::accountDateText(r, "buildingInvestorDateEnd")},
      {"notes", r.opt_string("buildingInvestorNotes").value_or("")},
  };
}

// The investor counterpart of emptyEmployeeRow, to be kept in step with scanBuildingInvestorRow.
// The shares are written as 0.0 so they stay floating-point numbers, as in a scanned row.
ojson emptyInvestorRow(int64_t id, int64_t buildingID) {
  return ojson{{"id", id},
               {"buildingId", buildingID},
               {"accountId", nullptr},
               {"accountTxt", ""},
               {"sharePercent", 0.0},
               {"shareAmount", 0.0},
               {"dateStart", ""},
               {"dateEnd", ""},
               {"notes", ""}};
}

// What differs between the two kinds of party rows.
struct ChildKind {
  // Also the prefix of the column names: "buildingEmployee" and "JobId" make
  // "buildingEmployeeJobId".
  std::string table;
  // Must end inside its WHERE clause and have the building id as its single placeholder, since
  // callers append either an AND condition or an ORDER BY.
  std::string_view select;
  ojson (*scan)(const db::Row&);
  // Takes the row id, then the building id.
  ojson (*empty)(int64_t, int64_t);
  // Runs inside the write transaction with the building id and the row id (0 on create), and
  // throws when the write is refused.
  BuildingChildWrite (*prepare)(const core::Context&, db::Tx&, int64_t, int64_t, const BuildingChildWriteRequest&);
  // Names without the table prefix. Their count and order must match what values returns, as the
  // two are paired by position alone.
  std::vector<std::string> columns;  // written after the building id
  std::vector<db::Value> (*values)(const BuildingChildWrite&);
};

// Follows the column list in employeeKind. A field added to one and not the other shifts the later
// values into the wrong columns or leaves the statement with the wrong number of parameters.
std::vector<db::Value> employeeValues(const BuildingChildWrite& w) {
  return {w.accountId,
          org::accountDateValue(w.dateStart),
          org::accountDateValue(w.dateEnd),
          db::Value(w.jobId),
          db::Value(w.jobTypeId),
          w.notes};
}
// Follows the column list in investorKind, where the shares come before the dates.
std::vector<db::Value> investorValues(const BuildingChildWrite& w) {
  return {
      w.accountId, w.sharePercent, w.shareAmount, org::accountDateValue(w.dateStart), org::accountDateValue(w.dateEnd),
      w.notes};
}

// Built once on first use and kept until the program ends, so handlers can hold the reference. The
// select view points at a constant and stays valid as long.
const ChildKind& employeeKind() {
  static const ChildKind k{"buildingEmployee",
                           kEmployeeSelect,
                           scanBuildingEmployeeRow,
                           emptyEmployeeRow,
                           prepareBuildingEmployeeWrite,
                           {"AccountId", "DateStart", "DateEnd", "JobId", "JobTypeId", "Notes"},
                           employeeValues};
  return k;
}
const ChildKind& investorKind() {
  static const ChildKind k{"buildingInvestor",
                           kInvestorSelect,
                           scanBuildingInvestorRow,
                           emptyInvestorRow,
                           prepareBuildingInvestorWrite,
                           {"AccountId", "SharePercent", "ShareAmount", "DateStart", "DateEnd", "Notes"},
                           investorValues};
  return k;
}

// The building id is bound first because its placeholder stands in the select itself; the row id
// belongs to the condition appended after it. A row of another building is therefore not found.
std::optional<ojson> loadChildRow(const core::Context& ctx, db::Tx& tx, const ChildKind& k, int64_t buildingID,
                                  int64_t id) {
  auto row = tx.query_row(ctx, fmt::format("{} AND \"{}Id\" = ?", k.select, k.table), {buildingID, id});
  if (!row) return std::nullopt;
  return k.scan(*row);
}

// The selects join the account table, and the employee one also joins jobs and job types, so these
// must exist before a list or a write runs. Investor requests ensure the job tables too, as both
// kinds share this step.
void ensureChildTables(const handler::Work& w) {
  w.ensure(ensureBuildingSchema);
  w.ensure(ledger::ensureAccountSchema);
  w.ensure([](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    org::ensureTxtMasterSchema(ctx, db, jobs());
    org::ensureTxtMasterSchema(ctx, db, jobTypes());
  });
}

void listChildren(http::Ctx& c, const ChildKind& k) {
  const int64_t buildingID = buildingPathID(c);
  handler::Work w(c);
  ensureChildTables(w);
  auto rows = w.read([&](db::Tx& tx) {
    // Checked in the same read as the rows, so an unknown building is answered as not found, while
    // a building without rows gives an empty list.
    if (!buildingRowExists(w.ctx(), tx, buildingID)) org::fail(org::ErrNotFound);
    std::vector<ojson> out;
    // Sorting by id gives the rows a fixed order from one request to the next.
    auto rs = tx.query(w.ctx(), fmt::format("{} ORDER BY \"{}Id\"", k.select, k.table), {buildingID});
    while (rs.next()) out.push_back(k.scan(rs));
    return out;
  });
  replyItems(c, std::move(rows));
}

// Loads the saved row for the reply in a read after the write has committed. A failure here is
// logged and not passed on: the row is stored, and an error would invite the client to send the
// same write again.
ojson childReadBack(handler::Work& w, const ChildKind& k, int64_t buildingID, int64_t id) {
  try {
    if (auto row = w.read([&](db::Tx& tx) { return loadChildRow(w.ctx(), tx, k, buildingID, id); }))
      return std::move(*row);
  } catch (const std::exception& e) {
    core::log_warn("{} {}: written, read back failed: {}", k.table, id, e.what());
  }
  // Reached after a failed read, and also when the row is no longer live by the time it is read.
  return k.empty(id, buildingID);
}

// One write for both kinds; Req fixes how the body is parsed and k supplies everything specific to
// the table. Create and update share the checks and the value list, and differ in the statement
// and the reply status.
template <typename Req>
void writeChild(http::Ctx& c, const ChildKind& k, bool create) {
  const int64_t buildingID = buildingPathID(c);
  // Id 0 tells the checks that no row exists yet.
  const int64_t id = create ? 0 : handler::pathID(c);
  const Req req = handler::body<Req>(c);
  handler::Work w(c);
  ensureChildTables(w);
  // The function can run more than once when writers collide, so the checked values and the
  // parameters are built afresh inside it, and the request it reads is const.
  const int64_t saved = handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    BuildingChildWrite n;
    // Only the checks are inside this try, so errors of the INSERT or UPDATE do not pass through
    // buildingChildWriteError.
    try {
      n = k.prepare(w.ctx(), tx, buildingID, id, req);
    } catch (...) {
      // This call leaves by throwing, so the code below runs only with a filled n.
      buildingChildWriteError();
    }
    std::vector<db::Value> params = k.values(n);
    // The user follows the listed columns in both statements, so it can be added before they part
    // ways.
    params.push_back(org::userOrNull(w.user().ID));
    if (create) {
      // Each piece ends in ", " and is set directly before the next fixed part of the statement.
      std::string cols, marks;
      for (const auto& col : k.columns) {
        cols += fmt::format("\"{}{}\", ", k.table, col);
        marks += "?, ";
      }
      // The building column leads the INSERT, so its value goes to the front. For an employee that
      // makes eight parameters: the building, six columns and the user.
      params.insert(params.begin(), db::Value(buildingID));
      return tx
          .query_row(w.ctx(),
                     fmt::format("INSERT INTO \"{0}\" (\"{0}BuildingId\", {1}\"{0}IsDeleted\", \"{0}UserId\") "
                                 "VALUES (?, {2}FALSE, ?) RETURNING \"{0}Id\"",
                                 k.table, cols, marks),
                     params)
          ->get_int64(0);
    }
    std::string sets;
    for (const auto& col : k.columns) sets += fmt::format("\"{}{}\" = ?, ", k.table, col);
    // The WHERE clause names the row id and then the building, after the placeholders of the SET
    // list.
    params.emplace_back(id);
    params.emplace_back(buildingID);
    const int64_t changed =
        tx.exec(w.ctx(),
                fmt::format("UPDATE \"{0}\" SET {1}\"{0}UserId\" = ?, \"{0}DateTime\" = CURRENT_TIMESTAMP "
                            "WHERE \"{0}Id\" = ? AND \"{0}BuildingId\" = ? AND \"{0}IsDeleted\" IS DISTINCT FROM TRUE",
                            k.table, sets),
                params);
    // The WHERE clause repeats the live and building tests, so zero changed rows is answered as
    // not found and not as a saved update.
    if (changed == 0) org::fail(org::ErrNotFound);
    return id;
  });
  replyItem(c, create ? 201 : 200, childReadBack(w, k, buildingID, saved));
}

// Takes a table name and its schema step, not a ChildKind, so that documents can use it too. No
// joined select runs here, so the schema step given by the caller is enough.
void deleteChild(http::Ctx& c, const std::string& table,
                 void (*ensure)(const core::Context&, const std::shared_ptr<db::Database>&)) {
  const int64_t buildingID = buildingPathID(c);
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  w.ensure(ensure);
  w.write([&](db::Tx& tx) {
    // Both ids are checked against the key range first, so an oversized one is answered as not
    // found.
    if (!org::fitsIntegerKey(id) || !org::fitsIntegerKey(buildingID)) org::fail(org::ErrNotFound);
    // The building column and id go along with the row id, which ties the delete to the building
    // in the path.
    org::softDeleteLiveRow(w.ctx(), tx, table, w.user().ID, id, table + "BuildingId", buildingID);
  });
  c.json(200, {{"status", "ok"}});
}

}  // namespace

// Refuses text that is no number, as well as 0 and negative values. A number above the key range
// passes here and is turned into not found further on, for example by lockLiveBuilding.
int64_t buildingPathID(const http::Ctx& c) {
  auto id = core::text::parse_int64(c.param("buildingId"));
  if (!id || *id < 1) throw core::Error::refusal(codes::kInvalidBuildingIdText);
  return *id;
}

// An empty result means the body is not an object or a field could not be read. The flag given to
// readChildBody selects the job fields here and the share fields in the investor version.
std::optional<BuildingEmployeeWriteRequest> BuildingEmployeeWriteRequest::fromJSON(const nlohmann::json& body) {
  BuildingEmployeeWriteRequest r;
  if (!readChildBody(body, r, false)) return std::nullopt;
  return r;
}

std::optional<BuildingInvestorWriteRequest> BuildingInvestorWriteRequest::fromJSON(const nlohmann::json& body) {
  BuildingInvestorWriteRequest r;
  if (!readChildBody(body, r, true)) return std::nullopt;
  return r;
}

// The table name becomes part of the SQL text in duplicateActive, so it is fixed here and not
// taken from the caller.
bool buildingEmployeeDuplicateActive(const core::Context& ctx, db::Tx& tx, int64_t buildingID, int64_t accountID,
                                     int64_t excludeID) {
  return duplicateActive(ctx, tx, "buildingEmployee", buildingID, accountID, excludeID);
}

bool buildingInvestorDuplicateActive(const core::Context& ctx, db::Tx& tx, int64_t buildingID, int64_t accountID,
                                     int64_t excludeID) {
  return duplicateActive(ctx, tx, "buildingInvestor", buildingID, accountID, excludeID);
}

// Checks an employee write and returns the values to store, without writing anything. The order of
// the checks decides which error is reported when several apply: building, row, party, duplicate,
// then job and job type. It must run in the transaction that does the write, because the building
// lock ends with it.
BuildingChildWrite prepareBuildingEmployeeWrite(const core::Context& ctx, db::Tx& tx, int64_t buildingID, int64_t rowID,
                                                const BuildingChildWriteRequest& req) {
  checkBuildingAndRow(ctx, tx, "buildingEmployee", buildingID, rowID);
  BuildingChildWrite w;
  // Only accounts of type 0 can be employees.
  w.accountId = checkParty(ctx, tx, req.accountId, {0});
  // On update the row's own id is left out of the search; on create rowID is 0.
  if (buildingEmployeeDuplicateActive(ctx, tx, buildingID, w.accountId, rowID))
    throw core::Error::refusal(codes::kDuplicateEmployee);
  w.jobId = validateBuildingTxtMaster(ctx, tx, jobs(), req.jobId, "invalidJob");
  w.jobTypeId = validateBuildingTxtMaster(ctx, tx, jobTypes(), req.jobTypeId, "invalidJobType");
  datesAndNotes(w, req);
  return w;
}

// The same steps as for employees, with other party types and shares in place of jobs.
BuildingChildWrite prepareBuildingInvestorWrite(const core::Context& ctx, db::Tx& tx, int64_t buildingID, int64_t rowID,
                                                const BuildingChildWriteRequest& req) {
  checkBuildingAndRow(ctx, tx, "buildingInvestor", buildingID, rowID);
  BuildingChildWrite w;
  // A customer, a vendor and customer, or a contract party.
  w.accountId = checkParty(ctx, tx, req.accountId, {2, 3, 4});
  if (buildingInvestorDuplicateActive(ctx, tx, buildingID, w.accountId, rowID))
    throw core::Error::refusal(codes::kDuplicateInvestor);
  datesAndNotes(w, req);
  // An update writes the full column list, so a share missing from the body is stored as zero and
  // does not keep its earlier figure.
  w.sharePercent = req.sharePercent.value_or(core::Decimal{});
  w.shareAmount = req.shareAmount.value_or(core::Decimal{});
  return w;
}

// Sorts the error now being handled into a rerun or an answer. It must be called from inside a
// catch block, since a bare throw without a current exception ends the program.
void buildingChildWriteError() {
  try {
    // Throwing again recovers the type of the error, which the caller's catch (...) does not know.
    // Exceptions other than core::Error leave the function right here.
    throw;
  } catch (const core::Error& e) {
    // The locked write runs again after the other writer committed.
    if (handler::isUpdateConflictAfterWait(e)) throw;
    // The remaining refusals and failures are thrown once more under a wrapper that is given
    // status 400.
    handler::answeringFailuresWith(400, [&] { throw; });
  }
  // Reached if the wrapper returns normally; the caller's exception is still current, so it goes
  // on and the function does not return.
  throw;
}

// The handlers of both kinds differ in the ChildKind, the request type and the create flag they
// pass on.
void ListBuildingEmployees(http::Ctx& c) { listChildren(c, employeeKind()); }
void CreateBuildingEmployee(http::Ctx& c) { writeChild<BuildingEmployeeWriteRequest>(c, employeeKind(), true); }
void UpdateBuildingEmployee(http::Ctx& c) { writeChild<BuildingEmployeeWriteRequest>(c, employeeKind(), false); }
void DeleteBuildingEmployee(http::Ctx& c) { deleteChild(c, "buildingEmployee", ensureBuildingEmployeeSchema); }

void ListBuildingInvestors(http::Ctx& c) { listChildren(c, investorKind()); }
void CreateBuildingInvestor(http::Ctx& c) { writeChild<BuildingInvestorWriteRequest>(c, investorKind(), true); }
void UpdateBuildingInvestor(http::Ctx& c) { writeChild<BuildingInvestorWriteRequest>(c, investorKind(), false); }
void DeleteBuildingInvestor(http::Ctx& c) { deleteChild(c, "buildingInvestor", ensureBuildingInvestorSchema); }

// ---- documents ----

namespace {

// Like the selects above, it ends in a WHERE clause with the building id as its one placeholder,
// so that a condition or a sort order can follow. A deleted category or source leaves its text
// null but keeps the document in the list.
constexpr std::string_view kDocumentSelect =
    "SELECT d.\"buildingDocumentId\", d.\"buildingDocumentBuildingId\", d.\"buildingDocumentTxt\", "
    "d.\"buildingDocumentCategoryId\", c.\"docCategoryTxt\" AS \"categoryTxt\", "
    "d.\"buildingDocumentSourceId\", s.\"docSourceTxt\" AS \"sourceTxt\", d.\"buildingDocumentFileId\", "
    "d.\"buildingDocumentIssueDate\", d.\"buildingDocumentHasExpiry\", d.\"buildingDocumentExpiryDate\", "
    "d.\"buildingDocumentNotes\" FROM \"buildingDocument\" d "
    "LEFT JOIN \"docCategory\" c ON c.\"docCategoryId\" = d.\"buildingDocumentCategoryId\" "
    "AND c.\"docCategoryIsDeleted\" IS DISTINCT FROM TRUE "
    "LEFT JOIN \"docSource\" s ON s.\"docSourceId\" = d.\"buildingDocumentSourceId\" "
    "AND s.\"docSourceIsDeleted\" IS DISTINCT FROM TRUE "
    "WHERE d.\"buildingDocumentBuildingId\" = ? AND d.\"buildingDocumentIsDeleted\" IS DISTINCT FROM TRUE";

// fileName is left empty because this select does not read the files database; both the list and
// the read back pass their rows to ledger::nameDocumentFiles afterwards.
ojson scanBuildingDocumentRow(const db::Row& r) {
  return ojson{
      {"id", r.get_int64("buildingDocumentId")},
      {"buildingId", r.get_int64("buildingDocumentBuildingId")},
      {"txt", r.opt_string("buildingDocumentTxt").value_or("")},
      {"categoryId", positiveOrNull(r.opt_int64("buildingDocumentCategoryId"))},
      {"categoryTxt", r.opt_string("categoryTxt").value_or("")},
      {"sourceId", positiveOrNull(r.opt_int64("buildingDocumentSourceId"))},
      {"sourceTxt", r.opt_string("sourceTxt").value_or("")},
      {"fileId", positiveOrNull(r.opt_int64("buildingDocumentFileId"))},
      {"fileName", ""},
      {"issueDate", org::accountDateText(r, "buildingDocumentIssueDate")},
      {"hasExpiry", r.opt_bool("buildingDocumentHasExpiry").value_or(false)},
      {"expiryDate", org::accountDateText(r, "buildingDocumentExpiryDate")},
      {"notes", r.opt_string("buildingDocumentNotes").value_or("")},
  };
}

// Gathers the building table for the parent check, the document table, and the two lists the
// select joins, in one function that fits Work::ensure.
void ensureDocumentTables(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  ensureBuildingSchema(ctx, db);
  ensureBuildingDocumentSchema(ctx, db);
  org::ensureTxtMasterSchema(ctx, db, docCategories());
  org::ensureTxtMasterSchema(ctx, db, docSources());
}

// The stored file of the building's live document; "notFound" without one.
std::optional<int64_t> storedDocumentFile(const core::Context& ctx, db::Tx& tx, int64_t buildingID, int64_t id) {
  if (!org::fitsIntegerKey(buildingID) || !org::fitsIntegerKey(id)) org::fail(org::ErrNotFound);
  auto row =
      tx.query_row(ctx,
                   "SELECT \"buildingDocumentFileId\" FROM \"buildingDocument\" WHERE \"buildingDocumentId\" = ? "
                   "AND \"buildingDocumentBuildingId\" = ? AND \"buildingDocumentIsDeleted\" IS DISTINCT FROM TRUE",
                   {id, buildingID});
  if (!row) org::fail(org::ErrNotFound);
  auto file = row->opt_int64(0);
  // A stored id of 0 or below counts as no file. Passed on as it is, it would make an update that
  // sends no file fail the file check in prepareBuildingDocumentWrite.
  if (file && *file <= 0) return std::nullopt;
  return file;
}

// A file id names a live file of the session's files database; without a
// files database the request answers 503 "filesDatabaseUnavailable".
bool liveFile(http::Ctx& c, int64_t id) {
  // Opens separate work on the files database, as the caller's transaction belongs to another one.
  // This happens before the id is looked at, so a missing files database is reported whatever the
  // id.
  handler::Work files(c, handler::Timeout::Default, handler::SessionDB::Files);
  return org::fitsIntegerKey(id) && org::fileExists(files.ctx(), files.db(), id);
}

// Follows the same rule as childReadBack: once the write is committed, a failed read is logged and
// the reply is still a success.
ojson documentReadBack(http::Ctx& c, handler::Work& w, int64_t buildingID, int64_t id, const std::string& txt) {
  std::optional<ojson> row;
  try {
    row = w.read([&](db::Tx& tx) -> std::optional<ojson> {
      auto r =
          tx.query_row(w.ctx(), std::string(kDocumentSelect) + " AND d.\"buildingDocumentId\" = ?", {buildingID, id});
      if (!r) return std::nullopt;
      return scanBuildingDocumentRow(*r);
    });
  } catch (const std::exception& e) {
    core::log_warn("building document {}: written, read back failed: {}", id, e.what());
  }
  // The fallback has the keys of scanBuildingDocumentRow in the same order, with the text just
  // saved so that the client can still recognise the document.
  if (!row) {
    return ojson{{"id", id},          {"buildingId", buildingID}, {"txt", txt},         {"categoryId", nullptr},
                 {"categoryTxt", ""}, {"sourceId", nullptr},      {"sourceTxt", ""},    {"fileId", nullptr},
                 {"fileName", ""},    {"issueDate", ""},          {"hasExpiry", false}, {"expiryDate", ""},
                 {"notes", ""}};
  }
  // The naming call works on a list, so the single row is wrapped for it and taken out again.
  std::vector<ojson> one{std::move(*row)};
  ledger::nameDocumentFiles(c, one);
  return std::move(one.front());
}

}  // namespace

ledger::AccountDocumentWrite parseBuildingDocumentWrite(const ledger::AccountDocumentWriteRequest& req) {
  ledger::AccountDocumentWrite w = ledger::parseAccountDocumentWrite(req);
  // Cut to the columns' 222 bytes, at a character boundary.
  w.Txt = core::text::cut_bytes(w.Txt, handler::kTextColumnChars);
  w.Notes = core::text::cut_bytes(w.Notes, handler::kTextColumnChars);
  return w;
}

// Returns normally when the write can go ahead and throws otherwise; it stores nothing itself.
// Document id 0 stands for a create.
void prepareBuildingDocumentWrite(http::Ctx& c, const core::Context& ctx, db::Tx& tx, int64_t buildingID,
                                  int64_t documentID, const ledger::AccountDocumentWrite& w) {
  if (!buildingRowExists(ctx, tx, buildingID)) org::fail(org::ErrNotFound);
  // Called for its not-found error alone; the file it returns is not needed here.
  if (documentID > 0) storedDocumentFile(ctx, tx, buildingID, documentID);
  // The files database is opened only for a file id above zero, so a document without a file can
  // be saved when that database is not available.
  if (w.FileID && (*w.FileID <= 0 || !liveFile(c, *w.FileID))) org::fail(ledger::ErrInvalidFile);
  ledger::checkDocumentMaster(ctx, tx, docCategories(), w.CategoryID, ledger::ErrInvalidCategory);
  ledger::checkDocumentMaster(ctx, tx, docSources(), w.SourceID, ledger::ErrInvalidSource);
}

void ListBuildingDocuments(http::Ctx& c) {
  const int64_t buildingID = buildingPathID(c);
  handler::Work w(c);
  w.ensure(ensureDocumentTables);
  auto rows = w.read([&](db::Tx& tx) {
    if (!buildingRowExists(w.ctx(), tx, buildingID)) org::fail(org::ErrNotFound);
    std::vector<ojson> out;
    auto rs = tx.query(w.ctx(), std::string(kDocumentSelect) + " ORDER BY d.\"buildingDocumentId\"", {buildingID});
    while (rs.next()) out.push_back(scanBuildingDocumentRow(rs));
    return out;
  });
  // File names are filled in after the read has ended, for the whole list in one call.
  ledger::nameDocumentFiles(c, rows);
  replyItems(c, std::move(rows));
}

void CreateBuildingDocument(http::Ctx& c) {
  const int64_t buildingID = buildingPathID(c);
  // The body is parsed before any transaction starts, so one that is refused here leaves the
  // database untouched.
  const auto doc = parseBuildingDocumentWrite(handler::body<ledger::AccountDocumentWriteRequest>(c));
  handler::Work w(c);
  w.ensure(ensureDocumentTables);
  const int64_t id = w.write([&](db::Tx& tx) {
    prepareBuildingDocumentWrite(c, w.ctx(), tx, buildingID, 0, doc);
    // The parameters follow the column list: the building, the eight document values, then the
    // user. The deleted flag is a literal in the statement and takes no parameter.
    std::vector<db::Value> params{buildingID};
    for (auto& v : ledger::accountDocumentWriteValues(doc)) params.push_back(std::move(v));
    params.push_back(org::userOrNull(w.user().ID));
    return tx
        .query_row(w.ctx(),
                   "INSERT INTO \"buildingDocument\" (\"buildingDocumentBuildingId\", \"buildingDocumentTxt\", "
                   "\"buildingDocumentCategoryId\", \"buildingDocumentSourceId\", \"buildingDocumentFileId\", "
                   "\"buildingDocumentIssueDate\", \"buildingDocumentHasExpiry\", \"buildingDocumentExpiryDate\", "
                   "\"buildingDocumentNotes\", \"buildingDocumentIsDeleted\", \"buildingDocumentUserId\") "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, FALSE, ?) RETURNING \"buildingDocumentId\"",
                   params)
        ->get_int64(0);
  });
  replyItem(c, 201, documentReadBack(c, w, buildingID, id, doc.Txt));
}

void UpdateBuildingDocument(http::Ctx& c) {
  const int64_t buildingID = buildingPathID(c);
  const int64_t id = handler::pathID(c);
  // Not const, because the transaction below may fill in the stored file.
  auto req = handler::body<ledger::AccountDocumentWriteRequest>(c);
  handler::Work w(c);
  w.ensure(ensureDocumentTables);
  std::string txt;
  w.write([&](db::Tx& tx) {
    // An absent file keeps the stored one, which is checked again.
    if (!req.FileID) req.FileID = storedDocumentFile(w.ctx(), tx, buildingID, id);
    // Parsed inside the transaction, unlike on create, because the file id may have just come from
    // the stored row.
    const auto doc = parseBuildingDocumentWrite(req);
    prepareBuildingDocumentWrite(c, w.ctx(), tx, buildingID, id, doc);
    std::vector<db::Value> params = ledger::accountDocumentWriteValues(doc);
    // The user closes the SET list; the document id and the building id then serve the WHERE
    // clause, in that order.
    params.push_back(org::userOrNull(w.user().ID));
    params.emplace_back(id);
    params.emplace_back(buildingID);
    const int64_t n =
        tx.exec(w.ctx(),
                "UPDATE \"buildingDocument\" SET \"buildingDocumentTxt\" = ?, \"buildingDocumentCategoryId\" = ?, "
                "\"buildingDocumentSourceId\" = ?, \"buildingDocumentFileId\" = ?, \"buildingDocumentIssueDate\" = ?, "
                "\"buildingDocumentHasExpiry\" = ?, \"buildingDocumentExpiryDate\" = ?, "
                "\"buildingDocumentNotes\" = ?, \"buildingDocumentUserId\" = ?, "
                "\"buildingDocumentDateTime\" = CURRENT_TIMESTAMP WHERE \"buildingDocumentId\" = ? "
                "AND \"buildingDocumentBuildingId\" = ? AND \"buildingDocumentIsDeleted\" IS DISTINCT FROM TRUE",
                params);
    if (n == 0) org::fail(org::ErrNotFound);
    // Carried out of the transaction for the reply, in case the row cannot be read back.
    txt = doc.Txt;
  });
  replyItem(c, 200, documentReadBack(c, w, buildingID, id, txt));
}

void DeleteBuildingDocument(http::Ctx& c) { deleteChild(c, "buildingDocument", ensureBuildingDocumentSchema); }

}  // namespace qorvan::buildings
