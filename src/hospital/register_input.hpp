#pragma once
// What the hospital's registers share of a request: ids an INTEGER column can
// hold, the request's user and clock reading, and the status route of the
// small registers whose status may take any value of a fixed set.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/civil_time.hpp"
#include "db/rows.hpp"
#include "db/value.hpp"
#include "handler/work.hpp"
#include "http/request.hpp"

namespace qorvan::hospital {

// A body id: 0 when absent or not above 0. One above what an INTEGER column
// holds is 400 "invalidBody": no row could carry it.
int64_t bodyID(const nlohmann::json& b, const char* key);
// The path parameter as an id above 0 that an INTEGER column holds, else
// 400 "invalidId".
int64_t pathRowID(const http::Ctx& c, std::string_view name = "id");
// The session user's id; 0 without one.
int64_t userOf(const handler::Work& w);
// The hospital clock's local reading, whole seconds.
core::CivilTime nowOf(const http::Ctx& c);
// 2024-05-01 14:30:00.
std::string localText(const core::CivilTime& t);

// GET of a register: the wave H tables ensured, every row of sql as itemOf
// makes it, in {"status":"ok","items":[...]}.
void listRegister(http::Ctx& c, std::string_view sql, const std::function<nlohmann::ordered_json(db::Rows&)>& itemOf);
// The same with the statement and its parameters made on the request's Work
// (a list that keeps to the session branch).
using RegisterSQL = std::function<std::string(const handler::Work&, std::vector<db::Value>&)>;
void listRegister(http::Ctx& c, const RegisterSQL& sqlOf,
                  const std::function<nlohmann::ordered_json(db::Rows&)>& itemOf);
// POST of a register: the wave H tables ensured, then sql (an INSERT ...
// RETURNING the id) with params and then the user and the time; answers
// {"status":"ok","id":id}.
void createRegisterRow(http::Ctx& c, std::string_view sql, std::vector<db::Value> params);

// POST /<register>/:id/status: the trimmed `status` must be one of values
// exactly; the live row gets it with the user and time, else 404 "notFound".
void setRegisterStatus(http::Ctx& c, std::string_view table, std::initializer_list<std::string_view> values);

}  // namespace qorvan::hospital
