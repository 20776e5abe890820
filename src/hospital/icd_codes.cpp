#include "hospital/icd_codes.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "clinic/request_parts.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "db/schema.hpp"
#include "setup/json_record.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "http/lists/list_query.hpp"
#include "http/lists/list_skip.hpp"
#include "hospital/register_input.hpp"
#include "hospital/shared/hospital_tables.hpp"

namespace qorvan::hospital {

void ListIcdCodes(http::Ctx& c) {
  http::ListQuery q = http::parseListQuery(c);
  handler::Work w(c);
  w.ensure(ensureHospitalWaveHSchema);
  // Tens of thousands of codes: a page, newest first, read down a descending
  // key index so a page never sorts or counts the catalogue; one row more
  // than the page tells whether another follows.
  w.ensure([](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    db::ensureIndexOncePerDatabase(ctx, db, "", "icdCode",
                                   R"(CREATE DESCENDING INDEX "IX_icdCode_newest" ON "icdCode" ("icdCodeId"))");
  });
  std::string where = "WHERE \"icdCodeIsDeleted\" IS DISTINCT FROM TRUE";
  std::vector<db::Value> params;
  if (!q.Search.empty()) {
    static constexpr std::string_view exprs[] = {"\"icdCodeCode\"", "\"icdCodeTxt\""};
    where += " AND (" + handler::containingSQL(exprs, q.Search, params) + ")";
  }
  const int64_t size = q.All ? http::kListMaxRows : q.PageSize;
  const int64_t skip = q.All ? 0 : http::listSkip(q);
  std::string out = "{\"status\":\"ok\",\"items\":[";
  int64_t n = 0;
  w.read([&](db::Tx& tx) {
    db::Rows r = tx.query(w.ctx(),
                          fmt::format("SELECT FIRST {} SKIP {} \"icdCodeId\", COALESCE(\"icdCodeCode\", ''), "
                                      "COALESCE(\"icdCodeTxt\", ''), COALESCE(\"icdCodeIsActive\", TRUE) FROM "
                                      "\"icdCode\" {} ORDER BY \"icdCodeId\" DESC",
                                      size + 1, skip, where),
                          params);
    while (r.next()) {
      if (++n > size) break;
      if (n > 1) out += ',';
      out += "{\"id\":";
      out += std::to_string(r.get_int64(0));
      out += ",\"code\":";
      setup::jsonrec::append_string(out, r.get_string(1));
      out += ",\"txt\":";
      setup::jsonrec::append_string(out, r.get_string(2));
      out += r.get_bool(3) ? ",\"isActive\":true}" : ",\"isActive\":false}";
    }
  });
  if (q.All && n > size) throw core::Error::refusal(400, std::string(http::ErrAllTooLarge));
  out += fmt::format("],\"page\":{},\"pageSize\":{},\"hasMore\":{}}}", q.All ? 1 : q.Page, q.All ? n : size,
                     n > size ? "true" : "false");
  c.json_text(200, out);
}

void CreateIcdCode(http::Ctx& c) {
  const nlohmann::json b = clinic::objectBody(c);
  const std::string code = core::trim222(clinic::textKey(b, "code"));
  const std::string txt = core::trim222(clinic::textKey(b, "txt"));
  if (code.empty() || txt.empty()) clinic::badBody();
  createRegisterRow(c,
                    "INSERT INTO \"icdCode\" (\"icdCodeCode\", \"icdCodeTxt\", \"icdCodeIsActive\", "
                    "\"icdCodeIsDeleted\", \"icdCodeUserId\", \"icdCodeDateTime\") VALUES (?, ?, TRUE, FALSE, ?, ?) "
                    "RETURNING \"icdCodeId\"",
                    {code, txt});
}

}  // namespace qorvan::hospital
