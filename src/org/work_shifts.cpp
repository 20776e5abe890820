/*
 * Keeps shifts in one table and answers them as JSON rows. A body becomes a WorkShiftWriteRequest,
 * then a checked WorkShiftWrite, which writeParams binds to the INSERT or UPDATE; both then read
 * the row back with the column list that the list page uses too. Names and codes are tested twice
 * inside the caller's transaction: by queries ahead of the write, and by the two live-unique rules
 * wrapped around the statement. The schema step must have run before, as it makes the table and
 * hands over those rules. Reads do without branch names while there is no branch table.
 */
#include "org/work_shifts.hpp"

#include <array>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/ensure_once.hpp"
#include "handler/core_module.hpp"
#include "handler/live_unique.hpp"
#include "handler/reference_checks.hpp"
#include "handler/request_input.hpp"
#include "masters/txt_master.hpp"

namespace qorvan::org {
namespace {

using core::text::trimmed;

// The search text is bound to CAST(? AS VARCHAR(222)), and Firebird raises an error when a longer
// text is cast. Cutting to 222 bytes is enough in any character set, as a character takes at least
// one byte.
constexpr std::size_t kSearchBytes = 222;

// The first two texts of an entry differ at most in letter case; the third is the SQL to order by.
// COALESCE makes a NULL sort like an empty text instead of where the database puts NULLs.
constexpr std::array<SortKey, 5> kShiftSortKeys{{
    {"txt", "txt", "s.\"workShiftTxt\""},
    {"code", "code", "COALESCE(s.\"workShiftCode\", '')"},
    {"branch", "branch", "COALESCE(b.\"branchTxt\", '')"},
    {"starttime", "startTime", "COALESCE(s.\"workShiftStartTime\", '')"},
    {"endtime", "endTime", "COALESCE(s.\"workShiftEndTime\", '')"},
}};

// A join to a missing table would fail the whole statement, so the readers ask this first and
// build their SQL from the answer.
bool branchesReadable(const core::Context& ctx, db::Tx& tx) { return handler::referenceTableExists(ctx, tx, "branch"); }

// The live test on the branch stands in the ON clause, not in WHERE: a shift whose branch was
// deleted stays in the result and only loses its branch name. In WHERE it would drop the shift.
std::string shiftFrom(bool withBranches) {
  if (!withBranches) return " FROM \"workShift\" s";
  return " FROM \"workShift\" s LEFT JOIN \"branch\" b ON b.\"branchId\" = s.\"workShiftBranchId\" "
         "AND b.\"branchIsDeleted\" IS DISTINCT FROM TRUE";
}

// The columns of workShiftRow and the FROM clause.
std::string shiftColumns(bool withBranches) {
  // Without the join a typed NULL takes the place of the branch name, so scanWorkShiftRow finds a
  // "branchTxt" column either way. The text already ends with the FROM clause; callers append
  // WHERE directly.
  return std::string(
             "s.\"workShiftId\", s.\"workShiftCode\", s.\"workShiftTxt\", s.\"workShiftTxt2\", "
             "s.\"workShiftBranchId\", s.\"workShiftStartTime\", s.\"workShiftEndTime\", "
             "s.\"workShiftCrossesMidnight\", s.\"workShiftSortOrder\", s.\"workShiftCloseAlertMinutes\", "
             "s.\"workShiftIsActive\", s.\"workShiftNotes\", ") +
         (withBranches ? "b.\"branchTxt\"" : "CAST(NULL AS VARCHAR(1))") + " AS \"branchTxt\"" + shiftFrom(withBranches);
}

// Keeps "no value" apart from 0 in the answer, which a plain value_or(0) would not.
nlohmann::json optionalInt(const std::optional<int64_t>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }

// Columns are read by name, so their order in shiftColumns is free, but a column renamed there
// must be renamed here. NULL flags and sort order read as the defaults normalizeWorkShiftWrite
// gives: active, not crossing midnight, order 0. The id has no fallback because the key is NOT
// NULL.
nlohmann::json scanWorkShiftRow(const db::Row& r) {
  return {
      {"id", r.get_int64("workShiftId")},
      {"code", r.opt_string("workShiftCode").value_or("")},
      {"txt", r.opt_string("workShiftTxt").value_or("")},
      {"txt2", r.opt_string("workShiftTxt2").value_or("")},
      {"branchId", optionalInt(r.opt_int64("workShiftBranchId"))},
      {"branchTxt", r.opt_string("branchTxt").value_or("")},
      {"startTime", r.opt_string("workShiftStartTime").value_or("")},
      {"endTime", r.opt_string("workShiftEndTime").value_or("")},
      {"crossesMidnight", r.opt_bool("workShiftCrossesMidnight").value_or(false)},
      {"sortOrder", r.opt_int64("workShiftSortOrder").value_or(0)},
      {"closeAlertMinutes", optionalInt(r.opt_int64("workShiftCloseAlertMinutes"))},
      {"isActive", r.opt_bool("workShiftIsActive").value_or(true)},
      {"notes", r.opt_string("workShiftNotes").value_or("")},
  };
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The order is that of the first twelve placeholders in both createWorkShift and updateWorkShift.
// A new column has to be added at the same position in all three places, or values land in the
// wrong columns.
std::vector<db::Value> writeParams(const WorkShiftWrite& w, int64_t userID) {
  return {w.Code,
          w.Txt,
          w.Txt2,
          w.BranchID,
          w.StartTime,
          w.EndTime,
          w.CrossesMidnight,
          w.SortOrder,
          w.CloseAlertMinutes,
          w.IsActive,
          w.Notes,
          userOrNull(userID)};
}

}  // namespace

// The entry is looked up on the first call and kept by reference. It is dereferenced without a
// test, so codeSpecOf must know "workShift" by then, and the entry must live as long as the
// program.
const handler::PrefixedCodeSpec& workShiftCodeSpec() {
  static const handler::PrefixedCodeSpec& codeEntry = *handler::codeSpecOf("workShift");
  return codeEntry;
}

namespace {}  // namespace

// Built from the same spec that normalizeWorkShiftWrite gives to rejectIfCodeExists, so the early
// test and the rule speak of the same column.
const handler::LiveUnique& workShiftCodeRule() {
  static const handler::LiveUnique rule = handler::liveCodeRule(workShiftCodeSpec());
  return rule;
}

// One live shift of a name within its branch (no branch is a scope of its
// own) and one of a code, as the write's checks compare.
const handler::LiveUnique& workShiftNameRule() {
  static const handler::LiveUnique rule = [] {
    handler::LiveUnique r = handler::liveNameRule("workShift", "workShiftTxt", "workShiftIsDeleted");
    // "Early" in branch 7 gives "7|early", and without a branch "|early". COALESCE is needed
    // because joining NULL to a text gives NULL. The bar keeps pairs apart: branch 1 with "2x" and
    // branch 12 with "x" would both be "12x" without it.
    r.Value = handler::liveValueSQL(
        "workShiftIsDeleted",
        "COALESCE(CAST(\"workShiftBranchId\" AS VARCHAR(20)), '') || '|' || LOWER(\"workShiftTxt\")");
    return r;
  }();
  return rule;
}

// The first reader that fails ends the chain and the whole body is refused, so a half-filled
// request never gets out. Texts are taken as sent here; trimming and defaults come in
// normalizeWorkShiftWrite.
std::optional<WorkShiftWriteRequest> WorkShiftWriteRequest::fromJSON(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  WorkShiftWriteRequest r;
  if (!handler::readText(body, "code", r.Code) || !handler::readText(body, "txt", r.Txt) ||
      !handler::readText(body, "txt2", r.Txt2) || !handler::readInt(body, "branchId", r.BranchID) ||
      !handler::readText(body, "startTime", r.StartTime) || !handler::readText(body, "endTime", r.EndTime) ||
      !handler::readBool(body, "crossesMidnight", r.CrossesMidnight) ||
      !handler::readInt(body, "sortOrder", r.SortOrder) ||
      !handler::readInt(body, "closeAlertMinutes", r.CloseAlertMinutes) ||
      !handler::readBool(body, "isActive", r.IsActive) || !handler::readText(body, "notes", r.Notes)) {
    return std::nullopt;
  }
  // The columns are INTEGER: a value they cannot hold is no usable body.
  for (const auto* v : {&r.SortOrder, &r.CloseAlertMinutes}) {
    // An absent value passes and is settled later. 2147483647 is still accepted, 2147483648
    // refuses the body.
    if (*v && (**v > INT32_MAX || **v < INT32_MIN)) return std::nullopt;
  }
  return r;
}

void ensureWorkShiftSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  // A column added to this text reaches only databases that have no such table yet, since an
  // existing one is left as it is. The text columns are as wide as the casts in the queries of
  // this module.
  createTableIfMissing(ctx, db, "workShift",
                       "CREATE TABLE \"workShift\" ("
                       "\"workShiftId\" INTEGER GENERATED BY DEFAULT AS IDENTITY NOT NULL, "
                       "\"workShiftCode\" VARCHAR(222), "
                       "\"workShiftTxt\" VARCHAR(222), "
                       "\"workShiftTxt2\" VARCHAR(222), "
                       "\"workShiftBranchId\" INTEGER, "
                       "\"workShiftStartTime\" VARCHAR(222), "
                       "\"workShiftEndTime\" VARCHAR(222), "
                       "\"workShiftCrossesMidnight\" BOOLEAN DEFAULT FALSE, "
                       "\"workShiftSortOrder\" INTEGER DEFAULT 0, "
                       "\"workShiftCloseAlertMinutes\" INTEGER, "
                       "\"workShiftIsActive\" BOOLEAN DEFAULT TRUE, "
                       "\"workShiftNotes\" VARCHAR(222), "
                       "\"workShiftIsDeleted\" BOOLEAN DEFAULT FALSE, "
                       "\"workShiftUserId\" INTEGER, "
                       "\"workShiftDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
                       "CONSTRAINT \"PK_workShift\" PRIMARY KEY (\"workShiftId\"))");
  // These come after the table because the rules name its columns. Creates and updates pass the
  // same two rule objects to refusingLiveDuplicates, so a change to a rule reaches both sides.
  handler::ensureLiveUnique(ctx, db, workShiftNameRule());
  handler::ensureLiveUnique(ctx, db, workShiftCodeRule());
}

// Splits at the first colon; a second one ends up in the minutes and fails their length test, so
// "12:30:00" is refused. "7:05" passes, "7:5" does not. Blanks are not skipped: the caller trims
// first.
bool isShiftTime(std::string_view t) {
  const std::size_t colon = t.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view h = t.substr(0, colon), m = t.substr(colon + 1);
  if (m.size() != 2 || m[0] < '0' || m[0] > '5' || !isDigit(m[1])) return false;
  if (h.size() == 1) return isDigit(h[0]);
  if (h.size() != 2 || !isDigit(h[0]) || !isDigit(h[1])) return false;
  // Both characters are digits here: a leading 0 or 1 allows any second digit, a leading 2 only 0
  // to 3. "23" passes, "24" does not.
  return h[0] <= '1' || (h[0] == '2' && h[1] <= '3');
}

// "22:30" gives 22 * 60 + 30 = 1350. Ranges are not checked, so "25:00" gives 1500, and a result
// of 0 may mean midnight or an unreadable text. Test with isShiftTime first where that matters.
int shiftMinutes(std::string_view t) {
  const std::size_t colon = t.find(':');
  if (colon == std::string_view::npos || t.find(':', colon + 1) != std::string_view::npos) return 0;
  auto part = [](std::string_view s) {
    auto v = core::text::parse_int64(s);
    return v && *v >= INT32_MIN / 60 && *v <= INT32_MAX / 60 ? static_cast<int>(*v) : 0;
  };
  return part(t.substr(0, colon)) * 60 + part(t.substr(colon + 1));
}

bool workShiftNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, std::optional<int64_t> branch,
                         int64_t id) {
  // A NULL deleted flag counts as live. On create id is 0, which no generated key has, so no row
  // is left out; on update the shift does not clash with itself.
  std::string sql =
      "SELECT COUNT(*) FROM \"workShift\" WHERE LOWER(\"workShiftTxt\") = LOWER(CAST(? AS VARCHAR(222))) "
      "AND \"workShiftIsDeleted\" IS DISTINCT FROM TRUE AND \"workShiftId\" <> ? AND ";
  std::vector<db::Value> params{name, id};
  // "= NULL" is never true in SQL, so shifts without a branch need IS NULL and no third parameter.
  // They are a scope of their own: "Early" without a branch does not clash with "Early" in branch
  // 7.
  if (branch) {
    sql += "\"workShiftBranchId\" = ?";
    params.emplace_back(*branch);
  } else {
    sql += "\"workShiftBranchId\" IS NULL";
  }
  auto row = tx.query_row(ctx, sql, params);
  return row && row->get_int64(0) > 0;
}

