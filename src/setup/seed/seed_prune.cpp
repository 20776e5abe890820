/*
 * Flags seeded demo rows that do not belong to the current business activity as deleted, and ties
 * user 1 to the demo employee account. Control runs from the admin link step to the repair step,
 * which settles the activity, clears old demo parties and then prunes group by group. Rows stay in
 * their tables with the deleted flag set. Statements wrapped here in a catch log a warning and let
 * the next one run, while the remaining ones pass their errors to the caller.
 */
#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "setup/seed/seed_apply.hpp"
#include "setup/seed/seed_writers.hpp"
#include "installation/install_settings.hpp"

namespace qorvan::setup {
namespace {

using core::text::trim_space;

// Clinics and hospitals share the ITEM-CL- items and both keep the demo patient and general
// service.
bool isClinical(std::string_view a) { return a == "clinics" || a == "hospital"; }

// Soft delete of the live rows of a table whose trimmed code is the given
// one ignoring case; a failure leaves them live.
void softDeleteByCode(const core::Context& ctx, const sqlExecer& e, const std::string& table, std::string_view code,
                      const std::string& extra = {}) {
  // The table name is spliced into the SQL and also forms the column names, so "printType" gives
  // "printTypeCode" and "printTypeIsDeleted"; pass only fixed names that follow this pattern. The
  // extra condition is appended as it stands and must start with " AND". A NULL deleted flag
  // counts as live.
  try {
    e.exec(ctx,
           "UPDATE \"" + table + "\" SET \"" + table + "IsDeleted\" = TRUE, \"" + table +
               "DateTime\" = CURRENT_TIMESTAMP WHERE LOWER(TRIM(COALESCE(\"" + table + "Code\", ''))) = ? AND \"" +
               table + "IsDeleted\" IS DISTINCT FROM TRUE" + extra,
           {core::text::to_lower(code)});
  } catch (const std::exception& ex) {
    core::log_warn("seed prune: {} {} left live: {}", table, code, ex.what());
  }
}

// Keeps one failed statement from stopping those after it; what serves only as the label in the
// warning.
void quietly(const char* what, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& ex) {
    core::log_warn("seed prune: {} left live: {}", what, ex.what());
  }
}

}  // namespace

// The stored setting is read only when the given activity normalizes to empty and the executor is
// a plain handle outside a transaction. Within a transaction an empty activity therefore becomes
// "sales" without any lookup.
std::string resolveOperationalSeedActivity(const core::Context& ctx, const sqlExecer& e, std::string_view activity) {
  std::string a = installsettings::NormalizeActivity(trim_space(activity));
  if (a.empty() && !e.in_tx() && e.db()) {
    try {
      a = installsettings::NormalizeActivity(installsettings::Get(ctx, e.db()).SystemActivity);
    } catch (const std::exception& ex) {
      core::log_warn("seed prune: stored activity unreadable, pruning as sales: {}", ex.what());
    }
  }
  return a.empty() ? "sales" : a;
}

void softDeleteSeedItemsByCodePrefix(const core::Context& ctx, const sqlExecer& e, std::string_view prefix) {
  std::string p(trim_space(prefix));
  for (char& ch : p) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // In Firebird every text starts with the empty string, so without this return a blank prefix
  // would flag all live items.
  if (p.empty()) return;
  quietly("sample items", [&] {
    e.exec(ctx,
           "UPDATE \"item\" SET \"itemIsDeleted\" = TRUE, \"itemDateTime\" = CURRENT_TIMESTAMP WHERE "
           "UPPER(TRIM(COALESCE(\"itemCode\", ''))) STARTING WITH ? AND \"itemIsDeleted\" IS DISTINCT FROM TRUE",
           {p});
  });
}

void pruneCrossActivitySampleItems(const core::Context& ctx, const sqlExecer& e, std::string_view activity) {
  const std::string a(activity);
  struct Group {
    const char* prefix;
    bool kept;
  };
  // A group not kept for the activity is removed whole. For "restaurant" the ITEM-SM- and
  // ITEM-RST- items stay and the ITEM-PH- and ITEM-CL- items go; an activity that matches no row
  // here loses all four groups.
  const Group groups[] = {
      {"ITEM-SM-", a == "sales" || a == "salesMaintenance" || a == "restaurant"},
      {"ITEM-RST-", a == "restaurant"},
      {"ITEM-PH-", a == "pharmacy"},
      {"ITEM-CL-", isClinical(a)},
  };
  for (const Group& g : groups) {
    if (!g.kept) softDeleteSeedItemsByCodePrefix(ctx, e, g.prefix);
  }
}

