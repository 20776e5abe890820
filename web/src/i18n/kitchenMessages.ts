// Texts of the kitchen screens (prep board, kitchen display, service board):
// [Arabic, English]. Notification labels are keyed on their kinds and titles.
const TEXTS: Record<string, [string, string]> = {
  "kitchen.refresh": ["تحديث", "Refresh"],
  "kitchen.empty": ["لا مهام مفتوحة", "No open tasks"],
  "kitchen.noTickets": ["لا تذاكر", "No tickets"],
  "kitchen.noReady": ["لا أطباق جاهزة", "No dishes ready"],
  "kitchen.center": ["المحطة", "Station"],
  "kitchen.start": ["بدء التحضير", "Start"],
  "kitchen.ready": ["جاهز", "Ready"],
  "kitchen.reject": ["رفض", "Reject"],
  "kitchen.rejectReason": ["سبب الرفض", "Reason for rejecting"],
  "kitchen.handoff": ["تسليم للخدمة", "Hand off"],
  "kitchen.overdue": ["متأخر", "Overdue"],
  "kitchen.minutes": ["دقيقة", "min"],
  "kitchen.check": ["الطلب", "Check"],
  "kitchen.pickup": ["الاستلام", "Pickup"],
  "kitchen.assignments": ["طاقم الخدمة", "Service staff"],
  "kitchen.notifications": ["التنبيهات", "Notifications"],
  "kitchen.read": ["تمت القراءة", "Mark read"],
  "kitchen.readAll": ["قراءة الكل", "Mark all read"],
  "kitchen.sum.openTasks": ["مفتوحة", "Open"],
  "kitchen.sum.readyTasks": ["جاهزة", "Ready"],
  "kitchen.sum.overdueTasks": ["متأخرة", "Overdue"],
  "kitchen.sum.readyToday": ["جاهزة اليوم", "Ready today"],
  "kitchen.sum.avgPrepMinutes": ["متوسط التحضير (دقيقة)", "Average preparation (min)"],
  "kitchen.status.Pending": ["معلّقة", "Pending"],
  "kitchen.status.Sent": ["مرسلة", "Sent"],
  "kitchen.status.Preparing": ["قيد التحضير", "Preparing"],
  "kitchen.status.Ready": ["جاهزة", "Ready"],
  "kitchen.status.PickedUp": ["مع الخدمة", "Picked up"],
  "kitchen.status.Served": ["قُدّمت", "Served"],
  "kitchen.status.Rejected": ["مرفوضة", "Rejected"],
  "kitchen.status.Cancelled": ["ملغاة", "Cancelled"],
  "kitchen.status.Mixed": ["مختلطة", "Mixed"],
  // Notification kinds and titles.
  "production.fired": ["أُرسل الطلب إلى المطبخ", "Order fired to the kitchen"],
  "production.ready": ["طبق جاهز", "Dish ready"],
  "production.rejected": ["رفض المطبخ طبقًا", "The kitchen rejected a dish"],
  "production.overdue": ["طبق متأخر", "Dish overdue"],
};

// The codes of the kitchen routes.
const CODES: Record<string, [string, string]> = {
  notFound: ["غير موجود", "Not found"],
  sessionBranchRequired: ["اختر فرع الجلسة أولًا", "Choose the session's branch first"],
  forbiddenOperation: ["ليست لديك صلاحية هذه العملية", "You may not do this"],
  invalidFilter: ["عامل التصفية غير صالح", "The filter is not valid"],
  invalidFulfillment: ["طريقة التقديم غير معروفة", "Unknown fulfilment mode"],
  invalidStatus: ["الحالة غير صالحة", "The status is not valid"],
  invalidTransition: ["لا يمكن نقل المهمة إلى هذه الحالة", "The task cannot move to this status"],
  staleTaskStatus: ["تغيّرت حالة المهمة، حدّث الشاشة", "The task changed: refresh"],
  recordLocked: ["يغيّر مستخدم آخر الطلب الآن، أعد المحاولة", "Someone is changing the order: try again"],
  rejectReasonRequired: ["اكتب سبب الرفض", "Give a reason for rejecting"],
  rejectNotAllowed: ["هذه المحطة لا ترفض", "This station may not reject"],
  prepareNotAllowed: ["هذه المحطة لا تحضّر", "This station may not prepare"],
  noServiceTasks: ["لا أطباق جاهزة للتسليم", "No dishes to hand off"],
  fireInProgress: ["الإرسال جارٍ، أعد المحاولة", "The fire is in progress: try again"],
  commandKeyRequired: ["مفتاح الإرسال مطلوب", "The fire key is required"],
  productionCenterRequired: ["حدّد محطة التحضير", "Choose a production station"],
  productionCenterInactive: ["محطة التحضير متوقفة", "The production station is inactive"],
  productionCenterBranchMismatch: ["المحطة تتبع فرعًا آخر", "The station belongs to another branch"],
  diningTableRequired: ["اختر الطاولة", "Choose the table"],
  fulfillmentTableConflict: ["الطاولة للتناول في المطعم فقط", "A table is for dine-in only"],
  fulfillmentVisitConflict: ["طلب الاستلام بلا زيارة طاولة", "A pickup order has no table visit"],
  invalidLine: ["سطر غير صالح", "A line is not valid"],
};

export const KITCHEN_CODES: Record<string, string> = Object.fromEntries(Object.keys(CODES).map((c) => [c, `kitchen.err.${c}`]));

export function kitchenTexts(lang: 0 | 1): Record<string, string> {
  return Object.fromEntries([...Object.entries(TEXTS), ...Object.entries(CODES).map(([c, v]) => [`kitchen.err.${c}`, v] as const)].map(([k, v]) => [k, v[lang]]));
}
