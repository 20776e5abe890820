/*
 * Keeps the department tree: its table, the checks on a write, and the reads, writes and soft
 * deletes. A write travels from DepartmentWriteRequest::fromJSON through normalizeDepartmentWrite,
 * which settles every stored column, to createDepartment or updateDepartment, which store it and
 * answer with the row read back. Single rows and list pages share one select from
 * departmentColumns and one reader, scanDepartmentRow, so they have the same shape. The schema
 * functions work on the database and come first; the rest runs inside the caller's transaction.
 */
#include "org/departments.hpp"

#include <fmt/format.h>

#include <array>

#include "core/error.hpp"
#include "core/json_ids.hpp"
#include "core/text.hpp"
#include <map>

#include "db/ensure_once.hpp"
#include "db/id_list.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "handler/live_unique.hpp"
#include "handler/core_module.hpp"
#include "handler/reference_checks.hpp"
#include "handler/request_input.hpp"
#include "org/taxes.hpp"
#include "masters/txt_master.hpp"
#include "masters/tree_page.hpp"
#include "masters/typed_tree.hpp"

namespace qorvan::org {
namespace {

// Kind 0 is also written out in the SQL of departmentColumns, departmentType and departmentListed;
// all of them have to agree, or a type could be accepted and then shown without a name.
const TypedTreeConfig kDepartmentTypes{"departmentType", 0};

using core::text::trimmed;

// Changes only the bytes a to z, so the bytes of a multi-byte character pass through unchanged:
// "b2" becomes "B2".
std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

// A shown name: joined while its table exists.
struct ShownName {
  // column is the department's own field holding the id, and key is the result column that
  // scanDepartmentRow reads. The joined table's columns are built from table plus "Id", "Txt" and
  // "IsDeleted", so only tables named in that pattern fit here.
  std::string_view alias, table, column, key;
};
// accountCard is joined three times, once for each account field, which is why each entry has an
// alias of its own. The aliases dt and p also occur in the sort expressions of listDepartments and
// departmentListed, so renaming one here breaks those sorts.
constexpr std::array<ShownName, 9> kShown{{
    {"dt", "departmentType", "departmentTypeId", "typeTxt"},
    {"p", "department", "departmentParentId", "parentTxt"},
    {"mgr", "account", "departmentManagerId", "managerTxt"},
    {"ac", "accountCard", "departmentAccountId", "accountTxt"},
    {"tx", "tax", "departmentTaxId", "taxTxt"},
    {"tac", "accountCard", "departmentTaxAccountId", "taxAccountTxt"},
    {"dac", "accountCard", "departmentDiscountAccountId", "discountAccountTxt"},
    {"cc", "costCenter", "departmentCostCenterId", "costCenterTxt"},
    {"br", "branch", "departmentBranchId", "branchTxt"},
}};

// The expressions are spelled as the "txt", "code" and "datetime" keys of listDepartments; the
// type and parent sorts are described in departmentListed. Change them together.
constexpr ListedTable::Sort kSorts[] = {
    {"g.\"departmentTxt\"", 't'},
    {"COALESCE(g.\"departmentCode\", '')", 't'},
    {"g.\"departmentDateTime\"", 'n'},
};

// The department select's columns and FROM clause, as the transaction sees
// the tables.
std::string departmentColumns(const core::Context& ctx, db::Tx& tx, bool inBooking) {
  // cols grows into the select list and finally takes the FROM clause, while joins is collected
  // apart because it has to follow that clause. Each entry ends in a comma, which is valid because
  // the children count always comes last.
  std::string cols =
      "g.\"departmentId\", g.\"departmentCode\", g.\"departmentTxt\", g.\"departmentTxt2\", g.\"departmentTypeId\", "
      "g.\"departmentParentId\", g.\"departmentPhone1\", g.\"departmentPhone2\", g.\"departmentEmail\", "
      "g.\"departmentLocation\", g.\"departmentAllowContract\", g.\"departmentShowInBooking\", "
      "g.\"departmentExamShowOphthalmology\", g.\"departmentExamShowDental\", g.\"departmentQueueLetter\", "
      "g.\"departmentIsActive\", g.\"departmentImageId\", g.\"departmentManagerId\", g.\"departmentAccountId\", "
      "g.\"departmentTaxId\", g.\"departmentTaxAccountId\", g.\"departmentDiscountAccountId\", "
      "g.\"departmentCostCenterId\", g.\"departmentBranchId\", g.\"departmentDefaultWarehouseId\", "
      "g.\"departmentNotes\", ";
  std::string joins;
  auto show = [&](std::string_view alias, std::string_view table, std::string_view column, std::string_view key,
                  std::string_view extra) {
    // A missing table must not make the statement fail, so its name becomes a NULL under the same
    // key. scanDepartmentRow still finds the column and turns it into an empty text.
    if (!handler::referenceTableExists(ctx, tx, table)) {
      cols += fmt::format("CAST(NULL AS VARCHAR(1)) AS \"{}\", ", key);
      return false;
    }
    const std::string t(table);
    cols += fmt::format("{}.{} AS \"{}\", ", alias, db::quote_ident(t + "Txt"), key);
    // The deleted test belongs to the join, not to a WHERE: a department whose account card was
    // deleted stays in the result with its id and an empty name. For alias tac this joins
    // "accountCard" tac on "accountCardId" = "departmentTaxAccountId". IS DISTINCT FROM TRUE also
    // takes a NULL flag as live.
    joins += fmt::format(" LEFT JOIN {} {} ON {}.{} = g.{} AND {}.{} IS DISTINCT FROM TRUE{}", db::quote_ident(t),
                         alias, alias, db::quote_ident(t + "Id"), db::quote_ident(std::string(column)), alias,
                         db::quote_ident(t + "IsDeleted"), extra);
    return true;
  };
  for (const auto& s : kShown) {
    // The type table holds rows of several kinds, told apart by departmentTypeType; a department
    // pointing at a type of another kind gets an empty typeTxt.
    const bool joined = show(s.alias, s.table, s.column, s.key,
                             s.table == "departmentType" ? " AND dt.\"departmentTypeType\" = 0" : "");
    // The percent follows the same rule as the name: read from the joined tax, or a constant 0
    // while the tax table is absent, so the column exists in both cases.
    if (s.table == "tax") cols += joined ? "tx.\"taxPercent\" AS \"taxPercent\", " : "0 AS \"taxPercent\", ";
  }
  show("wh", "warehouse", "departmentDefaultWarehouseId", "defaultWarehouseTxt", "");
  // For booking only the children shown in booking are counted. A department whose children are
  // all hidden there then reports hasChildren false, in line with what listDepartments with
  // inBooking would return below it.
  cols += fmt::format(
      "(SELECT COUNT(*) FROM \"department\" k WHERE k.\"departmentParentId\" = g.\"departmentId\" "
      "AND k.\"departmentIsDeleted\" IS DISTINCT FROM TRUE{}) AS \"children\" FROM \"department\" g",
      inBooking ? " AND k.\"departmentShowInBooking\" IS TRUE" : "");
  return cols + joins;
}

// Reads columns by name, so it depends on the keys and not on the order departmentColumns gives
// them.
nlohmann::json scanDepartmentRow(const db::Row& r) {
  auto text = [&](std::string_view col) { return r.opt_string(col).value_or(""); };
  // A NULL flag is read with the same default normalizeDepartmentWrite gives an omitted one: true
  // for isActive and the two exam flags, false for allowContract and showInBooking.
  auto flag = [&](std::string_view col, bool absent) { return r.opt_bool(col).value_or(absent); };
  nlohmann::ordered_json j;
  j["id"] = r.get_int64("departmentId");
  j["code"] = text("departmentCode");
  j["txt"] = text("departmentTxt");
  j["txt2"] = text("departmentTxt2");
  j["typeId"] = core::int64OrNull(r.opt_int64("departmentTypeId"));
  j["typeTxt"] = text("typeTxt");
  j["parentId"] = core::int64OrNull(r.opt_int64("departmentParentId"));
  j["parentTxt"] = text("parentTxt");
  j["phone1"] = text("departmentPhone1");
  j["phone2"] = text("departmentPhone2");
  j["email"] = text("departmentEmail");
  j["location"] = text("departmentLocation");
  j["allowContract"] = flag("departmentAllowContract", false);
  j["showInBooking"] = flag("departmentShowInBooking", false);
  j["examShowOphthalmology"] = flag("departmentExamShowOphthalmology", true);
  j["examShowDental"] = flag("departmentExamShowDental", true);
  j["queueLetter"] = text("departmentQueueLetter");
  j["isActive"] = flag("departmentIsActive", true);
  j["imageId"] = core::int64OrNull(r.opt_int64("departmentImageId"));
  j["managerId"] = core::int64OrNull(r.opt_int64("departmentManagerId"));
  j["managerTxt"] = text("managerTxt");
  j["accountId"] = core::int64OrNull(r.opt_int64("departmentAccountId"));
  j["accountTxt"] = text("accountTxt");
  j["taxId"] = core::int64OrNull(r.opt_int64("departmentTaxId"));
  j["taxTxt"] = text("taxTxt");
  // NULL arises when the department has no tax or its tax was deleted; both are shown as 0.
  j["taxPercent"] = r.opt_decimal("taxPercent").value_or(core::Decimal()).to_double();
  j["taxAccountId"] = core::int64OrNull(r.opt_int64("departmentTaxAccountId"));
  j["taxAccountTxt"] = text("taxAccountTxt");
  j["discountAccountId"] = core::int64OrNull(r.opt_int64("departmentDiscountAccountId"));
  j["discountAccountTxt"] = text("discountAccountTxt");
  j["costCenterId"] = core::int64OrNull(r.opt_int64("departmentCostCenterId"));
  j["costCenterTxt"] = text("costCenterTxt");
  j["branchId"] = core::int64OrNull(r.opt_int64("departmentBranchId"));
  j["branchTxt"] = text("branchTxt");
  j["defaultWarehouseId"] = core::int64OrNull(r.opt_int64("departmentDefaultWarehouseId"));
  j["defaultWarehouseTxt"] = text("defaultWarehouseTxt");
  j["notes"] = text("departmentNotes");
  j["hasChildren"] = r.get_int64("children") > 0;
  // The ordered object becomes the plain json type by way of its text. dump() throws on a string
  // that is not valid UTF-8, so such a stored text fails the read.
  return nlohmann::json::parse(j.dump());
}

// No id, or one not above 0, means no type and is stored as NULL. Any other id has to belong to a
// live type of kind 0, or the write is refused.
std::optional<int64_t> departmentType(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  if (!id || *id <= 0) return std::nullopt;
  if (!handler::referenceTableExists(ctx, tx, "departmentType")) fail(handler::ErrInvalidType);
  // The key column is a 32-bit INTEGER, so an id that fitsIntegerKey rejects is treated as not
  // found without being bound to the query.
  auto row = fitsIntegerKey(*id) ? tx.query_row(ctx,
                                                "SELECT 1 FROM \"departmentType\" WHERE \"departmentTypeId\" = ? "
                                                "AND \"departmentTypeIsDeleted\" IS DISTINCT FROM TRUE "
                                                "AND \"departmentTypeType\" = 0",
                                                {*id})
                                 : std::nullopt;
  if (!row) fail(handler::ErrInvalidType);
  return id;
}

bool departmentNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int64_t ownID) {
  // Letter case is ignored and deleted departments do not count, so a deleted one's name can be
  // used again. Leaving out ownID lets a department keep its own name on update; an ownID that no
  // row has leaves out nothing.
  auto row = tx.query_row(ctx,
                          "SELECT COUNT(*) FROM \"department\" WHERE LOWER(\"departmentTxt\") = "
                          "LOWER(CAST(? AS VARCHAR(222))) AND \"departmentIsDeleted\" IS DISTINCT FROM TRUE "
                          "AND \"departmentId\" <> ?",
                          {std::string(name), ownID});
  return row && row->get_int64(0) > 0;
}

// The order has to match kWriteColumns position by position, 25 entries in each, because the
// statements bind by position. A swap between two columns of the same type, such as the two
// phones, would store wrong data without an error.
std::vector<db::Value> writeValues(const DepartmentWrite& w) {
  return {w.Code,           w.Txt,           w.Txt2,
          w.TypeID,         w.ParentID,      w.Phone1,
          w.Phone2,         w.Email,         w.Location,
          w.AllowContract,  w.ShowInBooking, w.ExamShowOphthalmology,
          w.ExamShowDental, w.QueueLetter,   w.IsActive,
          w.ImageID,        w.ManagerID,     w.AccountID,
          w.TaxID,          w.TaxAccountID,  w.DiscountAccountID,
          w.CostCenterID,   w.BranchID,      w.DefaultWarehouseID,
          w.Notes};
}

// Both INSERT and UPDATE are built from this list. departmentImagePath is not in it, so a create
// leaves it NULL and an update does not touch it.
constexpr std::string_view kWriteColumns[] = {
    "departmentCode",           "departmentTxt",           "departmentTxt2",
    "departmentTypeId",         "departmentParentId",      "departmentPhone1",
    "departmentPhone2",         "departmentEmail",         "departmentLocation",
    "departmentAllowContract",  "departmentShowInBooking", "departmentExamShowOphthalmology",
    "departmentExamShowDental", "departmentQueueLetter",   "departmentIsActive",
    "departmentImageId",        "departmentManagerId",     "departmentAccountId",
    "departmentTaxId",          "departmentTaxAccountId",  "departmentDiscountAccountId",
    "departmentCostCenterId",   "departmentBranchId",      "departmentDefaultWarehouseId",
    "departmentNotes"};

}  // namespace

