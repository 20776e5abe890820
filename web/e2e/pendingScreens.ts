// Menu entries whose screens are not in this client yet, by the area that
// brings them. The menu check and the menu walk pass over these entries and
// fail once one of them opens a screen: take it off this list then.
export const PENDING_AREAS: Record<string, string[]> = {
  "clinic: exams": [
    "doctor-waiting", "reception-exam", "reception-exam-completed", "exam-vital-fields", "exam-dynamic-fields",
  ],
  "workshop: dispatch, tickets, technicians, invoices, reports": [
    "maintenance-technician-stock-list",
  ],
  // The server has no routes for these yet.
  "without server routes": [
    "pharmacy-orders", "doctor-schedule", "exam-report-templates", "lab-orders", "radiology-orders", "er-visits", "mar",
    "report-hospital-los", "report-hospital-occupancy-rate", "report-hospital-doctor-revenue",
    "maintenance-material-request-list", "maintenance-material-approval-list", "warehouse-transfer-requests", "maintenance-damage-list",
  ],
};

export const PENDING_ENTRIES: Set<string> = new Set(Object.values(PENDING_AREAS).flat());

// Entries the frame draws itself rather than through a page.
export const FRAME_SCREENS = ["home", "menu-favorites", "translations"];