WorkShiftWrite normalizeWorkShiftWrite(const core::Context& ctx, db::Tx& tx, int64_t id,
                                       const WorkShiftWriteRequest& req) {
  WorkShiftWrite w;
  w.Txt = trimmed(req.Txt);
  if (w.Txt.empty()) fail(ErrNameRequired);
  // The branch is settled before the name test, because that test looks only within this branch.
  w.BranchID = handler::validateBranchRef(ctx, tx, req.BranchID);
  if (workShiftNameExists(ctx, tx, w.Txt, w.BranchID, id)) fail(ErrNameExists);
  w.Code = trimmed(req.Code);
  handler::rejectIfCodeExists(ctx, tx, workShiftCodeSpec(), w.Code, id);
  w.StartTime = trimmed(req.StartTime);
  w.EndTime = trimmed(req.EndTime);
  if (!isShiftTime(w.StartTime) || !isShiftTime(w.EndTime)) fail(ErrInvalidShiftTimes);
  w.CrossesMidnight = req.CrossesMidnight.value_or(false);
  // Without the flag the end must be later on the same day: 22:00 to 6:00 compares 1320 with 360
  // and is refused, and so is 8:00 to 8:00. With the flag the order is not tested. Both texts
  // passed isShiftTime above, so neither number comes from a parse fallback.
  if (!w.CrossesMidnight && shiftMinutes(w.StartTime) >= shiftMinutes(w.EndTime)) fail(ErrInvalidShiftTimes);
  w.Txt2 = trimmed(req.Txt2);
  w.Notes = trimmed(req.Notes);
  // The INSERT names these columns, so the table's own DEFAULTs never apply to it; absent values
  // get theirs here.
  w.SortOrder = req.SortOrder.value_or(0);
  // 0 or a negative number of minutes is stored as NULL, the same as none sent.
  if (req.CloseAlertMinutes && *req.CloseAlertMinutes > 0) w.CloseAlertMinutes = req.CloseAlertMinutes;
  w.IsActive = req.IsActive.value_or(true);
  return w;
}

