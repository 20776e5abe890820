/*
 * Holds the shape of a party row and the rules around it: its tables, how a request body becomes
 * column values, how a stored row becomes JSON, and how free codes and barcodes are found. Two
 * tables drive most of it. The write list gives the body parser its keys and the writer its
 * columns and values in one order; the read list gives both the SELECT and the scan that reads it
 * by position. Balance and card ownership are not taken from the stored row but filled in
 * afterwards from the journal and the cards. The schema has to be ensured before the reads and
 * writes.
 */
#include "ledger/party_record.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <unordered_map>

#include "core/clock.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/ensure_once.hpp"
#include "db/id_list.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "handler/item_barcodes.hpp"
#include "ledger/account_card_schema.hpp"
#include "ledger/card_balances.hpp"
#include "ledger/cost_centers.hpp"
#include "ledger/errors.hpp"
#include "ledger/input.hpp"
#include "org/branches.hpp"
#include "org/countries.hpp"
#include "org/departments.hpp"
#include "masters/txt_master.hpp"
#include "masters/typed_tree.hpp"

namespace qorvan::ledger {
namespace {

using ojson = nlohmann::ordered_json;

// Upper bounds on the probes of the two generators, so that a search among taken values ends in an
// error and does not run on.
constexpr int kCodeCandidates = 5000;
constexpr int kBarcodeCandidates = 200;
// Ten to the twelfth: a remainder by it has at most 12 digits, the length a barcode has before its
// check digit.
constexpr int64_t kBarcodeModulus = 1'000'000'000'000;

// The name must be one of the four keys below, since the found entry is used without a test for a
// miss. The map is static, so the returned reference stays good.
const org::TxtMaster& master(std::string_view table) {
  static const std::map<std::string, org::TxtMaster, std::less<>> masters = {
      {"aClassification", {.Table = "aClassification"}},
      {"job", {.Table = "job"}},
      {"jobEmployer", {.Table = "jobEmployer"}},
      {"jobType", {.Table = "jobType"}},
  };
  return masters.find(table)->second;
}

// --- the write list ----------------------------------------------------------

enum class W { Text, Flag, ID, Number, Date, Zero, Type, PriceLevel, PaneWidth, ContractID, ContractLimit };
// One stored column and the body key that feeds it. An empty key means that the body has no say:
// the value is fixed or comes from the caller. The kind picks both the JSON reader in fromJSON and
// the rule in accountWriteFields.
struct WriteColumn {
  std::string_view column;
  std::string_view key;
  W kind;
  bool absent = false;  // flags: the value of an absent key
};
// Order matters: column names and values are both produced by walking this list, so value i
// belongs to column i. A new entry is parsed and written without further code as long as its kind
// exists and, for a date, its key has a branch in accountWriteFields.
constexpr WriteColumn kWrite[] = {
    {"accountCode", "code", W::Text},
    {"accountTxt", "txt", W::Text},
    {"accountIsActive", "isActive", W::Flag, true},
    {"accountImageId", "imageId", W::ID},
    {"accountImagePath", "imagePath", W::Text},
    {"accountBalance", "", W::Zero},
    {"accountGender", "gender", W::Text},
    {"accountPhone1", "phone1", W::Text},
    {"accountPhone2", "phone2", W::Text},
    {"accountPhone3", "phone3", W::Text},
    {"accountCountryId", "countryId", W::ID},
    {"accountAddress", "address", W::Text},
    {"accountAddress2", "address2", W::Text},
    {"accountAddress3", "address3", W::Text},
    {"accountEmail", "email", W::Text},
    {"accountAddDate", "addDate", W::Date},
    {"accountNotes1", "notes1", W::Text},
    {"accountNotes2", "notes2", W::Text},
    {"accountBarcode", "barcode", W::Text},
    {"accountGroupId", "groupId", W::ID},
    {"accountClassificationId", "classificationId", W::ID},
    {"accountTypeName", "typeName", W::Text},
    {"accountType", "", W::Type},
    {"accountAccountCardId", "accountCardId", W::ID},
    {"accountCostCenterId", "costCenterId", W::ID},
    {"accountCompanyName", "companyName", W::Text},
    {"accountCompanyAddress", "companyAddress", W::Text},
    {"accountCompanyCommercialRegistration", "companyCommercialRegistration", W::Text},
    {"accountCompanyTaxNumber", "companyTaxNumber", W::Text},
    {"accountBranchId", "branchId", W::ID},
    {"accountDepartmentId", "departmentId", W::ID},
    {"accountDate2", "date2", W::Date},
    {"accountContractId", "contractId", W::ContractID},
    {"accountContractCreditLimit", "contractCreditLimit", W::ContractLimit},
    {"accountEmployerId", "employerId", W::ID},
    {"accountJobId", "jobId", W::ID},
    {"accountSalary", "salary", W::Number},
    {"accountCreditLimit", "creditLimit", W::Number},
    {"accountSalePriceLevel", "salePriceLevel", W::PriceLevel},
    {"accountAlertDays", "alertDays", W::ID},
    {"accountJobTypeId", "jobTypeId", W::ID},
    {"accountBirthDate", "birthDate", W::Date},
    {"accountBloodType", "bloodType", W::Text},
    {"accountAllergies", "allergies", W::Text},
    {"accountMaritalStatus", "maritalStatus", W::Text},
    {"accountData1", "data1", W::Text},
    {"accountData2", "data2", W::Text},
    {"accountData3", "data3", W::Text},
    {"accountData4", "data4", W::Text},
    {"accountIsHaveSponser1", "isHaveSponser1", W::Flag, false},
    {"accountSponser1Name", "sponser1Name", W::Text},
    {"accountSponser1Relation", "sponser1Relation", W::Text},
    {"accountSponser1Phone", "sponser1Phone", W::Text},
    {"accountIsHaveSponser2", "isHaveSponser2", W::Flag, false},
    {"accountSponser2Name", "sponser2Name", W::Text},
    {"accountSponser2Relation", "sponser2Relation", W::Text},
    {"accountSponser2Phone", "sponser2Phone", W::Text},
    {"accountShowInReception", "showInReception", W::Flag, false},
    {"accountExamShowOphthalmology", "examShowOphthalmology", W::Flag, false},
    {"accountExamShowDentalChart", "examShowDentalChart", W::Flag, false},
    {"accountExamShowGrowthChart", "examShowGrowthChart", W::Flag, false},
    {"accountExamShowGrowthAgeRange", "examShowGrowthAgeRange", W::Flag, true},
    {"accountExamOpenVisitHistoryAuto", "examOpenVisitHistoryAuto", W::Flag, true},
    {"accountExamPrimaryPaneWidth", "examPrimaryPaneWidth", W::PaneWidth},
    {"accountExamConfirmPauseFinish", "examConfirmPauseFinish", W::Flag, true},
    {"accountCreateSubAccountCard", "createSubAccountCard", W::Flag, true},
};
// Stops the build when an entry is added or lost, a reminder to look at the read list and the
// schema as well.
static_assert(std::size(kWrite) == 66);

// Built once from the write list. The views point at string literals, so they stay valid for the
// whole run.
const std::vector<std::string_view>& writeColumnNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    for (const auto& c : kWrite) v.push_back(c.column);
    return v;
  }();
  return names;
}