// Takes the values as sent; trimming, defaults and reference checks belong to
// normalizeDepartmentWrite. A body that is not an object, or a single field its reader refuses,
// voids the whole request.
std::optional<DepartmentWriteRequest> DepartmentWriteRequest::fromJSON(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  DepartmentWriteRequest r;
  // Each table pairs a JSON key with the address of its field in r, so a new field needs one entry
  // in the table of its type and the loops below pick it up.
  const std::pair<std::string_view, std::string*> texts[] = {{"code", &r.Code},         {"txt", &r.Txt},
                                                             {"txt2", &r.Txt2},         {"phone1", &r.Phone1},
                                                             {"phone2", &r.Phone2},     {"email", &r.Email},
                                                             {"location", &r.Location}, {"queueLetter", &r.QueueLetter},
                                                             {"notes", &r.Notes}};
  // Ids and flags stay optional, so that an omitted flag can still be told from a false one when
  // the defaults are chosen.
  const std::pair<std::string_view, std::optional<int64_t>*> ids[] = {{"typeId", &r.TypeID},
                                                                      {"parentId", &r.ParentID},
                                                                      {"imageId", &r.ImageID},
                                                                      {"managerId", &r.ManagerID},
                                                                      {"accountId", &r.AccountID},
                                                                      {"taxId", &r.TaxID},
                                                                      {"taxAccountId", &r.TaxAccountID},
                                                                      {"discountAccountId", &r.DiscountAccountID},
                                                                      {"costCenterId", &r.CostCenterID},
                                                                      {"branchId", &r.BranchID},
                                                                      {"defaultWarehouseId", &r.DefaultWarehouseID}};
  const std::pair<std::string_view, std::optional<bool>*> flags[] = {{"allowContract", &r.AllowContract},
                                                                     {"showInBooking", &r.ShowInBooking},
                                                                     {"examShowOphthalmology", &r.ExamShowOphthalmology},
                                                                     {"examShowDental", &r.ExamShowDental},
                                                                     {"isActive", &r.IsActive}};
  for (const auto& [k, v] : texts) {
    if (!handler::readText(body, k, *v)) return std::nullopt;
  }
  for (const auto& [k, v] : ids) {
    if (!handler::readInt(body, k, *v)) return std::nullopt;
  }
  for (const auto& [k, v] : flags) {
    if (!handler::readBool(body, k, *v)) return std::nullopt;
  }
  return r;
}