WorkShiftListPage listWorkShifts(const core::Context& ctx, db::Tx& tx, const http::ListQuery& query,
                                 std::string_view branchFilter) {
  // Asked once, so the count and the page are built on the same FROM clause.
  const bool withBranches = branchesReadable(ctx, tx);
  WorkShiftListPage page;
  page.Query = query;
  // A reference into the page: what the sort and paging steps below change in q is what the caller
  // gets back in Query.
  http::ListQuery& q = page.Query;

  const std::string_view orderBy = applySortKey(q, kShiftSortKeys, "s.\"workShiftId\"");

  std::string where = " WHERE s.\"workShiftIsDeleted\" IS DISTINCT FROM TRUE";
  std::vector<db::Value> params;
  if (!q.Search.empty()) {
    const std::string search = core::text::cut_bytes(q.Search, kSearchBytes);
    where +=
        " AND (s.\"workShiftCode\" CONTAINING CAST(? AS VARCHAR(222)) OR s.\"workShiftTxt\" CONTAINING "
        "CAST(? AS VARCHAR(222)) OR s.\"workShiftTxt2\" CONTAINING CAST(? AS VARCHAR(222)))";
    // One value for each of the three placeholders above. They go in before the branch value
    // because parameters are matched by position.
    for (int i = 0; i < 3; ++i) params.emplace_back(search);
  }
  // A filter that is blank, not an integer or below 1 is ignored rather than refused. Stored
  // branch ids of 0 or less count as "every branch", like NULL.
  if (auto branch = core::text::parse_int64(core::text::trim_space(branchFilter)); branch && *branch >= 1) {
    where += " AND (s.\"workShiftBranchId\" IS NULL OR s.\"workShiftBranchId\" <= 0 OR s.\"workShiftBranchId\" = ?)";
    params.emplace_back(*branch);
  }

  // Counts with the same conditions and parameters as the page, but before paging. COUNT returns a
  // row even when nothing matches, so the result is dereferenced directly.
  page.TotalCount = tx.query_row(ctx, "SELECT COUNT(*)" + shiftFrom(withBranches) + where, params)->get_int64(0);
  // Has to stand between the two queries: it needs the total, and it may change the paging in q
  // that listPageSQL and listPageParams read next.
  http::applyListAll(q, page.TotalCount);
  db::Rows rows = tx.query(ctx, listPageSQL(q, shiftColumns(withBranches), where, orderBy), listPageParams(q, params));
  while (rows.next()) page.Items.push_back(scanWorkShiftRow(rows));
  return page;
}

