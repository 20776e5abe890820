/*
 * Keeps the room records: makes their tables and indexes, checks and stores writes, and answers
 * the list, read, create, update and delete routes. One table of descriptions, fields(), drives
 * the DDL, the JSON parsing, the checks, the select list and the reply, which match up by position
 * in it. A write goes from fromJSON through normalizeRoomWrite to one statement in the same
 * transaction, and readBack then loads the stored row. The list finds the ids of its page first
 * and joins the linked names afterwards, with kept totals where it can use them. The handlers
 * ensure the tables before they query.
 */
#include "buildings/rooms.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <vector>
#include <string_view>

#include "buildings/building_schema.hpp"
#include "buildings/room_types.hpp"
#include "catalog/item_groups.hpp"
#include "catalog/item_write.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/ensure_once.hpp"
#include "db/error.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "db/text_search.hpp"
#include "handler/app.hpp"
#include "handler/kept_counts.hpp"
#include "handler/kept_search_counts.hpp"
#include "handler/live_unique.hpp"
#include "handler/package_tables.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "http/lists/list_query.hpp"
#include "http/lists/list_skip.hpp"
#include "http/request.hpp"
#include "ledger/account_card_schema.hpp"
#include "ledger/cost_centers.hpp"
#include "ledger/party_record.hpp"
#include "masters/records.hpp"
#include "masters/txt_master.hpp"
#include "org/taxes.hpp"
#include "catalog/warehouses/warehouses.hpp"