const handler::PrefixedCodeSpec& departmentCodeSpec() {
  // The lookup runs on the first call and the reference is kept. The result is dereferenced at
  // once, so an entry for "department" has to be registered before that.
  static const handler::PrefixedCodeSpec& codeEntry = *handler::codeSpecOf("department");
  return codeEntry;
}

namespace {}  // namespace

const handler::LiveUnique& departmentCodeRule() {
  // Built from the same spec that normalizeDepartmentWrite passes to rejectIfCodeExists, so the
  // early check and the write share one definition. The rule is static because the writes pass its
  // address on.
  static const handler::LiveUnique rule = handler::liveCodeRule(departmentCodeSpec());
  return rule;
}

// One live department of a name and of a code, as the write's checks compare.
const handler::LiveUnique& departmentNameRule() {
  static const handler::LiveUnique rule = handler::liveNameRule("department", "departmentTxt", "departmentIsDeleted");
  return rule;
}

// The table comes first, then its later columns, then the indexes and uniqueness rules, since each
// step needs what the previous one made.
void ensureDepartmentSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  createTableIfMissing(ctx, db, "department",
                       "CREATE TABLE \"department\" ("
                       "\"departmentId\" INTEGER GENERATED BY DEFAULT AS IDENTITY NOT NULL, "
                       "\"departmentCode\" VARCHAR(222), \"departmentTxt\" VARCHAR(222), "
                       "\"departmentTxt2\" VARCHAR(222), \"departmentTypeId\" INTEGER, "
                       "\"departmentParentId\" INTEGER, \"departmentPhone1\" VARCHAR(222), "
                       "\"departmentPhone2\" VARCHAR(222), \"departmentEmail\" VARCHAR(222), "
                       "\"departmentLocation\" VARCHAR(222), \"departmentAllowContract\" BOOLEAN DEFAULT FALSE, "
                       "\"departmentShowInBooking\" BOOLEAN DEFAULT FALSE, \"departmentQueueLetter\" VARCHAR(222), "
                       "\"departmentIsActive\" BOOLEAN DEFAULT TRUE, \"departmentImageId\" INTEGER, "
                       "\"departmentImagePath\" VARCHAR(222), \"departmentManagerId\" INTEGER, "
                       "\"departmentAccountId\" INTEGER, \"departmentTaxId\" INTEGER, "
                       "\"departmentTaxAccountId\" INTEGER, \"departmentDiscountAccountId\" INTEGER, "
                       "\"departmentCostCenterId\" INTEGER, \"departmentBranchId\" INTEGER, "
                       "\"departmentDefaultWarehouseId\" INTEGER, \"departmentNotes\" VARCHAR(222), "
                       "\"departmentIsDeleted\" BOOLEAN DEFAULT FALSE, \"departmentUserId\" INTEGER, "
                       "\"departmentDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
                       "CONSTRAINT \"PK_department\" PRIMARY KEY (\"departmentId\"))");
  // createTableIfMissing does nothing for an existing table, so columns it may lack are added one
  // by one. The two exam columns are not in the CREATE statement at all, so a new table gets them
  // here as well.
  db::ensureColumn(ctx, db, "department", "departmentQueueLetter", "VARCHAR(222)");
  db::ensureColumn(ctx, db, "department", "departmentExamShowOphthalmology", "BOOLEAN DEFAULT TRUE");
  db::ensureColumn(ctx, db, "department", "departmentExamShowDental", "BOOLEAN DEFAULT TRUE");
  // Each listed department counts its live children.
  db::ensureIndexOncePerDatabase(
      ctx, db, "IX_department_departmentParentId", "department",
      "CREATE INDEX \"IX_department_departmentParentId\" ON \"department\" (\"departmentParentId\")");
  // The uniqueness rules go in after the table is complete; createDepartment and updateDepartment
  // name the same two rules when they write.
  handler::ensureLiveUnique(ctx, db, departmentNameRule());
  handler::ensureLiveUnique(ctx, db, departmentCodeRule());
  // The search's triggers where its list is read (ListDepartments, the
  // warm-up), not wherever a department is referred to.
  ensureListedIndexes(ctx, db, departmentListed(), false);
}