std::optional<nlohmann::json> loadWorkShiftRow(const core::Context& ctx, db::Tx& tx, int64_t id) {
  auto row =
      tx.query_row(ctx, "SELECT " + shiftColumns(branchesReadable(ctx, tx)) + " WHERE s.\"workShiftId\" = ?", {id});
  if (!row) return std::nullopt;
  return scanWorkShiftRow(*row);
}

nlohmann::json createWorkShift(const core::Context& ctx, db::Tx& tx, int64_t userID, const WorkShiftWrite& w) {
  // The checks in normalizeWorkShiftWrite see only what this transaction sees; the wrapper covers
  // a duplicate that shows up at the INSERT itself.
  auto row = handler::refusingLiveDuplicates(tx, {&workShiftNameRule(), &workShiftCodeRule()}, [&] {
    return tx.query_row(ctx,
                        "INSERT INTO \"workShift\" (\"workShiftCode\", \"workShiftTxt\", \"workShiftTxt2\", "
                        "\"workShiftBranchId\", \"workShiftStartTime\", \"workShiftEndTime\", "
                        "\"workShiftCrossesMidnight\", \"workShiftSortOrder\", \"workShiftCloseAlertMinutes\", "
                        "\"workShiftIsActive\", \"workShiftNotes\", \"workShiftUserId\", \"workShiftIsDeleted\") "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, FALSE) RETURNING \"workShiftId\"",
                        writeParams(w, userID));
  });
  // Read back through the same transaction, where the uncommitted row is visible, so the answer
  // has the branch name and the shape of a list row.
  return *loadWorkShiftRow(ctx, tx, row->get_int64(0));
}

