#include "install/preinstalled_languages.hpp"

#include <string>

#include "db/database.hpp"
#include "db/schema.hpp"
#include "org/i18n.hpp"
#include "masters/txt_master.hpp"

namespace qorvan::install {
namespace {

constexpr std::string_view kLanguagesMarker = "preinstalledLanguagesV1";
constexpr std::string_view kProductionStatusMarker = "uiMessageProductionStatusCaseDupV1";
constexpr std::string_view kVendorLockMarker = "uiMessageVendorLockObsoleteV1";

bool markerPresent(const core::Context& ctx, db::Tx& tx, std::string_view key) {
  auto row = tx.query_row(ctx, "SELECT COUNT(*) FROM \"languageSeedMarker\" WHERE \"seedKey\" = ?", {std::string(key)});
  return row && row->get_int64(0) > 0;
}

void insertMarker(const core::Context& ctx, db::Tx& tx, std::string_view key) {
  tx.exec(ctx, "INSERT INTO \"languageSeedMarker\" (\"seedKey\") VALUES (?)", {std::string(key)});
}

// Deletes every stored text of the keys, in all languages, once.
void deleteMessageKeysOnce(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view marker,
                           const std::vector<const std::vector<std::string_view>*>& lists) {
  org::ensureI18nSchema(ctx, db);
  {
    db::Tx probe = db->begin(ctx, db::TxOptions::read_only());
    bool done = markerPresent(ctx, probe, marker);
    probe.commit();
    if (done) return;
  }
  db::Tx tx = db->begin(ctx);
  for (const auto* keys : lists) {
    for (std::string_view key : *keys) {
      tx.exec(ctx, "DELETE FROM \"uiMessage\" WHERE \"messageKey\" = ?", {std::string(key)});
    }
  }
  insertMarker(ctx, tx, marker);
  tx.commit();
}

}  // namespace

const std::vector<PreinstalledLanguage>& preinstalledLanguageSeeds() {
  static const std::vector<PreinstalledLanguage> seeds{
      {"fa", "فارسی", "rtl"},     {"ur", "اردو", "rtl"},
      {"ku", "Kurdî", "rtl"},     {"tr", "Türkçe", "ltr"},
      {"fr", "Français", "ltr"},  {"es", "Español", "ltr"},
      {"pt", "Português", "ltr"}, {"it", "Italiano", "ltr"},
      {"ru", "Русский", "ltr"},   {"id", "Bahasa Indonesia", "ltr"},
      {"sw", "Kiswahili", "ltr"},
  };
  return seeds;
}

const std::vector<std::string_view>& obsoleteProductionStatusMessageKeys() {
  static const std::vector<std::string_view> keys{"production.status.pending",   "production.status.sent",
                                                  "production.status.preparing", "production.status.ready",
                                                  "production.status.pickedUp",  "production.status.served",
                                                  "production.status.rejected",  "production.status.cancelled"};
  return keys;
}

const std::vector<std::string_view>& obsoleteVendorLockDeletedMessageKeys() {
  static const std::vector<std::string_view> keys{"about.footer",
                                                  "app.name",
                                                  "dashboard.welcome",
                                                  "databaseBackup.subtitle",
                                                  "databaseRestore.subtitle",
                                                  "login.companyName",
                                                  "login.productName",
                                                  "pos.receipt.vendorAdLine1",
                                                  "pos.receipt.vendorAdLine2",
                                                  "report.printNotes",
                                                  "setup.onboardingTitle"};
  return keys;
}

const std::vector<std::string_view>& obsoleteVendorLockParentMessageKeys() {
  static const std::vector<std::string_view> keys{"auth.backendOutdated",
                                                  "connection.systemFolderHint",
                                                  "connection.systemFolderBrowseWebHint",
                                                  "connection.systemFolderPathPlaceholder",
                                                  "databaseBackup.warningFilesDb",
                                                  "settings.databaseBackup.hint",
                                                  "pos.connectivity.serverDownLocal",
                                                  "errorDetail.causeDbOrServer",
                                                  "setup.subClientPathsNote"};
  return keys;
}

void ensurePreinstalledLanguagesOnce(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  org::ensureI18nSchema(ctx, db);
  // DDL on its own, before the step's transaction.
  org::createTableIfMissing(ctx, db, "languageSeedMarker",
                            "CREATE TABLE \"languageSeedMarker\" ("
                            "\"seedKey\" VARCHAR(64) NOT NULL, "
                            "\"seedDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
                            "CONSTRAINT \"PK_languageSeedMarker\" PRIMARY KEY (\"seedKey\"))");
  db::Tx tx = db->begin(ctx);
  if (markerPresent(ctx, tx, kLanguagesMarker)) {
    tx.commit();
    return;
  }
  for (const auto& lang : preinstalledLanguageSeeds()) {
    // Any row of the id, live or soft-deleted, holds its key: a deleted
    // language stays deleted rather than failing every warm-up.
    auto row = tx.query_row(ctx, "SELECT COUNT(*) FROM \"language\" WHERE \"languageId\" = ?", {std::string(lang.id)});
    if (row && row->get_int64(0) > 0) continue;
    tx.exec(ctx,
            "INSERT INTO \"language\" (\"languageId\", \"languageCode\", \"displayName\", \"direction\", "
            "\"isLocked\", \"isDeleted\") VALUES (?, ?, ?, ?, FALSE, FALSE)",
            {std::string(lang.id), std::string(lang.id), std::string(lang.displayName), std::string(lang.direction)});
  }
  insertMarker(ctx, tx, kLanguagesMarker);
  tx.commit();
}

void ensureUIMessageProductionStatusCaseDupCleanupOnce(const core::Context& ctx,
                                                       const std::shared_ptr<db::Database>& db) {
  deleteMessageKeysOnce(ctx, db, kProductionStatusMarker, {&obsoleteProductionStatusMessageKeys()});
}

void ensureUIMessageVendorLockObsoleteCleanupOnce(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  deleteMessageKeysOnce(ctx, db, kVendorLockMarker,
                        {&obsoleteVendorLockDeletedMessageKeys(), &obsoleteVendorLockParentMessageKeys()});
}

}  // namespace qorvan::install