// Prepares the tables whose names a department shows. It has to run before a list sorted by type,
// because that sort uses the alias dt, which departmentColumns joins only when the type table
// exists.
void ensureDepartmentListLookups(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                 const handler::ReferenceEnsures& plugged) {
  // The memo includes the plugged set's key, so a call with a different set of ensures is not
  // taken for one already done.
  QORVAN_ENSURE_ONCE_FOR(ctx, db, plugged.memoKey());
  ensureDepartmentSchema(ctx, db);
  ensureTypedTreeSchema(ctx, db, kDepartmentTypes);
  ensureTaxSchema(ctx, db);
  // The other owners plug their ensures in; a table without one stays absent
  // and its names are left empty.
  handler::ensureReferenceTables(plugged, ctx, db, {"account", "accountCard", "costCenter", "branch", "warehouse"});
}

// Returns the stored form: trimmed, in capitals, one to three characters of A to Z and 0 to 9, and
// held by no other live department. For example, " a1 " becomes "A1" and "AB12" is refused for its
// length.
std::string normalizeDepartmentQueueLetter(const core::Context& ctx, db::Tx& tx, std::string_view letter,
                                           int64_t ownID) {
  std::string l = asciiUpper(core::text::trim_space(letter));
  // No letter is a valid choice and skips the duplicate check, so several departments can go
  // without one.
  if (l.empty()) return l;
  // The length is in bytes. An Arabic letter takes two and passes this test, but the loop below
  // refuses its bytes because they are not ASCII letters or digits.
  if (l.size() > 3) fail(ErrInvalidQueueLetter);
  for (char ch : l) {
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))) fail(ErrInvalidQueueLetter);
  }
  // Stored letters are trimmed and raised as well, so a row holding "a1" still collides with "A1".
  auto row = tx.query_row(ctx,
                          "SELECT COUNT(*) FROM \"department\" WHERE UPPER(TRIM(\"departmentQueueLetter\")) = ? "
                          "AND \"departmentIsDeleted\" IS DISTINCT FROM TRUE AND \"departmentId\" IS DISTINCT FROM ?",
                          {l, ownID});
  if (row && row->get_int64(0) > 0) fail(ErrQueueLetterExists);
  return l;
}

