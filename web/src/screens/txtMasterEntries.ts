// Menu entries the generic text-master page serves.
export const TXT_MASTER_ENTRIES = [
  "bill-types", "sales-payment-methods", "doc-types", "doc-categories", "doc-sources", "expense-types", "money-in-types",
  "cashbox-types", "role-list", "service-client-types", "jobs", "job-types", "employers", "building-types", "building-models",
  "building-permit-types", "building-categories", "building-objectives", "building-stages", "building-statuses",
  "building-stop-reasons", "building-filters", "room-categories", "dining-table-zones", "drug-ingredients",
  "drug-admin-routes", "drug-dosage-forms", "drug-doses", "diagnoses", "exam-note-templates", "body-parts",
  "pos-cart-notes", "reception-notes", "service-notes", "device-types", "device-models", "device-accessories",
];
