import type { ComponentType } from "react";
import type { ScreenProps } from "./ScreenHost";
import { TXT_MASTER_ENTRIES } from "./txtMasterEntries";

type Loader = () => Promise<ComponentType<ScreenProps>>;

// Every page is its own piece of the build, loaded on first use.
const org = () => import("./organization/orgPages");
const finance = () => import("./accounting/financePages");
const items = () => import("./inventory/itemPages");
const txt = () => import("./TxtMasterPage");
const system = () => import("./system/systemPages");
const settings = () => import("./system/settingsPages");
const paymentMethods = () => import("./accounting/paymentMethodPages");
const itemList = () => import("./inventory/itemsPage");
const parties = () => import("./accounting/partyPages");
const journals = () => import("./accounting/journalPages");
const ledgerReports = () => import("./reports/ledgerReportPages");
const tradeReports = () => import("./reports/tradeReportPages");
const trees = () => import("./masterTreePages");
const permissions = () => import("./system/permissionPages");
const stock = () => import("./inventory/stockPages");
const stockDocs = () => import("./inventory/stockDocPages");
const purchases = () => import("./purchases/purchasePages");
const salesInvoices = () => import("./sales/salesInvoicePages");
const salesComm = () => import("./sales/salesCommPages");
const purchaseReturns = () => import("./purchases/purchaseReturnPages");
const salesReturns = () => import("./sales/salesReturnPages");
const vouchers = () => import("./accounting/voucherPages");
const salesDeliveries = () => import("./sales/salesDeliveryPages");
const salesInstallments = () => import("./sales/salesInstallmentPages");
const salesPos = () => import("./sales/salesPosPage");
const posCampaigns = () => import("./sales/posCampaignPages");
const deliveryBoard = () => import("./organization/deliveryBoardPage");
const dining = () => import("./organization/diningPages");
const productionCenters = () => import("./organization/productionCenterPages");
const kitchenSetup = () => import("./organization/kitchenSetupWizard");
const floorBoard = () => import("./organization/diningFloorBoardPage");
const reservations = () => import("./organization/diningReservationPages");
const buildingScreens = () => import("./facilities/buildingPages");
const roomScreens = () => import("./facilities/roomPages");
const reception = () => import("./services/receptionPages");
const workshop = () => import("./workshop/workshopPages");
const hospitalAdvanced = () => import("./services/hospitalAdvancedPages");
const hospitalRegisters = () => import("./services/hospitalRegisterPages");
const hospital = () => import("./services/hospitalPages");
const exams = () => import("./services/examPages");

