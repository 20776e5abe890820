#pragma once
// Work shifts: daily time windows of one branch or of every branch, kept in
// table "workShift" and soft-deleted. A write goes:
// WorkShiftWriteRequest::fromJSON, then normalizeWorkShiftWrite on the
// handle (the schema, the branch's owner check and the name and code tests
// run there, before any transaction), then createWorkShift /
// updateWorkShift inside the write transaction.
//
// Failures are thrown as core::Error whose text is the message code, or the
// database's error.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"
#include "http/lists/list_query.hpp"
#include "org/records.hpp"
#include "org/owner_tables.hpp"

namespace qorvan::org {

inline constexpr std::string_view ErrInvalidShiftTimes = "invalidShiftTimes";

// The checks that belong to other owners, handed in by the caller
// (http::workShiftReferenceChecks()).
struct WorkShiftReferenceChecks {
  // http::validateOptionalBranch: none for no id or one not above 0, the id
  // of a live branch, else "invalidBranch".
  std::function<std::optional<int64_t>(const core::Context&, const DbPtr&, std::optional<int64_t>)> optionalBranch;
  // http::rejectIfCodeExists with the work shifts' code entry: "codeExists"
  // when another live shift than excludeID holds the code.
  std::function<void(const core::Context&, const DbPtr&, std::string_view code, int64_t excludeID)> rejectCode;
};

struct WorkShiftWriteRequest {
  std::string Code, Txt, Txt2;
  std::optional<int64_t> BranchID;
  std::string StartTime, EndTime;
  std::optional<bool> CrossesMidnight;
  std::optional<int64_t> SortOrder;
  std::optional<int64_t> CloseAlertMinutes;
  std::optional<bool> IsActive;
  std::string Notes;

  // Nothing for a body that is not an object or has a key of the wrong type.
  static std::optional<WorkShiftWriteRequest> fromJSON(const nlohmann::json& body);
};

// Every column a write stores; an update replaces the whole record.
struct WorkShiftWrite {
  std::string Code, Txt, Txt2;
  std::optional<int64_t> BranchID;  // none: every branch
  std::string StartTime, EndTime;   // trimmed, as sent
  bool CrossesMidnight = false;
  int64_t SortOrder = 0;
  std::optional<int64_t> CloseAlertMinutes;  // none unless above 0
  bool IsActive = true;
  std::string Notes;
};

// Creates table "workShift" when it is missing.
void ensureWorkShiftSchema(const core::Context& ctx, const DbPtr& db);

// Whether the text is a time of day: 0 to 23 hours with one or two digits, a
// colon and two minute digits.
bool isShiftTime(std::string_view t);
// Minutes since midnight of "h:mm"; 0 unless there are exactly two parts,
// and each part that does not parse counts 0.
int shiftMinutes(std::string_view t);

// The write checks in order: schema, "nameRequired", the branch
// ("invalidBranch"), "nameExists" (another live shift of the same branch or
// of every branch), "codeExists", "invalidShiftTimes". id is the shift
// being written, 0 on create.
WorkShiftWrite normalizeWorkShiftWrite(const core::Context& ctx, const DbPtr& db, int64_t id,
                                       const WorkShiftWriteRequest& req, const WorkShiftReferenceChecks& refs);
// Whether another live shift than id has the name (ignoring letter case) in
// the same branch, or among the shifts of every branch when branch is none.
bool workShiftNameExists(const core::Context& ctx, const DbPtr& db, std::string_view name,
                         std::optional<int64_t> branch, int64_t id);

struct WorkShiftListPage {
  nlohmann::json Items = nlohmann::json::array();
  int64_t TotalCount = 0;
  http::ListQuery Query;  // sortBy as echoed, paging as applied
};
// Live shifts; the search is contained in the code or either name; a
// branchFilter (the query's `branchId`, trimmed) of an integer of at least 1
// keeps that branch's shifts and those of every branch. sortBy "txt",
// "code", "branch", "startTime", "endTime", else "id". The branch names are
// read only while branchesReadable. Throws "allTooLarge" for `all` over
// 10000 shifts.
WorkShiftListPage listWorkShifts(const core::Context& ctx, db::Tx& tx, const http::ListQuery& query,
                                 std::string_view branchFilter, bool branchesReadable);
// Nothing when no row has the id (deleted shifts included).
std::optional<nlohmann::json> loadWorkShiftRow(const core::Context& ctx, db::Tx& tx, int64_t id,
                                               bool branchesReadable);
// Each answers the stored workShiftRow; update throws "notFound" for no live
// shift with the id. userID not above 0 is stored as NULL.
nlohmann::json createWorkShift(const core::Context& ctx, db::Tx& tx, int64_t userID, const WorkShiftWrite& w,
                               bool branchesReadable);
nlohmann::json updateWorkShift(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id,
                               const WorkShiftWrite& w, bool branchesReadable);
// Soft-deletes the live shift; "notFound" when there is none.
void deleteWorkShift(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id);

}  // namespace qorvan::org
