/*
 * Runs the currency checks one after another and gathers them into one report with a verdict and a
 * recommendation. Each check catches its own failure and records it, so a broken step does not
 * stop the later ones. The order matters: the table and column probes run before the schema step,
 * so they describe the table as it was found, while the count, the operational probe and the list
 * query see it after the repair. All steps share the one CurrencyHealth, and most change its
 * verdict only while it is still PASS.
 */
#include "org/currency_health.hpp"

#include "core/dsn.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/schema.hpp"
#include "org/currencies.hpp"
#include "installation/operational_db_probe.hpp"

namespace qorvan::org {
namespace {

using ojson = nlohmann::ordered_json;

constexpr std::string_view kPass = "PASS";

constexpr std::string_view kTextNoAction = "لا إجراء — القائمة يجب أن تعمل.";
constexpr std::string_view kTextTableMissing =
    "جدول currency غير موجود — شغّل retry-deploy-db.ps1 أو أعد التثبيت من Qorvan-Setup.";
constexpr std::string_view kTextColumnsMissing =
    "أعمدة ناقصة في currency — حدّث Qorvan Server.exe ثم افتح شاشة العملات (ensure-schema) أو retry-deploy-db.ps1.";
constexpr std::string_view kTextEnsureFailed =
    "فشل ensureCurrencySchema — انسخ أحدث Qorvan Server.exe من الحزمة وأعد تشغيل API.";
constexpr std::string_view kTextSeedEmpty = "لا توجد عملات نظام — retry-deploy-db.ps1 أو قالب deploy-template-db.";
constexpr std::string_view kTextProbeFailed = "probe التشغيل فشل — retry-deploy-db.ps1 --force على مجلد التثبيت.";
constexpr std::string_view kTextListFailed =
    "استعلام قائمة العملات يفشل — حدّث Qorvan Server.exe + retry-deploy-db.ps1 إن لزم.";
constexpr std::string_view kTextConnectFailed =
    "تعذّر الاتصال بقاعدة البيانات — تحقق من مسارات QORVANDB في إعدادات الاتصال وملف install.json.";

// Error texts leave the server: database addresses in them are masked.
std::string errorText(const std::exception& e) { return core::firebird::MaskDSNPassword(e.what()); }

// An empty detail and a zero count are left out of the check, so a listQuery check after a failed
// count carries no "count" at all.
void addCheck(CurrencyHealth& h, std::string id, bool ok, std::string_view detail = {}, int64_t count = 0) {
  ojson c{{"id", std::move(id)}, {"ok", ok}};
  if (!detail.empty()) c["detail"] = detail;
  if (count != 0) c["count"] = count;
  h.Checks.push_back(std::move(c));
}

// Replaces all three verdict fields together; steps that must keep an earlier verdict or
// recommendation assign single fields instead.
void set(CurrencyHealth& h, std::string_view summary, std::string_view recommendation, std::string_view text) {
  h.Summary = summary;
  h.Recommendation = recommendation;
  h.RecommendationAr = text;
}

}  // namespace

bool relationColumnExists(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table,
                          std::string_view column) {
  // Firebird's catalog pads names with blanks and keeps the case of quoted ones, so both sides are
  // trimmed and lowered: currencyTxt2 and CURRENCYTXT2 both match "currencytxt2".
  auto row = db->query_row(ctx,
                           "SELECT COUNT(*) FROM RDB$RELATION_FIELDS f JOIN RDB$RELATIONS r "
                           "ON r.RDB$RELATION_NAME = f.RDB$RELATION_NAME WHERE COALESCE(r.RDB$SYSTEM_FLAG, 0) = 0 "
                           "AND LOWER(TRIM(f.RDB$RELATION_NAME)) = CAST(? AS VARCHAR(63)) "
                           "AND LOWER(TRIM(f.RDB$FIELD_NAME)) = CAST(? AS VARCHAR(63))",
                           {core::text::to_lower(core::text::trim_space(table)),
                            core::text::to_lower(core::text::trim_space(column))});
  return row && row->get_int64(0) > 0;
}

CurrencyHealth diagnoseCurrencyHealth(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                      const std::function<void()>& operationalProbe) {
  CurrencyHealth h;
  try {
    if (db::tableExists(ctx, db, "currency")) {
      set(h, kPass, "", kTextNoAction);
      addCheck(h, "currencyTable", true);
    } else {
      set(h, "CURRENCY_TABLE_MISSING", "retryDeployDb", kTextTableMissing);
      addCheck(h, "currencyTable", false, "currencyTableMissing");
    }
  } catch (const std::exception& e) {
    set(h, "SCHEMA_ERROR", "", kTextNoAction);
    addCheck(h, "currencyTable", false, errorText(e));
  }

  bool columnMissing = false;
  for (std::string_view column : kCurrencyColumns) {
    const std::string id = "column." + std::string(column);
    try {
      const bool present = relationColumnExists(ctx, db, "currency", column);
      // Only a column that was looked up and not found counts as missing; a lookup that throws is
      // reported as SCHEMA_ERROR below, whatever the verdict was before.
      columnMissing = columnMissing || !present;
      addCheck(h, id, present, present ? "" : "missing");
    } catch (const std::exception& e) {
      h.Summary = "SCHEMA_ERROR";
      addCheck(h, id, false, errorText(e));
    }
  }
  // Without the table all eight columns are missing too; the test for PASS then keeps
  // CURRENCY_TABLE_MISSING, which names the cause.
  if (columnMissing && h.Summary == kPass) {
    set(h, "CURRENCY_COLUMNS_MISSING", "updateServerThenOpenCurrencies", kTextColumnsMissing);
  }

  try {
    ensureCurrencySchema(ctx, db);
    addCheck(h, "ensureCurrencySchema", true);
  } catch (const std::exception& e) {
    // An earlier verdict stays, but the recommendation is replaced in any case: a missing table
    // whose repair fails ends as CURRENCY_TABLE_MISSING with "updateServer".
    if (h.Summary == kPass) h.Summary = "ENSURE_SCHEMA_FAILED";
    h.Recommendation = "updateServer";
    h.RecommendationAr = kTextEnsureFailed;
    addCheck(h, "ensureCurrencySchema", false, errorText(e));
  }

  // Declared outside the try because the listQuery check reports it too; it stays 0 when the count
  // fails.
  int64_t live = 0;
  try {
    db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
    live = countLiveCurrencies(ctx, tx);
    if (live > 0) {
      addCheck(h, "seedCount", true, "ok", live);
    } else {
      if (h.Summary == kPass) set(h, "CURRENCY_SEED_EMPTY", "retryDeployDb", kTextSeedEmpty);
      addCheck(h, "seedCount", false, "currencySeedMissing");
    }
  } catch (const std::exception& e) {
    if (h.Summary == kPass) h.Summary = "SEED_COUNT_FAILED";
    addCheck(h, "seedCount", false, errorText(e));
  }

  try {
    // An empty std::function throws std::bad_function_call here, which is caught and reported like
    // a failed probe.
    operationalProbe();
    addCheck(h, "operationalProbe", true);
  } catch (const std::exception& e) {
    if (h.Summary == kPass) h.Summary = "OPERATIONAL_PROBE_FAILED";
    // Advice given by an earlier step is kept; this one only fills a gap.
    if (h.Recommendation.empty()) {
      h.Recommendation = "retryDeployDb";
      h.RecommendationAr = kTextProbeFailed;
    }
    addCheck(h, "operationalProbe", false, errorText(e));
  }

  try {
    setup::probeCurrencyListQuery(ctx, db);
    if (h.Summary == kPass) {
      h.Recommendation.clear();
      h.RecommendationAr = kTextNoAction;
    }
    addCheck(h, "listQuery", true, "", live);
  } catch (const std::exception& e) {
    // A failing list query takes over the verdict from whatever step set it before, while an
    // existing recommendation stays.
    h.Summary = "LIST_QUERY_FAILED";
    if (h.Recommendation.empty()) {
      h.Recommendation = "updateServerAndRetryDeploy";
      h.RecommendationAr = kTextListFailed;
    }
    addCheck(h, "listQuery", false, errorText(e));
  }

  // "none" is given for PASS alone, so it cannot appear beside a failure verdict.
  if (h.Summary == kPass && h.Recommendation.empty()) h.Recommendation = "none";
  return h;
}

CurrencyHealth currencyHealthConnectFailure(std::string_view error) {
  CurrencyHealth h;
  set(h, "DATABASE_CONNECT_FAILED", "checkDatabasePaths", kTextConnectFailed);
  // The text arrives as a plain string, not an exception, so it is masked here directly instead of
  // through errorText.
  addCheck(h, "databaseConnect", false, core::firebird::MaskDSNPassword(error));
  return h;
}

}  // namespace qorvan::org