// Keys of the body beyond the columns, read by the routes.
constexpr std::string_view kExtraTexts[] = {"openingBalanceSide"};
// The type in the body is read here because the accountType column has no key in the write list;
// accountWriteFields takes the type as an argument instead.
constexpr std::string_view kExtraInts[] = {"type", "accountCardParentId"};
// A balance in the body is parsed, so a malformed one rejects the request, but the accountBalance
// column is still written as 0.
constexpr std::string_view kExtraNumbers[] = {"balance", "openingBalance"};

int64_t clamp(int64_t v, int64_t lo, int64_t hi) { return std::min(std::max(v, lo), hi); }

// Text that yields no date is stored as NULL. A date is stored as local civil time, which
// scanAccountRow turns back with TimeFromLocal; the two have to change together.
db::Value dateValue(const std::string& text) {
  auto t = core::parseAccountDate(text);
  if (!t) return db::Value();
  return db::Value(core::LocalCivil(*t));
}

// --- the read shape ------------------------------------------------------------

enum class R { Int, ID, Text, Flag, Number, Date, PriceLevel, PaneWidth };
// One field of the reply: its JSON key, the SQL that yields it, and the kind that says how NULL
// and values out of range are shown.
struct ReadColumn {
  std::string_view key;
  std::string_view expr;  // a."<column>" unless given in full
  R kind;
  bool absent = false;
};
// The position in this list is the column index in scanAccountRow, so SELECT and scan cannot drift
// apart. Expressions may use only the aliases that accountRowFromOver joins. A NULL
// createSubAccountCard reads as false, although a write without that key stores true.
constexpr ReadColumn kRead[] = {
    {"id", "a.\"accountId\"", R::Int},
    {"code", "a.\"accountCode\"", R::Text},
    {"txt", "a.\"accountTxt\"", R::Text},
    {"isActive", "a.\"accountIsActive\"", R::Flag, true},
    {"imageId", "a.\"accountImageId\"", R::ID},
    {"imagePath", "a.\"accountImagePath\"", R::Text},
    {"balance", "a.\"accountBalance\"", R::Number},
    {"gender", "a.\"accountGender\"", R::Text},
    {"phone1", "a.\"accountPhone1\"", R::Text},
    {"phone2", "a.\"accountPhone2\"", R::Text},
    {"phone3", "a.\"accountPhone3\"", R::Text},
    {"countryId", "a.\"accountCountryId\"", R::ID},
    {"countryTxt", "co.\"countryTxt\"", R::Text},
    {"countryValue", "co.\"countryValue\"", R::Number},
    {"address", "a.\"accountAddress\"", R::Text},
    {"address2", "a.\"accountAddress2\"", R::Text},
    {"address3", "a.\"accountAddress3\"", R::Text},
    {"email", "a.\"accountEmail\"", R::Text},
    {"addDate", "a.\"accountAddDate\"", R::Date},
    {"notes1", "a.\"accountNotes1\"", R::Text},
    {"notes2", "a.\"accountNotes2\"", R::Text},
    {"barcode", "a.\"accountBarcode\"", R::Text},
    {"groupId", "a.\"accountGroupId\"", R::ID},
    {"groupTxt", "g.\"aGroupTxt\"", R::Text},
    {"classificationId", "a.\"accountClassificationId\"", R::ID},
    {"classificationTxt", "cl.\"aClassificationTxt\"", R::Text},
    {"typeName", "a.\"accountTypeName\"", R::Text},
    {"type", "a.\"accountType\"", R::Int},
    {"accountCardId", "a.\"accountAccountCardId\"", R::ID},
    {"accountCardTxt", "ac.\"accountCardTxt\"", R::Text},
    {"accountCardParentId", "ac.\"accountCardMainParentId\"", R::ID},
    {"accountCardParentTxt", "acp.\"accountCardTxt\"", R::Text},
    {"createSubAccountCard", "a.\"accountCreateSubAccountCard\"", R::Flag, false},
    {"costCenterId", "a.\"accountCostCenterId\"", R::ID},
    {"costCenterTxt", "cc.\"costCenterTxt\"", R::Text},
    {"companyName", "a.\"accountCompanyName\"", R::Text},
    {"companyAddress", "a.\"accountCompanyAddress\"", R::Text},
    {"companyCommercialRegistration", "a.\"accountCompanyCommercialRegistration\"", R::Text},
    {"companyTaxNumber", "a.\"accountCompanyTaxNumber\"", R::Text},
    {"branchId", "a.\"accountBranchId\"", R::ID},
    {"branchTxt", "br.\"branchTxt\"", R::Text},
    {"departmentId", "a.\"accountDepartmentId\"", R::ID},
    {"departmentTxt", "dp.\"departmentTxt\"", R::Text},
    {"date2", "a.\"accountDate2\"", R::Date},
    {"contractId", "a.\"accountContractId\"", R::ID},
    {"contractTxt", "ct.\"accountTxt\"", R::Text},
    {"contractCreditLimit", "a.\"accountContractCreditLimit\"", R::Number},
    {"employerId", "a.\"accountEmployerId\"", R::ID},
    {"employerTxt", "je.\"jobEmployerTxt\"", R::Text},
    {"jobId", "a.\"accountJobId\"", R::ID},
    {"jobTxt", "jb.\"jobTxt\"", R::Text},
    {"salary", "a.\"accountSalary\"", R::Number},
    {"creditLimit", "a.\"accountCreditLimit\"", R::Number},
    {"salePriceLevel", "a.\"accountSalePriceLevel\"", R::PriceLevel},
    {"alertDays", "a.\"accountAlertDays\"", R::ID},
    {"jobTypeId", "a.\"accountJobTypeId\"", R::ID},
    {"jobTypeTxt", "jt.\"jobTypeTxt\"", R::Text},
    {"showInReception", "a.\"accountShowInReception\"", R::Flag, false},
    {"examShowOphthalmology", "a.\"accountExamShowOphthalmology\"", R::Flag, false},
    {"examShowDentalChart", "a.\"accountExamShowDentalChart\"", R::Flag, false},
    {"examShowGrowthChart", "a.\"accountExamShowGrowthChart\"", R::Flag, false},
    {"examShowGrowthAgeRange", "a.\"accountExamShowGrowthAgeRange\"", R::Flag, true},
    {"examOpenVisitHistoryAuto", "a.\"accountExamOpenVisitHistoryAuto\"", R::Flag, true},
    {"examPrimaryPaneWidth", "a.\"accountExamPrimaryPaneWidth\"", R::PaneWidth},
    {"examConfirmPauseFinish", "a.\"accountExamConfirmPauseFinish\"", R::Flag, true},
    {"birthDate", "a.\"accountBirthDate\"", R::Date},
    {"bloodType", "a.\"accountBloodType\"", R::Text},
    {"allergies", "a.\"accountAllergies\"", R::Text},
    {"maritalStatus", "a.\"accountMaritalStatus\"", R::Text},
    {"data1", "a.\"accountData1\"", R::Text},
    {"data2", "a.\"accountData2\"", R::Text},
    {"data3", "a.\"accountData3\"", R::Text},
    {"data4", "a.\"accountData4\"", R::Text},
    {"isHaveSponser1", "a.\"accountIsHaveSponser1\"", R::Flag, false},
    {"sponser1Name", "a.\"accountSponser1Name\"", R::Text},
    {"sponser1Relation", "a.\"accountSponser1Relation\"", R::Text},
    {"sponser1Phone", "a.\"accountSponser1Phone\"", R::Text},
    {"isHaveSponser2", "a.\"accountIsHaveSponser2\"", R::Flag, false},
    {"sponser2Name", "a.\"accountSponser2Name\"", R::Text},
    {"sponser2Relation", "a.\"accountSponser2Relation\"", R::Text},
    {"sponser2Phone", "a.\"accountSponser2Phone\"", R::Text},
};
// Guards the number of reply fields in the same way as the check on the write list.
static_assert(std::size(kRead) == 81);

