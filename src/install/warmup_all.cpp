#include "install/warmup_all.hpp"

#include <map>
#include <set>

#include "api/modules.hpp"
#include "api/routes.hpp"
#include "auth/permission_store.hpp"
#include "auth/permission_tokens.hpp"
#include "auth/token_reconcile.hpp"
#include "auth/user_identity.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "handler/reference_checks.hpp"
#include "install/preinstalled_languages.hpp"
#include "ledger/journal_schema.hpp"
#include "org/files_images.hpp"
#include "masters/txt_master.hpp"
#include "masters/typed_tree.hpp"
#include "installation/operational_db_probe.hpp"
#include "setup/warmup.hpp"
#include "stock/stock_attachments.hpp"

namespace qorvan::install {
namespace {

using DbPtr = std::shared_ptr<db::Database>;

void ensureJournalListSchema(const core::Context& ctx, const DbPtr& db) { ledger::ensureJournalSchema(ctx, db); }

// The back-fill of both token stores runs again on this database.
void ensurePermissionTokenSchemasAll(const core::Context& ctx, const DbPtr& db) {
  auth::invalidatePermissionTokenBackfillCaches(ctx, db);
  auth::ensureUserPermissionTokenSchema(ctx, db);
  auth::ensureUserRoleTokenSchema(ctx, db);
}

void ensurePermissionM8StructuralDev(const core::Context& ctx, const DbPtr& db) {
  if (!auth::PermissionM8Structural()) return;
  auth::ensureUserPermissionTokenSchema(ctx, db);
  auth::ensureUserPermissionCodeColumn(ctx, db);
  (void)auth::ReconcilePermissionTokens(ctx, db);
}

std::vector<handler::InstallStep> afterSteps() {
  std::vector<handler::InstallStep> out;
  for (const auto& [slug, master] : org::txtMasters()) {
    out.push_back(
        handler::installStep("txtMaster:" + master.Table, [m = master](const core::Context& ctx, const DbPtr& db) {
          org::ensureTxtMasterSchema(ctx, db, m);
        }));
  }
  const std::vector<org::TypedTreeConfig> trees{{"aGroup", 1}, {"aGroup", 2},  {"aGroup", 3},
                                                {"aGroup", 6}, {"address", 0}, {"departmentType", 0}};
  for (const auto& tree : trees) {
    out.push_back(handler::installStep("typedTree:" + tree.Table + ":" + std::to_string(tree.Type),
                                       [tree](const core::Context& ctx, const DbPtr& db) {
                                         org::ensureTypedTreeSchema(ctx, db, tree);
                                       }));
  }
  for (const stock::StockAttachmentDocKind* kind :
       {&stock::stockTransferDocumentKind(), &stock::stockAdjustmentDocumentKind(), &stock::stockTakeDocumentKind(),
        &stock::stockIssueReceiptDocumentKind()}) {
    out.push_back(
        handler::installStep("stockAttachment:" + kind->table, [kind](const core::Context& ctx, const DbPtr& db) {
          stock::prepareStockAttachmentDocumentSchema(ctx, db, *kind);
        }));
  }
  out.push_back(handler::installStep("ensurePreinstalledLanguagesOnce", ensurePreinstalledLanguagesOnce));
  out.push_back(handler::installStep("ensureUIMessageProductionStatusCaseDupCleanupOnce",
                                     ensureUIMessageProductionStatusCaseDupCleanupOnce));
  out.push_back(handler::installStep("ensureUIMessageVendorLockObsoleteCleanupOnce",
                                     ensureUIMessageVendorLockObsoleteCleanupOnce));
  return out;
}

}  // namespace

const std::vector<std::string_view>& warmupAllStepOrder() {
  static const std::vector<std::string_view> order{
      "ensureAccountBankDetailsSchema",
      "ensureAccountDocumentSchema",
      "ensureAdmissionORSchema",
      "ensureBankCardTypeSchema",
      "ensureBankChequeDesignSchema",
      "ensureBuildingLookupSchemas",
      "ensureBuildingSchema",
      "ensureBuildingEmployeeSchema",
      "ensureBuildingDocumentSchema",
      "ensureBuildingInvestorSchema",
      "ensureClinicalExamSchema",
      "ensureClinicalExamExtSchema",
      "ensureClinicalExamAttachmentSchema",
      "ensureDeliveryZoneSchema",
      "ensureDoctorExamPrintTemplateSchema",
      "ensureExamReportTemplateSchema",
      "ensureHospitalExtSchema",
      "ensureHospitalWaveGSchema",
      "ensureHospitalWaveHSchema",
      "ensureI18nSchema",
      "ensureICategorySchema",
      "ensureICompanySchema",
      "ensureIGroupSchema",
      "ensureInventoryMovementSchema",
      "ensureJournalSchema",
      "ensureJournalListSchema",
      "ensureJournalManualSchema",
      "ensureMARMedicationPlanSchema",
      "ensureMedicalOperationSchema",
      "ensureMaintenanceWave1Schema",
      "ensureMaintenanceWave2Schema",
      "ensureMaintenanceWave3Schema",
      "ensureMaintenanceWave4Schema",
      "ensureMaintenanceWave5Schema",
      "ensureMaintenanceWave7Schema",
      "ensureMaintenanceWave8SlaSchema",
      "ensureMaintenanceWave10Schema",
      "ensureMaintenanceWave11Schema",
      "ensureNotifyGatewaySchema",
      "ensurePaymentVoucherSchema",
      "ensurePharmacyLabOrderSchema",
      "ensurePosActiveOrderSchema",
      "ensurePosCampaignSchema",
      "ensurePosCashModuleSchema",
      "ensurePosCashSessionSchema",
      "ensurePosCouponSchema",
      "ensurePosDeliveryQueueSchema",
      "ensurePosGiftCardSchema",
      "ensurePosLoyaltySchema",
      "ensurePosModifierSchema",
      "ensurePosPharmAssistSchema",
      "ensurePosPharmQueueSchema",
      "ensurePosPickupSchema",
      "ensurePosStoreCreditSchema",
      "ensurePurchaseOrderSchema",
      "ensurePurchaseReturnSchema",
      "ensurePurchaseInvoiceDocumentSchema",
      "ensurePurchaseReturnDocumentSchema",
      "ensureReceiptVoucherSchema",
      "ensureReceptionBookingSchema",
      "ensureReceptionBookingLineSchema",
      "ensureBookingServicePhaseProgressSchema",
      "ensureReceptionInstallmentSchema",
      "ensureReorderAlertSchemas",
      "ensureRoleMenuPermissionSchema",
      "ensureUserRoleFullAccessSchema",
      "ensurePermissionTokenSchemasAll",
      "ensurePermissionM8StructuralDev",
      "ensureUserAdminAuditSchema",
      "ensureRoomSchema",
      "ensureRoomTypeSchema",
      "ensureRoomDocumentSchema",
      "ensureSalesCommercialSchemas",
      "ensureSalesDebitNoteSchema",
      "ensureSalesDeliverySchema",
      "ensureSalesInstallmentSchema",
      "ensureSalesInvoiceDocumentSchema",
      "ensureSalesReturnSchema",
      "ensureStockDocumentSchemas",
      "ensureStockIssueReceiptSchema",
      "ensureStockTakeSchema",
      "ensureVisitEpisodeSchema",
      "ensureProductionOpsSchema",
      "ensureUserSchema",
      "ensureUserJoinSchemas",
      "ensurePaymentVoucherDocumentSchema",
      "ensureReceiptVoucherDocumentSchema",
      "ensureItemAlternativeSchema",
      "ensureDrugInteractionSchema",
      "ensureMaintenanceWorkshopRoleMenuPresetsWarmup",
      "ensureRolePermissionLinksFromRoleNames",
  };
  return order;
}

std::vector<handler::InstallStep> installToolSteps() {
  return {handler::installStep("ensureJournalListSchema", ensureJournalListSchema),
          handler::installStep("ensurePermissionTokenSchemasAll", ensurePermissionTokenSchemasAll),
          handler::installStep("ensurePermissionM8StructuralDev", ensurePermissionM8StructuralDev)};
}

WarmupParts serverWarmupParts() {
  const api::Modules modules = api::serverModules();
  WarmupParts parts;
  parts.core = api::warmupSteps(modules);
  parts.steps = api::installWarmupSteps(modules);
  for (auto& s : installToolSteps()) parts.steps.push_back(std::move(s));
  parts.references = api::referenceEnsures(modules);
  parts.after = afterSteps();
  return parts;
}

StepNameCheck checkWarmupStepNames(const WarmupParts& parts) {
  StepNameCheck out;
  std::map<std::string, int, std::less<>> declared;
  for (const auto& s : parts.steps) ++declared[s.name];
  for (const auto& [name, count] : declared) {
    if (count > 1) out.duplicated.push_back(name);
  }
  for (std::string_view name : warmupAllStepOrder()) {
    if (!declared.count(name)) out.missing.emplace_back(name);
  }
  return out;
}

void WarmupAllSchemas(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const WarmupParts& parts) {
  std::map<std::string, const handler::InstallStep*, std::less<>> byName;
  for (const auto& s : parts.steps) byName.emplace(s.name, &s);
  std::vector<const handler::InstallStep*> ordered;
  for (std::string_view name : warmupAllStepOrder()) {
    auto it = byName.find(name);
    if (it == byName.end()) throw core::Error("warmupStepMissing: " + std::string(name));
    ordered.push_back(it->second);
  }
  const handler::ReferenceEnsures refs(parts.references);
  setup::WarmupCoreSchemas(ctx, db, parts.core);
  (void)auth::GetUserIdentity();
  for (const auto* step : ordered) step->run(ctx, db, refs);
  // The start-up steps' query indexes over tables only the steps above made:
  // without this a second warm-up would still add them.
  setup::WarmupCoreSchemas(ctx, db, parts.core);
  for (const auto& step : parts.after) step.run(ctx, db, refs);
}

void WarmupFilesSchemas(const core::Context& ctx, const session::PoolSettings& opener, std::string_view filesPath) {
  const std::string path(core::text::trim_space(filesPath));
  if (path.empty()) return;
  std::shared_ptr<db::Database> db = setup::connectDatabaseFile(opener, path);
  struct Close {
    std::shared_ptr<db::Database>& db;
    ~Close() { db->close(); }
  } close{db};
  db->ping(ctx);
  org::ensureImageSchema(ctx, db);
  org::ensureFileSchema(ctx, db);
}

}  // namespace qorvan::install