namespace qorvan::buildings {
namespace {

using ojson = nlohmann::ordered_json;
using RefCheck = std::optional<int64_t> (*)(const core::Context&, db::Tx&, std::optional<int64_t>);

// A new kind needs a case in four switches: fromJSON, normalizeRoomWrite, scanRoomRow and
// readBack. Word is a text limited to a set, Ref is checked by the field's own function, and
// Master through the master its slug names. Positive reads back as null unless it is above 0,
// while Int falls back to 0.
enum class Kind { Text, Word, Money, Active, Ref, Master, Positive, Int, Date };

// One writable column in table order: its key, its column with type and
// default, and for a reference the joined table and its check.
struct Field {
  // type is SQL text placed after the column name, default included, both in CREATE TABLE and when
  // a missing column is added to an existing table.
  std::string_view key, column, type;
  Kind kind;
  std::string_view table{};  // Ref: the joined table; Master: the slug
  // normalizeRoomWrite calls it without a null test, so a Ref entry must have one; the other kinds
  // leave it null.
  RefCheck check = nullptr;
  // Empty for Ref, whose check brings its own code, such as invalidTax from validateRoomTaxID.
  std::string_view code{};  // Word, Master: the refusal
};

// Gives validateItemGroup the exact signature of RefCheck, so that it can stand in the field
// table.
std::optional<int64_t> checkGroup(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  return catalog::validateItemGroup(ctx, tx, id);
}

constexpr std::string_view kText = "VARCHAR(222)", kMoney = "DECIMAL(18,6) DEFAULT 0", kInt = "INTEGER";

// The order here is the order of the columns in a new table, of the parsed request, of the checks
// and of the bound values. A new entry needs the array size raised with it: too small a size does
// not compile, but too large a one compiles and leaves blank fields at the end. Keys of Ref and
// Master entries must end in Id, because txtKey cuts two characters off.
const std::array<Field, 32>& fields() {
  static const std::array<Field, 32> f{{
      {"number", "roomNumber", kText, Kind::Text},
      {"txt", "roomTxt", kText, Kind::Text},
      {"txt2", "roomTxt2", kText, Kind::Text},
      {"dailyPrice", "roomDailyPrice", kMoney, Kind::Money},
      {"hourlyPrice", "roomHourlyPrice", kMoney, Kind::Money},
      {"isActive", "roomIsActive", "BOOLEAN DEFAULT TRUE", Kind::Active},
      {"buildingId", "roomBuildingId", kInt, Kind::Ref, "building", validateRoomBuilding},
      {"typeId", "roomTypeId", kInt, Kind::Ref, "roomType", validateRoomTypeRef},
      {"serviceClientTypeId", "roomServiceClientTypeId", kInt, Kind::Master, "service-client-types", nullptr,
       "invalidServiceClientType"},
      {"floorNumber", "roomFloorNumber", kInt, Kind::Positive},
      {"capacityNumber", "roomCapacityNumber", kInt, Kind::Positive},
      {"phone1", "roomPhone1", kText, Kind::Text},
      {"phone2", "roomPhone2", kText, Kind::Text},
      {"status", "roomStatus", kText, Kind::Word, {}, nullptr, "invalidStatus"},
      {"accountCardId", "roomAccountCardId", kInt, Kind::Ref, "accountCard", stock::validateWarehouseAccountCard},
      {"costCenterId", "roomCostCenterId", kInt, Kind::Ref, "costCenter", stock::validateWarehouseCostCenter},
      {"taxId", "roomTaxId", kInt, Kind::Ref, "tax", validateRoomTaxID},
      {"categoryId", "roomCategoryId", kInt, Kind::Master, "room-categories", nullptr, "invalidCategory"},
      {"groupId", "roomGroupId", kInt, Kind::Ref, "iGroup", checkGroup},
      {"accountId", "roomAccountId", kInt, Kind::Ref, "account", validateRoomAccount},
      {"area", "roomArea", kText, Kind::Text},
      {"notes", "roomNotes", kText, Kind::Text},
      {"cleanPriority", "roomCleanPriority", kText, Kind::Word, {}, nullptr, "invalidCleanPriority"},
      {"temperature", "roomTemperature", kText, Kind::Text},
      {"pressure", "roomPressure", kText, Kind::Text},
      {"humidity", "roomHumidity", kText, Kind::Text},
      {"accessPermission", "roomAccessPermission", kText, Kind::Word, {}, nullptr, "invalidAccessPermission"},
      {"control", "roomControl", kText, Kind::Text},
      {"description", "roomDescription", kText, Kind::Text},
      {"maintenanceAlertDays", "roomMaintenanceAlertDays", "INTEGER DEFAULT 0", Kind::Int},
      {"lastMaintenance", "roomLastMaintenance", "TIMESTAMP", Kind::Date},
      {"residenceRequirements", "roomResidenceRequirements", kText, Kind::Text},
  }};
  return f;
}
// Positions in fields() of number, txt and isActive. An entry put in before one of them without
// moving these would make normalizeRoomWrite take the name, number or flag from another field.
constexpr size_t kNumber = 0, kTxt = 1, kIsActive = 5;

// The three columns after the writable ones, as the table ends.
struct Tail {
  std::string_view column, type;
};
// No request sets these, which is why they stand outside fields(): the SQL of the writes names
// them itself.
constexpr std::array<Tail, 3> kTail{{
    {"roomIsDeleted", "BOOLEAN DEFAULT FALSE"},
    {"roomUserId", "INTEGER"},
    {"roomDateTime", "TIMESTAMP DEFAULT CURRENT_TIMESTAMP"},
}};

// Built from the same two lists that ensureRoomSchema uses to complete an older table, so both
// ways lead to the same columns. The identity column is left out of the INSERT, which gets the new
// id through RETURNING.
const std::string& roomDDL() {
  static const std::string ddl = [] {
    std::string s = "CREATE TABLE \"room\" (\"roomId\" INTEGER GENERATED BY DEFAULT AS IDENTITY NOT NULL, ";
    for (const Field& f : fields()) s += fmt::format("{} {}, ", db::quote_ident(f.column), f.type);
    for (const Tail& t : kTail) s += fmt::format("{} {}, ", db::quote_ident(t.column), t.type);
    return s + "CONSTRAINT \"PK_room\" PRIMARY KEY (\"roomId\"))";
  }();
  return ddl;
}

// For a Master the table member holds a slug, such as room-categories, and the real table name
// comes from the master found by it; a Ref holds the table name itself.
const org::TxtMaster& masterOf(const Field& f) { return org::txtMasterBySlug(f.table); }
std::string joinedTable(const Field& f) {
  return std::string(f.kind == Kind::Master ? std::string_view(masterOf(f).Table) : f.table);
}
bool joins(const Field& f) { return f.kind == Kind::Ref || f.kind == Kind::Master; }
// The alias comes from the position in fields(): buildingId stands at 6, so its table is joined as
// j6 and its name is selected as j6Txt, which scanRoomRow reads back.
std::string alias(size_t i) { return fmt::format("j{}", i); }
// "buildingId" -> "buildingTxt"
std::string txtKey(std::string_view idKey) { return std::string(idKey.substr(0, idKey.size() - 2)) + "Txt"; }

// The select list and the joins after FROM "room" r.
struct RoomSelect {
  std::string columns, joins;
};
// Relies on a naming rule: a joined table t has the columns tId, tTxt and tIsDeleted, and the
// table of a new reference has to follow it. The live test stands in the join condition and not in
// a WHERE, so a room whose building was deleted stays in the result, with its building id and an
// empty name.
const RoomSelect& roomSelect() {
  static const RoomSelect sql = [] {
    std::string cols = "r.\"roomId\"", from;
    const auto& fs = fields();
    for (size_t i = 0; i < fs.size(); ++i) {
      const Field& f = fs[i];
      cols += ", r." + db::quote_ident(f.column);
      if (!joins(f)) continue;
      const std::string a = alias(i), t = joinedTable(f);
      cols += fmt::format(", COALESCE({}.{}, '') AS {}", a, db::quote_ident(t + "Txt"), db::quote_ident(a + "Txt"));
      // The percent has one fixed output name, so a second field on the tax table would give two
      // columns of that name.
      if (t == "tax") cols += fmt::format(", COALESCE({}.\"taxPercent\", 0) AS \"taxPercent\"", a);
      from += fmt::format(" LEFT JOIN {} {} ON {}.{} = r.{} AND {}.{} IS DISTINCT FROM TRUE", db::quote_ident(t), a, a,
                          db::quote_ident(t + "Id"), db::quote_ident(f.column), a, db::quote_ident(t + "IsDeleted"));
    }
    return RoomSelect{cols, from};
  }();
  return sql;
}

const std::string& selectFrom() {
  static const std::string sql = roomSelect().columns + " FROM \"room\" r" + roomSelect().joins;
  return sql;
}

// A missing link and a stored 0 look alike to the client: both are null.
ojson positiveOrNull(const std::optional<int64_t>& v) { return v && *v > 0 ? ojson(*v) : ojson(nullptr); }

// Status has a word set of its own; the other two Word fields, cleanPriority and accessPermission,
// share one.
const handler::TextSet& wordsOf(const Field& f) {
  return f.key == "status" ? handler::allowedRoomStatuses : handler::allowedRoomPriorities;
}

// The write rules' failures: the name clash a conflict, every other code a
// refusal, and a database failure met by a check a 400.
template <typename F>
decltype(auto) withRoomWriteErrors(F&& fn) {
  // The checks throw bare codes without a status, and here they get one: invalidTax becomes a 400,
  // a name already taken a 409. An error that already has a status, or has no code, goes on
  // unchanged.
  try {
    return handler::answeringFailuresWith(400, fn);
  } catch (const core::Error& e) {
    if (e.is(org::ErrNameExists)) throw core::Error::refusal(409, e.code());
    if (!e.status() && !e.code().empty()) throw core::Error::refusal(400, e.code());
    throw;
  }
}

}  // namespace

// Two writes of one name at once both pass the count; the index over live
// names lets only one of them in.
const handler::LiveUnique& roomNameRule() {
  static const handler::LiveUnique r = handler::liveNameRule("room", "roomTxt", "roomIsDeleted");
  return r;
}

void ensureRoomListKeys(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

void ensureRoomSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  // A table that is there is completed in place, so its rooms are kept; a new one comes with its
  // columns from roomDDL.
  if (db::tableExists(ctx, db, "room")) {
    for (const Field& f : fields()) db::ensureColumn(ctx, db, "room", f.column, f.type);
    for (const Tail& t : kTail) db::ensureColumn(ctx, db, "room", t.column, t.type);
  } else {
    org::createTableIfMissing(ctx, db, "room", roomDDL());
  }
  // roomSelect joins these tables in every read of a full room row, so they have to exist before
  // the first one.
  ensureRoomListLookups(ctx, db);
  // The list by building pages through each building's rooms.
  db::ensureIndexOncePerDatabase(ctx, db, "", "room",
                                 R"(CREATE INDEX "IX_room_building" ON "room" ("roomBuildingId", "roomId"))");
  handler::ensureLiveUnique(ctx, db, roomNameRule());
  ensureRoomListKeys(ctx, db);
  // Last: the room attachments rely on it.
  ensureRoomDocumentSchema(ctx, db);
}

// Each room's building and whether it is live, one narrow row per room kept
// by a trigger in the writer's own transaction: the list counts its rooms
// per building over these instead of reading every (wide) room. A room
// writes only its own row, so writers never queue on it. The rooms already
// there are copied in once per database; a row of room 0 marks it done.
void ensureRoomListKeys(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  if (!db::tableExists(ctx, db, "roomListKey")) {
    // Another process can create the table between the test above and this statement. Its
    // already-exists failure then counts as success, while other failures go on.
    try {
      db->exec_ddl(ctx,
                   "CREATE TABLE \"roomListKey\" (\"roomListKeyRoomId\" INTEGER NOT NULL PRIMARY KEY, "
                   "\"roomListKeyBuildingId\" INTEGER, \"roomListKeyIsLive\" BOOLEAN)");
    } catch (const std::exception& e) {
      if (!db::is_already_exists(e)) throw;
    }
  }
  db::ensureCreateIndexFromDDL(ctx, db,
                               "CREATE INDEX \"IX_roomListKey_building\" ON \"roomListKey\" "
                               "(\"roomListKeyBuildingId\", \"roomListKeyRoomId\")");
  // Skipping the copy takes both the mark row and an active trigger. With the trigger dropped or
  // switched off, rooms may have changed without their keys following, so the keys are made afresh
  // even though the mark is there. RDB$DATABASE holds exactly one row, which brings the two counts
  // back as one row.
  const auto r = db->query_row(
      ctx,
      "SELECT (SELECT COUNT(*) FROM \"roomListKey\" WHERE \"roomListKeyRoomId\" = 0), (SELECT COUNT(*) FROM "
      "RDB$TRIGGERS WHERE TRIM(RDB$TRIGGER_NAME) = 'roomListKey_room' AND COALESCE(RDB$TRIGGER_INACTIVE, 0) = 0) "
      "FROM RDB$DATABASE");
  if (r && r->get_int64(0) > 0 && r->get_int64(1) > 0) return;
  // The trigger first, so that a room written while the others are copied
  // gets its row from one or the other.
  db->exec_ddl(ctx,
               "CREATE OR ALTER TRIGGER \"roomListKey_room\" FOR \"room\" ACTIVE AFTER INSERT OR UPDATE OR DELETE "
               "POSITION 0 AS BEGIN "
               "IF (DELETING) THEN DELETE FROM \"roomListKey\" WHERE \"roomListKeyRoomId\" = OLD.\"roomId\"; "
               "ELSE UPDATE OR INSERT INTO \"roomListKey\" (\"roomListKeyRoomId\", \"roomListKeyBuildingId\", "
               "\"roomListKeyIsLive\") VALUES (NEW.\"roomId\", NEW.\"roomBuildingId\", "
               "NEW.\"roomIsDeleted\" IS DISTINCT FROM TRUE) MATCHING (\"roomListKeyRoomId\"); END");
  // Emptying, copying and marking commit together, so the mark is not seen without the copied
  // rows, and a failure on the way leaves the copy to the next run. The DELETE takes an old mark
  // away too, which would otherwise clash with the new one on the primary key.
  db::Tx tx = db->begin(ctx);
  tx.exec(ctx, "DELETE FROM \"roomListKey\"");
  tx.exec(ctx,
          "INSERT INTO \"roomListKey\" (\"roomListKeyRoomId\", \"roomListKeyBuildingId\", \"roomListKeyIsLive\") "
          "SELECT \"roomId\", \"roomBuildingId\", \"roomIsDeleted\" IS DISTINCT FROM TRUE FROM \"room\"");
  // The mark leaves roomListKeyIsLive null, so the IS TRUE condition in roomCount passes over it
  // and it is not counted as a room without a building.
  tx.exec(ctx, "INSERT INTO \"roomListKey\" (\"roomListKeyRoomId\") VALUES (0)");
  tx.commit();
}

// Covers the nine tables that the Ref and Master entries of fields() point to. A new entry of
// these kinds needs its table ensured here as well, or the first room read may join a table that
// does not exist.
void ensureRoomListLookups(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  ensureBuildingSchema(ctx, db);
  ensureRoomTypeSchema(ctx, db);
  org::ensureTxtMasterSchema(ctx, db, org::txtMasterBySlug("service-client-types"));
  org::ensureTxtMasterSchema(ctx, db, org::txtMasterBySlug("room-categories"));
  ledger::ensureAccountCardSchema(ctx, db);
  ledger::ensureCostCenterSchema(ctx, db);
  org::ensureTaxSchema(ctx, db);
  catalog::ensureIGroupSchema(ctx, db);
  ledger::ensureAccountSchema(ctx, db);
}

// Gives nothing for a body that is not an object or when a reader reports failure. Otherwise it
// holds one entry per field in table order, which lets the later steps index it by position
// without a size test. Dates stay texts here and are parsed in normalizeRoomWrite.
std::optional<RoomWriteRequest> RoomWriteRequest::fromJSON(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  RoomWriteRequest r;
  // Qualified because inside this member function the plain name would find the request's own
  // member fields, not the function.
  for (const Field& f : buildings::fields()) {
    RoomFieldValue v;
    const std::string key(f.key);
    bool ok = true;
    switch (f.kind) {
      case Kind::Text:
      case Kind::Word:
      case Kind::Date:
        ok = handler::readText(body, key.c_str(), v.text);
        break;
      case Kind::Money:
        ok = handler::readDecimal(body, key.c_str(), v.number);
        break;
      case Kind::Active:
        ok = handler::readBool(body, key.c_str(), v.flag);
        break;
      case Kind::Ref:
      case Kind::Master:
      case Kind::Positive:
      case Kind::Int:
        ok = handler::readInteger(body, key.c_str(), v.integer);
        break;
    }
    if (!ok) return std::nullopt;
    r.fields.push_back(std::move(v));
  }
  return r;
}

// No id, 0 or a negative id means no building and is stored as null. An id above 0 has to name a
// building that buildingRowExists finds.
std::optional<int64_t> validateRoomBuilding(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  if (!id || *id <= 0) return std::nullopt;
  if (!buildingRowExists(ctx, tx, *id)) org::fail("invalidBuilding");
  return id;
}

std::optional<int64_t> validateRoomTypeRef(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  return org::validateLiveReference(ctx, tx, "roomType", id, "invalidType");
}

std::optional<int64_t> validateRoomTaxID(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  return org::validateLiveReference(ctx, tx, "tax", id, "invalidTax");
}

// The added condition accepts accounts whose accountType is 0 and refuses others with the same
// code as an unknown id.
std::optional<int64_t> validateRoomAccount(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  return org::validateLiveReference(ctx, tx, "account", id, "invalidAccount", "\"accountType\" = 0");
}

// Both sides are lowered, so Ward A and ward a clash; the caller trims the name first. The cast
// gives the parameter a type, which Firebird cannot work out for a bare mark inside LOWER. An
// excludeID too large for the key column is replaced by 0, the value a create passes.
bool roomNameExists(const core::Context& ctx, db::Tx& tx, const std::string& name, int64_t excludeID) {
  auto row = tx.query_row(ctx,
                          "SELECT COUNT(*) FROM \"room\" WHERE \"roomIsDeleted\" IS DISTINCT FROM TRUE "
                          "AND LOWER(\"roomTxt\") = LOWER(CAST(? AS VARCHAR(8191))) AND \"roomId\" <> ?",
                          {name, org::fitsIntegerKey(excludeID) ? excludeID : int64_t{0}});
  return row && row->get_int64(0) > 0;
}

// Gives one value per field in table order, which the write statements bind by position. Failures
// come in a fixed order: no name, name taken, a word outside its set, then the references as they
// stand in fields(). Absent values get defaults, so an update replaces the whole record: a PUT
// without dailyPrice stores 0, and one without isActive makes the room active again.
RoomWrite normalizeRoomWrite(const core::Context& ctx, db::Tx& tx, int64_t ownID, const RoomWriteRequest& req) {
  const auto& fs = fields();
  RoomWrite w;
  w.txt = core::text::trimmed(req.fields[kTxt].text);
  if (w.txt.empty()) org::fail(org::ErrNameRequired);
  if (roomNameExists(ctx, tx, w.txt, ownID)) org::fail(org::ErrNameExists);
  // The three word fields answer before any reference.
  for (size_t i = 0; i < fs.size(); ++i)
    if (fs[i].kind == Kind::Word && !wordsOf(fs[i]).contains(core::text::trimmed(req.fields[i].text)))
      org::fail(fs[i].code);
  for (size_t i = 0; i < fs.size(); ++i) {
    const Field& f = fs[i];
    const RoomFieldValue& v = req.fields[i];
    switch (f.kind) {
      case Kind::Text:
      case Kind::Word:
        w.values.emplace_back(core::text::trimmed(v.text));
        break;
      case Kind::Money:
        w.values.emplace_back(v.number.value_or(core::Decimal()));
        break;
      case Kind::Active:
        w.values.emplace_back(v.flag.value_or(true));
        break;
      case Kind::Ref:
        // The result of the check is stored, not the id as sent, because a check can turn an id
        // into none: a buildingId of 0 becomes null.
        w.values.push_back(db::Value(f.check(ctx, tx, v.integer)));
        break;
      case Kind::Master:
        w.values.push_back(db::Value(validateBuildingTxtMaster(ctx, tx, masterOf(f), v.integer, f.code)));
        break;
      case Kind::Positive:
        w.values.push_back(db::Value(handler::positiveID(v.integer)));
        break;
      case Kind::Int:
        w.values.emplace_back(v.integer.value_or(0));
        break;
      case Kind::Date:
        w.values.push_back(org::accountDateValue(core::parseAccountDate(core::text::trimmed(v.text))));
        break;
    }
  }
  // Number, name and flag are kept beside values too, because readBack needs them by name when the
  // stored row cannot be loaded.
  w.number = core::text::trimmed(req.fields[kNumber].text);
  w.isActive = req.fields[kIsActive].flag.value_or(true);
  return w;
}

// Columns are read by name, so the row has to come from the column list of roomSelect. Nulls
// become empty text, 0 or true, which also covers rooms older than a column added later. A
// reference gives two keys, such as buildingId and buildingTxt, and the tax a third, taxPercent.
// readBack builds the same keys and has to change together with this.
ojson scanRoomRow(const db::Row& r) {
  ojson j;
  j["id"] = r.get_int64("roomId");
  const auto& fs = fields();
  for (size_t i = 0; i < fs.size(); ++i) {
    const Field& f = fs[i];
    const std::string key(f.key), col(f.column);
    switch (f.kind) {
      case Kind::Text:
      case Kind::Word:
        j[key] = r.opt_string(col).value_or("");
        break;
      case Kind::Money:
        j[key] = r.opt_decimal(col).value_or(core::Decimal{}).to_double();
        break;
      case Kind::Active:
        j[key] = r.opt_bool(col).value_or(true);
        break;
      case Kind::Ref:
      case Kind::Master:
        j[key] = positiveOrNull(r.opt_int64(col));
        j[txtKey(f.key)] = r.opt_string(alias(i) + "Txt").value_or("");
        if (f.table == "tax") j["taxPercent"] = r.opt_decimal("taxPercent").value_or(core::Decimal{}).to_double();
        break;
      case Kind::Positive:
        j[key] = positiveOrNull(r.opt_int64(col));
        break;
      case Kind::Int:
        j[key] = r.opt_int64(col).value_or(0);
        break;
      case Kind::Date:
        j[key] = org::accountDateText(r, col);
        break;
    }
  }
  return j;
}

// An id above 0 decides alone: the name is ignored and a deleted room is found too. Otherwise the
// newest live room of exactly that name is taken, compared without the lowering that
// roomNameExists does. An id too large for the key column is answered with nothing and without a
// query.
std::optional<ojson> loadRoomRow(const core::Context& ctx, db::Tx& tx, int64_t id, const std::string& name) {
  std::optional<db::Row> row;
  if (id > 0) {
    if (!org::fitsIntegerKey(id)) return std::nullopt;
    row = tx.query_row(ctx, "SELECT " + selectFrom() + " WHERE r.\"roomId\" = ?", {id});
  } else {
    row = tx.query_row(ctx,
                       "SELECT FIRST 1 " + selectFrom() +
                           " WHERE r.\"roomTxt\" = ? AND r.\"roomIsDeleted\" IS DISTINCT FROM TRUE "
                           "ORDER BY r.\"roomId\" DESC",
                       {name});
  }
  if (!row) return std::nullopt;
  return scanRoomRow(*row);
}

namespace {

// The handlers call this before they open a transaction, so their queries can rely on the tables.
void ensureTables(const handler::Work& w) { w.ensure(ensureRoomSchema); }

// The texts the list searches, indexed so that a search reads only the rooms
// it can find.
const db::TextSearchIndex& roomSearchIndex() {
  // The columns have to match the CONTAINING conditions in ListRooms and roomSearchKeptCount. A
  // column tested there but not indexed here would lose its matches as soon as a search is
  // narrowed by the index. The owner is the room itself, since the texts stand on its own row.
  static const db::TextSearchIndex x{.table = "roomSearchText",
                                     .sources = {{.table = "room",
                                                  .idColumn = "roomId",
                                                  .ownerColumn = "roomId",
                                                  .columns = {"roomNumber", "roomTxt", "roomTxt2"}}}};
  return x;
}

// The live rooms, for whether a search's page reads sooner down the ids.
const handler::KeptCount& roomKeptCount() {
  // The condition has to stay equal to the live test in ListRooms, which weighs the matches of a
  // search against this count.
  static const handler::KeptCount k{.list = "room",
                                    .table = "room",
                                    .counted = "{0}.\"roomIsDeleted\" IS DISTINCT FROM TRUE"};
  return k;
}

}  // namespace

// A few hundred matches already cost more to read than the kept count.
const handler::KeptSearchCount& roomSearchKeptCount() {
  // Besides the three texts, these two columns can change a total: deletion takes a room out of
  // it, and a move to another building changes the totals of both.
  static const handler::SearchTouches touches{.name = "roomSearch",
                                              .table = "roomSearchTouch",
                                              .index = &roomSearchIndex(),
                                              .watched = {"roomIsDeleted", "roomBuildingId"}};
  // containsParams has to equal the number of marks in contains, here three. The conditions have
  // to accept the same rooms as those in ListRooms, or the total and the pages would disagree.
  // ListRooms reads denseMatches as well: from 100 matches on, a search may be paged down the ids.
  static const handler::KeptSearchCount k{
      .list = "room",
      .touches = &touches,
      .counted = "i.\"roomIsDeleted\" IS DISTINCT FROM TRUE",
      .contains = "i.\"roomNumber\" CONTAINING ? OR i.\"roomTxt\" CONTAINING ? OR i.\"roomTxt2\" CONTAINING ?",
      .containsParams = 3,
      .group = "roomBuildingId",
      .denseMatches = 100};
  return k;
}

void ensureRoomListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  if (!db::tableExists(ctx, db, "room")) return;
  db::ensureTextSearchIndex(ctx, db, roomSearchIndex());
  handler::ensureSearchTouches(ctx, db, *roomSearchKeptCount().touches);
  handler::ensureKeptCount(ctx, db, roomKeptCount());
  // The sorts by name, number and status read the page down an index each
  // way. Equal numbers and statuses come in the order of their records, as
  // the sort of every room gave them while it fitted in memory.
  struct SortIndex {
    const char* name;
    const char* on;
  };
  // Firebird uses an expression index for a sort when the query sorts by the same expression, so
  // the two COALESCE texts have to stay equal to the sort keys in ListRooms.
  static constexpr SortIndex kIndexes[] = {
      {"IX_room_txt_sort", "(\"roomTxt\")"},
      {"IX_room_number_sort", "COMPUTED BY (COALESCE(\"roomNumber\", ''))"},
      {"IX_room_status_sort", "COMPUTED BY (COALESCE(\"roomStatus\", ''))"},
  };
  for (const auto& i : kIndexes) {
    // Firebird reads an index in one direction for a sort, hence pairs such as IX_room_txt_sort
    // and IX_room_txt_sort_desc.
    for (const bool desc : {false, true}) {
      const std::string name = std::string(i.name) + (desc ? "_desc" : "");
      db::ensureIndexOncePerDatabase(ctx, db, name, "room",
                                     fmt::format("CREATE {}INDEX \"{}\" ON \"room\" {}", desc ? "DESCENDING " : "",
                                                 name, i.on));
    }
  }
}

