// Menu entries whose screens are not in this client yet, by the area that
// brings them. The menu check and the menu walk pass over these entries and
// fail once one of them opens a screen: take it off this list then.
export const PENDING_AREAS: Record<string, string[]> = {
  "workshop: dispatch, tickets, technicians, invoices, reports": [
    "maintenance-report-executive-summary", "maintenance-report-status-summary", "maintenance-report-dispatch-backlog",
    "maintenance-report-sla-overdue", "maintenance-report-cycle-times", "maintenance-report-technician-performance",
    "maintenance-report-request-register", "maintenance-report-ticket-register", "maintenance-report-diagnosis-register",
    "maintenance-report-return-unrepaired", "maintenance-report-evaluations", "maintenance-report-warranty-devices",
    "maintenance-report-invoice-approval-queue", "maintenance-report-repair-invoices", "maintenance-report-deposits-refunds",
    "maintenance-report-quote-pipeline", "maintenance-report-charge-lines", "maintenance-report-repair-cost-summary",
    "maintenance-report-material-lines", "maintenance-report-material-usage", "maintenance-report-material-request-register",
    "maintenance-report-ticket-stock-transfers", "maintenance-report-technician-stock", "maintenance-report-damages",
  ],
  // The server has no routes for these yet.
  "without server routes": [
  ],
};

export const PENDING_ENTRIES: Set<string> = new Set(Object.values(PENDING_AREAS).flat());

// Entries the frame draws itself rather than through a page.
export const FRAME_SCREENS = ["home", "menu-favorites", "translations"];