// The first failing check decides the refusal: a request with an empty name and an unknown type is
// answered with the name. The result fills every written column, so on update an omitted field is
// reset to its default or NULL rather than kept. It should run in the transaction of the write, so
// that the references checked are the ones it sees.
DepartmentWrite normalizeDepartmentWrite(const core::Context& ctx, db::Tx& tx, int64_t ownID,
                                         const DepartmentWriteRequest& req) {
  DepartmentWrite w;
  w.Txt = trimmed(req.Txt);
  if (w.Txt.empty()) fail(ErrNameRequired);
  if (departmentNameExists(ctx, tx, w.Txt, ownID)) fail(ErrNameExists);
  w.Code = trimmed(req.Code);
  // The trimmed code is what gets compared, as that is also what is stored.
  handler::rejectIfCodeExists(ctx, tx, departmentCodeSpec(), w.Code, ownID);
  w.TypeID = departmentType(ctx, tx, req.TypeID);
  w.ParentID = normalizeTreeParent(ctx, tx, "department", req.ParentID, ownID);
  w.ManagerID = validateLiveReference(ctx, tx, "account", req.ManagerID, ErrInvalidKeeper);
  // The main, tax and discount accounts are all account cards and share one refusal, so the code
  // alone does not tell which of the three was wrong.
  w.AccountID = validateLiveReference(ctx, tx, "accountCard", req.AccountID, ErrInvalidAccountCard);
  w.TaxAccountID = validateLiveReference(ctx, tx, "accountCard", req.TaxAccountID, ErrInvalidAccountCard);
  w.DiscountAccountID = validateLiveReference(ctx, tx, "accountCard", req.DiscountAccountID, ErrInvalidAccountCard);
  w.TaxID = validateLiveReference(ctx, tx, "tax", req.TaxID, "invalidTax");
  w.CostCenterID = validateLiveReference(ctx, tx, "costCenter", req.CostCenterID, "invalidCostCenter");
  w.BranchID = handler::validateBranchRef(ctx, tx, req.BranchID);
  w.DefaultWarehouseID = handler::validateWarehouseRef(ctx, tx, req.DefaultWarehouseID);
  // The image id is not looked up; one of 0 or below is dropped and stored as NULL, any other is
  // stored as sent.
  if (req.ImageID && *req.ImageID > 0) w.ImageID = req.ImageID;
  w.IsActive = req.IsActive.value_or(true);
  w.AllowContract = req.AllowContract.value_or(false);
  w.ShowInBooking = req.ShowInBooking.value_or(false);
  w.ExamShowOphthalmology = req.ExamShowOphthalmology.value_or(true);
  w.ExamShowDental = req.ExamShowDental.value_or(true);
  w.QueueLetter = normalizeDepartmentQueueLetter(ctx, tx, req.QueueLetter, ownID);
  w.Txt2 = trimmed(req.Txt2);
  w.Phone1 = trimmed(req.Phone1);
  w.Phone2 = trimmed(req.Phone2);
  w.Email = trimmed(req.Email);
  w.Location = trimmed(req.Location);
  w.Notes = trimmed(req.Notes);
  return w;
}