namespace {

// Ends with a comma and a blank, because the INSERT goes on with roomIsDeleted.
std::string writableColumns() {
  std::string cols;
  for (const Field& f : fields()) cols += db::quote_ident(f.column) + ", ";
  return cols;
}

// The row the write answers; when the read-back fails, the stored name,
// number and flag with every other key empty.
ojson readBack(handler::Work& w, int64_t id, const RoomWrite& n) {
  try {
    // The write has already gone through, so a failing read must not become an error: the client
    // would take the room as not stored, and a second create would clash with its name. A row that
    // is not found takes the same way out, without the log line.
    if (auto row = w.read([&](db::Tx& tx) { return loadRoomRow(w.ctx(), tx, id, n.txt); })) return std::move(*row);
  } catch (const std::exception& e) {
    core::log_warn("room {}: written, read back failed: {}", id, e.what());
  }
  ojson item{{"id", id}};
  // Same keys in the same order as scanRoomRow, so the client gets one shape of reply either way.
  for (const Field& f : fields()) {
    const std::string key(f.key);
    switch (f.kind) {
      case Kind::Text:
      case Kind::Word:
      case Kind::Date:
        item[key] = "";
        break;
      case Kind::Money:
      case Kind::Int:
        item[key] = 0;
        break;
      case Kind::Active:
        item[key] = true;
        break;
      case Kind::Ref:
      case Kind::Master:
        item[key] = nullptr;
        item[txtKey(f.key)] = "";
        if (f.table == "tax") item["taxPercent"] = 0;
        break;
      case Kind::Positive:
        item[key] = nullptr;
        break;
    }
  }
  // These keys are already in the object; assigning them again replaces the value and keeps their
  // place in the order.
  item["txt"] = n.txt;
  item["number"] = n.number;
  item["isActive"] = n.isActive;
  return item;
}

void replyItem(http::Ctx& c, const ojson& item) {
  ojson body{{"status", "ok"}, {"item", item}};
  // Stored texts may hold bytes that are not valid UTF-8. The replace handler puts a substitute
  // character in their place, where the default would throw after the room was written.
  c.json_text(200, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The list's building filter: an id above 0, anything else ignored.
std::optional<int64_t> buildingFilter(const http::Ctx& c) {
  const auto v = c.req().query_param("buildingId");
  if (!v) return std::nullopt;
  const std::string t = core::text::trimmed(*v);
  // With at most 18 digits the number fits 64 bits, so stoll cannot throw. The text 12 filters by
  // building 12, while -1 and 1.5 fail the digit test and 0 the test below, and these leave the
  // list unfiltered.
  if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const int64_t id = std::stoll(t);
  return id > 0 ? std::optional<int64_t>(id) : std::nullopt;
}

// What the list counts over: the rooms' narrow keys when only the building
// filters them, the rooms themselves when a search does.
struct RoomCount {
  std::string building, from;
  std::vector<db::Value> params;
};

// building and from belong together, because pageIdsByBuilding groups the one over the other.
// Without a search the count has to cover the same rooms as where does, which holds because the
// trigger changes a key in the same transaction as its room.
RoomCount roomCount(const http::ListQuery& q, const std::optional<int64_t>& building, const std::string& where,
                    const std::vector<db::Value>& params) {
  if (!q.Search.empty()) return {"r.\"roomBuildingId\"", " FROM \"room\" r" + where, params};
  RoomCount c{"k.\"roomListKeyBuildingId\"", " FROM \"roomListKey\" k WHERE k.\"roomListKeyIsLive\" IS TRUE", {}};
  if (building) {
    if (!org::fitsIntegerKey(*building)) c.from += " AND 1 = 0";
    else {
      c.from += " AND k.\"roomListKeyBuildingId\" = ?";
      c.params.emplace_back(*building);
    }
  }
  return c;
}

// The page's room ids in the order by building without sorting the rooms on
// the building's text: the matching rooms are counted per building (an
// integer grouping), the live buildings put in order of their text, and the
// page read from the one or two buildings it falls in, each in id order
// (either way, as the sort of the whole list leaves its ties).
// Rooms without a live building count as an empty text: first ascending,
// last descending. Nothing when the page would touch too many buildings,
// which the plain sorted query answers better.
std::optional<std::vector<int64_t>> pageIdsByBuilding(const core::Context& ctx, db::Tx& tx, const std::string& where,
                                                      const std::vector<db::Value>& params, const RoomCount& count,
                                                      http::ListQuery& q, int64_t& total) {
  struct Group {
    std::string txt;
    int64_t id = 0;  // 0: rooms without a live building
    int64_t rooms = 0;
  };
  std::unordered_map<int64_t, int64_t> perBuilding;
  int64_t unbuilt = 0;
  total = 0;
  // Groups by the stored building id, whether or not that building is still live; the next query
  // sorts this out.
  for (auto r = tx.query(ctx, "SELECT " + count.building + ", COUNT(*)" + count.from + " GROUP BY 1", count.params);
       r.next();) {
    const int64_t n = r.get_int64(1);
    total += n;
    if (const auto b = r.opt_int64(0)) perBuilding[*b] += n;
    else unbuilt += n;
  }
  // Needs the total, so it comes after the count, and before the page size and the offset are read
  // from q.
  http::applyListAll(q, total);
  std::vector<Group> groups;
  for (auto r = tx.query(ctx,
                         "SELECT \"buildingId\", COALESCE(\"buildingTxt\", '') FROM \"building\" WHERE "
                         "\"buildingIsDeleted\" IS DISTINCT FROM TRUE");
       r.next();) {
    const auto it = perBuilding.find(r.get_int64(0));
    if (it == perBuilding.end()) continue;
    groups.push_back({r.get_string(1), it->first, it->second});
    // Live buildings are taken out of the map, so what remains afterwards are ids of buildings
    // that are deleted or not there. Their rooms join the group without a building, as the left
    // join gives them an empty text.
    perBuilding.erase(it);
  }
  std::vector<int64_t> dead;
  for (const auto& [b, n] : perBuilding) {
    unbuilt += n;
    dead.push_back(b);
  }
  const bool desc = q.SortDir == "desc";
  // Firebird's order of texts: bytes, trailing blanks ignored.
  const auto key = [](const std::string& t) { return std::string_view(t).substr(0, t.find_last_not_of(' ') + 1); };
  std::sort(groups.begin(), groups.end(), [&](const Group& a, const Group& b) {
    const auto x = key(a.txt), y = key(b.txt);
    if (x != y) return desc ? y < x : x < y;
    return desc ? b.id < a.id : a.id < b.id;
  });
  if (unbuilt > 0) groups.insert(desc ? groups.end() : groups.begin(), Group{"", 0, unbuilt});
  std::vector<int64_t> ids;
  // Say two groups hold 30 and 50 rooms, skip is 20 and the page size 20. The first group gives
  // its last 10 rooms, want falls to 10 and skip to 0, and the second gives its first 10. With
  // skip 40 the first group is passed without a query, and 10 remain to be skipped in the second.
  int64_t skip = http::listOffset(q), want = q.PageSize;
  int touched = 0;
  for (const Group& g : groups) {
    if (want <= 0) break;
    if (skip >= g.rooms) {
      skip -= g.rooms;
      continue;
    }
    // Each building read costs a query of its own, so a page that reaches into a fifth one is left
    // to the sorted query.
    if (++touched > 4) return std::nullopt;
    std::vector<db::Value> args = params;
    std::string in;
    if (g.id > 0) {
      in = " AND r.\"roomBuildingId\" = ?";
      args.emplace_back(g.id);
    } else {
      in = " AND (r.\"roomBuildingId\" IS NULL";
      for (const int64_t d : dead) {
        in += " OR r.\"roomBuildingId\" = ?";
        args.emplace_back(d);
      }
      in += ")";
      // The condition has one mark per dead building; above 100 of them the sorted query takes
      // over.
      if (dead.size() > 100) return std::nullopt;
    }
    // Values are bound in the order of their marks: FIRST and SKIP stand ahead of the WHERE, then
    // come the filters of the list, then the building.
    std::vector<db::Value> pageArgs{want, skip};
    pageArgs.insert(pageArgs.end(), args.begin(), args.end());
    for (auto r = tx.query(ctx,
                           fmt::format("SELECT FIRST ? SKIP ? r.\"roomId\" FROM \"room\" r{}{} ORDER BY r.\"roomId\"",
                                       where, in),
                           pageArgs);
         r.next();)
      ids.push_back(r.get_int64(0));
    want = q.PageSize - static_cast<int64_t>(ids.size());
    skip = 0;
  }
  return ids;
}

}  // namespace

void ListRooms(http::Ctx& c) {
  http::ListQuery q = http::parseListQuery(c);
  const auto building = buildingFilter(c);
  handler::Work w(c);
  ensureTables(w);
  w.ensure(ensureRoomListIndexes);
  // The sort expression and its join share the alias made from the field's position. The join
  // tests for live buildings, so rooms of a deleted building sort under an empty name.
  std::string buildingOrder, buildingJoin;
  for (size_t i = 0; i < fields().size(); ++i)
    if (fields()[i].table == "building") {
      buildingOrder = "COALESCE(" + alias(i) + ".\"buildingTxt\", '')";
      buildingJoin = fmt::format(
          " LEFT JOIN \"building\" {0} ON {0}.\"buildingId\" = r.\"roomBuildingId\" "
          "AND {0}.\"buildingIsDeleted\" IS DISTINCT FROM TRUE",
          alias(i));
    }
  const std::array<org::SortKey, 4> keys{{
      {"txt", "txt", "r.\"roomTxt\""},
      {"number", "number", "COALESCE(r.\"roomNumber\", '')"},
      {"status", "status", "COALESCE(r.\"roomStatus\", '')"},
      {"building", "building", buildingOrder},
  }};
  // orderBy is a view, so buildingOrder and keys have to live until the queries are built.
  const std::string_view orderBy = org::applySortKey(q, keys, "r.\"roomId\"");
  std::string where = " WHERE r.\"roomIsDeleted\" IS DISTINCT FROM TRUE";
  std::vector<db::Value> params;
  if (!q.Search.empty()) {
    where += " AND (r.\"roomNumber\" CONTAINING ? OR r.\"roomTxt\" CONTAINING ? OR r.\"roomTxt2\" CONTAINING ?)";
    // One value for each of the three marks; CONTAINING ignores case.
    for (int i = 0; i < 3; ++i) params.emplace_back(q.Search);
  }
  if (building) {
    // An id such as 3000000000 passes buildingFilter but is too large for an INTEGER column. The
    // false condition answers with an empty list and leaves the id unbound.
    if (!org::fitsIntegerKey(*building)) where += " AND 1 = 0";
    else {
      where += " AND r.\"roomBuildingId\" = ?";
      params.emplace_back(*building);
    }
  }
  // A search reads the rooms the text index names; the conditions above
  // still decide which of them match.
  std::string from = " FROM \"room\" r";
  std::vector<db::Value> searched = params;
  if (db::textSearchNarrows(q.Search)) {
    from = db::textSearchFrom(roomSearchIndex(), "room", "r", "roomId");
    // The key goes in front because its mark stands in the FROM text, ahead of those in the WHERE.
    // params stays without it for the queries that read the plain room table.
    searched.insert(searched.begin(), db::textSearchKey(q.Search));
  }
  int64_t total = 0;
  ojson items = ojson::array();
  RoomCount count = roomCount(q, building, where, params);
  if (!q.Search.empty()) count = {"r.\"roomBuildingId\"", from + where, searched};
  // Says whether a kept total may stand in for counting. A building id too large for the column is
  // left out, as no room can have it.
  const bool keyed = db::textSearchKeyIsExact(q.Search) && (!building || org::fitsIntegerKey(*building));
  // The transaction below is read-only, so it notes here what has to be brought up to date, and
  // the background gets that work after it has ended.
  bool countDue = false, searchDue = false;
  std::optional<std::string> keep;
  // In one snapshot: the kept counts' rows summed while a fold commits would
  // read some twice in a read-committed statement.
  w.write(db::TxOptions::snapshot_read_only(), [&](db::Tx& tx) {
    if (q.SortBy == "building" && !buildingJoin.empty()) {
      // Works on a copy, because pageIdsByBuilding may change the page and then give up. q takes
      // the copy over on success; otherwise q is untouched and the total is worked out again
      // below.
      http::ListQuery byBuilding = q;
      if (auto ids = pageIdsByBuilding(w.ctx(), tx, where, params, count, byBuilding, total)) {
        q = byBuilding;
        // A page past the end still has its total by now, and an IN list without marks would not
        // be valid SQL.
        if (ids->empty()) return;
        std::string marks;
        std::vector<db::Value> args;
        for (const int64_t id : *ids) {
          marks += marks.empty() ? "?" : ", ?";
          args.emplace_back(id);
        }
        // IN returns rows in no set order, so they are gathered by id and then laid out as ids has
        // them.
        std::unordered_map<int64_t, ojson> rows;
        for (auto r = tx.query(w.ctx(), "SELECT " + selectFrom() + " WHERE r.\"roomId\" IN (" + marks + ")", args);
             r.next();)
          rows.emplace(r.get_int64("roomId"), scanRoomRow(r));
        for (const int64_t id : *ids)
          if (auto it = rows.find(id); it != rows.end()) items.push_back(std::move(it->second));
        return;
      }
    }
    std::optional<int64_t> kept;
    if (keyed) kept = handler::keptSearchCountTx(w.ctx(), tx, roomSearchKeptCount(), q.Search, &searchDue, building);
    // A COUNT without GROUP BY returns exactly one row, so the result is read without a test. If
    // no total was kept and this one is worth keeping, keep passes the search on to the
    // background.
    total = kept ? *kept : tx.query_row(w.ctx(), "SELECT COUNT(*)" + count.from, count.params)->get_int64(0);
    if (keyed && !kept && handler::searchCountWorthKeeping(roomSearchKeptCount(), q.Search, total)) keep = q.Search;
    http::applyListAll(q, total);
    // A search many rooms match, in id order: its page read down the ids,
    // each room tested in turn, stops after the page instead of reading and
    // sorting every match (fewer matches read sooner through the text index).
    if (keyed && orderBy == "r.\"roomId\"" && q.SortDir != "desc" && total >= roomSearchKeptCount().denseMatches &&
        handler::pageWalkStaysShort(http::listSkip(q) + q.PageSize, total,
                                    handler::keptCountTx(w.ctx(), db::Querier(tx), roomKeptCount(), {}, &countDue))) {
      // The text index leaves the FROM text and its key leaves the values with it, so that marks
      // and values still match.
      from = " FROM \"room\" r";
      searched = params;
    }
    // The page's ids first, over the building join alone; the links of
    // its rows only then.
    const std::string dir = q.SortDir == "desc" ? "DESC" : "ASC";
    // A search's ties of the sort key come in id order, whichever way it
    // reads (the index names its rows in no set order).
    const std::string ties = q.Search.empty() || orderBy == "r.\"roomId\"" ? "" : ", r.\"roomId\"";
    // The building is joined for its sort alone: another sort reads its
    // index over the rooms only.
    const std::string ids =
        fmt::format("SELECT FIRST ? SKIP ? r.\"roomId\" AS \"pageId\", {} AS \"pageOrder\"{}{}{} ORDER BY {} {}{}",
                    orderBy, from, q.SortBy == "building" ? buildingJoin : std::string(), where, orderBy, dir, ties);
    // FIRST and SKIP open the statement, so their values come first. The outer query sorts by
    // pageOrder again, because joining the links does not keep the order of the inner select.
    std::vector<db::Value> paged{q.PageSize, http::listSkip(q)};
    paged.insert(paged.end(), searched.begin(), searched.end());
    db::Rows rows =
        tx.query(w.ctx(),
                 fmt::format("SELECT {} FROM ({}) p JOIN \"room\" r ON r.\"roomId\" = p.\"pageId\"{} "
                             "ORDER BY p.\"pageOrder\" {}{}",
                             roomSelect().columns, ids, roomSelect().joins, dir, ties.empty() ? "" : ", p.\"pageId\""),
                 paged);
    while (rows.next()) items.push_back(scanRoomRow(rows));
  });
  if (countDue) handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), roomKeptCount());
  if (searchDue || keep)
    handler::settleKeptSearchCountLater(w.ctx(), w.app().background, w.db(), roomSearchKeptCount(), keep, building);
  http::ListReplyText text(items.size());
  for (const auto& row : items) text.add(row);
  c.json_text(200, text.finishWithoutSearch(q.Page, q.PageSize, total, q));
}

