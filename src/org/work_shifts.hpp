#pragma once
// Work shifts: daily time windows of one branch or of every branch, kept in
// table "workShift" and soft-deleted. A write goes:
// WorkShiftWriteRequest::fromJSON; ensureWorkShiftSchema and the branch
// table's reference ensure on the handle; then, in one write transaction,
// normalizeWorkShiftWrite (the branch check and the name and code tests) and
// createWorkShift / updateWorkShift.
//
// Failures are thrown as coded core::Error, or the database's error.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"
#include "handler/code_suggestion.hpp"
#include "http/lists/list_query.hpp"
#include "masters/records.hpp"

namespace qorvan::org {

inline constexpr std::string_view ErrInvalidShiftTimes = "invalidShiftTimes";

// The coded table of the work shifts ("WS-001"), as the suggestion row has it.
const handler::PrefixedCodeSpec& workShiftCodeSpec();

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
void ensureWorkShiftSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// Whether the text is a time of day: 0 to 23 hours with one or two digits, a
// colon and two minute digits.
bool isShiftTime(std::string_view t);
// Minutes since midnight of "h:mm"; 0 unless there are exactly two parts,
// and each part that does not parse counts 0.
int shiftMinutes(std::string_view t);

// The write checks in order: "nameRequired", the branch ("invalidBranch",
// also while the branch table does not exist), "nameExists" (another live
// shift of the same branch or of every branch), "codeExists",
// "invalidShiftTimes". id is the shift being written, 0 on create.
WorkShiftWrite normalizeWorkShiftWrite(const core::Context& ctx, db::Tx& tx, int64_t id,
                                       const WorkShiftWriteRequest& req);
// Whether another live shift than id has the name (ignoring letter case) in
// the same branch, or among the shifts of every branch when branch is none.
bool workShiftNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, std::optional<int64_t> branch,
                         int64_t id);

struct WorkShiftListPage {
  nlohmann::json Items = nlohmann::json::array();
  int64_t TotalCount = 0;
  http::ListQuery Query;  // sortBy as echoed, paging as applied
};
// Live shifts; the search is contained in the code or either name; a
// branchFilter (the query's `branchId`, trimmed) of an integer of at least 1
// keeps that branch's shifts and those of every branch. sortBy "txt",
// "code", "branch", "startTime", "endTime", else "id". Branch names are read
// while the branch table exists. Throws "allTooLarge" for `all` over 10000
// shifts.
WorkShiftListPage listWorkShifts(const core::Context& ctx, db::Tx& tx, const http::ListQuery& query,
                                 std::string_view branchFilter);
// Nothing when no row has the id (deleted shifts included).
std::optional<nlohmann::json> loadWorkShiftRow(const core::Context& ctx, db::Tx& tx, int64_t id);
// Each answers the stored workShiftRow; update throws "notFound" for no live
// shift with the id. userID not above 0 is stored as NULL.
nlohmann::json createWorkShift(const core::Context& ctx, db::Tx& tx, int64_t userID, const WorkShiftWrite& w);
nlohmann::json updateWorkShift(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id,
                               const WorkShiftWrite& w);
// Soft-deletes the live shift; "notFound" when there is none.
void deleteWorkShift(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id);

const handler::LiveUnique& workShiftNameRule();

const handler::LiveUnique& workShiftCodeRule();

}  // namespace qorvan::org