// Finds live departments only and counts all their live children, whether or not booking shows
// them. An id outside the key's range gives nothing, just like an unknown one.
std::optional<nlohmann::json> loadDepartmentRow(const core::Context& ctx, db::Tx& tx, int64_t id) {
  if (!fitsIntegerKey(id)) return std::nullopt;
  auto row = tx.query_row(ctx,
                          "SELECT " + departmentColumns(ctx, tx, false) +
                              " WHERE g.\"departmentId\" = ? AND g.\"departmentIsDeleted\" IS DISTINCT FROM TRUE",
                          {id});
  if (!row) return std::nullopt;
  return scanDepartmentRow(*row);
}

const ListedTable& departmentListed() {
  // The sorts by a joined name, spelled as the "type" and "parent" keys of listDepartments. The
  // extra condition repeats the kind test of the select's join, so a type of another kind has no
  // name in either place.
  static const ListedTable::Joined joined[] = {{"COALESCE(dt.\"departmentTypeTxt\", '')",
                                                "departmentTypeId",
                                                {.table = "departmentType",
                                                 .id = "departmentTypeId",
                                                 .name = "departmentTypeTxt",
                                                 .deleted = "departmentTypeIsDeleted",
                                                 .emptyIsNone = true,
                                                 .also = " AND m.\"departmentTypeType\" = 0"}},
                                               {"COALESCE(p.\"departmentTxt\", '')",
                                                "departmentParentId",
                                                {.table = "department",
                                                 .id = "departmentId",
                                                 .name = "departmentTxt",
                                                 .deleted = "departmentIsDeleted",
                                                 .emptyIsNone = true}}};
  // The searched columns have to be the same eight as in listDepartments. The object is static
  // because the function returns a reference to its member.
  static const SearchedListed t{"department",
                                "department",
                                kSorts,
                                {"departmentCode", "departmentTxt", "departmentTxt2", "departmentPhone1",
                                 "departmentPhone2", "departmentEmail", "departmentLocation", "departmentNotes"},
                                false,
                                joined};
  return t.listed;
}

