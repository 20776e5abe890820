/*
 * Answers the booking requests over HTTP: the day list, the board of waiting turns, one booking,
 * its status change and the phase progress of a line. A handler checks the id, date or body first,
 * has the schema ensured next and opens its transactions after that. The two day reads share one
 * filter for the department, branch and doctor limits. The writes take row locks so that changes
 * to one booking or line follow each other, and they build the reply after the commit. Day list
 * and board are written straight as JSON text, so their keys are ordered by hand.
 */
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "auth/permission_tokens.hpp"
#include "banking/payment_method_schema.hpp"
#include "catalog/item_schema.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/ensure_once.hpp"
#include "db/handle_identity.hpp"
#include "db/id_list.hpp"
#include "db/rows.hpp"
#include "db/schema.hpp"
#include "db/schema_cache.hpp"
#include "handler/branch_scope.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "reception/server/booking_day_versions.hpp"
#include "reception/server/booking_line_days.hpp"
#include "reception/server/booking_materials.hpp"
#include "reception/server/booking_phases.hpp"
#include "reception/server/booking_read.hpp"
#include "reception/server/booking_rules.hpp"
#include "reception/server/booking_schema.hpp"
#include "reception/server/booking_scope.hpp"
#include "reception/server/booking_stay.hpp"
#include "reception/server/booking_write.hpp"
#include "reception/server/hooks.hpp"
#include "reception/server/module.hpp"
#include "stock/inventory_movement.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "core/codes.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "sales/till/codes.hpp"
#include "reception/server/codes.hpp"
#include "sales/installment_parts/states.hpp"

