// Texts of the restaurant reports (preparation and table occupancy):
// [Arabic, English].
const TEXTS: Record<string, [string, string]> = {
  "restReport.from": ["من", "From"],
  "restReport.to": ["إلى", "To"],
  "restReport.run": ["عرض", "Show"],
  "restReport.notRun": ["اختر الفترة ثم اضغط عرض", "Choose the days, then Show"],
  "restReport.datesMissing": ["أدخل التاريخ: {fields}", "Enter the date: {fields}"],
  "restReport.empty": ["لا بيانات في هذه الفترة", "Nothing in these days"],
  "restReport.totals": ["الإجمالي", "Totals"],
  "restReport.groupBy": ["التجميع", "Group by"],
  "restReport.group.center": ["المحطة", "Station"],
  "restReport.group.item": ["الصنف", "Item"],
  "restReport.group.fulfillment": ["طريقة التقديم", "Fulfilment"],
  "restReport.fulfillment": ["طريقة التقديم", "Fulfilment"],
  "restReport.allModes": ["كل الطرق", "Every mode"],
  "restReport.mode.Immediate": ["فوري", "Immediate"],
  "restReport.mode.Pickup": ["استلام", "Pickup"],
  "restReport.mode.Delivery": ["توصيل", "Delivery"],
  "restReport.mode.DineIn": ["في المطعم", "Dine-in"],
  "restReport.center": ["المحطة", "Station"],
  "restReport.item": ["الصنف", "Item"],
  "restReport.tasks": ["المهام", "Tasks"],
  "restReport.ready": ["جاهزة", "Ready"],
  "restReport.overdue": ["متأخرة", "Overdue"],
  "restReport.rejected": ["مرفوضة", "Rejected"],
  "restReport.avgPrepMinutes": ["متوسط التحضير (دقيقة)", "Average preparation (min)"],
  "restReport.worstPrepMinutes": ["أطول تحضير (دقيقة)", "Longest preparation (min)"],
  "restReport.onTimePercent": ["في الوقت %", "On time %"],
  "restReport.avgQty": ["متوسط الكمية", "Average quantity"],
  "restReport.table": ["الطاولة", "Table"],
  "restReport.floor": ["الصالة", "Floor"],
  "restReport.visits": ["الزيارات", "Visits"],
  "restReport.guests": ["الضيوف", "Guests"],
  "restReport.checks": ["الفواتير", "Checks"],
  "restReport.netTotal": ["المبيعات", "Sales"],
  "restReport.occupancyMinutes": ["دقائق الإشغال", "Minutes occupied"],
  "restReport.avgOccupancyMinutes": ["متوسط الإشغال (دقيقة)", "Average occupancy (min)"],
  "restReport.revenuePerHour": ["المبيعات في الساعة", "Sales per hour"],
  "restReport.avgPerGuest": ["متوسط الضيف", "Per guest"],
};

// The codes of the report routes.
const CODES: Record<string, [string, string]> = {
  invalidFulfillment: ["طريقة التقديم غير معروفة", "Unknown fulfilment mode"],
  sessionBranchRequired: ["اختر فرع الجلسة أولًا", "Choose the session's branch first"],
  forbiddenOperation: ["ليست لديك صلاحية هذه العملية", "You may not do this"],
};

export const RESTAURANT_REPORT_CODES: Record<string, string> = Object.fromEntries(Object.keys(CODES).map((c) => [c, `restReport.err.${c}`]));

export function restaurantReportTexts(lang: 0 | 1): Record<string, string> {
  return Object.fromEntries([...Object.entries(TEXTS), ...Object.entries(CODES).map(([c, v]) => [`restReport.err.${c}`, v] as const)].map(([k, v]) => [k, v[lang]]));
}
