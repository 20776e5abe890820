import { WORKSHOP_CODES } from "../i18n/workshopMessages";
import { t } from "../i18n/translate";
import { listPage, ListScreenConfig } from "./ListScreen";
import { pickers, recordPicker } from "./recordPickers";

// The customers' devices: each registered once under its owner, with its
// warranty; the repair requests point at it.
export const DEVICES = "/v1/customer-devices";

const WARRANTY_KINDS = ["None", "AgentWarranty", "ShopWarranty"];
const warrantyText = (v: unknown) => {
  const k = String(v ?? "");
  return WARRANTY_KINDS.includes(k) ? t(`ws.warranty.${k}`) : k;
};
const day = (v: unknown) => String(v ?? "").slice(0, 10);

const customerPicker = recordPicker({ path: "/v1/accounts", query: { type: "2", sortBy: "txt", sortDir: "asc" }, shownKey: "customerTxt" });
const agentPicker = recordPicker({ path: "/v1/accounts", query: { sortBy: "txt", sortDir: "asc" }, shownKey: "agentPartyAccountTxt" });
const typePicker = recordPicker({ path: "/v1/device-types", shownKey: "typeTxt" });
const modelPicker = recordPicker({ path: "/v1/device-models", shownKey: "modelTxt" });

const devices: ListScreenConfig = {
  testId: "customer-devices",
  path: DEVICES,
  defaultSort: "id",
  defaultSortDir: "desc",
  columns: [
    { key: "serial", label: "ws.serial", sort: "serial" },
    { key: "customerTxt", label: "ws.customer", sort: "customer" },
    { key: "typeTxt", label: "ws.type", sort: "type" },
    { key: "companyTxt", label: "ws.company", sort: "company" },
    { key: "model", label: "ws.model", sort: "model" },
    { key: "warrantyKind", label: "ws.warrantyKind", sort: "warrantyKind", show: (r) => warrantyText(r.warrantyKind) },
    { key: "warrantyEndsAt", label: "ws.warrantyEndsAt", sort: "warrantyEnd", show: (r) => day(r.warrantyEndsAt) },
  ],
  fields: [
    { key: "customerId", label: "ws.customer", kind: "id", control: customerPicker },
    { key: "serial", label: "ws.serial" },
    { key: "typeTxtId", label: "ws.type", kind: "id", control: typePicker },
    { key: "modelTxtId", label: "ws.deviceModel", kind: "id", control: modelPicker },
    { key: "companyId", label: "ws.company", kind: "id", control: pickers.itemCompany },
    { key: "model", label: "ws.model" },
    {
      key: "warrantyKind",
      label: "ws.warrantyKind",
      kind: "select",
      options: WARRANTY_KINDS.map((k) => ({ value: k, label: `ws.warranty.${k}` })),
    },
    { key: "agentWarrantyStartsAt", label: "ws.agentWarrantyStartsAt" },
    { key: "agentWarrantyEndsAt", label: "ws.agentWarrantyEndsAt" },
    { key: "agentWarrantySource", label: "ws.agentWarrantySource" },
    { key: "shopWarrantyStartsAt", label: "ws.shopWarrantyStartsAt" },
    { key: "shopWarrantyEndsAt", label: "ws.shopWarrantyEndsAt" },
    { key: "shopWarrantySource", label: "ws.shopWarrantySource" },
    { key: "shopWarrantySalesInvoiceId", label: "ws.shopWarrantySalesInvoiceId", kind: "id" },
    { key: "agentPartyAccountId", label: "ws.agentParty", kind: "id", control: agentPicker },
  ],
  blank: { warrantyKind: "None" },
  codes: WORKSHOP_CODES,
};

export const CustomerDevicesPage = listPage(devices);

// The repair requests of the session's branch: intake with its deposit, and
// the correction of a request still at the counter.
export const REQUESTS = "/v1/maintenance-requests";

const devicePicker = recordPicker({ path: DEVICES, shownKey: "customerDeviceLabel", label: (r) => String(r.serial ?? r.id ?? "") });
const methodPicker = recordPicker({ path: "/v1/payment-methods", shownKey: "paymentMethodTxt" });

const requests: ListScreenConfig = {
  testId: "maintenance-requests",
  path: REQUESTS,
  defaultSort: "id",
  defaultSortDir: "desc",
  columns: [
    { key: "receiptNo", label: "ws.receiptNo", sort: "receiptNo" },
    { key: "customerTxt", label: "ws.customer", sort: "customer" },
    { key: "customerDeviceLabel", label: "ws.device" },
    { key: "status", label: "ws.status", sort: "status" },
    { key: "receivedAt", label: "ws.receivedAt", sort: "receivedAt", show: (r) => day(r.receivedAt) },
    { key: "depositAmount", label: "ws.depositAmount", sort: "depositAmount" },
  ],
  fields: [
    { key: "customerId", label: "ws.customer", kind: "id", control: customerPicker },
    { key: "customerDeviceId", label: "ws.device", kind: "id", control: devicePicker },
    { key: "problemDescription", label: "ws.problem" },
    { key: "estimatedCost", label: "ws.estimatedCost", kind: "number" },
    { key: "depositAmount", label: "ws.depositAmount", kind: "number", newOnly: true },
    { key: "paymentMethodId", label: "ws.paymentMethod", kind: "id", control: methodPicker, newOnly: true },
    { key: "additionalNotes", label: "ws.notes" },
  ],
  canDelete: () => false,
  codes: WORKSHOP_CODES,
};

export const MaintenanceRequestsPage = listPage(requests);
