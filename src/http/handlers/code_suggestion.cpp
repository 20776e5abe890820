/*
 * Proposes the next free code for a table, such as BED-013, and checks whether a given code is
 * already in use. A spec names the table, its columns and the prefix, and all queries are built
 * from it. A request opens the session's database, prepares or looks for the table, scans the live
 * codes for the highest number and probes upwards from there. Schema functions are plugged in per
 * table through a mutex-guarded table, which must happen before the handlers are first built,
 * because building copies them into the handlers.
 */
#include "http/handlers/code_suggestion.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/apierr.hpp"
#include "core/config.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "http/error_log.hpp"
#include "http/road/wrappers.hpp"
#include "session/handler_db.hpp"

namespace qorvan::http {

namespace {

// Relies on the naming pattern of the schema: bed gives bedId, bedCode and bedIsDeleted. A table
// whose columns differ needs its spec written out in full.
prefixedCodeSpec codeSpec(std::string_view table, std::string_view prefix) {
  std::string t(table);
  return prefixedCodeSpec{t, t + "Id", t + "Code", t + "IsDeleted", std::string(prefix)};
}

}  // namespace

// EnsureTable refers to these objects by address, so they are identities as well as values. A new
// spec also needs a slot there, a field set in suggestCodeHandlers and a route.
const prefixedCodeSpec bedCodeSpec = codeSpec("bed", "BED");
const prefixedCodeSpec carePackageCodeSpec = codeSpec("carePackage", "PKG");
const prefixedCodeSpec bloodBankUnitCodeSpec = codeSpec("bloodBankUnit", "BB");
const prefixedCodeSpec accountCardCodeSpec = codeSpec("accountCard", "AC");
const prefixedCodeSpec bankCodeSpec = codeSpec("bank", "BNK");
const prefixedCodeSpec buildingCodeSpec = codeSpec("building", "BLD");
const prefixedCodeSpec warehouseCodeSpec = codeSpec("warehouse", "WH");
const prefixedCodeSpec departmentCodeSpec = codeSpec("department", "DEP");
const prefixedCodeSpec branchCodeSpec = codeSpec("branch", "BR");
const prefixedCodeSpec diningTableCodeSpec = codeSpec("diningTable", "DT");
const prefixedCodeSpec diningFloorCodeSpec = codeSpec("diningFloor", "DF");
const prefixedCodeSpec workShiftCodeSpec = codeSpec("workShift", "WS");
const prefixedCodeSpec printTypeCodeSpec = codeSpec("printType", "PT");
const prefixedCodeSpec printerCodeSpec = codeSpec("printer", "PRN");
const prefixedCodeSpec productionCenterCodeSpec = codeSpec("productionCenter", "PC");
const prefixedCodeSpec deliveryZoneCodeSpec = codeSpec("deliveryZone", "DZ");
const prefixedCodeSpec posCampaignCodeSpec = codeSpec("posCampaign", "PCM");
const prefixedCodeSpec examVitalFieldCodeSpec = codeSpec("examVitalField", "VIT");
const prefixedCodeSpec examDynamicFieldCodeSpec = codeSpec("examDynamicField", "DYN");

namespace {

constexpr auto kSuggestTimeout = std::chrono::seconds(30);
constexpr int64_t kMaxCandidates = 5000;

// Changes only the letters a to z, so the bytes of multi-byte UTF-8 characters stay intact and the
// result does not depend on a locale.
std::string upperASCII(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

// The printed prefix of a complete entry; "invalidType" otherwise.
std::string checkedPrefix(const prefixedCodeSpec& entry) {
  // The string is built in the same statement as the upper-cased temporary, so no view of that
  // temporary outlives it.
  std::string prefix(core::trim_space(upperASCII(entry.Prefix)));
  if (prefix.empty() || entry.Table.empty() || entry.CodeColumn.empty() || entry.IDColumn.empty() ||
      entry.DeletedColumn.empty()) {
    throw core::Error(std::string(ErrInvalidType));
  }
  return prefix;
}

// Three digits are a minimum width, not a limit: 7 gives BED-007 and 1000 gives BED-1000.
std::string formatCode(std::string_view prefix, int64_t n) { return fmt::format("{}-{:03d}", prefix, n); }

std::string liveCodesSQL(const prefixedCodeSpec& s) {
  // A deleted flag that is null counts as live, which a plain comparison with FALSE would miss. A
  // null code is read as empty text and so matches no prefix.
  return fmt::format("SELECT COALESCE({}, '') AS \"code\" FROM {} WHERE {} IS DISTINCT FROM TRUE",
                     db::quote_ident(s.CodeColumn), db::quote_ident(s.Table), db::quote_ident(s.DeletedColumn));
}

// VARCHAR(8191) is the longest UTF8 text a parameter can carry.
std::string takenCountSQL(const prefixedCodeSpec& s) {
  // Binds the code first and the excluded id second. The stored code is trimmed and lower-cased,
  // the parameter only lower-cased, so the caller has to trim it.
  return fmt::format(
      "SELECT COUNT(*) AS \"n\" FROM {} WHERE {} IS DISTINCT FROM TRUE AND LOWER(TRIM({})) = "
      "LOWER(CAST(? AS VARCHAR(8191))) AND {} <> ?",
      db::quote_ident(s.Table), db::quote_ident(s.DeletedColumn), db::quote_ident(s.CodeColumn),
      db::quote_ident(s.IDColumn));
}

template <typename Q>
bool codeTaken(const core::Context& ctx, Q& q, const std::string& sql, std::string_view trimmedCode,
               int64_t excludeID) {
  auto row = q.query_row(ctx, sql, {std::string(trimmedCode), excludeID});
  return row && row->get_int64("n") > 0;
}

// The number after head in an upper-cased trimmed code, when the rest is a
// signed decimal integer within 64 bits.
std::optional<int64_t> numberAfter(std::string_view code, std::string_view head) {
  // For head "BED-", the code "BED-012" yields 12, while "BEDX-3" fails the prefix test and "BED-"
  // followed by letters fails to parse. Such hand-made codes are skipped rather than failing the
  // suggestion.
  if (code.substr(0, head.size()) != head) return std::nullopt;
  try {
    return core::config::ParseInt64(code.substr(head.size()));
  } catch (const core::Error&) {
    return std::nullopt;
  }
}

}  // namespace

std::string suggestPrefixedCode(const core::Context& ctx, const std::shared_ptr<db::Database>& database,
                                const prefixedCodeSpec& entry, int64_t excludeID) {
  const std::string prefix = checkedPrefix(entry);
  const std::string head = prefix + "-";

  // Both the scan and the probes read through this one read-only transaction. Nothing is written,
  // so a suggested code is not reserved for the caller.
  db::Tx tx = database->begin(ctx, db::TxOptions::read_only());
  db::Rows rows = tx.query(ctx, liveCodesSQL(entry));
  // Starting at 0 makes the first suggestion number 1 when no code matches, and also ignores
  // negative numbers. The scan does not leave out excludeID: a row being edited that holds the
  // highest code, BED-012, still leads to BED-013.
  int64_t highest = 0;
  while (rows.next()) {
    std::string code(core::trim_space(upperASCII(rows.get_string("code"))));
    if (auto n = numberAfter(code, head); n && *n > highest) highest = *n;
  }

  // Stop at the top of the 64-bit range rather than wrap into negatives.
  const int64_t last = highest > std::numeric_limits<int64_t>::max() - kMaxCandidates
                           ? std::numeric_limits<int64_t>::max()
                           : highest + kMaxCandidates;
  const std::string sql = takenCountSQL(entry);
  // With highest 12 the candidates run from 13 to 5012. Testing before the increment keeps n from
  // passing the 64-bit maximum; if highest is already that maximum, no candidate is tried and the
  // call ends in ErrCodeExists.
  for (int64_t n = highest; n < last;) {
    ++n;
    std::string candidate = formatCode(prefix, n);
    if (!codeTaken(ctx, tx, sql, candidate, excludeID)) return candidate;
  }
  throw core::Error(std::string(ErrCodeExists));
}

bool entityCodeExists(const core::Context& ctx, const std::shared_ptr<db::Database>& database,
                      const prefixedCodeSpec& entry, std::string_view code, int64_t excludeID) {
  std::string_view trimmed = core::trim_space(code);
  // A blank code never counts as taken, so several rows may go without one.
  if (trimmed.empty()) return false;
  return codeTaken(ctx, *database, takenCountSQL(entry), trimmed, excludeID);
}

void rejectIfCodeExists(const core::Context& ctx, const std::shared_ptr<db::Database>& database,
                        const prefixedCodeSpec& entry, std::string_view code, int64_t excludeID) {
  // Returns before any database access for a blank code; whether a code is mandatory is left to
  // the caller.
  if (core::trim_space(code).empty()) return;
  if (entityCodeExists(ctx, database, entry, code, excludeID)) throw core::Error(std::string(ErrCodeExists));
}

// Turns any input into a usable id instead of refusing the request: absent, malformed or negative
// values become 0, and a number too large for 64 bits becomes the maximum. For example, "-5" gives
// 0 and "99999999999999999999" gives the largest int64.
int64_t parseSuggestExcludeID(const Request& req) {
  std::string raw = req.query_param("excludeId").value_or("");
  std::string_view s = core::trim_space(raw);
  try {
    int64_t id = core::config::ParseInt64(s);
    return id < 0 ? 0 : id;
  } catch (const core::Error&) {
  }
  // Only a well-formed non-negative number that is too large comes here
  // with digits alone after an optional "+".
  std::string_view digits = s.starts_with('+') ? s.substr(1) : s;
  if (digits.empty()) return 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return 0;
  }
  return std::numeric_limits<int64_t>::max();
}

// A null err means success; otherwise code is ignored. The two known refusals are answered with
// 400, and everything else is a 500 whose original text is noted for the log.
void respondSuggestedCode(Ctx& c, const std::string& code, const std::exception* err) {
  if (!err) {
    c.json(200, {{"status", "ok"}, {"code", code}});
    return;
  }
  std::string message = core::apierr::ClientMessage(err);
  int status = (message == ErrCodeExists || message == ErrInvalidType) ? 400 : 500;
  if (status == 500) noteErrorDetail(c, *err);
  c.json(status, {{"status", "error"}, {"message", message}});
}

Handler makeSuggestCodeHandler(EnsureSchemaFunc ensure, prefixedCodeSpec entry) {
  return [ensure = std::move(ensure), entry = std::move(entry)](Ctx& c) {
    std::shared_ptr<db::Database> database = session::openSessionDB(c);
    // Without a handle there is nothing to release, so this return comes before Release is set up.
    if (!database) return;
    session::HandlerContext hc = session::handlerCtx(c, kSuggestTimeout);
    // The work context ends before the handle goes back.
    struct Release {
      const session::HandlerContext& hc;
      const std::shared_ptr<db::Database>& database;
      ~Release() {
        hc.release();
        session::releaseSessionDB(database);
      }
    } release{hc, database};

    if (ensure) {
      try {
        ensure(hc.ctx(), database);
      } catch (const core::Error& e) {
        c.json(500, core::apierr::ErrorJSON(&e));
        return;
      }
    } else {
      // The owner has not plugged in its schema yet: a table nobody created
      // holds no code, and it is not ours to create.
      std::optional<std::string> first;
      try {
        // The spec is checked before the table is looked up, so an incomplete one is answered as
        // invalidType. A missing table then yields number 1, such as BED-001; an existing one goes
        // on to the normal search.
        std::string prefix = checkedPrefix(entry);
        if (!db::tableExists(hc.ctx(), database, entry.Table)) first = formatCode(prefix, 1);
      } catch (const core::Error& e) {
        respondSuggestedCode(c, "", &e);
        return;
      }
      if (first) {
        respondSuggestedCode(c, *first, nullptr);
        return;
      }
    }

    int64_t excludeID = parseSuggestExcludeID(c.req());
    std::string code;
    try {
      code = suggestPrefixedCode(hc.ctx(), database, entry, excludeID);
    } catch (const core::Error& e) {
      respondSuggestedCode(c, "", &e);
      return;
    }
    respondSuggestedCode(c, code, nullptr);
  };
}

namespace {

struct EnsureSlot {
  const prefixedCodeSpec* entry;
  EnsureSchemaFunc ensure;
};

// Holds the schema function of each spec until the handlers are built. The mutex guards both slots
// and built, so a late registration is detected rather than lost.
struct EnsureTable {
  std::mutex mu;
  bool built = false;
  // The size must equal the number of entries: a surplus slot would hold a null entry, which
  // setSuggestCodeEnsure would dereference.
  std::array<EnsureSlot, 19> slots{{
      {&bedCodeSpec, {}},
      {&carePackageCodeSpec, {}},
      {&bloodBankUnitCodeSpec, {}},
      {&accountCardCodeSpec, {}},
      {&bankCodeSpec, {}},
      {&buildingCodeSpec, {}},
      {&warehouseCodeSpec, {}},
      {&departmentCodeSpec, {}},
      {&branchCodeSpec, {}},
      {&diningTableCodeSpec, {}},
      {&diningFloorCodeSpec, {}},
      {&workShiftCodeSpec, {}},
      {&printTypeCodeSpec, {}},
      {&printerCodeSpec, {}},
      {&productionCenterCodeSpec, {}},
      {&deliveryZoneCodeSpec, {}},
      {&posCampaignCodeSpec, {}},
      {&examVitalFieldCodeSpec, {}},
      {&examDynamicFieldCodeSpec, {}},
  }};