namespace qorvan::reception {
namespace {

using nlohmann::ordered_json;

// Half open: a booking at exactly the end time belongs to the next day. The text is the date as
// the reply shows it, taken from the parsed start, so a blank query gives today's date too.
struct Day {
  core::Time from, to;
  std::string text;
};

// The query's day (YYYY-MM-DD, today when blank) as its local bounds;
// 400 "invalidDate" when unreadable.
Day dayOf(const http::Ctx& c) {
  const std::string v = core::text::trimmed(c.req().query_param("date").value_or(""));
  core::Time from;
  if (v.empty()) {
    from = receptionStartOfDay(receptionNow());
  } else {
    try {
      // The length is checked before the time is added, so a value with trailing text cannot pass
      // as a day. The throw is caught just below and leaves as the same refusal an unreadable date
      // gets.
      if (v.size() != 10) throw core::Error::coded(codes::kInvalidDate);
      from = parseReceptionAppointment(v + " 00:00");
    } catch (const core::Error&) {
      throw core::Error::refusal(codes::kInvalidDate);
    }
  }
  const core::Time to = from.add_nanos(int64_t{24} * 3600 * 1'000'000'000);
  return {from, to, receptionDBText(from).substr(0, 10)};
}

// An id query value of 1 or more; one beyond INTEGER matches no row.
std::optional<int64_t> idQuery(const http::Ctx& c, const char* key) {
  const auto v = core::text::parse_int64(core::text::trimmed(c.req().query_param(key).value_or("")));
  if (!v || *v < 1) return std::nullopt;
  // An empty result means the filter is left out, which would widen the list. So an id too large
  // for the column becomes 0 and keeps the filter in place.
  return handler::fitsIntegerColumn(*v) ? *v : 0;
}

// The values stand in the order of the question marks in the text; whoever adds a condition adds
// its values in the same step.
struct Filter {
  std::string where;
  std::vector<db::Value> params;
};

// The day, the department (header or any live line) and the doctor (the
// lock's, else the query's; header or any live line).
// The appointment of a live Waiting booking, NULL for any other: indexed,
// so the board reads the day's waiting rows alone.
std::string waitingAppointment(std::string_view alias) {
  // Firebird uses a computed index when the query repeats the index's expression, so both sides
  // take it from here. The alias is the one difference: empty for the index, "b." for the query.
  return fmt::format(
      "CASE WHEN {0}\"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE AND "
      "UPPER(TRIM(COALESCE({0}\"receptionBookingStatus\", ''))) = 'WAITING' "
      "THEN {0}\"receptionBookingAppointmentAt\" END",
      alias);
}

void ensureWaitingIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  db::ensureIndexOncePerDatabase(ctx, db, "IX_receptionBooking_waitingDay", "receptionBooking",
                                 "CREATE INDEX \"IX_receptionBooking_waitingDay\" ON \"receptionBooking\" "
                                 "COMPUTED BY (" +
                                     waitingAppointment("") + ")");
}

Filter dayFilter(const http::Ctx& c, const handler::Work& w, const Day& day, bool doctorQuery,
                 bool waitingOnly = false) {
  Filter f;
  if (waitingOnly) {
    // No deleted test of its own is needed: the expression is NULL for a deleted booking or
    // another status, and NULL passes neither bound.
    const std::string at = "(" + waitingAppointment("b.") + ")";
    f.where = "WHERE " + at + " >= CAST(CAST(? AS VARCHAR(19)) AS TIMESTAMP) AND " + at +
              " < CAST(CAST(? AS VARCHAR(19)) AS TIMESTAMP) ";
  } else {
    f.where =
        "WHERE b.\"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE "
        "AND b.\"receptionBookingAppointmentAt\" >= CAST(CAST(? AS VARCHAR(19)) AS TIMESTAMP) "
        "AND b.\"receptionBookingAppointmentAt\" < CAST(CAST(? AS VARCHAR(19)) AS TIMESTAMP) ";
  }
  f.params = {receptionDBText(day.from), receptionDBText(day.to)};
  // Each use puts one more question mark into the text, hence the id given twice below, once for
  // the header and once for the lines. The column name is formatted in and is a literal at both
  // calls.
  const auto lineHas = [](const char* column) {
    return fmt::format(
        "EXISTS (SELECT 1 FROM \"receptionBookingLine\" x WHERE x.\"receptionBookingLineBookingId\" = "
        "b.\"receptionBookingId\" AND x.\"receptionBookingLineIsDeleted\" IS DISTINCT FROM TRUE "
        "AND x.\"{}\" = ?)",
        column);
  };
  if (auto dept = idQuery(c, "departmentId")) {
    f.where += "AND (b.\"receptionBookingDepartmentId\" = ? OR " + lineHas("receptionBookingLineDepartmentId") + ") ";
    f.params.insert(f.params.end(), {*dept, *dept});
  }
  // A booking made before bookings kept their branch is every desk's.
  if (auto branch = handler::listBranchFilter(c)) {
    f.where += "AND (b.\"receptionBookingBranchId\" IS NULL OR b.\"receptionBookingBranchId\" = ?) ";
    f.params.emplace_back(*branch);
  }
  // A locked doctor overrides the query, so asking for another doctor's id still lists the locked
  // one. With doctorQuery off the query is ignored but the lock holds.
  std::optional<int64_t> doctor = clinicLockedDoctorAccountID(w.user());
  if (!doctor && doctorQuery) doctor = idQuery(c, "doctorId");
  if (doctor) {
    f.where +=
        "AND (b.\"receptionBookingDoctorAccountId\" = ? OR " + lineHas("receptionBookingLineDoctorAccountId") + ") ";
    f.params.insert(f.params.end(), {*doctor, *doctor});
  }
  return f;
}

// Ordered here, not by the statement: Firebird would sort the whole wide
// joined rows of the day, where the appointment text (fixed width, so in
// time order) and the id are all the order needs. Written as text in the
// encoder's key order: built as JSON, hundreds of wide rows cost more than
// reading them.
std::string dayReply(const Day& day, std::vector<ReceptionBookingRow>& rows) {
  std::sort(rows.begin(), rows.end(), [](const ReceptionBookingRow& a, const ReceptionBookingRow& b) {
    return std::tie(a.appointmentAt, a.id) < std::tie(b.appointmentAt, b.id);
  });
  std::string body = "{\"date\":";
  appendReceptionJsonText(body, day.text);
  body += ",\"items\":[";
  body.reserve(body.size() + rows.size() * 1536 + 128);
  int64_t total = 0, outside = 0, waiting = 0, done = 0;
  for (auto& row : rows) {
    if (row.serviceLineCount < 1 && row.serviceID > 0) row.serviceLineCount = 1;
    ++total;
    // No-show and cancelled bookings count in the total alone, so the three groups need not add up
    // to it: one booking each of waiting, in exam, done and cancelled gives total 4, waiting 2,
    // done 1 and outside 0.
    if (row.status == states::booking::kWaiting || row.status == states::booking::kInExam ||
        row.status == states::booking::kExamPaused) {
      ++waiting;
    } else if (row.status == states::booking::kDone) {
      ++done;
    } else if (row.status != states::booking::kNoShow && row.status != states::booking::kCancelled) {
      ++outside;
    }
    if (total > 1) body += ',';
    row.appendJSONText(body);
  }
  body += "],\"stats\":" +
          fmt::format("{{\"done\":{},\"outside\":{},\"total\":{},\"waiting\":{}}}", done, outside, total, waiting) +
          ",\"status\":\"ok\"}";
  return body;
}

// The statement's text and values as a key; empty for a value of a kind a
// day list does not bind.
std::string dayListKey(const handler::Work& w, const std::string& sql, const std::vector<db::Value>& params) {
  // The identity of the database handle leads the key, so equal statements on two databases stay
  // apart. Without an identity the key is empty, and the caller then neither looks up nor keeps a
  // list.
  const std::string identity = db::handleIdentity(w.ctx(), w.db());
  if (identity.empty()) return {};
  std::string key = identity + '\n' + sql;
  for (const db::Value& v : params) {
    // The mark before each value tells its kind, so the number 5 and the text 5 give different
    // keys.
    switch (v.kind()) {
      case db::Value::Kind::Null:
        key += "\n-";
        break;
      case db::Value::Kind::Int32:
      case db::Value::Kind::Int64:
        key += "\ni" + std::to_string(v.as_int64());
        break;
      case db::Value::Kind::Text:
        key += "\nt" + v.text();
        break;
      default:
        return {};
    }
  }
  return key;
}

// The day list's schema as one routine remembered per database, so a
// steady list reads nothing for it (the payment methods' ensure reads its
// seed's fingerprint on every call: as much as the kept list's own read).
void ensureDayListReads(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  ensureBookingReadsOn(ctx, db);
  ensureReceptionDayVersions(ctx, db);
}

}  // namespace

// Answers from a kept reply when one fits the version read in this transaction, and otherwise
// reads the rows, adds their links and builds the whole reply text. The key is made from the
// finished statement and its values, so a new filter has to be in place before the key is taken.
// The limits from the branch and the doctor lock are part of that statement, which keeps one
// user's list from answering for another's scope.
void ListReceptionBookings(http::Ctx& c) {
  const Day day = dayOf(c);
  handler::Work w(c);
  w.ensure(ensureDayListReads);
  Filter f = dayFilter(c, w, day, true);
  const std::string search = core::text::trimmed(c.req().query_param("search").value_or(""));
  if (!search.empty()) {
    static constexpr std::string_view exprs[] = {"p.\"accountTxt\"", "p.\"accountCode\"", "p.\"accountBarcode\"",
                                                 "p.\"accountPhone1\""};
    f.where += "AND (" + handler::containingSQL(exprs, search, f.params) + ") ";
  }
  std::vector<ReceptionBookingRow> rows;
  // The two counts of each row ride on the row query: counted apart they
  // cost two statements per booking of the day.
  static const std::string select =
      std::string(kReceptionBookingPatientSelect) +
      ", (SELECT COUNT(*) FROM \"receptionBookingLine\" x WHERE x.\"receptionBookingLineBookingId\" = "
      "b.\"receptionBookingId\" AND x.\"receptionBookingLineIsDeleted\" IS DISTINCT FROM TRUE), "
      "CASE WHEN COALESCE(b.\"receptionBookingSalesInvoiceId\", 0) > 0 "
      "OR COALESCE(b.\"receptionBookingRemainingAmount\", 0) > 0.000000001 THEN "
      "(SELECT COUNT(*) FROM \"receptionInstallment\" i WHERE i.\"receptionInstallmentBookingId\" = "
      "b.\"receptionBookingId\" AND i.\"receptionInstallmentIsDeleted\" IS DISTINCT FROM TRUE "
      "AND COALESCE(i.\"receptionInstallmentStatus\", 'Open') IN ('Open', 'Overdue')) ELSE 0 END ";
  // The booking's own columns and its patient's: the other links are read
  // apart, each distinct one once (fillReceptionBookingLinks).
  // A department's day starts from its bookings and the lines kept by day
  // (the filter still decides); without one, from the day's bookings.
  static const std::string byDay = select + "FROM \"receptionBooking\" b " + kReceptionBookingPatientJoins;
  static const std::string byDepartment = select + "FROM " + receptionDepartmentDayIds() +
                                          " JOIN \"receptionBooking\" b ON b.\"receptionBookingId\" = u.id " +
                                          kReceptionBookingPatientJoins;
  std::string sql = byDay;
  if (const auto dept = idQuery(c, "departmentId")) {
    sql = byDepartment;
    const std::string from = receptionDBText(day.from), to = receptionDBText(day.to);
    // The department statement carries six question marks before the WHERE text, department and
    // day bounds twice over, so these go in front. The filter's own department test stays, since
    // the day ids are just the starting set.
    f.params.insert(f.params.begin(), {*dept, from, to, *dept, from, to});
  }
  // The reply is kept under the counts of the day's bookings and of their
  // links (read first: what is read after them is at least as new).
  const std::string key = dayListKey(w, sql + f.where, f.params);
  // Taken before the read: a schema change that comes in between leaves the list marked with the
  // older generation, not with one it may not reflect.
  const uint64_t generation = db::schemaGeneration();
  std::shared_ptr<const KeptReceptionDayList> kept;
  bool read = false;
  w.read([&](db::Tx& tx) {
    const ReceptionDayVersion version =
        readReceptionDayVersion(w.ctx(), tx, receptionDBText(day.from), receptionDBText(day.to));
    if (!key.empty()) kept = keptReceptionDayList(key, version);
    // A hit ends the read here, after the version alone; the row query and the links are skipped.
    if (kept) return;
    rows.clear();
    for (auto r = tx.query(w.ctx(), sql + f.where, f.params); r.next();) {
      ReceptionBookingRow row;
      scanReceptionBookingPatient(r, row);
      // The two counts were added to the select behind the patient columns, lines first and
      // installments second; the positions here depend on that order.
      row.serviceLineCount = r.get_int64(kReceptionBookingPatientColumns);
      row.openInstallmentCount = r.get_int64(kReceptionBookingPatientColumns + 1);
      rows.push_back(std::move(row));
    }
    fillReceptionBookingLinks(w.ctx(), tx, rows);
    // What is kept is the finished text, not the rows, together with the version and generation it
    // was built under.
    auto list = std::make_shared<KeptReceptionDayList>();
    list->version = version;
    list->schemaGeneration = generation;
    list->body = dayReply(day, rows);
    kept = std::move(list);
    read = true;
  });
  if (read && !key.empty()) keepReceptionDayList(key, kept);
  c.json_text(200, kept->body);
}

namespace {

// What the board shows of a waiting booking: its patient, department,
// doctor and stay room only.
struct TurnRow {
  // An id of 0 stands for no link. The floor is optional because the reply shows null for a room
  // without one.
  int64_t id = 0, departmentID = 0, queueNo = 0, doctorID = 0, roomID = 0, patientID = 0;
  std::string departmentTxt, queueLetter, queueDisplay, patientCode, patientTxt, doctorTxt;
  bool stayEnabled = false;
  std::string stayRoomNumber, stayRoomTxt, stayBuildingTxt, stayRoomTypeTxt, stayOccupancyMode, patientAllergies;
  std::optional<int64_t> stayFloorNumber;
};

// The links of the day's waiting rows (patients, departments, doctors and
// rooms) are read apart, each distinct one once: a join probes every link
// of every row, and a patient's row is wide.
constexpr const char* kTurnSelect =
    "SELECT b.\"receptionBookingId\", b.\"receptionBookingDepartmentId\", COALESCE(b.\"receptionBookingQueueNo\", 0), "
    "b.\"receptionBookingDoctorAccountId\", b.\"receptionBookingStayEnabled\", b.\"receptionBookingStayRoomId\", "
    "COALESCE(b.\"receptionBookingStayOccupancyMode\", ''), b.\"receptionBookingPatientAccountId\" "
    "FROM \"receptionBooking\" b ";

// Reads by position, so it has to change together with the columns of kTurnSelect. Names and texts
// are still empty afterwards, until fillTurnLinks adds them.
TurnRow scanTurnRow(const db::Row& r) {
  TurnRow t;
  t.id = r.get_int64(0);
  t.departmentID = r.opt_int64(1).value_or(0);
  t.queueNo = r.get_int64(2);
  t.doctorID = r.opt_int64(3).value_or(0);
  t.stayEnabled = r.opt_bool(4).value_or(false);
  t.roomID = r.opt_int64(5).value_or(0);
  t.stayOccupancyMode = r.get_string(6);
  if (core::text::trim_space(t.stayOccupancyMode).empty()) t.stayOccupancyMode = "Prepaid";
  t.patientID = r.opt_int64(7).value_or(0);
  return t;
}

// The links of the rows, each live one by its id; a link not found (or not
// live) leaves its texts empty, as a left join would.
void fillTurnLinks(const core::Context& ctx, db::Tx& tx, std::vector<TurnRow>& rows) {
  // Patients and doctors both live in the account table, so their ids share one list and one
  // query. Ids are gathered with their repeats and with 0 for no link.
  std::vector<int64_t> depts, parties, rooms;
  for (const TurnRow& t : rows) {
    depts.push_back(t.departmentID);
    parties.push_back(t.patientID);
    parties.push_back(t.doctorID);
    rooms.push_back(t.roomID);
  }
  struct Dept {
    std::string txt, letter;
  };
  std::unordered_map<int64_t, Dept> deptOf;
  for (auto r = db::query_id_list(tx, ctx,
                                  "SELECT \"departmentId\", COALESCE(\"departmentTxt\", ''), "
                                  "COALESCE(\"departmentQueueLetter\", ''), COALESCE(\"departmentCode\", '') FROM "
                                  "\"department\" WHERE \"departmentIsDeleted\" IS DISTINCT FROM TRUE AND "
                                  "\"departmentId\" IN ({ids})",
                                  receptionIdBucket(depts));
       r.next();)
    deptOf[r.get_int64(0)] = {r.get_string(1), receptionQueueLetterFromDept(r.get_string(2), r.get_string(3))};
  struct Party {
    std::string code, txt, allergies;
  };
  std::unordered_map<int64_t, Party> partyOf;
  for (auto r = db::query_id_list(tx, ctx,
                                  "SELECT \"accountId\", COALESCE(\"accountCode\", ''), COALESCE(\"accountTxt\", ''), "
                                  "COALESCE(\"accountAllergies\", '') FROM \"account\" WHERE "
                                  "\"accountIsDeleted\" IS DISTINCT FROM TRUE AND \"accountId\" IN ({ids})",
                                  receptionIdBucket(parties));
       r.next();)
    partyOf[r.get_int64(0)] = {r.get_string(1), r.get_string(2), r.get_string(3)};
  struct Room {
    std::string number, txt, building, type;
    std::optional<int64_t> floor;
  };
  std::unordered_map<int64_t, Room> roomOf;
  for (auto r = db::query_id_list(
           tx, ctx,
           "SELECT rm.\"roomId\", COALESCE(rm.\"roomNumber\", ''), COALESCE(rm.\"roomTxt\", ''), "
           "COALESCE(bl.\"buildingTxt\", ''), rm.\"roomFloorNumber\", COALESCE(rt.\"roomTypeTxt\", '') FROM \"room\" rm "
           "LEFT JOIN \"building\" bl ON bl.\"buildingId\" = rm.\"roomBuildingId\" "
           "AND bl.\"buildingIsDeleted\" IS DISTINCT FROM TRUE "
           "LEFT JOIN \"roomType\" rt ON rt.\"roomTypeId\" = rm.\"roomTypeId\" AND rt.\"roomTypeIsDeleted\" IS DISTINCT FROM TRUE "
           "WHERE rm.\"roomIsDeleted\" IS DISTINCT FROM TRUE AND rm.\"roomId\" IN ({ids})",
           receptionIdBucket(rooms));
       r.next();) {
    // The room type is column 5 and the floor column 4, so the strings are not taken in running
    // order. A floor of 0 or less is left empty and shown as null.
    Room room{r.get_string(1), r.get_string(2), r.get_string(3), r.get_string(5), std::nullopt};
    if (const auto floor = r.opt_int64(4); floor && *floor > 0) room.floor = floor;
    roomOf[r.get_int64(0)] = std::move(room);
  }
  for (TurnRow& t : rows) {
    if (const auto d = deptOf.find(t.departmentID); d != deptOf.end()) {
      t.departmentTxt = d->second.txt;
      t.queueLetter = d->second.letter;
    } else {
      // Even without a live department a row needs a letter, and it takes the one the helper gives
      // for two blank texts.
      t.queueLetter = receptionQueueLetterFromDept("", "");
    }
    t.queueDisplay = receptionQueueDisplay(t.queueLetter, t.queueNo);
    if (const auto p = partyOf.find(t.patientID); p != partyOf.end()) {
      t.patientCode = p->second.code;
      t.patientTxt = p->second.txt;
      t.patientAllergies = p->second.allergies;
    }
    if (const auto d = partyOf.find(t.doctorID); d != partyOf.end()) t.doctorTxt = d->second.txt;
    if (const auto m = roomOf.find(t.roomID); m != roomOf.end()) {
      t.stayRoomNumber = m->second.number;
      t.stayRoomTxt = m->second.txt;
      t.stayBuildingTxt = m->second.building;
      t.stayRoomTypeTxt = m->second.type;
      t.stayFloorNumber = m->second.floor;
    }
  }
}

}  // namespace

// The doctor in the query is not used here, though the doctor lock still narrows the rows. Reading
// the rows and adding their links happen in one transaction; ordering and text building need no
// database and come after it.
void ListReceptionBookingsTurns(http::Ctx& c) {
  const Day day = dayOf(c);
  handler::Work w(c);
  ensureBookingReads(w);
  const Filter f = dayFilter(c, w, day, false, true);
  // By department (none first), queue number and id: the day's waiting rows
  // are few, so they are put in order here.
  std::vector<TurnRow> rows;
  w.read([&](db::Tx& tx) {
    for (auto r = tx.query(w.ctx(), std::string(kTurnSelect) + f.where, f.params); r.next();)
      rows.push_back(scanTurnRow(r));
    fillTurnLinks(w.ctx(), tx, rows);
  });
  std::sort(rows.begin(), rows.end(), [](const TurnRow& a, const TurnRow& b) {
    return std::tie(a.departmentID, a.queueNo, a.id) < std::tie(b.departmentID, b.queueNo, b.id);
  });
  // Each item stands in the list and in its group: written once, as text,
  // its keys in the order of a plain object's.
  std::string items, groups, groupHead, groupItems, groupTail, item;
  // A group is put together from a head, items and a tail because the items keep growing until the
  // department changes. An empty head means no group is open, so the call before the first group
  // does nothing.
  const auto closeGroup = [&] {
    if (groupHead.empty()) return;
    (groups += groups.empty() ? "" : ",") += groupHead + ",\"items\":[" + groupItems + "]" + groupTail;
    groupHead.clear();
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const TurnRow& b = rows[i];
    item.clear();
    const auto text = [&](const char* key, const std::string& v) {
      item += key;
      appendReceptionJsonText(item, v);
    };
    item += "{\"departmentId\":" + std::to_string(b.departmentID);
    text(",\"departmentTxt\":", b.departmentTxt);
    text(",\"doctorTxt\":", b.doctorTxt);
    item += ",\"id\":" + std::to_string(b.id);
    text(",\"patientAllergies\":", b.patientAllergies);
    text(",\"patientCode\":", b.patientCode);
    text(",\"patientDisplayName\":", shortPatientDisplayName(b.patientTxt));
    text(",\"queueDisplay\":", b.queueDisplay);
    text(",\"queueLetter\":", b.queueLetter);
    item += ",\"queueNo\":" + std::to_string(b.queueNo);
    text(",\"stayBuildingTxt\":", b.stayBuildingTxt);
    item += b.stayEnabled ? ",\"stayEnabled\":true" : ",\"stayEnabled\":false";
    item += ",\"stayFloorNumber\":" + (b.stayFloorNumber ? std::to_string(*b.stayFloorNumber) : std::string("null"));
    text(",\"stayOccupancyMode\":", b.stayOccupancyMode);
    text(",\"stayRoomNumber\":", b.stayRoomNumber);
    text(",\"stayRoomTxt\":", b.stayRoomTxt);
    text(",\"stayRoomTypeTxt\":", b.stayRoomTypeTxt);
    item += "}";
    (items += items.empty() ? "" : ",") += item;
    // Ordered by department, so a group ends where the next begins; its
    // next turn is the first of its items with a queue display.
    if (i == 0 || b.departmentID != rows[i - 1].departmentID) {
      // The finished group has to be written out before its head, items and tail are overwritten
      // for the new department.
      closeGroup();
      std::string next;
      // Rows of one department are adjacent and in queue order, so the first display found belongs
      // to the lowest number that has one. Displays of blank, A2 and A3 give A2, and a department
      // without any gives an empty text.
      for (size_t j = i; j < rows.size() && rows[j].departmentID == b.departmentID; ++j)
        if (!rows[j].queueDisplay.empty()) {
          next = rows[j].queueDisplay;
          break;
        }
      groupHead = "{\"departmentId\":" + std::to_string(b.departmentID) + ",\"departmentTxt\":";
      appendReceptionJsonText(groupHead, b.departmentTxt);
      groupTail = ",\"nextQueueDisplay\":";
      appendReceptionJsonText(groupTail, next);
      groupTail += ",\"queueLetter\":";
      appendReceptionJsonText(groupTail, b.queueLetter);
      groupTail += "}";
      groupItems = item;
    } else {
      groupItems += "," + item;
    }
  }
  closeGroup();
  // The replace handler puts a substitute character in for invalid UTF-8, where the default would
  // throw.
  c.json_text(200,
              "{\"date\":" + nlohmann::json(day.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                  ",\"groups\":[" + groups + "],\"items\":[" + items + "],\"status\":\"ok\"}");
}

void GetReceptionBooking(http::Ctx& c) {
  const auto id = core::text::parse_int64(c.param("id"));
  if (!id || *id < 1) throw core::Error::refusal(codes::kInvalidId);
  handler::Work w(c);
  ensureBookingReads(w);
  std::optional<ReceptionBookingRow> row;
  // An id too large for the column is not sent to the database and ends as not found, like a
  // deleted booking.
  if (handler::fitsIntegerColumn(*id)) row = getReceptionBookingByID(w.ctx(), w.db(), *id);
  if (!row) throw core::Error::refusal(codes::kNotFound);
  withReceptionReply([&] {
    if (auto locked = clinicLockedDoctorAccountID(w.user()); locked && row->doctorID != *locked)
      throw core::Error::coded(codes::kForbiddenDoctorScope);
  });
  c.json(200, ordered_json{{"status", "ok"}, {"item", row->toJSON()}});
}

namespace {

// What the phase handlers need to know of a line, carried along from the ownership check so the
// line is not looked up again. A link stored as NULL is 0 here.
struct LineOwner {
  int64_t lineID = 0, bookingID = 0, serviceID = 0, doctorID = 0;
};

// An id beyond the column's range passes here, and lineOwner answers it as not found.
int64_t lineIDOf(const http::Ctx& c) {
  const auto lineID = core::text::parse_int64(c.param("lineId"));
  if (!lineID || *lineID < 1) throw core::Error::refusal(codes::kInvalidId);
  return *lineID;
}

// The live line of a live booking (404 "notFound" without), within the
// doctor lock (403 "forbiddenDoctorScope").
LineOwner lineOwner(const handler::Work& w, int64_t lineID) {
  std::optional<db::Row> r;
  if (handler::fitsIntegerColumn(lineID))
    r = w.db()->query_row(
        w.ctx(),
        "SELECT l.\"receptionBookingLineBookingId\", l.\"receptionBookingLineServiceId\", "
        "l.\"receptionBookingLineDoctorAccountId\" FROM \"receptionBookingLine\" l "
        "JOIN \"receptionBooking\" b ON b.\"receptionBookingId\" = l.\"receptionBookingLineBookingId\" "
        "AND b.\"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE "
        "WHERE l.\"receptionBookingLineId\" = ? AND l.\"receptionBookingLineIsDeleted\" IS DISTINCT FROM TRUE",
        {lineID});
  if (!r) throw core::Error::refusal(codes::kNotFound);
  LineOwner o{lineID, r->opt_int64(0).value_or(0), r->opt_int64(1).value_or(0), r->opt_int64(2).value_or(0)};
  // The line's own doctor counts here, not the one on the booking's header.
  withReceptionReply([&] {
    if (auto locked = clinicLockedDoctorAccountID(w.user()); locked && o.doctorID != *locked)
      throw core::Error::coded(codes::kForbiddenDoctorScope);
  });
  return o;
}

// Has to be called outside a transaction, since loading the phases opens its own and locks the
// line. The totals come from the caller, who has just recounted them; the list is read afresh, so
// it shows what was committed.
void replyPhases(http::Ctx& c, const handler::Work& w, const LineOwner& o, const PhasesComplete& sum) {
  const auto phases = loadBookingLinePhaseProgress(w.ctx(), w.db(), o.lineID, o.serviceID, w.user().ID);
  ordered_json list = ordered_json::array();
  for (const auto& p : phases) list.push_back(p.toJSON());
  c.json(200, ordered_json{{"status", "ok"},
                           {"item",
                            {{"bookingLineId", o.lineID},
                             {"bookingId", o.bookingID},
                             {"serviceId", o.serviceID},
                             {"phasesComplete", sum.complete},
                             {"phasesCompletedCount", sum.completed},
                             {"phasesTotalCount", sum.total},
                             {"phases", std::move(list)}}}});
}

// A tick without isCompleted counts as false, which unticks the phase.
struct PhaseTick {
  int64_t servicePhaseID = 0;
  bool isCompleted = false;
};

// Missing or null phases are accepted and give an empty list: the PUT then changes no tick but
// still seeds and recounts the line. An entry of the wrong type refuses the whole body, so no part
// of it is applied. Repeats of a phase are kept in order, and the last one sets the stored state.
std::vector<PhaseTick> tickBody(const http::Ctx& c) {
  const std::optional<nlohmann::json> j = core::parseJsonBody(c.req().body);
  if (!j || !j->is_object()) throw core::Error::refusal(codes::kInvalidBody);
  std::vector<PhaseTick> out;
  const auto it = j->find("phases");
  if (it == j->end() || it->is_null()) return out;
  if (!it->is_array() || it->size() > 500) throw core::Error::refusal(codes::kInvalidBody);
  for (const auto& e : *it) {
    if (!e.is_object()) throw core::Error::refusal(codes::kInvalidBody);
    std::optional<int64_t> phase;
    std::optional<bool> done;
    if (!handler::readInteger(e, "servicePhaseId", phase) || !handler::readBool(e, "isCompleted", done))
      throw core::Error::refusal(codes::kInvalidBody);
    const PhaseTick t{phase.value_or(0), done.value_or(false)};
    // Ids of 0 or less are ignored; one no column holds names no phase.
    if (t.servicePhaseID > 0) out.push_back(t);
  }
  return out;
}

}  // namespace

namespace {

struct StatusRequest {
  std::string status;
  // Without a value the stored note stays; an empty text replaces it.
  std::optional<std::string> note2;
};

StatusRequest statusBody(const http::Ctx& c) {
  const std::optional<nlohmann::json> j = core::parseJsonBody(c.req().body);
  if (!j || !j->is_object()) throw core::Error::refusal(codes::kInvalidBody);
  StatusRequest r;
  if (!handler::readText(*j, "status", r.status)) throw core::Error::refusal(codes::kInvalidBody);
  if (j->contains("note2")) {
    std::string note;
    if (!handler::readText(*j, "note2", note)) throw core::Error::refusal(codes::kInvalidBody);
    r.note2 = core::text::trimToVarchar222(note);
  }
  return r;
}

// The department's row, locked to the end of tx: queue numbers of one
// department are taken one writer at a time.
void lockDepartmentRow(const core::Context& ctx, db::Tx& tx, int64_t departmentID) {
  // A booking or line without a department comes as 0 and has no row to lock.
  if (departmentID > 0)
    tx.query_row(ctx, "SELECT \"departmentId\" FROM \"department\" WHERE \"departmentId\" = ? WITH LOCK",
                 {departmentID});
}

}  // namespace

// The booking schema goes first, as the waiting index is built on its table.
void ensureBookingReadsOn(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  ensureReceptionBookingSchema(ctx, db);
  banking::ensurePaymentMethodSchema(ctx, db);
  // The booking row joins its payment method by id: the table has no key,
  // so without this each row of a day list scanned every method.
  static constexpr std::array<db::QueryIndex, 1> kMethodIndex = {
      {{"IX_paymentMethod_id", "paymentMethod", {"payMethodId", nullptr}}}};
  db::ensureQueryIndexes(ctx, db, kMethodIndex);
  ensureWaitingIndex(ctx, db);
  ensureReceptionLineDays(ctx, db);
}

void ensureBookingReads(const handler::Work& w) { w.ensure(ensureBookingReadsOn); }

// Adds the item, movement and warehouse quantity schemas, because a move to Done and a ticked
// phase can issue materials. The handlers call it before their locked transaction starts.
void ensureBookingStockWrites(const handler::Work& w) {
  ensureBookingReads(w);
  w.ensure(catalog::ensureItemSchema);
  w.ensure(stock::ensureInventoryMovementSchema);
  w.ensure(stock::ensureItemWarehouseQuantityDecimal);
}

// Charges are secondary to the booking, which is already stored when this runs, so a failure is
// logged and the caller goes on. An ended context is the exception and is thrown. A user without a
// branch passes 0.
void upsertVisitChargesAfterCommit(const handler::Work& w, int64_t bookingID) {
  try {
    receptionHooksOf(w.ctx()).upsertVisitCharges(w.ctx(), w.db(), bookingID, w.user().ID, w.user().BranchID.value_or(0));
  } catch (const std::exception& e) {
    if (!w.ctx().err().empty()) throw;
    core::log_warn("booking {}: its visit charges were not written, the booking stays: {}", bookingID, e.what());
  }
}

// Runs in its own transaction after the booking's commit, so a failure costs the line numbers and
// not the booking. The appointment is parsed inside the try, so an unreadable one ends in the log
// as well.
void numberBookingLinesAfterCommit(const handler::Work& w, int64_t bookingID, const std::string& appointment) {
  try {
    const core::Time at = parseReceptionAppointment(appointment);
    runLockedRerun(w.ctx(), w.db(), [&](db::Tx& tx) {
      // Booking first, then its departments by rising id: two writers that share departments 3 and
      // 7 both ask for 3 first, so neither holds one while waiting for the other.
      tx.query_row(w.ctx(),
                   "SELECT \"receptionBookingId\" FROM \"receptionBooking\" WHERE \"receptionBookingId\" = ? WITH LOCK",
                   {bookingID});
      // Ids are gathered before the first department lock, so the query is finished by then. A
      // NULL department becomes 0, which takes no lock.
      std::vector<int64_t> departments;
      for (auto r = tx.query(
               w.ctx(),
               "SELECT DISTINCT \"receptionBookingLineDepartmentId\" FROM \"receptionBookingLine\" "
               "WHERE \"receptionBookingLineBookingId\" = ? AND \"receptionBookingLineIsDeleted\" IS DISTINCT FROM TRUE "
               "ORDER BY 1",
               {bookingID});
           r.next();)
        departments.push_back(r.opt_int64(0).value_or(0));
      for (int64_t d : departments) lockDepartmentRow(w.ctx(), tx, d);
      assignReceptionLineQueueNos(w.ctx(), tx, bookingID, at);
    });
  } catch (const std::exception& e) {
    if (!w.ctx().err().empty()) throw;
    core::log_warn("booking {}: its lines were not numbered, the booking stays: {}", bookingID, e.what());
  }
}

// The change is decided in one transaction under the booking's row lock: status, queue number,
// note and issued materials go together, and an error that leaves it keeps them from being
// committed. Line numbers, the reload and the stay room's occupancy follow after the commit and
// rely on the stored row.
void PatchReceptionBookingStatus(http::Ctx& c) {
  const auto id = core::text::parse_int64(c.param("id"));
  if (!id || *id < 1) throw core::Error::refusal(codes::kInvalidId);
  const StatusRequest req = statusBody(c);
  const std::string status = withReceptionReply([&] { return normalizeReceptionStatus(req.status); });
  handler::Work w(c);
  // Cancelling needs its right before the booking is read.
  if (status == states::booking::kCancelled && !auth::OperationAllowed(w.user(), "reception.cancel"))
    throw core::Error::refusal(codes::kForbidden);
  ensureBookingStockWrites(w);
  const auto& ctx = w.ctx();
  const int64_t user = w.user().ID;
  if (!handler::fitsIntegerColumn(*id)) throw core::Error::refusal(codes::kNotFound);
  // Set inside the transaction and needed after it. A rerun sets both again, so they match the run
  // that committed.
  std::string appointment;
  int64_t storedRoom = 0;
  withReceptionReply([&] {
    // The booking's row lock makes two changes take turns: the second sees
    // the first one's status (two moves to Done issue the materials once).
    runLockedRerun(ctx, w.db(), [&](db::Tx& tx) {
      auto b = tx.query_row(
          ctx,
          "SELECT COALESCE(\"receptionBookingStatus\", ''), COALESCE(\"receptionBookingQueueNo\", 0), "
          "COALESCE(\"receptionBookingDepartmentId\", 0), COALESCE(\"receptionBookingDoctorAccountId\", 0), "
          "COALESCE(CAST(\"receptionBookingAppointmentAt\" AS VARCHAR(30)), ''), "
          "COALESCE(\"receptionBookingSalesInvoiceId\", 0), \"receptionBookingStayEnabled\", "
          "COALESCE(\"receptionBookingStayOccupancyMode\", ''), "
          "COALESCE(CAST(\"receptionBookingStayCheckOut\" AS VARCHAR(30)), ''), "
          "COALESCE(\"receptionBookingNote2\", ''), COALESCE(\"receptionBookingStayRoomId\", 0) "
          "FROM \"receptionBooking\" "
          "WHERE \"receptionBookingId\" = ? AND \"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE WITH LOCK",
          {*id});
      if (!b) throw core::Error::refusal(codes::kNotFound);
      const std::string stored = b->get_string(0);
      const int64_t department = b->get_int64(2);
      storedRoom = b->get_int64(10);
      appointment = b->get_string(4);
      if (auto locked = clinicLockedDoctorAccountID(w.user()); locked && b->get_int64(3) != *locked)
        throw core::Error::coded(codes::kForbiddenDoctorScope);
      int64_t queueNo = b->get_int64(1);
      // A number is given on the way into Waiting to a booking that has none; one holding 4 keeps
      // 4. Going back to a booked status resets it to 0, so waiting again brings a new number.
      if (status == states::booking::kWaiting && queueNo < 1) {
        const core::Time at = parseReceptionAppointment(appointment);
        // The lock has to come before the next number is worked out. Otherwise two bookings of the
        // department could both read 7 as the next one.
        lockDepartmentRow(ctx, tx, department);
        queueNo = nextReceptionQueueNo(ctx, tx, at, department);
      } else if (receptionStatusIsBookedLike(status)) {
        queueNo = 0;
      }
      // Sits before any write: a booking tied to an invoice can be neither cancelled nor marked as
      // a no-show.
      if ((status == states::booking::kCancelled || status == states::booking::kNoShow) && b->get_int64(5) > 0)
        throw core::Error::coded(codes::kInvoiceLinked);
      if (status == states::booking::kDone) {
        std::string mode = b->get_string(7);
        // The stay check is given a definite mode; a blank one counts as Prepaid.
        if (core::text::trim_space(mode).empty()) mode = "Prepaid";
        assertReceptionDoneStayCheckout(b->opt_bool(6).value_or(false), mode, b->get_string(8));
      }
      const std::string note2 = req.note2.value_or(b->get_string(9));
      // Gets the status before and after, so it can tell a first move to Done from a repeat. It
      // shares the transaction with the update below, so materials are not issued for a status
      // that failed to be stored.
      maybeConsumeBeforeBookingMarkedDone(ctx, tx, *id, user, stored, status);
      tx.exec(ctx,
              "UPDATE \"receptionBooking\" SET \"receptionBookingStatus\" = ?, \"receptionBookingQueueNo\" = ?, "
              "\"receptionBookingNote2\" = ?, \"receptionBookingUserId\" = ?, "
              "" + std::string(kRenewBookingStamp) +
                  " WHERE \"receptionBookingId\" = ?",
              {status, queueNo, note2, user, *id});
      // An exam that cannot follow does not hold up the status change. If the context has ended,
      // the throw leaves the transaction and the change is not kept.
      try {
        receptionHooksOf(ctx).examFollowsStatus(ctx, tx, *id, stored, status);
      } catch (const std::exception& e) {
        if (!ctx.err().empty()) throw;
        core::log_warn("booking {}: its exam did not follow the status {}: {}", *id, status, e.what());
      }
    });
  });
  // Has to wait for the commit: it locks the same booking row in another transaction and would
  // otherwise wait for this handler's own lock.
  if (status == states::booking::kWaiting) numberBookingLinesAfterCommit(w, *id, appointment);
  const auto row = getReceptionBookingByID(ctx, w.db(), *id);
  if (!row) throw core::Error::refusal(codes::kNotFound);
  syncReceptionStayRoomOccupancy(ctx, w.db(), storedRoom, *row);
  c.json(200, ordered_json{{"status", "ok"}, {"item", row->toJSON()}});
}

void GetReceptionBookingLinePhaseProgress(http::Ctx& c) {
  const int64_t lineID = lineIDOf(c);
  handler::Work w(c);
  ensureBookingReads(w);
  const LineOwner o = lineOwner(w, lineID);
  // The first read seeds the line's rows: this GET writes.
  loadBookingLinePhaseProgress(w.ctx(), w.db(), o.lineID, o.serviceID, w.user().ID);
  // The recount is an argument and so runs before the reply loads the list. It follows the seeding
  // above, so that a line opened for the first time has rows to count.
  replyPhases(c, w, o, recomputeLinePhasesComplete(w.ctx(), w.db(), o.lineID, w.user().ID));
}

// Refuses cancelled and no-show bookings, then handles the ticks in one transaction under the
// line's lock: phases are checked, materials issued, ticks stored and the line recounted. A
// failure on one tick leaves the others unstored too.
void PutReceptionBookingLinePhaseProgress(http::Ctx& c) {
  const int64_t lineID = lineIDOf(c);
  const std::vector<PhaseTick> ticks = tickBody(c);
  handler::Work w(c);
  ensureBookingStockWrites(w);
  const auto& ctx = w.ctx();
  const LineOwner o = lineOwner(w, lineID);
  const int64_t user = w.user().ID;
  PhasesComplete sum;
  withReceptionReply([&] {
    const auto booking = getReceptionBookingByID(ctx, w.db(), o.bookingID);
    if (!booking) throw core::Error::refusal(codes::kNotFound);
    const std::string status = core::text::ascii_lower(core::text::trim_space(booking->status));
    if (status == "cancelled" || status == "noshow") throw core::Error::coded(codes::kInvalidStatus);
    // The line's lock (taken by the seeding) makes two ticks of one phase
    // take turns: the second sees the first one's consumed flag.
    runLockedRerun(ctx, w.db(), [&](db::Tx& tx) {
      seedBookingLinePhaseProgress(ctx, tx, o.lineID, o.serviceID, user);
      // All ticks are checked before the first material is issued, so one wrong phase refuses the
      // request as a whole. A phase has to be live and belong to the line's own service. An id too
      // large for the column is looked up as 0 instead of being bound as it is.
      for (const PhaseTick& t : ticks) {
        auto live =
            tx.query_row(ctx,
                         "SELECT 1 FROM \"servicePhase\" WHERE \"servicePhaseId\" = ? AND \"serviceId\" = ? "
                         "AND \"servicePhaseIsDeleted\" IS DISTINCT FROM TRUE",
                         {handler::fitsIntegerColumn(t.servicePhaseID) ? t.servicePhaseID : int64_t{0}, o.serviceID});
        if (!live) throw core::Error::coded(codes::kInvalidPhase);
      }
      for (const PhaseTick& t : ticks) {
        const PhaseProgressState st = loadPhaseProgressState(ctx, tx, o.lineID, t.servicePhaseID);
        // Materials go out when a phase turns from open to completed and its flag shows none were
        // used. After tick, untick and tick again, the second tick finds the phase open but its
        // materials consumed, and issues nothing.
        if (t.isCompleted && !st.oldCompleted && !st.materialsConsumed)
          consumePhaseOnCompletion(ctx, tx, o.lineID, t.servicePhaseID, o.doctorID, user, st.progressID, false);
      }
      const std::string now = receptionDBText(receptionNow());
      for (const PhaseTick& t : ticks) {
        // Gives the id of the phase's row, so the update below also holds for a phase the line had
        // no row for yet.
        const int64_t row = ensurePhaseProgressRow(ctx, tx, o.lineID, t.servicePhaseID, user);
        // Unticking writes NULL over the completion time and booking, while the user and the row's
        // own time are renewed either way. The consumed flag is not touched here.
        tx.exec(ctx,
                "UPDATE \"bookingServicePhaseProgress\" SET \"bookingServicePhaseProgressIsCompleted\" = ?, "
                "\"bookingServicePhaseProgressCompletedAt\" = CAST(CAST(? AS VARCHAR(19)) AS TIMESTAMP), "
                "\"bookingServicePhaseProgressCompletedBookingId\" = ?, \"bookingServicePhaseProgressUserId\" = ?, "
                "\"bookingServicePhaseProgressDateTime\" = CAST(CAST(? AS VARCHAR(19)) AS TIMESTAMP) "
                "WHERE \"bookingServicePhaseProgressId\" = ?",
                {t.isCompleted, t.isCompleted ? db::Value(now) : db::Value(),
                 t.isCompleted && o.bookingID > 0 ? db::Value(o.bookingID) : db::Value(), user, now, row});
      }
      // Recounted inside the transaction, so it sees the new ticks and the line's flag is
      // committed together with them.
      sum = recomputeLinePhasesComplete(ctx, tx, o.lineID, user);
    });
  });
  // Comes after the commit, because the reply loads the phases in a transaction of its own that
  // locks the line.
  replyPhases(c, w, o, sum);
}

}  // namespace qorvan::reception