// For "job", "jb" and a."accountJobId" this gives LEFT JOIN "job" jb ON jb."jobId" =
// a."accountJobId" AND jb."jobIsDeleted" IS DISTINCT FROM TRUE. The deleted test sits in the ON
// part, so a party whose job was deleted still comes back, only without the job's text; in a WHERE
// it would drop the party. A NULL deleted flag counts as live.
std::string joinLive(std::string_view table, std::string_view alias, std::string_view on) {
  return fmt::format(" LEFT JOIN \"{0}\" {1} ON {1}.\"{0}Id\" = {2} AND {1}.\"{0}IsDeleted\" IS DISTINCT FROM TRUE",
                     table, alias, on);
}

// --- the schema ------------------------------------------------------------------

constexpr std::string_view kCreateAccount =
    "CREATE TABLE \"account\" ("
    "\"accountId\" INTEGER GENERATED BY DEFAULT AS IDENTITY NOT NULL, "
    "\"accountCode\" VARCHAR(222), \"accountTxt\" VARCHAR(222), \"accountIsActive\" BOOLEAN, "
    "\"accountImageId\" INTEGER, \"accountImagePath\" VARCHAR(222), "
    "\"accountBalance\" DECIMAL(18,6) DEFAULT 0.000000, \"accountGender\" VARCHAR(222), "
    "\"accountPhone1\" VARCHAR(222), \"accountPhone2\" VARCHAR(222), \"accountPhone3\" VARCHAR(222), "
    "\"accountCountryId\" INTEGER, \"accountAddress\" VARCHAR(222), \"accountAddress2\" VARCHAR(222), "
    "\"accountAddress3\" VARCHAR(222), \"accountEmail\" VARCHAR(222), \"accountAddDate\" TIMESTAMP, "
    "\"accountNotes1\" VARCHAR(222), \"accountNotes2\" VARCHAR(222), \"accountBarcode\" VARCHAR(222), "
    "\"accountGroupId\" INTEGER, \"accountClassificationId\" INTEGER, \"accountTypeName\" VARCHAR(222), "
    "\"accountType\" INTEGER DEFAULT 0 NOT NULL, \"accountAccountCardId\" INTEGER, "
    "\"accountCreateSubAccountCard\" BOOLEAN DEFAULT FALSE, \"accountCostCenterId\" INTEGER, "
    "\"accountCompanyName\" VARCHAR(222), \"accountCompanyAddress\" VARCHAR(222), "
    "\"accountCompanyCommercialRegistration\" VARCHAR(222), \"accountCompanyTaxNumber\" VARCHAR(222), "
    "\"accountBranchId\" INTEGER, \"accountDepartmentId\" INTEGER, \"accountDate2\" TIMESTAMP, "
    "\"accountContractId\" INTEGER, \"accountContractCreditLimit\" DECIMAL(18,6) DEFAULT 0.000000, "
    "\"accountEmployerId\" INTEGER, \"accountJobId\" INTEGER, \"accountSalary\" DECIMAL(18,6) DEFAULT 0.000000, "
    "\"accountCreditLimit\" DECIMAL(18,6) DEFAULT 0.000000, \"accountSalePriceLevel\" INTEGER DEFAULT 1, "
    "\"accountAlertDays\" INTEGER, \"accountJobTypeId\" INTEGER, \"accountBirthDate\" TIMESTAMP, "
    "\"accountBloodType\" VARCHAR(222), \"accountAllergies\" VARCHAR(222), \"accountMaritalStatus\" VARCHAR(222), "
    "\"accountData1\" VARCHAR(222), \"accountData2\" VARCHAR(222), \"accountData3\" VARCHAR(222), "
    "\"accountData4\" VARCHAR(222), \"accountIsHaveSponser1\" BOOLEAN, \"accountSponser1Name\" VARCHAR(222), "
    "\"accountSponser1Relation\" VARCHAR(222), \"accountSponser1Phone\" VARCHAR(222), "
    "\"accountIsHaveSponser2\" BOOLEAN, \"accountSponser2Name\" VARCHAR(222), "
    "\"accountSponser2Relation\" VARCHAR(222), \"accountSponser2Phone\" VARCHAR(222), "
    "\"accountShowInReception\" BOOLEAN DEFAULT FALSE, \"accountExamShowOphthalmology\" BOOLEAN DEFAULT FALSE, "
    "\"accountExamShowDentalChart\" BOOLEAN DEFAULT FALSE, \"accountExamShowGrowthChart\" BOOLEAN DEFAULT FALSE, "
    "\"accountExamShowGrowthAgeRange\" BOOLEAN DEFAULT TRUE, "
    "\"accountExamOpenVisitHistoryAuto\" BOOLEAN DEFAULT TRUE, "
    "\"accountExamPrimaryPaneWidth\" INTEGER DEFAULT 1200, \"accountExamConfirmPauseFinish\" BOOLEAN DEFAULT TRUE, "
    "\"accountRoleId\" INTEGER, \"accountPermissionId\" INTEGER, \"accountUserName\" VARCHAR(222), "
    "\"accountPassword\" VARCHAR(222), \"accountPercentage\" DECIMAL(18,6) DEFAULT 0.000000, "
    "\"accountIsDeleted\" BOOLEAN, \"accountUserId\" INTEGER, "
    "\"accountDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
    "CONSTRAINT \"PK_account\" PRIMARY KEY (\"accountId\"))";

