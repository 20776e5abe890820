#include "hospital/icd_codes.hpp"

#include <nlohmann/json.hpp>

#include "clinic/request_parts.hpp"
#include "core/dbtime.hpp"
#include "setup/json_record.hpp"
#include "handler/work.hpp"
#include "hospital/register_input.hpp"
#include "hospital/shared/hospital_tables.hpp"

namespace qorvan::hospital {

void ListIcdCodes(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensureHospitalWaveHSchema);
  // Tens of thousands of codes: the reply is written as the rows come.
  std::string out = "{\"status\":\"ok\",\"items\":[";
  w.read([&](db::Tx& tx) {
    db::Rows r = tx.query(w.ctx(),
                          "SELECT \"icdCodeId\", COALESCE(\"icdCodeCode\", ''), COALESCE(\"icdCodeTxt\", ''), "
                          "COALESCE(\"icdCodeIsActive\", TRUE) FROM \"icdCode\" "
                          "WHERE \"icdCodeIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"icdCodeId\" DESC");
    bool first = true;
    while (r.next()) {
      if (!first) out += ',';
      first = false;
      out += "{\"id\":";
      out += std::to_string(r.get_int64(0));
      out += ",\"code\":";
      setup::jsonrec::append_string(out, r.get_string(1));
      out += ",\"txt\":";
      setup::jsonrec::append_string(out, r.get_string(2));
      out += r.get_bool(3) ? ",\"isActive\":true}" : ",\"isActive\":false}";
    }
  });
  out += "]}";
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
