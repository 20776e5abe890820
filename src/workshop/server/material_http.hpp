#pragma once
// What the material, custody and damage routes share: the refusals of the
// workshop's codes, the request body as an object, path ids.
#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/json_body.hpp"
#include "db/database.hpp"
#include "db/error.hpp"
#include "http/lists/list_query.hpp"
#include "http/request.hpp"
#include "session/session.hpp"
#include "stock/stock_transfer_links.hpp"

namespace qorvan::workshop {

// Runs fn; a failure carrying one of the codes is refused with status and
// that code; anything else goes on as it is (a database failure is 500).
template <typename F>
decltype(auto) refusingCodes(int status, std::initializer_list<std::string_view> codes, F&& fn) {
  try {
    return fn();
  } catch (const core::Error& e) {
    if (e.status() && e.is_brief()) throw;
    for (auto code : codes) {
      if (e.is(code) || e.text() == code) throw core::Error::refusal(status, std::string(code));
    }
    throw;
  }
}

// Runs fn; a failure is refused with the workshop's client message of it:
// 403 for a refused warehouse or branch, else 400. Refusals already made and
// update conflicts (rerun by the caller) pass as they are.
template <typename F>
decltype(auto) asWorkshopRefusal(F&& fn) {
  try {
    return fn();
  } catch (const core::Error& e) {
    if (e.status() && e.is_brief()) throw;
    if (db::is_update_conflict(e)) throw;
    const std::string m = stock::maintenanceWriteClientMessage(&e);
    if (m == "dataError") core::log_warn("workshop: a failed step answered as dataError: {}", e.what());
    throw core::Error::refusal(m == "materialWarehouseForbidden" || m == "forbiddenOperation" ? 403 : 400, m);
  } catch (const std::exception& e) {
    throw core::Error::refusal(400, stock::maintenanceWriteClientMessage(&e));
  }
}

// The body as a JSON object, else 400 with the code.
inline nlohmann::json materialObjectBody(const http::Ctx& c, const char* code) {
  std::optional<nlohmann::json> j = core::parseJsonBody(c.req().body);
  if (!j || !j->is_object()) throw core::Error::refusal(400, code);
  return std::move(*j);
}

// The signed-in user, read before the database is opened; empty without one.
inline session::UserInfo materialSessionUser(const http::Ctx& c) {
  const auto* rs = c.local<session::RequestSession>(session::kSessionLocal);
  return rs ? rs->view.User : session::UserInfo{};
}

// The count of fromWhere, then the page: with `all`, page 1 of every row
// (refused over 10000, a page of at least 1); the page query's parameters.
std::vector<db::Value> cappedListPage(const core::Context& ctx, db::Tx& tx, const std::string& fromWhere,
                                      const std::vector<db::Value>& params, http::ListQuery& q, int64_t& total);
// status, items, page, pageSize, totalCount.
std::string cappedListReply(nlohmann::ordered_json items, int64_t total, const http::ListQuery& q);

// The technician's stored user name (alias tech) where a search may read
// it: a name kept as written (an older row), never the ciphertext a new one
// keeps, whose letters a search would match at random.
extern const std::string_view kTechnicianStoredNameSearchSQL;
// " AND (LOWER(e) LIKE ? OR ...)" over the expressions, each bound to the
// lower-cased "%search%"; the item's code and name and the technician's
// names come first.
std::string custodySearchSQL(std::initializer_list<std::string_view> more, const std::string& search,
                             std::vector<db::Value>& params);
// The scope of a technician's list: the session's branch and the
// technician, the one the query names ("technicianUserId") for a user who
// sees every technician's, else the user; each as " AND column = ?" with a
// value no column holds when it is out of range.
// A technician's list's ORDER BY: the technician's label for "technician",
// else the column the caller chose, in the query's direction.
std::string technicianListOrder(std::string_view key, std::string column, const http::ListQuery& q);
void addTechnicianScopeSQL(const http::Ctx& c, int64_t branchID, bool all, int64_t userID, const char* branchCondition,
                           const char* technicianCondition, std::string& where, std::vector<db::Value>& params);

// The path id, a whole number above 0 (trimmed), else 400 with the code.
int64_t materialPathID(const http::Ctx& c, std::string_view name, const char* code);

}  // namespace qorvan::workshop
