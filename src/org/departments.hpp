#pragma once
// Departments: the organisation's units, a tree in table "department" with
// a type, reception settings and references to parties, cards, a tax, a
// cost centre, a branch and a warehouse. A write goes:
// DepartmentWriteRequest::fromJSON, then, after ensureDepartmentSchema and
// the reference tables' ensures, normalizeDepartmentWrite and the write in
// one transaction. The image is checked in the files database first.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"
#include "handler/code_suggestion.hpp"
#include "handler/reference_checks.hpp"
#include "http/lists/list_query.hpp"
#include "masters/listed_page.hpp"
#include "masters/records.hpp"

namespace qorvan::org {

inline constexpr std::string_view ErrInvalidQueueLetter = "invalidQueueLetter";
inline constexpr std::string_view ErrQueueLetterExists = "queueLetterExists";
inline constexpr std::string_view ErrInvalidImage = "invalidImage";
inline constexpr std::string_view ErrInvalidKeeper = "invalidKeeper";

// The body of create and update as sent.
struct DepartmentWriteRequest {
  std::string Code, Txt, Txt2, Phone1, Phone2, Email, Location, QueueLetter, Notes;
  std::optional<int64_t> TypeID, ParentID, ImageID, ManagerID, AccountID, TaxID, TaxAccountID, DiscountAccountID,
      CostCenterID, BranchID, DefaultWarehouseID;
  std::optional<bool> AllowContract, ShowInBooking, ExamShowOphthalmology, ExamShowDental, IsActive;

  static std::optional<DepartmentWriteRequest> fromJSON(const nlohmann::json& body);
};

// The 25 stored values: an update is a full replacement.
struct DepartmentWrite {
  std::string Code, Txt, Txt2, Phone1, Phone2, Email, Location, QueueLetter, Notes;
  std::optional<int64_t> TypeID, ParentID, ImageID, ManagerID, AccountID, TaxID, TaxAccountID, DiscountAccountID,
      CostCenterID, BranchID, DefaultWarehouseID;
  bool AllowContract = false, ShowInBooking = false, ExamShowOphthalmology = true, ExamShowDental = true,
       IsActive = true;
};

const handler::PrefixedCodeSpec& departmentCodeSpec();

// Creates table "department" when it is missing and adds the queue letter
// and exam columns to an older one.
void ensureDepartmentSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The department table and every table its rows show names from (the other
// owners' tables through their plugged ensures).
void ensureDepartmentListLookups(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                 const handler::ReferenceEnsures& plugged);

// Trimmed and upper-cased; "" for none. Up to three letters A-Z or digits,
// else "invalidQueueLetter"; "queueLetterExists" when another live
// department (not ownID) has it.
std::string normalizeDepartmentQueueLetter(const core::Context& ctx, db::Tx& tx, std::string_view letter, int64_t ownID);

// The checks in order: "nameRequired", "nameExists", "codeExists",
// "invalidType", "invalidParent", the references' codes, the queue letter.
// The image is not checked here (it lives in the files database). ownID 0
// on create.
DepartmentWrite normalizeDepartmentWrite(const core::Context& ctx, db::Tx& tx, int64_t ownID,
                                         const DepartmentWriteRequest& req);

// The live department by id; nothing when there is none.
std::optional<nlohmann::json> loadDepartmentRow(const core::Context& ctx, db::Tx& tx, int64_t id);

struct DepartmentListPage {
  nlohmann::json Items = nlohmann::json::array();
  int64_t TotalCount = 0;
  http::ListQuery Query;
  bool CountDue = false;  // settleListedLater
  ListedPage Ids;         // its search's settle (settleListedSearchLater)
};
// The department list's table, its sorts and its kept count.
const ListedTable& departmentListed();
// In one snapshot, for the kept count. parentFilter: when the query has parentId: "", "root" or "0" the top
// level, an id its children, else "invalidParent". inBooking keeps those
// shown in booking (and counts only such children).
DepartmentListPage listDepartments(const core::Context& ctx, db::Tx& tx, const http::ListQuery& query,
                                   const std::optional<std::string>& parentFilter, bool inBooking,
                                   bool bySearchIndex = false);

nlohmann::json createDepartment(const core::Context& ctx, db::Tx& tx, int64_t userID, const DepartmentWrite& w);
// "notFound" for no live department with the id.
nlohmann::json updateDepartment(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id,
                                const DepartmentWrite& w);
// "hasChildren" (409) while a live child exists; "notFound".
void deleteDepartment(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id);

const handler::LiveUnique& departmentNameRule();

const handler::LiveUnique& departmentCodeRule();

}  // namespace qorvan::org