// A column that an existing party table may lack, with the type and default it is added with.
struct LaterColumn {
  std::string_view name, type;
};
// Used only when the party table already exists; a new one gets these columns from kCreateAccount.
// A column added to the write or read list belongs in both places, or statements naming it fail on
// one of the two kinds of database.
constexpr LaterColumn kLaterColumns[] = {
    {"accountDepartmentId", "INTEGER"},
    {"accountCreateSubAccountCard", "BOOLEAN"},
    {"accountAddress2", "VARCHAR(222)"},
    {"accountAddress3", "VARCHAR(222)"},
    {"accountPhone3", "VARCHAR(222)"},
    {"accountSalePriceLevel", "INTEGER DEFAULT 1"},
    {"accountShowInReception", "BOOLEAN DEFAULT FALSE"},
    {"accountExamShowOphthalmology", "BOOLEAN DEFAULT FALSE"},
    {"accountExamShowDentalChart", "BOOLEAN DEFAULT FALSE"},
    {"accountExamShowGrowthChart", "BOOLEAN DEFAULT FALSE"},
    {"accountExamShowGrowthAgeRange", "BOOLEAN DEFAULT TRUE"},
    {"accountExamOpenVisitHistoryAuto", "BOOLEAN DEFAULT TRUE"},
    {"accountExamPrimaryPaneWidth", "INTEGER DEFAULT 1200"},
    {"accountExamConfirmPauseFinish", "BOOLEAN DEFAULT TRUE"},
    {"accountAllergies", "VARCHAR(222)"},
};

// Only the message is lowered, so the words have to be passed in lower case. One match is enough.
bool containsAny(const std::exception& e, std::initializer_list<std::string_view> words) {
  const std::string t = core::text::to_lower(e.what());
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return t.find(w) != std::string::npos; });
}

int64_t count(const core::Context& ctx, db::Tx& tx, std::string_view sql, db::Params params) {
  auto row = tx.query_row(ctx, sql, params);
  return row ? row->get_int64(0) : 0;
}

// Changes only a to z. Bytes of multi-byte UTF-8 characters lie outside that range and pass
// through whole.
std::string asciiUpper(std::string s) {
  for (char& ch : s) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return s;
}

// An id too large for an INTEGER column cannot be a stored party, so it is swapped for 0 before it
// is bound and compared with the column.
int64_t excludedID(int64_t id) { return fitsIntegerColumn(id) ? id : 0; }

// The highest number after "<stem>" among the texts (compared as given).
int64_t highestNumberAfter(const std::vector<std::string>& codes, std::string_view stem) {
  // With the stem "C-", the codes "C-7", "C-12", "C-X" and "VC-90" give 12: "C-X" has no number
  // after the stem and "VC-90" does not begin with it. Without a match the result is 0, so
  // numbering starts at 1.
  int64_t highest = 0;
  for (const auto& c : codes) {
    // A code no longer than the stem has nothing after it to parse, so it is passed over together
    // with those of another stem.
    if (c.size() <= stem.size() || c.compare(0, stem.size(), stem) != 0) continue;
    if (auto n = core::text::parse_int64(std::string_view(c).substr(stem.size()))) highest = std::max(highest, *n);
  }
  return highest;
}

}  // namespace

// The keys 0 to 7 are the same range that parseAccountTypeQuery accepts; a further type needs a
// change in both.
const std::map<int, std::string>& accountTypeCodePrefix() {
  static const std::map<int, std::string> prefixes = {
      {0, "E"}, {1, "V"}, {2, "C"}, {3, "VC"}, {4, "CT"}, {5, "VCT"}, {6, "P"}, {7, "DRV"},
  };
  return prefixes;
}

// --- schema ---------------------------------------------------------------------

void migrateAccountClassificationSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  // Remembered up front, because the presence of the old table decides the copy, the merge of the
  // two columns and the final drop.
  const bool legacy = db::tableExists(ctx, db, "aDepartment");
  if (legacy) {
    org::ensureTxtMasterSchema(ctx, db, master("aClassification"));
    // Ids are kept, so the parties' references stay true. Rows whose id is already in the new
    // table are skipped, which lets a run that stopped halfway be repeated without duplicates.
    db->exec(
        ctx,
        "INSERT INTO \"aClassification\" (\"aClassificationId\", \"aClassificationTxt\", "
        "\"aClassificationIsDeleted\", \"aClassificationUserId\", \"aClassificationDateTime\", "
        "\"aClassificationType\") SELECT d.\"aDepartmentId\", d.\"aDepartmentTxt\", d.\"aDepartmentIsDeleted\", "
        "d.\"aDepartmentUserId\", d.\"aDepartmentDateTime\", d.\"aDepartmentType\" FROM \"aDepartment\" d "
        "WHERE NOT EXISTS (SELECT 1 FROM \"aClassification\" c WHERE c.\"aClassificationId\" = d.\"aDepartmentId\")");
    // The copy supplied its own ids, which does not advance the identity. It is therefore
    // restarted one past the highest: ids up to 41 give 42, an empty table gives 1.
    const int64_t next =
        db->query_row(ctx, "SELECT COALESCE(MAX(\"aClassificationId\"), 0) + 1 FROM \"aClassification\"")->get_int64(0);
    try {
      db->exec_ddl(ctx, db::restart_identity_sql("aClassification", "aClassificationId", next));
    } catch (const std::exception& e) {
      // An error naming one of these words is read as the database not taking the restart
      // statement, and the migration goes on. Any other error stops it, with the old table still
      // in place.
      if (!containsAny(e, {"restart", "identity", "token unknown", "column"})) throw;
    }
  }
  if (db::tableExists(ctx, db, "account") && db::columnExists(ctx, db, "account", "accountDepartmentId")) {
    // A department column without a classification column beside it is the old classification
    // under its former name, so a rename keeps all its values.
    if (!db::columnExists(ctx, db, "account", "accountClassificationId")) {
      db::renameColumn(ctx, db, "account", "accountDepartmentId", "accountClassificationId");
    } else if (legacy) {
      // With both columns present, a classification already set wins and the old column only fills
      // gaps: NULL and 5 become 5, while 3 and 5 stay 3. Without the old table both columns are
      // the normal state and neither is touched.
      db->exec(ctx,
               "UPDATE \"account\" SET \"accountClassificationId\" = "
               "COALESCE(\"accountClassificationId\", \"accountDepartmentId\")");
      // The old meaning goes with the column; ensureAccountSchema adds accountDepartmentId again
      // later, empty, for ids of the department table.
      db::dropColumn(ctx, db, "account", "accountDepartmentId");
    }
  }
  // Dropped last, since its presence is what makes a later run take up an unfinished migration.
  if (legacy) db::dropTable(ctx, db, "aDepartment");
}

void ensureAccountSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  // Has to come before the later columns are added: once accountDepartmentId and
  // accountClassificationId stand side by side, the migration can no longer tell the old column
  // from the new by their names.
  migrateAccountClassificationSchema(ctx, db);
  // Every table a party row names runs even when an earlier one failed; the
  // first failure in this order is the answer.
  const std::function<void()> steps[] = {
      [&] { org::ensureCountrySchema(ctx, db); },
      [&] { org::ensureTypedTreeSchema(ctx, db, org::TypedTreeConfig{.Table = "aGroup"}); },
      [&] { org::ensureTxtMasterSchema(ctx, db, master("aClassification")); },
      [&] { org::ensureTxtMasterSchema(ctx, db, master("job")); },
      [&] { org::ensureTxtMasterSchema(ctx, db, master("jobEmployer")); },
      [&] { org::ensureTxtMasterSchema(ctx, db, master("jobType")); },
      [&] { ensureAccountCardSchema(ctx, db); },
      [&] { ensureCostCenterSchema(ctx, db); },
      [&] { org::ensureBranchSchema(ctx, db); },
      [&] { org::ensureDepartmentSchema(ctx, db); },
  };
  std::exception_ptr first;
  for (const auto& step : steps) {
    try {
      step();
    } catch (const std::exception&) {
      // Only the first exception is kept; failures of later steps are dropped in its favour.
      if (!first) first = std::current_exception();
    }
  }
  // Raised before the party table is created or altered, so that work waits until the tables it
  // refers to are in place.
  if (first) std::rethrow_exception(first);
  // Party balances are summed by card: a page of parties reads the lines
  // of its cards through this index once the journal tables exist.
  static constexpr db::QueryIndex kBalanceIndex[] = {
      {"IX_journalEntryLine_card", "journalEntryLine", {"journalEntryLineAccountCardId", nullptr}}};
  db::ensureQueryIndexes(ctx, db, kBalanceIndex);
  // An existing table is brought up to date column by column; a missing one is created whole, so
  // the loop is not needed for it.
  if (db::tableExists(ctx, db, "account")) {
    for (const auto& c : kLaterColumns) db::ensureColumn(ctx, db, "account", c.name, c.type);
  } else {
    org::createTableIfMissing(ctx, db, "account", kCreateAccount);
  }
  // Both rules name columns of the party table, so they come after it has been created or
  // completed.
  handler::ensureLiveUnique(ctx, db, accountNameRule());
  handler::ensureLiveUnique(ctx, db, accountCodeRule());
}

// --- the write request ----------------------------------------------------------

std::string AccountWriteRequest::text(std::string_view key) const {
  // Gives an empty string both for a missing key and for one sent empty; a caller that must tell
  // them apart has to look in Texts.
  auto it = Texts.find(key);
  return it == Texts.end() ? std::string() : it->second;
}
// No value means that the key was absent or null, which lets the caller choose the default. The
// number and flag readers below follow the same rule.
std::optional<int64_t> AccountWriteRequest::integer(std::string_view key) const {
  auto it = Ints.find(key);
  if (it == Ints.end()) return std::nullopt;
  return it->second;
}
std::optional<core::Decimal> AccountWriteRequest::number(std::string_view key) const {
  auto it = Numbers.find(key);
  if (it == Numbers.end()) return std::nullopt;
  return it->second;
}
std::optional<bool> AccountWriteRequest::flag(std::string_view key) const {
  auto it = Bools.find(key);
  if (it == Bools.end()) return std::nullopt;
  return it->second;
}

