// The menu tree in display order: groups and entries, each with its id, the
// translation key of its label and an icon name.

export interface MenuEntry {
  kind: "entry";
  id: string;
  labelKey: string;
  icon: string;
}

export interface MenuGroup {
  kind: "group";
  id: string;
  labelKey: string;
  icon: string;
  children: MenuNode[];
}

export type MenuNode = MenuEntry | MenuGroup;

export function camelOf(id: string): string {
  return id.replace(/-([a-z0-9])/g, (_, c: string) => c.toUpperCase());
}

// An entry given as "id" or "id:icon"; without an icon it takes its group's.
type EntryDef = string;
interface GroupDef {
  id: string;
  icon: string;
  items: (EntryDef | GroupDef)[];
}

function build(def: EntryDef | GroupDef, inherited: string): MenuNode {
  if (typeof def === "string") {
    const [id, icon] = def.split(":");
    return { kind: "entry", id, labelKey: `menu.${camelOf(id)}`, icon: icon ?? inherited };
  }
  return {
    kind: "group",
    id: def.id,
    labelKey: `menu.group.${camelOf(def.id)}`,
    icon: def.icon,
    children: def.items.map((s) => build(s, def.icon)),
  };
}

const g = (id: string, icon: string, items: (EntryDef | GroupDef)[]): GroupDef => ({ id, icon, items });