// Works in two steps: listedPageIds picks the ids of the page and the total, then the full rows
// are fetched for those ids alone. The joins and child counts of the second step are thus asked
// for one page of departments.
DepartmentListPage listDepartments(const core::Context& ctx, db::Tx& tx, const http::ListQuery& query,
                                   const std::optional<std::string>& parentFilter, bool inBooking, bool bySearchIndex) {
  DepartmentListPage page;
  page.Query = query;
  // q refers to the copy inside the page, so what applySortKey settles is also what the caller
  // gets back in page.Query.
  http::ListQuery& q = page.Query;
  const SortKey keys[] = {{"txt", "txt", "g.\"departmentTxt\""},
                          {"code", "code", "COALESCE(g.\"departmentCode\", '')"},
                          {"type", "type", "COALESCE(dt.\"departmentTypeTxt\", '')"},
                          {"parent", "parent", "COALESCE(p.\"departmentTxt\", '')"},
                          {"datetime", "datetime", "g.\"departmentDateTime\""}};
  const std::string orderBy(applySortKey(q, keys, "g.\"departmentId\""));

  const std::string live = " WHERE g.\"departmentIsDeleted\" IS DISTINCT FROM TRUE";
  std::string where = live;
  std::vector<db::Value> params;
  appendTreeParentFilter(where, params, "g.\"departmentParentId\"", parentFilter);
  if (inBooking) where += " AND g.\"departmentShowInBooking\" IS TRUE";
  // Has to be taken before the search is appended. It is true only while neither the parent filter
  // nor the booking filter has added a condition, so the search is the sole possible restriction.
  const bool searchOnly = where == live;
  const std::string_view searched[] = {"departmentCode",   "departmentTxt",   "departmentTxt2",     "departmentPhone1",
                                       "departmentPhone2", "departmentEmail", "departmentLocation", "departmentNotes"};
  appendSearchFilter(where, params, searched, q.Search);
  // Built once and passed to both steps, so the sort expressions and the rows rely on the same
  // joins.
  const std::string columns = departmentColumns(ctx, tx, inBooking);
  // The key of what the search's conditions test.
  const std::string indexed = bySearchIndex ? core::text::cut_bytes(q.Search, 222) : std::string();
  // where != live tells whether anything narrows the list, the search included. A search over all
  // levels gives true here and true for searchOnly; with a parent filter added, searchOnly becomes
  // false.
  page.Ids = listedPageIds(ctx, tx, departmentListed(), q, columns, where, params, where != live, orderBy, indexed,
                           searchOnly);
  const ListedPage& ids = page.Ids;
  page.TotalCount = ids.TotalCount;
  page.CountDue = ids.CountDue;
  // The rows are placed in the order of ids.Ids, since a fetch by id alone would not keep the
  // page's sorting.
  appendRowsInIdOrder(ctx, tx, listedRowsSQL(departmentListed(), columns), ids.Ids, scanDepartmentRow, page.Items);
  return page;
}

