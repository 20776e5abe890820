/*
 * Serves the list, create and apply requests for care packages over the carePackage and
 * carePackageLine tables. Each handler ensures the schema through its handler::Work before it
 * queries those tables. Listing and applying both take their lines from listCarePackageLines as
 * JSON, so a key renamed there has to be renamed in both. Creating stores a package and its lines
 * in one transaction; applying copies the kinds, texts and amounts of the stored lines into
 * visitChargeLine rows for one episode, again in one transaction.
 */
#include "hospital/care_packages.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "clinic/clinic_schema.hpp"
#include "core/decimal.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/json_body.hpp"
#include "core/text.hpp"
#include "handler/code_suggestion.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "hospital/clock_reading.hpp"
#include "hospital/hospital_clock.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "sales/installment_parts/installment_amounts.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"

namespace qorvan::hospital {
namespace {

using core::Decimal;
using nlohmann::json;

// Built on the first call and kept from then on. The existence check, the suggested code and the
// live-code rule all read this one spec, so they agree on the prefix.
const handler::PrefixedCodeSpec& packageCodes() {
  static const handler::PrefixedCodeSpec codes = handler::codeSpec("carePackage", "PKG");
  return codes;
}

// A request line as parsed, before the insert applies its defaults: a refId, qty or amount that
// the request left out is 0 here.
struct Line {
  std::string kind, txt;
  int64_t refID = 0;
  Decimal qty, amount;
};

// Reads a number back out of the lines' JSON. A value that is not a number counts as zero, so sums
// and quantity checks need no case of their own for it.
Decimal dec(const json& v) { return v.is_number() ? handler::decimalValue(v) : Decimal(); }

// The package line's kind as a charge line kind.
std::string chargeKind(const std::string& kind) {
  // Case and outer blanks do not matter: " Stay " becomes "stay" and bills as "RoomCharge". The
  // stored default "Manual" matches none of the names below and so ends as "ManualCharge".
  const std::string k = core::text::to_lower(core::text::trimmed(kind));
  if (k == "item") return "Item";
  if (k == "room" || k == "stay") return "RoomCharge";
  if (k == "service") return "Service";
  return "ManualCharge";
}

// The schema goes first because the uniqueness rule rests on the package table. Only creating
// needs the rule; the other handlers insert no package code and ensure the schema without it.
void ensurePackages(handler::Work& w) {
  w.ensure(ensureHospitalWaveHSchema);
  w.ensure([](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    handler::ensureLiveUnique(ctx, db, carePackageCodeRule());
  });
}

// Turns a reference of zero, a negative one or one too large for an integer column into NULL, so
// an optional id that was left out is stored as no reference.
db::Value positiveOrNull(int64_t v) { return v > 0 && handler::fitsIntegerColumn(v) ? db::Value(v) : db::Value(); }

}  // namespace

const handler::LiveUnique& carePackageCodeRule() {
  static const handler::LiveUnique r = handler::liveCodeRule(packageCodes(), 400);
  return r;
}

json listCarePackageLines(const core::Context& ctx, const db::Querier& q, int64_t packageID) {
  json out = json::array();
  // An id outside the column's range cannot match a row, so no query is sent for it.
  if (packageID < 1 || !handler::fitsIntegerColumn(packageID)) return out;
  try {
    // IS DISTINCT FROM TRUE also keeps rows whose deleted flag is NULL. A NULL kind reads as
    // 'Manual' and a NULL quantity as 1, the same defaults CreateCarePackage stores.
    db::Rows r = q.query(ctx,
                         "SELECT \"carePackageLineId\", COALESCE(\"carePackageLineLineKind\", 'Manual'), "
                         "COALESCE(\"carePackageLineRefId\", 0), COALESCE(\"carePackageLineTxt\", ''), "
                         "COALESCE(\"carePackageLineQty\", 1), COALESCE(\"carePackageLineAmount\", 0) FROM "
                         "\"carePackageLine\" WHERE \"carePackageLinePackageId\" = ? AND \"carePackageLineIsDeleted\" "
                         "IS DISTINCT FROM TRUE ORDER BY \"carePackageLineId\"",
                         {packageID});
    while (r.next()) {
      try {
        out.push_back({{"id", r.get_int64(0)},
                       {"lineKind", r.get_string(1)},
                       {"refId", r.get_int64(2)},
                       {"txt", r.get_string(3)},
                       {"qty", r.get_decimal(4).to_double()},
                       {"amount", r.get_decimal(5).to_double()}});
      } catch (const std::exception&) {
        // A bad row is passed over only while the context has no error. Once it has one the
        // exception goes up, so a read that was cut off is not taken for a shorter package.
        if (!ctx.err().empty()) throw;
      }
    }
  } catch (const std::exception&) {
    if (!ctx.err().empty()) throw;
    // The lines gathered so far are dropped, so a read that breaks off halfway gives no lines
    // rather than some of them.
    return json::array();
  }
  return out;
}

void ListCarePackages(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensureHospitalWaveHSchema);
  json items = json::array();
  w.read([&](db::Tx& tx) {
    struct Pkg {
      int64_t id;
      std::string code, txt;
      Decimal amount;
      bool active;
    };
    std::vector<Pkg> pkgs;
    {
      // The packages are collected first and this result set ends with its block, before the loop
      // below queries lines on the same transaction.
      db::Rows r =
          tx.query(w.ctx(),
                   "SELECT \"carePackageId\", COALESCE(\"carePackageCode\", ''), COALESCE(\"carePackageTxt\", ''), "
                   "COALESCE(\"carePackageAmount\", 0), COALESCE(\"carePackageIsActive\", TRUE) FROM "
                   "\"carePackage\" WHERE \"carePackageIsDeleted\" IS DISTINCT FROM TRUE ORDER BY "
                   "\"carePackageId\" DESC");
      while (r.next()) {
        try {
          pkgs.push_back({r.get_int64(0), r.get_string(1), r.get_string(2), r.get_decimal(3), r.get_bool(4)});
        } catch (const std::exception&) {
          if (!w.ctx().err().empty()) throw;
        }
      }
    }
    for (const Pkg& p : pkgs) {
      json lines = listCarePackageLines(w.ctx(), db::Querier(tx), p.id);
      Decimal amount = p.amount;
      // A package without a positive amount of its own shows the sum of its lines: a stored 0 with
      // lines of 120 and 30.50 is listed as 150.50. If that sum is not positive either, the stored
      // amount stays. Nothing is written back.
      if (!(amount > Decimal())) {
        Decimal sum;
        for (const json& l : lines) sum = sum + dec(l["amount"]);
        if (sum > Decimal()) amount = reception::roundCents(sum);
      }
      items.push_back({{"id", p.id},
                       {"code", p.code},
                       {"txt", p.txt},
                       {"amount", amount.to_double()},
                       {"isActive", p.active},
                       {"lines", std::move(lines)}});
    }
  });
  c.json_text(200, json{{"status", "ok"}, {"items", std::move(items)}}.dump());
}