const MENU_DEFS: (EntryDef | GroupDef)[] = [
  "home:home",
  g("sales", "cart", [
    g("sales-invoices", "invoice", ["sales-invoice-list", "sales-pos:register", "sales-installments:calendar", "sales-returns:undo", "sales-debit-notes", "sales-deliveries:truck"]),
    g("sales-quotes", "quote", ["sales-quote-list"]),
    g("sales-orders", "clipboard", ["sales-order-list"]),
    g("sales-customers", "people", ["customer-list", "customer-groups:folder", "customer-classifications:tag", "delivery-driver-list:truck"]),
    g("sales-setup", "gear", ["bill-types:tag", "delivery-zones:map", "pos-campaigns:percent"]),
  ]),
  g("purchases", "bag", [
    g("purchase-invoices", "invoice", ["purchase-invoice-list", "purchase-returns:undo"]),
    g("purchase-orders", "clipboard", ["purchase-order-list"]),
    g("purchase-vendors", "people", ["vendor-list", "vendor-groups:folder", "vendor-classifications:tag"]),
    g("purchase-setup", "gear", ["purchase-doc-types:tag"]),
  ]),
  g("inventory", "box", [
    g("inventory-items", "box", [
      "item-list",
      g("item-classifications", "tag", [
        "item-units",
        "item-groups:folder",
        "item-departments:folder",
        "item-categories",
        "item-companies:factory",
        "drug-ingredients:pill",
        "drug-admin-routes:pill",
        "drug-dosage-forms:pill",
        "drug-doses:pill",
        "diagnoses:stethoscope",
        "exam-note-templates:note",
        "body-parts:stethoscope",
      ]),
    ]),
    g("inventory-warehouses", "warehouse", ["warehouse-list", "warehouse-transfer:swap"]),
    g("inventory-movements", "swap", ["stock-issue-receipt", "stock-adjustment:scale", "stock-take:clipboard", "stock-movement-list:list", "pharmacy-orders:pill"]),
    g("inventory-tax", "percent", ["tax-definitions"]),
  ]),
  g("accounting", "ledger", [
    g("accounting-coa", "tree", ["chart-of-accounts", "cost-centers:target"]),
    g("accounting-journals", "ledger", ["journal-list"]),
    g("accounting-cash", "cash", ["receipt-voucher", "payment-voucher"]),
    g("accounting-banks", "bank", ["bank-list", "bank-account-list", "bank-card-types:card", "bank-cheque-designs:cheque", "payment-methods:card"]),
    g("accounting-currency", "coins", ["currency-list"]),
    g("accounting-tax", "percent", ["tax-types", "branch-tax-settings:gear"]),
    g("accounting-parties", "handshake", ["contract-entities"]),
  ]),
  g("hr", "badge", [g("hr-employees", "people", ["employee-list", "employee-groups:folder", "employee-classifications:tag"]), g("hr-jobs", "briefcase", ["jobs", "job-types:tag", "employers:factory"])]),
  g("services", "stethoscope", [
    g("services-masters", "list", ["service-list", "medical-operation-list:scalpel", "service-client-types:tag"]),
    g("services-patients", "people", ["patient-list", "patient-groups:folder", "patient-classifications:tag"]),
    g("services-reception", "desk", ["reception", "reception-turns:queue", "doctor-waiting:queue", "reception-exam:stethoscope", "reception-exam-completed:check", "doctor-schedule:calendar", "reception-installments:calendar"]),
    g("services-exam-setup", "gear", ["exam-vital-fields", "exam-dynamic-fields", "exam-report-templates:note", "reception-notes:note", "service-notes:note"]),
    g("services-diagnostics", "flask", ["lab-orders", "radiology-orders:scan"]),
    g("services-hospital", "hospital", ["admissions", "er-visits:siren", "mar:pill", "surgical-cases:scalpel", "room-occupancy-board:bed", "hospital-advanced:gear"]),
  ]),
  g("maintenance-workshop", "wrench", [
    g("maintenance-workshop-flow", "wrench", ["maintenance-request-list", "maintenance-dispatch-list:send", "maintenance-ticket-list:ticket", "maintenance-approval-list:check", "maintenance-evaluation-list:star"]),
    g("maintenance-workshop-devices", "device", ["customer-device-list", "device-types:tag", "device-models:tag", "device-accessories:plug"]),
    g("maintenance-workshop-materials", "box", [
      "maintenance-material-request-list",
      "maintenance-material-approval-list:check",
      "warehouse-transfer-requests:swap",
      "maintenance-technician-stock-list:warehouse",
      "maintenance-damage-list:broken",
    ]),
    "maintenance-workshop-settings:gear",
    "maintenance-reports:chart",
    g("maintenance-reports-overview", "chart", [
      "maintenance-report-executive-summary",
      "maintenance-report-status-summary",
      "maintenance-report-dispatch-backlog",
      "maintenance-report-sla-overdue",
      "maintenance-report-cycle-times",
      "maintenance-report-technician-performance",
    ]),
    g("maintenance-reports-registers", "list", [
      "maintenance-report-request-register",
      "maintenance-report-ticket-register",
      "maintenance-report-diagnosis-register",
      "maintenance-report-return-unrepaired",
      "maintenance-report-evaluations",
      "maintenance-report-warranty-devices",
    ]),
    g("maintenance-reports-finance", "cash", [
      "maintenance-report-invoice-approval-queue",
      "maintenance-report-repair-invoices",
      "maintenance-report-deposits-refunds",
      "maintenance-report-quote-pipeline",
      "maintenance-report-charge-lines",
      "maintenance-report-repair-cost-summary",
    ]),
    g("maintenance-reports-materials", "box", [
      "maintenance-report-material-lines",
      "maintenance-report-material-usage",
      "maintenance-report-material-request-register",
      "maintenance-report-ticket-stock-transfers",
      "maintenance-report-technician-stock",
      "maintenance-report-damages",
    ]),
  ]),
  g("facilities", "building", [
    g("facilities-buildings", "building", ["building-list"]),
    g("facilities-rooms", "door", ["room-list", "bed-list:bed", "room-types:tag", "room-categories:tag"]),
    g("facilities-setup", "gear", ["building-categories", "building-types", "building-permit-types", "building-models", "building-stages", "building-statuses", "building-objectives", "building-filters", "building-stop-reasons"]),
  ]),
  g("reports", "chart", [
    g("reports-sales", "chart", ["report-sales-period", "report-sales-customer", "report-sales-item"]),
    g("reports-purchases", "chart", ["report-purchases-period", "report-purchases-vendor"]),
    g("reports-inventory", "chart", ["report-warehouse-balances", "report-item-movement", "report-reorder", "report-stocktaking"]),
    g("reports-accounting", "ledger", ["trial-balance", "account-statement", "foreign-currency-balances", "report-income-statement", "report-balance-sheet", "report-aging", "report-ap-aging"]),
    g("reports-treasury", "cash", ["report-cashbox-movement", "report-bank-movement", "report-payment-methods-usage"]),
    g("reports-facilities", "building", ["report-project-status", "report-room-occupancy", "report-hospital-los", "report-hospital-occupancy-rate", "report-hospital-doctor-revenue"]),
    g("reports-restaurant", "utensils", ["report-production-prep", "report-table-occupancy"]),
    g("reports-system", "gear", ["report-user-activity"]),
  ]),
  g("organization", "sitemap", [
    g("org-branches", "building", ["branch-list"]),
    g("services-departments", "sitemap", ["service-department-list"]),
    g("org-work-shifts", "clock", ["work-shift-list"]),
    g("operations-fnb", "utensils", [
      "dining-floor-board:table",
      "dining-table-list:table",
      "dining-table-zones:map",
      "dining-floor-list:map",
      "dining-reservation-list:calendar",
      "production-center-list:fire",
      "pos-cart-notes:note",
      "kitchen-setup:gear",
      "prep-board:fire",
      "production-kds:screen",
      "service-board:bell",
      "pickup-board:bag",
      "delivery-board:truck",
      "cod-variance-report:cash",
      "print-queue:printer",
    ]),
    g("org-geo", "map", ["countries:globe", "addresses"]),
    g("org-docs", "document", ["doc-types", "doc-categories", "doc-sources", "expense-types:cash", "money-in-types:cash"]),
  ]),
  g("system", "gear", [
    g("system-settings-group", "gear", ["translations:language", "system-settings", "menu-favorites:star"]),
    g("system-devices", "printer", ["print-type-list", "printer-list"]),
    g("system-users", "people", ["user-list"]),
    g("system-roles", "badge", ["role-list"]),
    g("system-permissions", "lock", ["permissions-hub", "permission-matrix:grid", "permission-operations:list", "user-role-permission-link:link", "ops-permission-audit:eye"]),
    g("system-about", "info", ["about-version"]),
  ]),
];

export const MENU_TREE: MenuNode[] = MENU_DEFS.map((s) => build(s, "dot"));

export interface EntryPlace {
  entry: MenuEntry;
  // Ids of the groups above the entry, outermost first.
  groups: string[];
}

function walk(nodes: MenuNode[], groups: string[], out: EntryPlace[]): EntryPlace[] {
  for (const n of nodes) {
    if (n.kind === "entry") out.push({ entry: n, groups });
    else walk(n.children, [...groups, n.id], out);
  }
  return out;
}

export const MENU_ENTRIES: EntryPlace[] = walk(MENU_TREE, [], []);
export const ENTRY_BY_ID: Map<string, EntryPlace> = new Map(MENU_ENTRIES.map((p) => [p.entry.id, p]));

export function allGroups(nodes: MenuNode[] = MENU_TREE, out: MenuGroup[] = []): MenuGroup[] {
  for (const n of nodes) {
    if (n.kind === "group") {
      out.push(n);
      allGroups(n.children, out);
    }
  }
  return out;
}

// The label key of an entry id, also of "-new" ids and ids outside the tree.
export function labelKeyOf(id: string): string {
  return ENTRY_BY_ID.get(id)?.entry.labelKey ?? `menu.${camelOf(id)}`;
}