// Reads only keys it knows and ignores the rest. One known key of the wrong kind rejects the whole
// body with nullopt, so a request is never half taken.
std::optional<AccountWriteRequest> AccountWriteRequest::fromJSON(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  AccountWriteRequest r;
  auto text = [&](std::string_view key) {
    std::string v;
    if (!readText(body, std::string(key).c_str(), v)) return false;
    // Kept only when the key is present and not null, so Texts also records which texts were
    // really sent.
    if (auto it = body.find(std::string(key)); it != body.end() && !it->is_null()) {
      r.Texts.emplace(std::string(key), std::move(v));
    }
    return true;
  };
  auto integer = [&](std::string_view key) {
    std::optional<int64_t> v;
    if (!readInt(body, std::string(key).c_str(), v)) return false;
    if (v) r.Ints.emplace(std::string(key), *v);
    return true;
  };
  auto number = [&](std::string_view key) {
    std::optional<core::Decimal> v;
    if (!readDecimal(body, std::string(key).c_str(), v)) return false;
    if (v) r.Numbers.emplace(std::string(key), *v);
    return true;
  };
  auto flag = [&](std::string_view key) {
    std::optional<bool> v;
    if (!readBool(body, std::string(key).c_str(), v)) return false;
    if (v) r.Bools.emplace(std::string(key), *v);
    return true;
  };
  for (const auto& c : kWrite) {
    // The balance and type columns have no key, so there is nothing to look up for them.
    if (c.key.empty()) continue;
    bool ok = true;
    switch (c.kind) {
      case W::Text:
      // Dates stay text here; they are parsed in accountWriteFields, so a malformed date fails
      // there with its own error and not as a bad body.
      case W::Date:
        ok = text(c.key);
        break;
      case W::Flag:
        ok = flag(c.key);
        break;
      case W::ID:
      case W::Type:
      case W::PriceLevel:
      case W::PaneWidth:
      case W::ContractID:
        ok = integer(c.key);
        break;
      case W::Number:
      case W::ContractLimit:
        ok = number(c.key);
        break;
      case W::Zero:
        break;
    }
    if (!ok) return std::nullopt;
  }
  for (auto k : kExtraTexts) {
    if (!text(k)) return std::nullopt;
  }
  for (auto k : kExtraInts) {
    if (!integer(k)) return std::nullopt;
  }
  for (auto k : kExtraNumbers) {
    if (!number(k)) return std::nullopt;
  }
  return r;
}

// Returns one value for each entry of the write list, in its order, to be paired with
// accountWriteColumns. An absent key still yields a value: empty text, NULL for an id or a date, 0
// for a number and the entry's default for a flag. The result therefore describes a whole row and
// not just the keys that were sent.
std::vector<db::Value> accountWriteFields(const AccountWriteRequest& req, int partyType) {
  // The dates first, in this order: the first bad one answers.
  const db::Value addDate = dateValue(req.text("addDate"));
  const db::Value date2 = dateValue(req.text("date2"));
  const db::Value birthDate = dateValue(req.text("birthDate"));
  std::vector<db::Value> out;
  out.reserve(std::size(kWrite));
  // Zero, negative ids and ids too large for the column are stored as NULL instead of being
  // refused. This holds for alertDays too, which shares the kind: 0 days is stored as NULL.
  auto idRule = [&](std::string_view key) {
    auto v = req.integer(key);
    return v && *v > 0 && fitsIntegerColumn(*v) ? db::Value(*v) : db::Value();
  };
  auto decimal = [&](std::string_view key) { return req.number(key).value_or(core::Decimal()); };
  for (const auto& c : kWrite) {
    switch (c.kind) {
      case W::Text:
        out.emplace_back(trimmed(req.text(c.key)));
        break;
      case W::Flag:
        out.emplace_back(req.flag(c.key).value_or(c.absent));
        break;
      case W::ID:
        out.push_back(idRule(c.key));
        break;
      case W::Number:
        out.emplace_back(decimal(c.key));
        break;
      case W::Date:
        // The last branch takes whatever is left, so a fourth date column would silently get the
        // birth date unless it is given a branch of its own.
        out.push_back(c.key == "addDate" ? addDate : c.key == "date2" ? date2 : birthDate);
        break;
      case W::Zero:
        // The stored balance starts at 0 whatever the body says; the one shown is worked out by
        // fillDerivedPartyFields.
        out.emplace_back(core::Decimal());
        break;
      case W::Type:
        // Comes from the argument, so a type in the body has effect only if the caller has
        // resolved it into partyType.
        out.emplace_back(static_cast<int64_t>(partyType));
        break;
      case W::PriceLevel:
        // Absent gives 1, and values outside 1 to 9 move to the nearest end: 0 becomes 1 and 12
        // becomes 9.
        out.emplace_back(clamp(req.integer(c.key).value_or(1), 1, 9));
        break;
      case W::PaneWidth:
        // Absent gives 1200; 500 becomes 800 and 2000 becomes 1600.
        out.emplace_back(clamp(req.integer(c.key).value_or(1200), 800, 1600));
        break;
      case W::ContractID:
        // A party of type 4 gets neither a contract id nor a contract credit limit, even when the
        // body sends them; the limit is set to 0 below.
        out.push_back(partyType == 4 ? db::Value() : idRule(c.key));
        break;
      case W::ContractLimit:
        out.emplace_back(partyType == 4 ? core::Decimal() : decimal(c.key));
        break;
    }
  }
  return out;
}

// The span looks into a static vector, so callers may keep it.
std::span<const std::string_view> accountWriteColumns() { return writeColumnNames(); }

// " 3 " gives 3. Missing or blank text fails with ErrTypeRequired; "x", "-1" and "8" fail with
// ErrInvalidType.
int parseAccountTypeQuery(const std::optional<std::string>& type) {
  const std::string t = trimmed(type.value_or(""));
  if (t.empty()) fail(ErrTypeRequired);
  auto v = core::text::parse_int64(t);
  if (!v || *v < 0 || *v > 7) fail(ErrInvalidType);
  return static_cast<int>(*v);
}

// --- reading --------------------------------------------------------------------

const std::string& accountRowSelect() {
  static const std::string sql = "SELECT " + accountRowColumns() + accountRowFrom();
  return sql;
}

const std::string& accountRowColumns() {
  // Each expression is given its JSON key as alias, so an outer query can name the fields by those
  // keys. The text is built once and shared.
  static const std::string sql = [] {
    std::string s;
    bool first = true;
    for (const auto& c : kRead) {
      if (!first) s += ", ";
      first = false;
      s += fmt::format("{} AS \"{}\"", c.expr, c.key);
    }
    return s;
  }();
  return sql;
}