  EnsureSchemaFunc ensureOf(const prefixedCodeSpec& entry) const {
    for (const auto& s : slots) {
      // Compares addresses, so the argument must be the namespace-level spec itself; an equal copy
      // would find no slot and get an empty function.
      if (s.entry == &entry) return s.ensure;
    }
    return {};
  }
};

EnsureTable& ensureTable() {
  static EnsureTable t;
  return t;
}

}  // namespace

// Matches the table name exactly, including case, and replaces a function set earlier for it. It
// has to be called before suggestCodeHandlers, and so before registerCodeSuggestionRoutes; a later
// call or an unknown table throws.
void setSuggestCodeEnsure(std::string_view table, EnsureSchemaFunc ensure) {
  auto& t = ensureTable();
  std::lock_guard lk(t.mu);
  for (auto& s : t.slots) {
    if (s.entry->Table != table) continue;
    if (t.built) throw core::errorf("code suggestion handlers already built; ensure of {} comes too late", table);
    s.ensure = std::move(ensure);
    return;
  }
  throw core::errorf("no code suggestion for table {}", table);
}

const SuggestCodeHandlers& suggestCodeHandlers() {
  // Initialised once, on the first call, even when several threads arrive together. The handlers
  // own copies of their spec and schema function, so serving a request does not take the table's
  // mutex.
  static const SuggestCodeHandlers handlers = [] {
    auto& t = ensureTable();
    std::lock_guard lk(t.mu);
    t.built = true;
    auto make = [&](const prefixedCodeSpec& entry) { return makeSuggestCodeHandler(t.ensureOf(entry), entry); };
    SuggestCodeHandlers h;
    h.SuggestBedCode = make(bedCodeSpec);
    h.SuggestCarePackageCode = make(carePackageCodeSpec);
    h.SuggestBloodBankUnitCode = make(bloodBankUnitCodeSpec);
    h.SuggestAccountCardCode = make(accountCardCodeSpec);
    h.SuggestBankCode = make(bankCodeSpec);
    h.SuggestBuildingCode = make(buildingCodeSpec);
    h.SuggestWarehouseCode = make(warehouseCodeSpec);
    h.SuggestDepartmentCode = make(departmentCodeSpec);
    h.SuggestBranchCode = make(branchCodeSpec);
    h.SuggestDiningTableCode = make(diningTableCodeSpec);
    h.SuggestDiningFloorCode = make(diningFloorCodeSpec);
    h.SuggestWorkShiftCode = make(workShiftCodeSpec);
    h.SuggestPrintTypeCode = make(printTypeCodeSpec);
    h.SuggestPrinterCode = make(printerCodeSpec);
    h.SuggestProductionCenterCode = make(productionCenterCodeSpec);
    h.SuggestDeliveryZoneCode = make(deliveryZoneCodeSpec);
    h.SuggestPosCampaignCode = make(posCampaignCodeSpec);
    h.SuggestExamVitalFieldCode = make(examVitalFieldCodeSpec);
    h.SuggestExamDynamicFieldCode = make(examDynamicFieldCodeSpec);
    return h;
  }();
  return handlers;
}

void registerCodeSuggestionRoutes(Group& g) {
  const auto& h = suggestCodeHandlers();
  // Either one of these permissions is enough for the two exam field routes.
  const std::vector<std::string> examFieldTokens = {"hospital.admit", "clinic.doctor"};
  addRow(g, "GET", "/account-cards/suggest-code", h.SuggestAccountCardCode);
  addRow(g, "GET", "/banks/suggest-code", h.SuggestBankCode);
  addRow(g, "GET", "/warehouses/suggest-code", h.SuggestWarehouseCode);
  addRow(g, "GET", "/branches/suggest-code", h.SuggestBranchCode);
  addRow(g, "GET", "/departments/suggest-code", h.SuggestDepartmentCode);
  // The branch stage only guards access to the route. The queries carry no branch condition, so
  // numbering runs over the whole table rather than per branch.
  addRow(g, "GET", "/dining-tables/suggest-code", h.SuggestDiningTableCode, {RequireSessionBranch()});
  addRow(g, "GET", "/dining-floors/suggest-code", h.SuggestDiningFloorCode, {RequireSessionBranch()});
  addRow(g, "GET", "/work-shifts/suggest-code", h.SuggestWorkShiftCode);
  addRow(g, "GET", "/print-types/suggest-code", h.SuggestPrintTypeCode);
  addRow(g, "GET", "/production-centers/suggest-code", h.SuggestProductionCenterCode, {RequireSessionBranch()});
  addRow(g, "GET", "/printers/suggest-code", h.SuggestPrinterCode, {RequireSessionBranch()});
  addRow(g, "GET", "/exam-vital-fields/suggest-code", h.SuggestExamVitalFieldCode,
         {RequireAnyPermission(examFieldTokens)});
  addRow(g, "GET", "/exam-dynamic-fields/suggest-code", h.SuggestExamDynamicFieldCode,
         {RequireAnyPermission(examFieldTokens)});
  addRow(g, "GET", "/beds/suggest-code", h.SuggestBedCode, {RequirePermission("hospital.admit")});
  addRow(g, "GET", "/blood-bank-units/suggest-code", h.SuggestBloodBankUnitCode,
         {RequirePermission("hospital.admit")});
  addRow(g, "GET", "/care-packages/suggest-code", h.SuggestCarePackageCode, {RequirePermission("hospital.admit")});
  addRow(g, "GET", "/pos/campaigns/suggest-code", h.SuggestPosCampaignCode, {RequirePermission("ops.settings")});
  addRow(g, "GET", "/delivery-zones/suggest-code", h.SuggestDeliveryZoneCode);
  addRow(g, "GET", "/buildings/suggest-code", h.SuggestBuildingCode);
}

}  // namespace qorvan::http