void CreateCarePackage(http::Ctx& c) {
  const std::optional<json> j = core::parseJsonBody(c.req().body);
  std::string code, txt;
  std::optional<Decimal> amount;
  // The body is checked in full before the Work is made, so a malformed request is refused before
  // a table is touched.
  if (!j || !j->is_object() || !handler::readText(*j, "code", code) || !handler::readText(*j, "txt", txt) ||
      !handler::readDecimal(*j, "amount", amount))
    throw core::Error::refusal(codes::kInvalidBody);
  txt = core::text::trimToVarchar222(txt);
  if (txt.empty()) throw core::Error::refusal(codes::kInvalidBody);
  std::vector<Line> lines;
  // A missing or null "lines" means a package without lines. Anything else must be an array, and
  // one malformed entry refuses the whole request.
  if (auto it = j->find("lines"); it != j->end() && !it->is_null()) {
    if (!it->is_array()) throw core::Error::refusal(codes::kInvalidBody);
    for (const json& l : *it) {
      Line line;
      std::optional<int64_t> ref;
      std::optional<Decimal> qty, lineAmount;
      if (!l.is_object() || !handler::readText(l, "lineKind", line.kind) || !handler::readInteger(l, "refId", ref) ||
          !handler::readText(l, "txt", line.txt) || !handler::readDecimal(l, "qty", qty) ||
          !handler::readDecimal(l, "amount", lineAmount))
        throw core::Error::refusal(codes::kInvalidBody);
      line.refID = ref.value_or(0);
      line.qty = qty.value_or(Decimal());
      line.amount = lineAmount.value_or(Decimal());
      lines.push_back(std::move(line));
    }
  }
  Decimal total = amount.value_or(Decimal());
  // A positive amount in the request wins over the lines. Without one, lines of 80 and 45.25 give
  // 125.25, which is both stored on the package and returned.
  if (!(total > Decimal()) && !lines.empty()) {
    Decimal sum;
    for (const Line& l : lines) sum = sum + l.amount;
    total = reception::roundCents(sum);
  }
  handler::Work w(c, handler::Timeout::Posting);
  ensurePackages(w);
  const int64_t user = w.user().ID > 0 ? w.user().ID : 0;
  const core::CivilTime now = localReading(hospitalClock(c));
  // Trimmed before the empty check below, so a code of blanks takes the suggested-code path.
  code = core::text::trimToVarchar222(code);
  const int64_t id = w.write([&](db::Tx& tx) {
    // Takes the code as a parameter because both paths share it: one passes the caller's code, the
    // other the code that insertUnderSuggestedCode picks.
    const auto insert = [&](const std::string& as) {
      return tx
          .query_row(w.ctx(),
                     "INSERT INTO \"carePackage\" (\"carePackageCode\", \"carePackageTxt\", \"carePackageAmount\", "
                     "\"carePackageIsActive\", \"carePackageIsDeleted\", \"carePackageUserId\", \"carePackageDateTime\") "
                     "VALUES (?, ?, ?, TRUE, FALSE, ?, ?) RETURNING \"carePackageId\"",
                     {as, txt, total, user, now})
          ->get_int64(0);
    };
    int64_t id = 0;
    if (!code.empty()) {
      // The lookup answers the common case with kCodeExists. The insert is still wrapped by the
      // live-code rule, since another request can store the same code between the lookup and the
      // insert.
      if (handler::entityCodeExists(w.ctx(), tx, packageCodes(), code, 0))
        throw core::Error::refusal(codes::kCodeExists);
      id = handler::refusingLiveDuplicates(tx, {&carePackageCodeRule()}, [&] { return insert(code); });
    } else {
      id = handler::insertUnderSuggestedCode(w.ctx(), tx, packageCodes(), carePackageCodeRule(), insert);
    }
    // The lines are written in the package's own transaction and carry its new id, so the package
    // row has to be inserted first.
    for (const Line& l : lines) {
      const std::string text = core::text::trimToVarchar222(l.txt);
      // A line with neither text nor a positive amount is left out, not refused: one that holds
      // only a quantity of 2 writes no row.
      if (text.empty() && !(l.amount > Decimal())) continue;
      std::string kind = core::text::trimmed(l.kind);
      if (kind.empty()) kind = "Manual";
      // A quantity that is missing, zero or negative is stored as 1.
      tx.exec(w.ctx(),
              "INSERT INTO \"carePackageLine\" (\"carePackageLinePackageId\", \"carePackageLineLineKind\", "
              "\"carePackageLineRefId\", \"carePackageLineTxt\", \"carePackageLineQty\", \"carePackageLineAmount\", "
              "\"carePackageLineIsDeleted\", \"carePackageLineUserId\", \"carePackageLineDateTime\") VALUES (?, ?, ?, ?, "
              "?, ?, FALSE, ?, ?)",
              {id, kind, positiveOrNull(l.refID), text, l.qty > Decimal() ? l.qty : Decimal::from_int(1), l.amount,
               user, now});
    }
    return id;
  });
  c.json_text(200, json{{"status", "ok"}, {"id", id}, {"amount", total.to_double()}}.dump());
}

