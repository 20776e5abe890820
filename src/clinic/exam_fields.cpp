// The two exam field catalogues: vital-sign and dynamic field definitions,
// listed whole, written one statement each and soft-deleted.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>

#include "clinic/exam_schema.hpp"
#include "clinic/module.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/json_body.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "handler/code_suggestion.hpp"
#include "handler/core_module.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "handler/codes.hpp"
#include "installation/codes.hpp"

namespace qorvan::clinic {
namespace {

using ordered_json = nlohmann::ordered_json;

// What differs between the two catalogues, so that one list, one upsert and one delete serve both.
// hint tells whether the table has a HintTxt column; fallbackKind is handed to
// normalizeExamFieldDataKind along with the kind it is given.
struct Catalog {
  std::string table;
  std::string fallbackKind;
  bool hint = false;
  std::string prefix;
  // Builds a quoted column name from the table name and a suffix: "Code" on examVitalField gives
  // "examVitalFieldCode". The result is joined straight into SQL, so the suffix must be fixed text
  // from the code and never come from a request.
  std::string col(std::string_view c) const { return "\"" + table + std::string(c) + "\""; }
};

// Every kind other than "vital" gets the dynamic catalogue, so a misspelt kind would not be
// noticed here.
Catalog catalogOf(std::string_view kind) {
  if (kind == "vital") return {"examVitalField", "decimal", false, "VIT"};
  return {"examDynamicField", "text", true, "DYN"};
}

// Used before a write, which relies on the code rule as well as on the tables. The schema step
// comes first because the rule concerns a table that step looks after.
void ensureCatalog(handler::Work& w, std::string_view kind) {
  w.ensure(ensureClinicalExamExtSchema);
  w.ensure([kind](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    handler::ensureLiveUnique(ctx, db, examFieldCodeRule(kind == "vital"));
  });
}

// Zero or less means the default of 90; other widths are held within 50 to 800. So 0 gives 90, 30
// gives 50 and 1000 gives 800.
int64_t widthOf(int64_t w) { return std::clamp<int64_t>(w <= 0 ? 90 : w, 50, 800); }
// Zero or less means 3, and the upper limit is 222: 0 gives 3, 40 stays 40 and 500 gives 222.
int64_t maxLengthOf(int64_t m) { return m <= 0 ? 3 : std::min<int64_t>(m, 222); }

// The request body of an upsert. Numbers left unset are 0, which later means a new row for id and
// the default for widthPx and maxLength. isActive stays optional so that an unset flag can become
// true instead of false.
struct FieldWrite {
  int64_t id = 0, widthPx = 0, maxLength = 0, sortOrder = 0;
  std::string code, txt, dataKind, hintTxt;
  std::optional<bool> isActive;
  // All or nothing: one field its reader rejects discards the whole body, which the caller answers
  // with kInvalidBody.
  static std::optional<FieldWrite> fromJSON(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    FieldWrite f;
    std::optional<int64_t> id, width, length, sort;
    if (!handler::readInteger(j, "id", id) || !handler::readText(j, "code", f.code) ||
        !handler::readText(j, "txt", f.txt) || !handler::readText(j, "dataKind", f.dataKind) ||
        !handler::readText(j, "hintTxt", f.hintTxt) || !handler::readInteger(j, "widthPx", width) ||
        !handler::readInteger(j, "maxLength", length) || !handler::readInteger(j, "sortOrder", sort) ||
        !handler::readBool(j, "isActive", f.isActive))
      return std::nullopt;
    f.id = id.value_or(0);
    f.widthPx = width.value_or(0);
    f.maxLength = length.value_or(0);
    f.sortOrder = sort.value_or(0);
    return f;
  }
};

void listCatalog(http::Ctx& c, std::string_view kind) {
  const Catalog k = catalogOf(kind);
  handler::Work w(c);
  w.ensure(ensureClinicalExamExtSchema);
  const auto& ctx = w.ctx();
  // NULLIF inside COALESCE turns both NULL and 0 into the default. Negative or oversized stored
  // values still come through and are corrected by widthOf and maxLengthOf below.
  std::string sql = "SELECT " + k.col("Id") + ", COALESCE(" + k.col("Code") + ", ''), COALESCE(" + k.col("Txt") +
                    ", ''), COALESCE(TRIM(" + k.col("DataKind") + "), ''), COALESCE(NULLIF(" + k.col("WidthPx") +
                    ", 0), 90), COALESCE(NULLIF(" + k.col("MaxLength") + ", 0), 3), COALESCE(" + k.col("SortOrder") +
                    ", 0), COALESCE(" + k.col("IsActive") + ", TRUE)";
  // The hint goes last, as column 8, so that columns 0 to 7 keep the same positions in both
  // catalogues.
  if (k.hint) sql += ", COALESCE(" + k.col("HintTxt") + ", '')";
  sql += " FROM \"" + k.table + "\" WHERE " + k.col("IsDeleted") + " IS DISTINCT FROM TRUE ORDER BY COALESCE(" +
         k.col("SortOrder") + ", 0), " + k.col("Id");
  ordered_json items = ordered_json::array();
  w.read([&](db::Tx& tx) {
    for (auto r = tx.query(ctx, sql); r.next();) {
      try {
        // The kind, width and length pass through the same functions as on writing, so a stored
        // value outside the rules is still listed within them.
        ordered_json it{{"id", r.get_int64(0)},
                        {"code", r.get_string(1)},
                        {"txt", r.get_string(2)},
                        {"dataKind", normalizeExamFieldDataKind(r.get_string(3), k.fallbackKind)},
                        {"widthPx", widthOf(r.get_int64(4))},
                        {"maxLength", maxLengthOf(r.get_int64(5))},
                        {"sortOrder", r.get_int64(6)},
                        {"isActive", r.get_bool(7)}};
        if (k.hint) it["hintTxt"] = r.get_string(8);
        items.push_back(std::move(it));
      } catch (const std::exception& e) {
        // An error on the context concerns the whole request and not this row, so it is passed on;
        // otherwise a cut-off list would be answered as complete.
        if (!ctx.err().empty()) throw;
        core::log_warn("{}: an unreadable field is left out of the list: {}", k.table, e.what());
      }
    }
  });
  c.json(200, ordered_json{{"status", "ok"}, {"items", std::move(items)}});
}

// Inserts when the id is 0 or less and updates otherwise. The body and the name are checked before
// any database work.
void upsertCatalog(http::Ctx& c, std::string_view kind) {
  const Catalog k = catalogOf(kind);
  std::optional<FieldWrite> f;
  if (auto j = core::parseJsonBody(c.req().body)) f = FieldWrite::fromJSON(*j);
  if (!f) throw core::Error::refusal(codes::kInvalidBody);
  if (core::text::trim_space(f->txt).empty()) throw core::Error::refusal(codes::kNameRequired);
  handler::Work w(c);
  ensureCatalog(w, kind);
  const auto& ctx = w.ctx();
  const std::string code = core::text::trimToVarchar222(f->code);
  const handler::PrefixedCodeSpec codeRule = handler::codeSpec(k.table, k.prefix);
  try {
    // This check has a read of its own, so another request can take the code before the write
    // starts. The write is therefore wrapped in refusingLiveDuplicates as well.
    w.read([&](db::Tx& tx) { handler::rejectIfCodeExists(ctx, tx, codeRule, code, f->id > 0 ? f->id : 0); });
  } catch (const core::Error& e) {
    if (e.is("codeExists")) throw core::Error::refusal(codes::kCodeExists);
    throw core::Error::brief(e);
  }
  const std::string dataKind = normalizeExamFieldDataKind(f->dataKind, k.fallbackKind);
  // The order of these values must match both the insert's column list and the update's SET list
  // below: Code, Txt, DataKind, HintTxt where there is one, then WidthPx to UserId. A new field
  // has to be added in all three places.
  std::vector<db::Value> values = {code, core::text::trimToVarchar222(f->txt), dataKind};
  if (k.hint) values.emplace_back(core::text::trimToVarchar222(f->hintTxt));
  for (const db::Value& v : std::initializer_list<db::Value>{widthOf(f->widthPx), maxLengthOf(f->maxLength),
                                                             f->sortOrder, f->isActive.value_or(true), w.user().ID})
    values.push_back(v);
  std::string columns = k.col("Code") + ", " + k.col("Txt") + ", " + k.col("DataKind") + ", ";
  if (k.hint) columns += k.col("HintTxt") + ", ";
  columns += k.col("WidthPx") + ", " + k.col("MaxLength") + ", " + k.col("SortOrder") + ", " + k.col("IsActive") +
             ", " + k.col("UserId");
  int64_t id = f->id;
  const handler::LiveUnique& rule = examFieldCodeRule(kind == "vital");
  w.write([&](db::Tx& tx) {
    handler::refusingLiveDuplicates(tx, {&rule}, [&] {
      if (f->id <= 0) {
        std::string q;
        // One placeholder per value: 8 for the vital catalogue, 9 for the dynamic one with its
        // hint. IsDeleted and DateTime are written out in the SQL and take none.
        for (size_t i = 0; i < values.size(); ++i) q += i ? ", ?" : "?";
        id = tx.query_row(ctx,
                          "INSERT INTO \"" + k.table + "\" (" + columns + ", " + k.col("IsDeleted") + ", " +
                              k.col("DateTime") + ") VALUES (" + q + ", FALSE, CURRENT_TIMESTAMP) RETURNING " +
                              k.col("Id"),
                          values)
                 ->get_int64(0);
        return;
      }
      std::string set;
      for (std::string_view col :
           {"Code", "Txt", "DataKind", "HintTxt", "WidthPx", "MaxLength", "SortOrder", "IsActive", "UserId"}) {
        // Skipped in step with the values: a SET entry without its value would shift every later
        // parameter by one.
        if (col == "HintTxt" && !k.hint) continue;
        set += (set.empty() ? "" : ", ") + k.col(col) + " = ?";
      }
      // The id goes last because the WHERE clause holds the last placeholder.
      values.emplace_back(f->id);
      // An id no INTEGER holds names no row.
      if (handler::fitsIntegerColumn(f->id))
        tx.exec(ctx,
                "UPDATE \"" + k.table + "\" SET " + set + ", " + k.col("DateTime") + " = CURRENT_TIMESTAMP WHERE " +
                    k.col("Id") + " = ?",
                values);
    });
  });
  c.json(200, ordered_json{{"status", "ok"}, {"id", id}});
}

// Soft delete that does not look at the number of rows changed, so an id that names no row is
// answered with ok too.
void deleteCatalog(http::Ctx& c, std::string_view kind) {
  const Catalog k = catalogOf(kind);
  const auto id = core::text::parse_int64(c.param("id"));
  if (!id || *id < 1) throw core::Error::refusal(codes::kInvalidId);
  handler::Work w(c);
  w.ensure(ensureClinicalExamExtSchema);
  if (handler::fitsIntegerColumn(*id))
    w.write([&](db::Tx& tx) {
      tx.exec(w.ctx(),
              "UPDATE \"" + k.table + "\" SET " + k.col("IsDeleted") + " = TRUE, " + k.col("UserId") + " = ?, " +
                  k.col("DateTime") + " = CURRENT_TIMESTAMP WHERE " + k.col("Id") + " = ?",
              {w.user().ID, *id});
    });
  c.json(200, ordered_json{{"status", "ok"}});
}

}  // namespace

// Each rule is built once, on the first call, and lives until the program ends, so callers may
// keep its address, as upsertCatalog does. codeSpecOf is dereferenced unchecked, so both table
// names must be known to it.
const handler::LiveUnique& examFieldCodeRule(bool vital) {
  static const handler::LiveUnique v = handler::liveCodeRule(*handler::codeSpecOf("examVitalField"), 400);
  static const handler::LiveUnique d = handler::liveCodeRule(*handler::codeSpecOf("examDynamicField"), 400);
  return vital ? v : d;
}

void ListExamVitalFields(http::Ctx& c) { listCatalog(c, "vital"); }
void UpsertExamVitalField(http::Ctx& c) { upsertCatalog(c, "vital"); }
void DeleteExamVitalField(http::Ctx& c) { deleteCatalog(c, "vital"); }
void ListExamDynamicFields(http::Ctx& c) { listCatalog(c, "dynamic"); }
void UpsertExamDynamicField(http::Ctx& c) { upsertCatalog(c, "dynamic"); }
void DeleteExamDynamicField(http::Ctx& c) { deleteCatalog(c, "dynamic"); }

}  // namespace qorvan::clinic