nlohmann::json updateWorkShift(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id,
                               const WorkShiftWrite& w) {
  std::vector<db::Value> params = writeParams(w, userID);
  // The id fills the thirteenth placeholder, the one in WHERE, so it must come after the twelve of
  // writeParams.
  params.emplace_back(id);
  const int64_t n = handler::refusingLiveDuplicates(tx, {&workShiftNameRule(), &workShiftCodeRule()}, [&] {
    return tx.exec(ctx,
                   "UPDATE \"workShift\" SET \"workShiftCode\" = ?, \"workShiftTxt\" = ?, "
                   "\"workShiftTxt2\" = ?, \"workShiftBranchId\" = ?, \"workShiftStartTime\" = ?, "
                   "\"workShiftEndTime\" = ?, \"workShiftCrossesMidnight\" = ?, \"workShiftSortOrder\" = ?, "
                   "\"workShiftCloseAlertMinutes\" = ?, \"workShiftIsActive\" = ?, \"workShiftNotes\" = ?, "
                   "\"workShiftUserId\" = ?, \"workShiftDateTime\" = CURRENT_TIMESTAMP "
                   "WHERE \"workShiftId\" = ? AND \"workShiftIsDeleted\" IS DISTINCT FROM TRUE",
                   params);
  });
  // No row changed means the id is unknown or its shift is deleted. This must come before the read
  // below, which also finds deleted rows and would answer one as if it had been updated.
  if (n == 0) fail(ErrNotFound);
  return *loadWorkShiftRow(ctx, tx, id);
}

// The row stays in the table with its flag set. workShiftNameExists skips such rows, so the name
// can be used again.
void deleteWorkShift(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id) {
  softDeleteLiveRow(ctx, tx, "workShift", userID, id);
}

}  // namespace qorvan::org