void GetRoom(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  ensureTables(w);
  // The lookup by id has no live test, so a deleted room is still answered here although the list
  // no longer shows it.
  auto row = w.read([&](db::Tx& tx) { return loadRoomRow(w.ctx(), tx, id, ""); });
  if (!row) org::fail(org::ErrNotFound);
  replyItem(c, *row);
}

void CreateRoom(http::Ctx& c) {
  const auto req = handler::body<RoomWriteRequest>(c);
  handler::Work w(c);
  ensureTables(w);
  RoomWrite n;
  const int64_t id = w.write([&](db::Tx& tx) {
    // Own id 0 excludes no room from the name check. The checks run in the transaction of the
    // insert, and n stands outside it because the reply needs it afterwards.
    n = withRoomWriteErrors([&] { return normalizeRoomWrite(w.ctx(), tx, 0, req); });
    std::vector<db::Value> params = n.values;
    params.push_back(org::userOrNull(w.user().ID));
    std::string marks;
    // One mark per value, so the 32 values and the user fill 33 marks; the deleted flag and the
    // time are written as SQL.
    for (size_t i = 0; i < n.values.size(); ++i) marks += "?, ";
    return handler::refusingLiveDuplicates(tx, {&roomNameRule()}, [&] {
      return tx
          .query_row(w.ctx(),
                     fmt::format("INSERT INTO \"room\" ({}\"roomIsDeleted\", \"roomUserId\", \"roomDateTime\") "
                                 "VALUES ({}FALSE, ?, CURRENT_TIMESTAMP) RETURNING \"roomId\"",
                                 writableColumns(), marks),
                     params)
          ->get_int64(0);
    });
  });
  replyItem(c, readBack(w, id, n));
}