const PAGES: Record<string, [Loader, string[]]> = {
  WorkShiftsPage: [() => org().then((m) => m.WorkShiftsPage), ["work-shift-list"]],
  BranchesPage: [() => org().then((m) => m.BranchesPage), ["branch-list", "branch-tax-settings"]],
  CurrenciesPage: [() => org().then((m) => m.CurrenciesPage), ["currency-list"]],
  TaxTypesPage: [() => org().then((m) => m.TaxTypesPage), ["tax-definitions", "tax-types"]],
  DeliveryZonesPage: [() => org().then((m) => m.DeliveryZonesPage), ["delivery-zones"]],
  DepartmentsPage: [() => org().then((m) => m.DepartmentsPage), ["service-department-list"]],
  AccountCardsPage: [() => finance().then((m) => m.AccountCardsPage), ["chart-of-accounts"]],
  CostCentersPage: [() => finance().then((m) => m.CostCentersPage), ["cost-centers"]],
  BanksPage: [() => finance().then((m) => m.BanksPage), ["bank-list"]],
  BankAccountsPage: [() => finance().then((m) => m.BankAccountsPage), ["bank-account-list"]],
  BankCardTypesPage: [() => finance().then((m) => m.BankCardTypesPage), ["bank-card-types"]],
  BankChequeDesignsPage: [() => finance().then((m) => m.BankChequeDesignsPage), ["bank-cheque-designs"]],
  ItemUnitsPage: [() => items().then((m) => m.ItemUnitsPage), ["item-units"]],
  ItemGroupsPage: [() => items().then((m) => m.ItemGroupsPage), ["item-groups"]],
  ItemDepartmentsPage: [() => items().then((m) => m.ItemDepartmentsPage), ["item-departments"]],
  ItemCategoriesPage: [() => items().then((m) => m.ItemCategoriesPage), ["item-categories"]],
  ItemCompaniesPage: [() => items().then((m) => m.ItemCompaniesPage), ["item-companies"]],
  UsersPage: [() => system().then((m) => m.UsersPage), ["user-list"]],
  SystemSettingsPage: [() => settings().then((m) => m.SystemSettingsPage), ["system-settings"]],
  OpsPermissionAuditPage: [() => settings().then((m) => m.OpsPermissionAuditPage), ["ops-permission-audit"]],
  PaymentMethodsPage: [() => paymentMethods().then((m) => m.PaymentMethodsPage), ["payment-methods"]],
  ItemsPage: [() => itemList().then((m) => m.ItemsPage), ["item-list"]],
  PartyAccountsPage: [() => parties().then((m) => m.PartyAccountsPage), ["customer-list", "vendor-list", "employee-list", "contract-entities", "patient-list", "delivery-driver-list"]],
  JournalsPage: [() => journals().then((m) => m.JournalsPage), ["journal-list"]],
  TrialBalancePage: [() => ledgerReports().then((m) => m.TrialBalancePage), ["trial-balance"]],
  AccountStatementPage: [() => ledgerReports().then((m) => m.AccountStatementPage), ["account-statement"]],
  ForeignCurrencyBalancesPage: [() => ledgerReports().then((m) => m.ForeignCurrencyBalancesPage), ["foreign-currency-balances"]],
  ARAgingReportPage: [() => ledgerReports().then((m) => m.ARAgingReportPage), ["report-aging"]],
  APAgingReportPage: [() => ledgerReports().then((m) => m.APAgingReportPage), ["report-ap-aging"]],
  TradePeriodReportPage: [() => tradeReports().then((m) => m.TradePeriodReportPage), ["report-sales-period", "report-purchases-period"]],
  ExtraReportsPages: [
    () => tradeReports().then((m) => m.ExtraReportsPages),
    ["report-sales-customer", "report-sales-item", "report-purchases-vendor", "report-warehouse-balances", "report-cashbox-movement", "report-bank-movement", "report-payment-methods-usage"],
  ],
  Wave6ReportsPages: [() => tradeReports().then((m) => m.Wave6ReportsPages), ["report-income-statement", "report-balance-sheet", "report-item-movement", "report-stocktaking", "stock-movement-list"]],
  TypedTreeMasterPage: [() => trees().then((m) => m.TypedTreeMasterPage), ["vendor-groups", "customer-groups", "employee-groups", "patient-groups", "addresses", "department-types"]],
  TxtValueMasterPage: [() => trees().then((m) => m.TxtValueMasterPage), ["countries"]],
  PermissionsHubPage: [() => permissions().then((m) => m.PermissionsHubPage), ["permissions-hub"]],
  PermissionMatrixPage: [() => permissions().then((m) => m.PermissionMatrixPage), ["permission-matrix"]],
  PermissionOperationsPage: [() => permissions().then((m) => m.PermissionOperationsPage), ["permission-operations"]],
  RolePermissionLinkPage: [() => permissions().then((m) => m.RolePermissionLinkPage), ["user-role-permission-link"]],
  WarehousesPage: [() => stock().then((m) => m.WarehousesPage), ["warehouse-list"]],
  ReorderAlertsPage: [() => stock().then((m) => m.ReorderAlertsPage), ["report-reorder"]],
  StockAdjustmentsPage: [() => stockDocs().then((m) => m.StockAdjustmentsPage), ["stock-adjustment"]],
  StockIssueReceiptsPage: [() => stockDocs().then((m) => m.StockIssueReceiptsPage), ["stock-issue-receipt"]],
  StockTakesPage: [() => stockDocs().then((m) => m.StockTakesPage), ["stock-take"]],
  StockTransfersPage: [() => stockDocs().then((m) => m.StockTransfersPage), ["warehouse-transfer"]],
  PurchaseOrdersPage: [() => purchases().then((m) => m.PurchaseOrdersPage), ["purchase-order-list"]],
  PurchaseInvoicesPage: [() => purchases().then((m) => m.PurchaseInvoicesPage), ["purchase-invoice-list"]],
  SalesInvoicesPage: [() => salesInvoices().then((m) => m.SalesInvoicesPage), ["sales-invoice-list"]],
  SalesQuotesPage: [() => salesComm().then((m) => m.SalesQuotesPage), ["sales-quote-list"]],
  SalesOrdersPage: [() => salesComm().then((m) => m.SalesOrdersPage), ["sales-order-list"]],
  PurchaseReturnsPage: [() => purchaseReturns().then((m) => m.PurchaseReturnsPage), ["purchase-returns"]],
  SalesReturnsPage: [() => salesReturns().then((m) => m.SalesReturnsPage), ["sales-returns"]],
  SalesDebitNotesPage: [() => salesReturns().then((m) => m.SalesDebitNotesPage), ["sales-debit-notes"]],
  ReceiptVouchersPage: [() => vouchers().then((m) => m.ReceiptVouchersPage), ["receipt-voucher"]],
  PaymentVouchersPage: [() => vouchers().then((m) => m.PaymentVouchersPage), ["payment-voucher"]],
  SalesDeliveriesPage: [() => salesDeliveries().then((m) => m.SalesDeliveriesPage), ["sales-deliveries"]],
  CodVarianceReportPage: [() => salesDeliveries().then((m) => m.CodVarianceReportPage), ["cod-variance-report"]],
  SalesInstallmentsPage: [() => salesInstallments().then((m) => m.SalesInstallmentsPage), ["sales-installments"]],
  SalesPosPage: [() => salesPos().then((m) => m.SalesPosPage), ["sales-pos"]],
  PosCampaignsPage: [() => posCampaigns().then((m) => m.PosCampaignsPage), ["pos-campaigns"]],
  DeliveryBoardPage: [() => deliveryBoard().then((m) => m.DeliveryBoardPage), ["delivery-board"]],
  PickupBoardPage: [() => import("./organization/pickupBoardPage").then((m) => m.PickupBoardPage), ["pickup-board"]],
  PrepBoardPage: [() => import("./organization/kitchenPages").then((m) => m.PrepBoardPage), ["prep-board"]],
  ProductionKdsPage: [() => import("./organization/kitchenPages").then((m) => m.ProductionKdsPage), ["production-kds"]],
  ServiceBoardPage: [() => import("./organization/kitchenPages").then((m) => m.ServiceBoardPage), ["service-board"]],
  ProductionPrepReportPage: [() => import("./reports/restaurantReportPages").then((m) => m.ProductionPrepReportPage), ["report-production-prep"]],
  PrintTypesPage: [() => import("./system/printingPages").then((m) => m.PrintTypesPage), ["print-type-list"]],
  PrintersPage: [() => import("./system/printingPages").then((m) => m.PrintersPage), ["printer-list"]],
  PrintQueuePage: [() => import("./system/printingPages").then((m) => m.PrintQueuePage), ["print-queue"]],
  AdminReportsPages: [() => import("./reports/adminReportPages").then((m) => m.AdminReportsPages), ["report-project-status", "report-user-activity"]],
  TableOccupancyReportPage: [() => import("./reports/restaurantReportPages").then((m) => m.TableOccupancyReportPage), ["report-table-occupancy"]],
  DiningTablesPage: [() => dining().then((m) => m.DiningTablesPage), ["dining-table-list"]],
  DiningFloorsPage: [() => dining().then((m) => m.DiningFloorsPage), ["dining-floor-list"]],
  CustomerDevicesPage: [() => workshop().then((m) => m.CustomerDevicesPage), ["customer-device-list"]],
  MaintenanceReportsPage: [() => import("./workshop/workshopReportPages").then((m) => m.MaintenanceReportsPage), ["maintenance-reports"]],
  MaintenanceReportScreen: [
    () => import("./workshop/workshopReportScreen").then((m) => m.MaintenanceReportScreen),
    [
      "maintenance-report-executive-summary",
      "maintenance-report-request-register",
      "maintenance-report-ticket-register",
      "maintenance-report-sla-overdue",
      "maintenance-report-dispatch-backlog",
      "maintenance-report-return-unrepaired",
      "maintenance-report-diagnosis-register",
      "maintenance-report-cycle-times",
      "maintenance-report-material-lines",
      "maintenance-report-charge-lines",
      "maintenance-report-material-usage",
      "maintenance-report-material-request-register",
      "maintenance-report-ticket-stock-transfers",
      "maintenance-report-technician-stock",
      "maintenance-report-damages",
      "maintenance-report-invoice-approval-queue",
      "maintenance-report-repair-invoices",
      "maintenance-report-deposits-refunds",
      "maintenance-report-quote-pipeline",
      "maintenance-report-evaluations",
      "maintenance-report-warranty-devices",
      "maintenance-report-technician-performance",
      "maintenance-report-status-summary",
      "maintenance-report-repair-cost-summary",
    ],
  ],
  MaintenanceRequestsPage: [() => workshop().then((m) => m.MaintenanceRequestsPage), ["maintenance-request-list"]],
  MaintenanceDispatchPage: [() => workshop().then((m) => m.MaintenanceDispatchPage), ["maintenance-dispatch-list"]],
  MaintenanceTicketsPage: [() => workshop().then((m) => m.MaintenanceTicketsPage), ["maintenance-ticket-list"]],
  MaintenanceApprovalPage: [() => workshop().then((m) => m.MaintenanceApprovalPage), ["maintenance-approval-list"]],
  MaintenanceEvaluationPage: [() => workshop().then((m) => m.MaintenanceEvaluationPage), ["maintenance-evaluation-list"]],
  MaintenanceMaterialRequestsPage: [() => import("./workshop/workshopMaterialPages").then((m) => m.MaintenanceMaterialRequestsPage), ["maintenance-material-request-list"]],
  MaintenanceMaterialApprovalPage: [() => import("./workshop/workshopMaterialPages").then((m) => m.MaintenanceMaterialApprovalPage), ["maintenance-material-approval-list"]],
  WarehouseTransferRequestsPage: [() => import("./workshop/workshopMaterialPages").then((m) => m.WarehouseTransferRequestsPage), ["warehouse-transfer-requests"]],
  MaintenanceTechnicianStockListPage: [() => import("./workshop/workshopMaterialPages").then((m) => m.MaintenanceTechnicianStockListPage), ["maintenance-technician-stock-list"]],
  MaintenanceDamagesListPage: [() => import("./workshop/workshopMaterialPages").then((m) => m.MaintenanceDamagesListPage), ["maintenance-damage-list"]],
  WorkshopSettingsPage: [() => import("./workshop/workshopSettingsPage").then((m) => m.WorkshopSettingsPage), ["maintenance-workshop-settings"]],
  ProductionCentersPage: [() => productionCenters().then((m) => m.ProductionCentersPage), ["production-center-list"]],
  KitchenSetupWizardPage: [() => kitchenSetup().then((m) => m.KitchenSetupWizardPage), ["kitchen-setup"]],
  DiningFloorBoardPage: [() => floorBoard().then((m) => m.DiningFloorBoardPage), ["dining-floor-board"]],
  DiningReservationsPage: [() => reservations().then((m) => m.DiningReservationsPage), ["dining-reservation-list"]],
  BuildingsPage: [() => buildingScreens().then((m) => m.BuildingsPage), ["building-list"]],
  ServicesPage: [() => import("./services/servicePages").then((m) => m.ServicesPage), ["service-list"]],
  MedicalOperationsPage: [() => import("./services/servicePages").then((m) => m.MedicalOperationsPage), ["medical-operation-list"]],
  RoomsPage: [() => roomScreens().then((m) => m.RoomsPage), ["room-list"]],
  RoomTypesPage: [() => roomScreens().then((m) => m.RoomTypesPage), ["room-types"]],
  ReceptionPage: [() => reception().then((m) => m.ReceptionPage), ["reception"]],
  HospitalAdvancedPage: [() => hospitalAdvanced().then((m) => m.HospitalAdvancedPage), ["hospital-advanced"]],
  ExamReportTemplatesPage: [() => hospitalRegisters().then((m) => m.ExamReportTemplatesPage), ["exam-report-templates"]],
  DoctorSchedulePage: [() => hospitalRegisters().then((m) => m.DoctorSchedulePage), ["doctor-schedule"]],
  ReceptionTurnsBoardPage: [() => reception().then((m) => m.ReceptionTurnsBoardPage), ["reception-turns"]],
  AboutVersionPage: [() => import("./system/aboutPage").then((m) => m.AboutVersionPage), ["about-version"]],
  BedsPage: [() => hospital().then((m) => m.BedsPage), ["bed-list"]],
  AdmissionsPage: [() => hospital().then((m) => m.AdmissionsPage), ["admissions"]],
  ERVisitsPage: [() => import("./services/erVisitPages").then((m) => m.ERVisitsPage), ["er-visits"]],
  SurgicalCasesPage: [() => hospital().then((m) => m.SurgicalCasesPage), ["surgical-cases"]],
  RoomOccupancyPage: [() => hospital().then((m) => m.RoomOccupancyPage), ["room-occupancy-board", "report-room-occupancy"]],
  MARPage: [() => import("./services/marPages").then((m) => m.MARPage), ["mar"]],
  HospitalReportsPage: [() => import("./reports/hospitalReportPages").then((m) => m.HospitalReportsPage), ["report-hospital-los", "report-hospital-occupancy-rate", "report-hospital-doctor-revenue"]],
  DoctorWaitingPage: [() => exams().then((m) => m.DoctorWaitingPage), ["doctor-waiting"]],
  ReceptionExamPage: [() => exams().then((m) => m.ReceptionExamPage), ["reception-exam"]],
  ExamCompletedListPage: [() => exams().then((m) => m.ExamCompletedListPage), ["reception-exam-completed"]],
  ExamFieldCatalogPage: [() => exams().then((m) => m.ExamFieldCatalogPage), ["exam-vital-fields", "exam-dynamic-fields"]],
  ReceptionInstallmentsPage: [() => reception().then((m) => m.ReceptionInstallmentsPage), ["reception-installments"]],
  PharmacyOrdersPage: [() => import("./services/clinicalOrderPages").then((m) => m.PharmacyOrdersPage), ["pharmacy-orders"]],
  LabOrdersPage: [() => import("./services/clinicalOrderPages").then((m) => m.LabOrdersPage), ["lab-orders", "radiology-orders"]],
};

// A dedicated page wins over the text master for the same entry.
const BY_ENTRY = new Map<string, { page: string; load: Loader }>();
for (const e of TXT_MASTER_ENTRIES) BY_ENTRY.set(e, { page: "TxtMasterPage", load: () => txt().then((m) => m.default) });
for (const [page, [load, entries]] of Object.entries(PAGES)) for (const e of entries) BY_ENTRY.set(e, { page, load });

export interface ScreenEntry {
  page: string;
  load: Loader;
  // The list entry a "-new" entry stands for.
  entry: string;
  startNew: boolean;
}

// The page of a menu entry; "-new" entries open their list's page with the
// editor of a new record open.
export function screenEntry(id: string): ScreenEntry | null {
  const own = BY_ENTRY.get(id);
  if (own) return { ...own, entry: id, startNew: false };
  if (id.endsWith("-new")) {
    const base = id.slice(0, -4);
    for (const list of [`${base}-list`, base]) {
      const found = BY_ENTRY.get(list);
      if (found) return { ...found, entry: list, startNew: true };
    }
  }
  return null;
}
