/*
 * Builds one query text for the pharmacy and lab order headers and turns its rows into reply
 * objects, next to the input checks the order routes call. The table name is also the prefix of
 * its columns, which lets selectOf serve both tables. listOrders and readOrder extend the
 * condition selectOf ends with, and objectOf reads the columns back by position. An order entered
 * by hand gets the same keys without a read.
 */
#include "clinic/clinical_order_routes.hpp"

#include <fmt/format.h>

#include "clinic/request_parts.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/rows.hpp"
#include "handler/branch_scope.hpp"
#include "handler/request_input.hpp"
#include "clinic/codes.hpp"
#include "handler/codes.hpp"

namespace qorvan::clinic {
namespace {

constexpr size_t kMaxEntries = 500;

// The text ends inside its WHERE clause, so callers may only append " AND ..." and then an ORDER
// BY. Columns 0 to 6 are fixed and the kind, if the header has one, is column 7. The LEFT JOIN
// keeps an order whose account row is missing, with an empty name.
std::string selectOf(const OrderHeader& h) {
  return fmt::format(
      "SELECT o.\"{0}Id\", COALESCE(o.\"{0}EpisodeId\", 0), COALESCE(o.\"{0}ExamId\", 0), "
      "COALESCE(o.\"{0}PatientAccountId\", 0), COALESCE(a.\"accountTxt\", ''), COALESCE(o.\"{0}Status\", ''), "
      "COALESCE(o.\"{0}Notes\", ''){1} FROM \"{0}\" o LEFT JOIN \"account\" a ON a.\"accountId\" = "
      "o.\"{0}PatientAccountId\" WHERE o.\"{0}IsDeleted\" IS DISTINCT FROM TRUE",
      h.table, h.kind ? fmt::format(", COALESCE(o.\"{}Kind\", 'Lab')", h.table) : std::string());
}

nlohmann::json objectOf(const OrderHeader& h, const db::Row& r) {
  nlohmann::json o = {{"id", r.get_int64(0)},        {"episodeId", r.get_int64(1)},   {"examId", r.get_int64(2)},
                      {"patientId", r.get_int64(3)}, {"patientTxt", r.get_string(4)}, {"status", r.get_string(5)},
                      {"notes", r.get_string(6)}};
  // Column 7 exists only when the row was selected with the same header.
  if (h.kind) o["kind"] = r.get_string(7);
  return o;
}

}  // namespace

nlohmann::json listOrders(const handler::Work& w, const OrderHeader& h,
                          const std::vector<std::pair<std::string, std::string>>& filters) {
  std::string sql = selectOf(h);
  std::vector<db::Value> params;
  for (const auto& [column, value] : filters) {
    // An empty value means no filter, not a search for empty columns.
    if (value.empty()) continue;
    // The column name goes into the text and only the value is bound, so names must come from
    // code: "labOrder" with "Status" gives o."labOrderStatus".
    sql += fmt::format(" AND COALESCE(o.\"{}{}\", '') = ?", h.table, column);
    params.push_back(value);
  }
  // A bound session lists its branch's orders (by their episode).
  sql += handler::branchViaFilterSQL(w, fmt::format("o.\"{}EpisodeId\"", h.table), "visitEpisode", params);
  sql += fmt::format(" ORDER BY o.\"{}Id\" DESC", h.table);
  nlohmann::json items = nlohmann::json::array();
  for (auto r = w.db()->query(w.ctx(), sql, params); r.next();) items.push_back(objectOf(h, r));
  return items;
}

std::optional<nlohmann::json> readOrder(const handler::Work& w, const OrderHeader& h, int64_t id) {
  // An id the column cannot hold matches no row, so it counts as missing without a query.
  if (!handler::fitsIntegerColumn(id)) return std::nullopt;
  auto r = w.db()->query_row(w.ctx(), selectOf(h) + fmt::format(" AND o.\"{}Id\" = ?", h.table), {id});
  if (!r) return std::nullopt;
  return objectOf(h, *r);
}

// Episode and exam are 0, just as selectOf reads a NULL.
nlohmann::json handOrderObject(const OrderHeader& h, int64_t id, int64_t patient, const std::string& patientTxt,
                               std::string_view status, const std::string& notes, std::string_view kind) {
  nlohmann::json o = {
      {"id", id},         {"episodeId", 0}, {"examId", 0}, {"patientId", patient}, {"patientTxt", patientTxt},
      {"status", status}, {"notes", notes}};
  if (h.kind) o["kind"] = kind;
  return o;
}

std::string requirePatient(const handler::Work& w, int64_t patient) {
  auto p = handler::fitsIntegerColumn(patient)
               ? w.db()->query_row(w.ctx(),
                                   "SELECT COALESCE(\"accountTxt\", '') FROM \"account\" WHERE \"accountId\" = ? "
                                   "AND \"accountIsDeleted\" IS DISTINCT FROM TRUE",
                                   {patient})
               : std::nullopt;
  if (!p) throw core::Error::refusal(codes::kInvalidPatient);
  return p->get_string(0);
}

std::vector<nlohmann::json> bodyObjects(const nlohmann::json& b, const char* key) {
  std::vector<nlohmann::json> out;
  if (!b.contains(key) || b[key].is_null()) return out;
  const nlohmann::json& list = b[key];
  // The size is checked before anything is copied: 500 entries pass, 501 do not.
  if (!list.is_array() || list.size() > kMaxEntries) badBody();
  for (const auto& e : list) {
    if (!e.is_object()) badBody();
    out.push_back(e);
  }
  return out;
}

int64_t pathLineIDOf(const http::Ctx& c) {
  const auto v = core::text::parse_int64(c.param("lineId"));
  if (!v || *v < 1) throw core::Error::refusal(codes::kInvalidId);
  return *v;
}

}  // namespace qorvan::clinic