void pruneRestaurantOperationalSeed(const core::Context& ctx, const sqlExecer& e) {
  softDeleteByCode(ctx, e, "diningTable", "tbl-01");
  softDeleteByCode(ctx, e, "printType", "kitchen");
  softDeleteByCode(ctx, e, "productionCenter", "pc-main");
  // These departments are found by their trimmed text, which must match exactly, since the query
  // uses no code.
  for (const char* name : {"مأكولات", "مشروبات", "لحوم", "بيتزا", "قسم مطبخ"}) {
    quietly("restaurant item department", [&] {
      e.exec(ctx,
             "UPDATE \"iDepartment\" SET \"iDepartmentIsDeleted\" = TRUE, \"iDepartmentUserId\" = 1 WHERE "
             "TRIM(COALESCE(\"iDepartmentTxt\", '')) = ? AND \"iDepartmentIsDeleted\" IS DISTINCT FROM TRUE",
             {std::string(name)});
    });
  }
}

void pruneMaintenanceOperationalSeed(const core::Context& ctx, const sqlExecer& e, const DemoPurgeRuntime& runtime) {
  // On a handle outside a transaction the separate purge does the whole job and its report is
  // dropped. Otherwise the statements below flag the rows through the caller's executor, and
  // runtime is not used.
  if (!e.in_tx() && e.db()) {
    OperationalSeedDemoPurgeReport report;
    PurgeOperationalSeedDemoData(ctx, e.db(), report, runtime);
    return;
  }
  for (const auto& receipt : OperationalSeedDemoReceiptNos()) {
    quietly("demo request", [&] {
      e.exec(ctx,
             "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestIsDeleted\" = TRUE, \"maintenanceRequestDateTime\" "
             "= CURRENT_TIMESTAMP WHERE TRIM(COALESCE(\"maintenanceRequestReceiptNo\", '')) = ? AND "
             "\"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE",
             {receipt});
    });
  }
  for (const auto& serial : OperationalSeedDemoDeviceSerials()) {
    quietly("demo device", [&] {
      e.exec(ctx,
             "UPDATE \"customerDevice\" SET \"customerDeviceIsDeleted\" = TRUE, \"customerDeviceDateTime\" = "
             "CURRENT_TIMESTAMP WHERE TRIM(COALESCE(\"customerDeviceSerial\", '')) = ? AND \"customerDeviceIsDeleted\" "
             "IS DISTINCT FROM TRUE",
             {serial});
    });
  }
  // The type condition limits the match to accounts of type 0, the type under which the demo
  // employee is looked up below.
  for (const auto& code : OperationalSeedDemoUATEmployeeCodes())
    softDeleteByCode(ctx, e, "account", code, " AND \"accountType\" = 0");
  // The column is lowercased but the bound name is not, so the list has to hold lowercase names.
  // User 1 is left out because the admin link step writes to that row.
  for (const auto& name : OperationalSeedDemoUATUserLookups()) {
    quietly("demo user", [&] {
      e.exec(ctx,
             "UPDATE \"user\" SET \"userIsDeleted\" = TRUE, \"userDateTime\" = CURRENT_TIMESTAMP WHERE \"userId\" <> 1 "
             "AND LOWER(TRIM(COALESCE(\"userNameLookup\", ''))) = ? AND \"userIsDeleted\" IS DISTINCT FROM TRUE",
             {name});
    });
  }
}