// The given FROM part must provide the party rows under the alias a, since the joins hang on it.
// This lets a caller put a narrowed set of parties in place of the whole table.
std::string accountRowFromOver(std::string_view from) {
  // The order counts for the card's parent: acp is joined through ac and so has to follow it. A
  // deleted card leaves ac empty, and with it the parent id and the parent's text. The contract is
  // a row of the party table itself, joined a second time as ct.
  return std::string(from) + joinLive("country", "co", "a.\"accountCountryId\"") +
         joinLive("aGroup", "g", "a.\"accountGroupId\"") +
         joinLive("aClassification", "cl", "a.\"accountClassificationId\"") +
         joinLive("accountCard", "ac", "a.\"accountAccountCardId\"") +
         joinLive("accountCard", "acp", "ac.\"accountCardMainParentId\"") +
         joinLive("costCenter", "cc", "a.\"accountCostCenterId\"") + joinLive("job", "jb", "a.\"accountJobId\"") +
         joinLive("jobEmployer", "je", "a.\"accountEmployerId\"") +
         joinLive("jobType", "jt", "a.\"accountJobTypeId\"") + joinLive("account", "ct", "a.\"accountContractId\"") +
         joinLive("branch", "br", "a.\"accountBranchId\"") + joinLive("department", "dp", "a.\"accountDepartmentId\"");
}

const std::string& accountRowFrom() {
  static const std::string sql = accountRowFromOver(" FROM \"account\" a");
  return sql;
}

// Reads by position, so the query must select accountRowColumns first; further columns after them
// are not looked at. Keys come out in the order of the read list because the JSON type keeps
// insertion order.
ojson scanAccountRow(const db::Row& r) {
  ojson j = ojson::object();
  for (size_t i = 0; i < std::size(kRead); ++i) {
    const ReadColumn& c = kRead[i];
    const std::string key(c.key);
    switch (c.kind) {
      case R::Int:
        j[key] = r.opt_int64(i).value_or(0);
        break;
      case R::ID: {
        auto v = r.opt_int64(i);
        // A stored id of 0 or below is shown as null, the same as no reference at all.
        j[key] = v && *v > 0 ? ojson(*v) : ojson(nullptr);
        break;
      }
      case R::Text:
        j[key] = r.opt_string(i).value_or("");
        break;
      case R::Flag:
        j[key] = r.opt_bool(i).value_or(c.absent);
        break;
      case R::Number:
        // The exact decimal becomes a double only for the JSON; sums should be made before this
        // point.
        j[key] = r.opt_decimal(i).value_or(core::Decimal()).to_double();
        break;
      case R::Date: {
        auto t = r.opt_time(i);
        j[key] = core::formatAccountDate(t ? std::optional(core::TimeFromLocal(*t)) : std::nullopt);
        break;
      }
      case R::PriceLevel:
        // Bounded again on the way out, because a row may hold NULL or a value that did not pass
        // through accountWriteFields.
        j[key] = clamp(r.opt_int64(i).value_or(1), 1, 9);
        break;
      case R::PaneWidth:
        j[key] = clamp(r.opt_int64(i).value_or(1200), 800, 1600);
        break;
    }
  }
  return j;
}

// Fails through failNoRows for a missing or deleted party and for an id that no row could have;
// GetAccount relies on that error to answer not found.
ojson loadAccountRow(const core::Context& ctx, db::Tx& tx, int64_t id) {
  // Checked before the query, so an oversized number is a plain miss and not a conversion error
  // from the database.
  if (id <= 0 || !fitsIntegerColumn(id)) failNoRows();
  auto row =
      tx.query_row(ctx,
                   accountRowSelect() + " WHERE a.\"accountId\" = ? AND a.\"accountIsDeleted\" IS DISTINCT FROM TRUE",
                   {id});
  if (!row) failNoRows();
  ojson j = scanAccountRow(*row);
  // The scanned balance is only the stored one, so the single row goes through the same filling as
  // a set of rows.
  fillDerivedPartyFields(ctx, tx, std::span(&j, 1));
  return j;
}

// The balance of one card, 0 when the id is out of range, the journal tables do not exist yet or
// the card has no entry in the result. Unlike fillDerivedPartyFields it lets a failed read through
// to the caller.
core::Decimal derivedPartyBalance(const core::Context& ctx, db::Tx& tx, int64_t cardID) {
  if (cardID <= 0 || !fitsIntegerColumn(cardID)) return {};
  if (!db::tableExistsQuick(ctx, tx, "journalEntryLine") || !db::tableExistsQuick(ctx, tx, "journalEntry")) return {};
  const auto b = accountCardNetCreditsTx(ctx, tx, std::span(&cardID, 1));
  return b.contains(cardID) ? b.at(cardID) : core::Decimal();
}

// Overwrites the balance of every row and may raise its card flag, with one query for the card
// owners of the whole set instead of one per row. The rows must carry the id and accountCardId
// that scanAccountRow writes. Pass balancesDue to have the balance read report cards in it; null
// is the default for callers that do not ask.
void fillDerivedPartyFields(const core::Context& ctx, db::Tx& tx, std::span<ojson> rows,
                            std::vector<int64_t>* balancesDue) {
  std::vector<int64_t> cards;
  for (auto& r : rows) {
    // Set before anything can fail or return, so the stored balance is never shown; a party
    // without a card stays at 0.
    r["balance"] = 0.0;
    if (r["accountCardId"].is_number_integer()) cards.push_back(r["accountCardId"].get<int64_t>());
  }
  if (cards.empty()) return;
  // Parties may share a card, so cards 7, 3, 7 become 3, 7 and each is asked for once.
  std::sort(cards.begin(), cards.end());
  cards.erase(std::unique(cards.begin(), cards.end()), cards.end());
  std::unordered_map<int64_t, core::Decimal> balances;
  std::unordered_map<int64_t, int64_t> owners;
  // A failed read leaves its fields as they stand: the balance 0, the
  // stored card flag.
  try {
    if (db::tableExistsQuick(ctx, tx, "journalEntryLine") && db::tableExistsQuick(ctx, tx, "journalEntry")) {
      for (const auto& [card, net] : accountCardNetCreditsTx(ctx, tx, cards, balancesDue)) balances[card] = net;
    }
  } catch (const core::Error& e) {
    // A message that names the journal tables is passed over in silence, as they may not exist
    // yet; any other failure is logged.
    if (!containsAny(e, {"journalentry"})) core::log_warn("party balances read as 0: {}", e.what());
  }
  // A try of its own, so a failed read of the owners does not cost the balances already found.
  try {
    auto os = db::query_id_list(tx, ctx,
                                "SELECT \"accountCardId\", \"accountCardOwnerAccountId\" FROM \"accountCard\" "
                                "WHERE \"accountCardIsDeleted\" IS DISTINCT FROM TRUE AND \"accountCardId\" IN ({ids})",
                                cards);
    while (os.next()) owners[os.get_int64(0)] = os.opt_int64(1).value_or(0);
  } catch (const core::Error& e) {
    core::log_warn("party card owners not read, stored flags shown: {}", e.what());
  }
  for (auto& r : rows) {
    if (!r["accountCardId"].is_number_integer()) continue;
    const int64_t card = r["accountCardId"].get<int64_t>();
    if (auto b = balances.find(card); b != balances.end()) r["balance"] = b->second.to_double();
    // The flag is only ever raised. If card 40 is owned by party 7, party 7 shows true, while
    // party 9 on the same card keeps its stored flag. An owner of 0 stands for none.
    if (auto o = owners.find(card); o != owners.end() && o->second > 0 && o->second == r["id"].get<int64_t>()) {
      r["createSubAccountCard"] = true;
    }
  }
}

