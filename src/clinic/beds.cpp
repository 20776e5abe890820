// The beds of rooms: the list (of one room or all) and the creation under
// the live-code check.
#include <nlohmann/json.hpp>

#include <string>

#include "clinic/clinic_schema.hpp"
#include "clinic/module.hpp"
#include "clinic/request_parts.hpp"
#include "clinic/visit_episodes.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "handler/code_suggestion.hpp"
#include "handler/core_module.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"

namespace qorvan::clinic {

// Built once and returned by reference, so ensureBeds and CreateBed work from the same rule. The
// 400 is also the status CreateBed gives when its own check finds the code taken.
const handler::LiveUnique& bedCodeRule() {
  static const handler::LiveUnique r = handler::liveCodeRule(*handler::codeSpecOf("bed"), 400);
  return r;
}

namespace {

// The schema comes first because the uniqueness rule needs the bed table to exist. ListBeds needs
// only the schema and does not call this.
void ensureBeds(handler::Work& w) {
  w.ensure(ensureAdmissionORSchema);
  w.ensure([](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    handler::ensureLiveUnique(ctx, db, bedCodeRule());
  });
}

}  // namespace

void ListBeds(http::Ctx& c) {
  int64_t roomID = 0;
  if (auto v = c.req().query_param("roomId")) {
    // A roomId that is not a number, or is 0 or less, leaves roomID at 0 and so lists the beds of
    // all rooms: "abc" and "-3" act as if the parameter were absent.
    if (auto n = core::text::parse_int64(core::text::trim_space(*v)); n && *n > 0) roomID = *n;
  }
  handler::Work w(c);
  w.ensure(ensureAdmissionORSchema);
  nlohmann::json items = nlohmann::json::array();
  w.read([&](db::Tx& tx) {
    // The left join keeps a bed whose room row is not found; its room number is then empty.
    std::string sql =
        "SELECT b.\"bedId\", b.\"bedRoomId\", COALESCE(r.\"roomNumber\", ''), COALESCE(b.\"bedCode\", ''), "
        "COALESCE(b.\"bedKind\", 'Standard'), COALESCE(b.\"bedStatus\", 'فارغة'), COALESCE(b.\"bedIsActive\", TRUE) "
        "FROM \"bed\" b LEFT JOIN \"room\" r ON r.\"roomId\" = b.\"bedRoomId\" "
        "WHERE b.\"bedIsDeleted\" IS DISTINCT FROM TRUE";
    std::vector<db::Value> params;
    if (roomID > 0) {
      sql += " AND b.\"bedRoomId\" = ?";
      params.push_back(roomID);
    }
    auto rows = tx.query(w.ctx(), sql + " ORDER BY b.\"bedId\"", std::move(params));
    while (rows.next()) {
      items.push_back({{"id", rows.get_int64(0)},
                       {"roomId", rows.get_int64(1)},
                       {"roomNumber", rows.get_string(2)},
                       {"code", rows.get_string(3)},
                       {"kind", rows.get_string(4)},
                       {"status", rows.get_string(5)},
                       {"isActive", rows.get_bool(6)}});
    }
  });
  c.json(200, {{"status", "ok"}, {"items", items}});
}

void CreateBed(http::Ctx& c) {
  const nlohmann::json b = objectBody(c);
  const int64_t roomID = intKey(b, "roomId");
  if (roomID < 1) badBody();
  const std::string code = core::text::trimToVarchar222(textKey(b, "code"));
  std::string kind = core::text::trimToVarchar222(textKey(b, "kind"));
  // The same default that ListBeds shows for a bed stored without a kind.
  if (kind.empty()) kind = "Standard";
  handler::Work w(c);
  ensureBeds(w);
  const core::CivilTime now = requestTime();
  // The code is guarded twice. The check before the INSERT refuses a code already in use; the
  // wrapper around the INSERT handles a duplicate that another request commits after that check.
  const int64_t id = w.write([&](db::Tx& tx) {
    try {
      handler::rejectIfCodeExists(w.ctx(), tx, *handler::codeSpecOf("bed"), code, 0);
    } catch (const core::Error& e) {
      // A database failure of the check keeps its own reply.
      if (!e.code().empty()) throw core::Error::refusal(400, e.code());
      throw;
    }
    return handler::refusingLiveDuplicates(tx, {&bedCodeRule()}, [&] {
      // The status literal has to stay equal to kRoomEmpty, which setBedStatus writes when a
      // patient leaves; otherwise new beds and vacated beds would show different states.
      return tx
          .query_row(w.ctx(),
                     "INSERT INTO \"bed\" (\"bedRoomId\", \"bedCode\", \"bedKind\", \"bedStatus\", \"bedIsActive\", "
                     "\"bedIsDeleted\", \"bedUserId\", \"bedDateTime\") VALUES (?, ?, ?, 'فارغة', TRUE, FALSE, ?, ?) "
                     "RETURNING \"bedId\"",
                     {roomID, code, kind, w.user().ID, now})
          ->get_int64(0);
    });
  });
  // The reply gives the code and kind as stored, after trimming and the default, so they may
  // differ from what was sent.
  c.json(200, {{"status", "ok"}, {"id", id}, {"roomId", roomID}, {"code", code}, {"kind", kind}, {"isActive", true}});
}

}  // namespace qorvan::clinic