void pruneOperationalSeedForActivity(const core::Context& ctx, const sqlExecer& e, std::string_view activity,
                                     const DemoPurgeRuntime& runtime) {
  std::string a = installsettings::NormalizeActivity(activity);
  // A text that normalizes to empty is compared as given.
  if (a.empty()) a = std::string(activity);
  if (a != "pharmacy") softDeleteByCode(ctx, e, "department", "pharmacy");
  // A pharmacy keeps the demo patient and the general service as clinics do. For "pharmacy" this
  // function thus skips both blocks above the restaurant check, then prunes the restaurant and
  // maintenance data.
  if (a != "pharmacy" && !isClinical(a)) {
    softDeleteByCode(ctx, e, "account", "pat-demo", " AND \"accountType\" = 6");
    softDeleteByCode(ctx, e, "service", "svc-gen");
  }
  if (a != "restaurant") pruneRestaurantOperationalSeed(ctx, e);
  if (a != "salesMaintenance") pruneMaintenanceOperationalSeed(ctx, e, runtime);
  pruneCrossActivitySampleItems(ctx, e, a);
}

void repairOperationalSeedConsistency(const core::Context& ctx, const sqlExecer& e, std::string_view activity,
                                      const DemoPurgeRuntime& runtime) {
  const std::string a = resolveOperationalSeedActivity(ctx, e, activity);
  // This call is not wrapped in a catch, so an error in it ends the repair before any pruning
  // starts.
  softDeleteLegacyPartyDemoDuplicates(ctx, e);
  pruneOperationalSeedForActivity(ctx, e, a, runtime);
}

void syncSeedAdminEmployeeLinksExec(const core::Context& ctx, const sqlExecer& e, const operationalSeedParams& params,
                                    const DemoPurgeRuntime& runtime) {
  // The repair comes first, so the lookups below see only the rows that survived it.
  repairOperationalSeedConsistency(ctx, e, params.SystemActivity, runtime);
  e.exec(
      ctx,
      "UPDATE \"department\" SET \"departmentShowInBooking\" = TRUE, \"departmentDateTime\" = CURRENT_TIMESTAMP "
      "WHERE LOWER(TRIM(COALESCE(\"departmentCode\", ''))) = 'main' AND \"departmentIsDeleted\" IS DISTINCT FROM TRUE");
  int64_t department = 0;
  try {
    // The lookup throws when no live MAIN department exists; the resulting 0 makes the final
    // update keep the user's present department.
    department = std::max<int64_t>(0, lookupSeedDepartmentByCode(ctx, e, "MAIN"));
  } catch (const std::exception&) {
    department = 0;  // linked without department
  }
  int64_t employer = 0;
  if (const std::string company(trim_space(params.CompanyName)); !company.empty()) {
    try {
      employer = std::max<int64_t>(0, insertSeedJobEmployer(ctx, e, company));
    } catch (const std::exception&) {
      employer = 0;  // linked without employer
    }
  }
  int64_t employee = 0;
  // The live account with the lowest id is reused, and a new one is inserted only when none is
  // found.
  if (auto r = e.query_row(ctx,
                           "SELECT FIRST 1 \"accountId\" FROM \"account\" WHERE \"accountType\" = 0 AND "
                           "LOWER(TRIM(COALESCE(\"accountCode\", ''))) = 'emp-demo' AND \"accountIsDeleted\" IS "
                           "DISTINCT FROM TRUE ORDER BY \"accountId\"")) {
    employee = r->get_int64(0);
  } else {
    employee =
        insertSeedEmployeeDemoAccount(ctx, e, params.BranchID,
                                      {.DepartmentID = department, .ShowInReception = true, .EmployerID = employer});
  }
  // Runs for a found account and a new one alike, so a reused account also receives the department
  // and employer settled above.
  ledger::patchSeedPartyAccountExisting(ctx, e, employee,
                                        {.DepartmentID = department, .ShowInReception = true, .EmployerID = employer});
  // Each id is bound twice, once for the test and once as the value, and an id of 0 leaves its
  // column alone. With department 0 and branch 3 the user keeps the old department and moves to
  // branch 3. The employee link is written in either case.
  e.exec(ctx,
         "UPDATE \"user\" SET \"userEmployeeAccountId\" = ?, \"userDepartmentId\" = IIF(CAST(? AS INTEGER) > 0, ?, "
         "\"userDepartmentId\"), \"userBranchId\" = IIF(CAST(? AS INTEGER) > 0, ?, \"userBranchId\"), \"userDateTime\" = "
         "CURRENT_TIMESTAMP WHERE \"userId\" = 1 AND \"userIsDeleted\" IS DISTINCT FROM TRUE",
         {employee, department, department, params.BranchID, params.BranchID});
}

}  // namespace qorvan::setup