void UpdateRoom(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  const auto req = handler::body<RoomWriteRequest>(c);
  handler::Work w(c);
  ensureTables(w);
  RoomWrite n;
  w.write([&](db::Tx& tx) {
    n = withRoomWriteErrors([&] { return normalizeRoomWrite(w.ctx(), tx, id, req); });
    // Comes after the checks, so a body that breaks a rule is refused first, even when no room can
    // have this id.
    if (!org::fitsIntegerKey(id)) org::fail(org::ErrNotFound);
    std::string sets;
    for (const Field& f : fields()) sets += db::quote_ident(f.column) + " = ?, ";
    // Bound in the order of the statement: the SET values, then the user, then the id of the
    // WHERE.
    std::vector<db::Value> params = n.values;
    params.push_back(org::userOrNull(w.user().ID));
    params.emplace_back(id);
    const int64_t changed = handler::refusingLiveDuplicates(tx, {&roomNameRule()}, [&] {
      return tx.exec(w.ctx(),
                     fmt::format("UPDATE \"room\" SET {}\"roomUserId\" = ?, \"roomDateTime\" = CURRENT_TIMESTAMP "
                                 "WHERE \"roomId\" = ? AND \"roomIsDeleted\" IS DISTINCT FROM TRUE",
                                 sets),
                     params);
    });
    // No row changed means the room is missing or already deleted; the live test in the WHERE
    // keeps an update from altering a deleted room.
    if (changed == 0) org::fail(org::ErrNotFound);
  });
  replyItem(c, readBack(w, id, n));
}

void DeleteRoom(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  ensureTables(w);
  w.write([&](db::Tx& tx) {
    if (!org::fitsIntegerKey(id)) org::fail(org::ErrNotFound);
    // The trigger on room adjusts the list key in this same transaction, so the counts by building
    // lose the room at the moment it goes.
    org::softDeleteLiveRow(w.ctx(), tx, "room", w.user().ID, id);
  });
  c.json(200, {{"status", "ok"}});
}

}  // namespace qorvan::buildings