// Expects a write that normalizeDepartmentWrite has already settled; it repeats none of the
// reference checks.
nlohmann::json createDepartment(const core::Context& ctx, db::Tx& tx, int64_t userID, const DepartmentWrite& w) {
  std::string cols, marks;
  for (auto c : kWriteColumns) {
    cols += db::quote_ident(std::string(c)) + ", ";
    marks += "?, ";
  }
  std::vector<db::Value> values = writeValues(w);
  // The user id is the 26th value and fills the single mark after FALSE; the deleted flag and the
  // timestamp are written into the SQL and take no parameter.
  values.push_back(userOrNull(userID));
  // Another transaction can store the same name or code between the check in
  // normalizeDepartmentWrite and this insert, so the insert itself runs under both rules.
  auto row = handler::refusingLiveDuplicates(tx, {&departmentNameRule(), &departmentCodeRule()}, [&] {
    return tx.query_row(ctx,
                        "INSERT INTO \"department\" (" + cols +
                            "\"departmentIsDeleted\", \"departmentUserId\", \"departmentDateTime\") VALUES (" + marks +
                            "FALSE, ?, CURRENT_TIMESTAMP) RETURNING \"departmentId\"",
                        values);
  });
  // The row is read back in the same transaction, which supplies the new id, the joined names and
  // the child count for the answer.
  auto item = loadDepartmentRow(ctx, tx, row->get_int64(0));
  if (!item) fail(ErrNotFound);
  return std::move(*item);
}

nlohmann::json updateDepartment(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id,
                                const DepartmentWrite& w) {
  if (!fitsIntegerKey(id)) fail(ErrNotFound);
  std::string sets;
  // Each part ends in a comma because the user and timestamp assignments follow it.
  for (auto c : kWriteColumns) sets += db::quote_ident(std::string(c)) + " = ?, ";
  std::vector<db::Value> values = writeValues(w);
  // The order is fixed by the SQL: the 25 columns, then the user, then the id of the WHERE clause.
  values.push_back(userOrNull(userID));
  values.emplace_back(id);
  const int64_t n = handler::refusingLiveDuplicates(tx, {&departmentNameRule(), &departmentCodeRule()}, [&] {
    return tx.exec(ctx,
                   "UPDATE \"department\" SET " + sets +
                       "\"departmentUserId\" = ?, \"departmentDateTime\" = CURRENT_TIMESTAMP "
                       "WHERE \"departmentId\" = ? AND \"departmentIsDeleted\" IS DISTINCT FROM TRUE",
                   values);
  });
  // The UPDATE matches live rows only, so zero rows changed means that the id is unknown or the
  // department is deleted.
  if (n == 0) fail(ErrNotFound);
  auto item = loadDepartmentRow(ctx, tx, id);
  if (!item) fail(ErrNotFound);
  return std::move(*item);
}

void deleteDepartment(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id) {
  if (!fitsIntegerKey(id)) fail(ErrNotFound);
  // Tested before the delete, because live children would otherwise point to a deleted parent and
  // could no longer be reached by walking down the tree.
  if (countLiveChildren(ctx, tx, "department", id) > 0) fail(ErrHasChildren);
  softDeleteLiveRow(ctx, tx, "department", userID, id);
}

}  // namespace qorvan::org