// --- probes and generators ------------------------------------------------------

bool accountNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int partyType, int64_t excludeID) {
  // Compares without regard to case among live parties of the same type, so one name may serve two
  // types. The name is compared as given, without trimming. Pass the party's own id when changing
  // it, or it would clash with itself.
  return count(ctx, tx,
               "SELECT COUNT(*) FROM \"account\" WHERE \"accountIsDeleted\" IS DISTINCT FROM TRUE "
               "AND \"accountType\" = ? AND LOWER(\"accountTxt\") = LOWER(CAST(? AS VARCHAR(8191))) "
               "AND \"accountId\" <> ?",
               {static_cast<int64_t>(partyType), std::string(name), excludedID(excludeID)}) > 0;
}

const handler::LiveUnique& accountNameRule() {
  // Scoped by accountType, in line with the probe above; the two should be changed together.
  static const handler::LiveUnique rule =
      handler::liveNameRule("account", "accountTxt", "accountIsDeleted", {}, "accountType");
  return rule;
}

const handler::LiveUnique& accountCodeRule() {
  static const handler::LiveUnique rule = [] {
    handler::LiveUnique r = handler::liveCodeRule("account", "accountCode", "accountIsDeleted", "UPPER", "accountType");
    // A clash of codes is answered with 409, in place of the status that liveCodeRule sets.
    r.Status = 409;
    return r;
  }();
  return rule;
}

bool accountCodeExists(const core::Context& ctx, db::Tx& tx, std::string_view code, int partyType, int64_t excludeID) {
  const std::string c = trimmed(code);
  // An empty code is no clash, so several parties may go without one.
  if (c.empty()) return false;
  // Both sides are trimmed and raised, so " v-012" meets a stored "V-012". The type is part of the
  // test, as in accountCodeRule.
  return count(ctx, tx,
               "SELECT COUNT(*) FROM \"account\" WHERE \"accountIsDeleted\" IS DISTINCT FROM TRUE "
               "AND \"accountType\" = ? AND UPPER(TRIM(\"accountCode\")) = UPPER(CAST(? AS VARCHAR(8191))) "
               "AND \"accountId\" <> ?",
               {static_cast<int64_t>(partyType), c, excludedID(excludeID)}) > 0;
}

bool systemBarcodeExists(const core::Context& ctx, db::Tx& tx, std::string_view barcode, int64_t excludeID) {
  const std::string b = trimmed(barcode);
  if (b.empty()) return false;
  // Barcodes are shared between parties and items, so both are searched and the type plays no
  // part. The exclusion concerns only the party side, as the id is a party's.
  return handler::partyBarcodeTxtExists(ctx, tx, b, excludedID(excludeID)) || handler::itemBarcodeTxtExists(ctx, tx, b);
}

// Continues after the highest number in use and does not fill gaps: for type 1, "V-004" and "v-12"
// lead to "V-013". It only suggests; nothing is reserved, so the code can be taken before it is
// saved.
std::string generateUniqueAccountCode(const core::Context& ctx, db::Tx& tx, int partyType, int64_t excludeID) {
  const auto& prefixes = accountTypeCodePrefix();
  auto p = prefixes.find(partyType);
  if (p == prefixes.end()) fail(ErrInvalidType);
  std::vector<std::string> codes;
  {
    // Every live code of the type is read and compared here, because the number inside the text
    // cannot be ordered in SQL as it stands. The block closes the result before the probes below
    // run in the same transaction. The excluded party's own code counts here as well.
    db::Rows rows = tx.query(ctx,
                             "SELECT \"accountCode\" FROM \"account\" WHERE \"accountIsDeleted\" IS DISTINCT FROM TRUE "
                             "AND \"accountType\" = ?",
                             {static_cast<int64_t>(partyType)});
    while (rows.next()) codes.push_back(asciiUpper(trimmed(rows.opt_string(0).value_or(""))));
  }
  const std::string stem = p->second + "-";
  const int64_t highest = highestNumberAfter(codes, stem);
  // Numbers are padded to three digits and simply grow longer after that: 7 gives "007" and 1000
  // gives "1000". Each candidate is probed with the same test a clash is judged by.
  for (int64_t n = highest + 1; n <= highest + kCodeCandidates; ++n) {
    std::string candidate = fmt::format("{}{:03d}", stem, n);
    if (!accountCodeExists(ctx, tx, candidate, partyType, excludeID)) return candidate;
  }
  fail(ErrCodeExists);
}

std::string generateUniqueAccountBarcode(const core::Context& ctx, db::Tx& tx, int64_t excludeID,
                                         std::optional<int64_t> unixMillis) {
  // A caller may pass the milliseconds to get a repeatable result; otherwise the clock is read
  // once, and the loop counts up from there.
  const int64_t now = unixMillis.value_or(
      std::chrono::duration_cast<std::chrono::milliseconds>(core::systemClock().wallNow().time_since_epoch()).count());
  for (int64_t i = 0; i < kBarcodeCandidates; ++i) {
    // 1700000000123 leaves 700000000123; a short remainder such as 5 is padded to 000000000005.
    // The absolute value keeps a negative time from putting a minus sign among the digits.
    const int64_t base = std::llabs(now + i) % kBarcodeModulus;
    const std::string twelve = fmt::format("{:012d}", base);
    std::string candidate = twelve + handler::ean13CheckDigit(twelve);
    // A taken barcode moves on by one millisecond's number, without waiting, until the 200
    // candidates are used up.
    if (!systemBarcodeExists(ctx, tx, candidate, excludeID)) return candidate;
  }
  fail(ErrBarcodeExists);
}

}  // namespace qorvan::ledger