// Settles the episode first, then reads the package and its lines, and only then opens the write
// that adds the charges. The ids of the new charge lines are returned in insert order.
void ApplyCarePackage(http::Ctx& c) {
  const std::optional<int64_t> id = core::text::parse_int64(c.param("id"));
  if (!id || *id < 1) throw core::Error::refusal(codes::kInvalidId);
  const std::optional<json> j = core::parseJsonBody(c.req().body);
  std::optional<int64_t> episodeIn, admissionIn;
  if (!j || !j->is_object() || !handler::readInteger(*j, "episodeId", episodeIn) ||
      !handler::readInteger(*j, "admissionId", admissionIn))
    throw core::Error::refusal(codes::kInvalidBody);
  int64_t episode = episodeIn.value_or(0);
  const int64_t admission = admissionIn.value_or(0);
  if (episode < 1 && admission < 1) throw core::Error::refusal(codes::kInvalidBody);
  handler::Work w(c);
  w.ensure(ensureHospitalWaveHSchema);
  w.ensure(clinic::ensureVisitEpisodeSchema);
  // An episode in the request wins; the admission is looked up only when there is none. A failed
  // or empty lookup leaves the episode at 0, which the check after it refuses as an invalid body.
  if (episode < 1 && handler::fitsIntegerColumn(admission)) {
    try {
      const auto r = w.db()->query_row(w.ctx(),
                                       "SELECT COALESCE(\"admissionVisitEpisodeId\", 0) FROM \"admission\" WHERE "
                                       "\"admissionId\" = ? AND \"admissionIsDeleted\" IS DISTINCT FROM TRUE",
                                       {admission});
      if (r) episode = r->get_int64(0);
    } catch (const std::exception&) {
      if (!w.ctx().err().empty()) throw;
    }
  }
  if (episode < 1 || !handler::fitsIntegerColumn(episode)) throw core::Error::refusal(codes::kInvalidBody);
  // Too large for the id column, so it is answered like a package that does not exist.
  if (!handler::fitsIntegerColumn(*id)) throw core::Error::refusal(codes::kNotFound);
  const std::optional<db::Row> pkg =
      w.db()->query_row(w.ctx(),
                        "SELECT COALESCE(\"carePackageTxt\", ''), COALESCE(\"carePackageAmount\", 0) FROM \"carePackage\" "
                        "WHERE \"carePackageId\" = ? AND \"carePackageIsDeleted\" IS DISTINCT FROM TRUE",
                        {*id});
  if (!pkg) throw core::Error::refusal(codes::kNotFound);
  const std::string name = core::text::trimToVarchar222(pkg->get_string(0));
  const Decimal amount = pkg->get_decimal(1);
  const int64_t user = w.user().ID > 0 ? w.user().ID : 0;
  const core::CivilTime now = localReading(hospitalClock(c));
  const json lines = listCarePackageLines(w.ctx(), db::Querier(w.db()), *id);
  // Shared by both cases below, so their value lists must keep this order: episode, package id,
  // kind, reference, quantity, unit price, amount, notes, user, time.
  constexpr const char* kInsert =
      "INSERT INTO \"visitChargeLine\" (\"visitChargeLineEpisodeId\", \"visitChargeLineSourceKind\", "
      "\"visitChargeLineSourceId\", \"visitChargeLineLineKind\", \"visitChargeLineRefId\", \"visitChargeLineQty\", "
      "\"visitChargeLineUnitPrice\", \"visitChargeLineAmount\", \"visitChargeLineStatus\", \"visitChargeLineNotes\", "
      "\"visitChargeLineIsDeleted\", \"visitChargeLineUserId\", \"visitChargeLineDateTime\") VALUES (?, 'CarePackage', "
      "?, ?, ?, ?, ?, ?, 'Approved', ?, FALSE, ?, ?) RETURNING \"visitChargeLineId\"";
  const json ids = w.write([&](db::Tx& tx) {
    json ids = json::array();
    // A package without lines becomes one manual charge for the package's own amount, with the
    // admission, if given, as its reference. With lines, the charges take the lines' amounts
    // instead.
    if (lines.empty()) {
      ids.push_back(tx.query_row(w.ctx(), kInsert,
                                 {episode, *id, "ManualCharge", positiveOrNull(admission), Decimal::from_int(1), amount,
                                  amount, name, user, now})
                        ->get_int64(0));
      return ids;
    }
    for (const json& l : lines) {
      Decimal qty = dec(l["qty"]);
      if (!(qty > Decimal())) qty = Decimal::from_int(1);
      // A line of amount 300 and quantity 3 is charged at a unit price of 100 with 300 as its
      // amount; at quantity 1 the price is the amount itself.
      const Decimal lineAmount = dec(l["amount"]);
      // Quantity times price bills the line's amount, not a multiple of it.
      const Decimal price = qty > Decimal::from_int(1) ? lineAmount / qty : lineAmount;
      // A line without text is noted under the package's name, so the charge still says where it
      // came from.
      std::string notes = core::text::trimmed(l.value("txt", ""));
      if (notes.empty()) notes = name;
      ids.push_back(
          tx.query_row(w.ctx(), kInsert,
                       {episode, *id, chargeKind(l.value("lineKind", "")), positiveOrNull(l.value("refId", int64_t{0})),
                        qty, price, lineAmount, core::text::trimToVarchar222(notes), user, now})
              ->get_int64(0));
    }
    return ids;
  });
  c.json_text(200, json{{"status", "ok"}, {"chargeLineIds", ids}}.dump());
}

}  // namespace qorvan::hospital
