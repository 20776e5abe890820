// Texts of the workshop's report screens: [Arabic, English].
const TEXTS: Record<string, [string, string]> = {
  "wsReport.requestsByStatus": ["الطلبات حسب الحالة", "Requests by status"],
  "wsReport.ticketsByStatus": ["التذاكر حسب الحالة", "Tickets by status"],
  "wsReport.pendingInvoiceApprovals": ["فواتير بانتظار الاعتماد", "Invoices awaiting approval"],
  "wsReport.pendingMaterialRequests": ["طلبات مواد معلقة", "Pending material requests"],
  "wsReport.technicianStockLines": ["بنود عهدة الفنيين", "Technician custody lines"],
  "wsReport.damageEntries": ["قيود التلف", "Damage entries"],
  "wsReport.slaDispatchTargetHours": ["هدف التوزيع (ساعة)", "Dispatch target (hours)"],
  "wsReport.slaRepairTargetHours": ["هدف الإصلاح (ساعة)", "Repair target (hours)"],
  "wsReport.slaOverdueDispatch": ["متأخرة عن التوزيع", "Overdue for dispatch"],
  "wsReport.slaOverdueRepair": ["متأخرة عن الإصلاح", "Overdue for repair"],
  "wsReport.partial": ["عرض جزئي: تقارير الصيانة غير متاحة لك", "Partial view: the workshop reports are not yours to read"],
  "wsReport.none": ["لا شيء", "None"],
  "wsReport.refresh": ["تحديث", "Refresh"],
};

export function workshopReportTexts(lang: 0 | 1): Record<string, string> {
  return Object.fromEntries(Object.entries(TEXTS).map(([k, v]) => [k, v[lang]]));
}
