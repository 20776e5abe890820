// Texts of the pickup counter's board: [Arabic, English].
const TEXTS: Record<string, [string, string]> = {
  "pickup.refresh": ["تحديث", "Refresh"],
  "pickup.empty": ["لا طلبات استلام مفتوحة", "No open pickup orders"],
  "pickup.number": ["رقم الاستلام", "Pickup number"],
  "pickup.customer": ["العميل", "Customer"],
  "pickup.payment": ["الدفع", "Payment"],
  "pickup.tasks": ["جاهز من المطبخ", "Ready in the kitchen"],
  "pickup.collect": ["تسليم للعميل", "Collect"],
  "pickup.close": ["إغلاق الطلب", "Close"],
  "pickup.view.Created": ["جديد", "Created"],
  "pickup.view.Preparing": ["قيد التحضير", "Preparing"],
  "pickup.view.ReadyForPickup": ["جاهز للاستلام", "Ready for pickup"],
  "pickup.view.Rejected": ["مرفوض من المطبخ", "Rejected"],
  "pickup.view.Cancelled": ["ملغى", "Cancelled"],
  "pickup.view.Collected": ["تم الاستلام", "Collected"],
  "pickup.view.Closed": ["مغلق", "Closed"],
  "pickup.pay.None": ["بلا فاتورة", "No invoice"],
  "pickup.pay.Posted": ["مدفوع", "Paid"],
};

// The codes of the pickup routes.
const CODES: Record<string, [string, string]> = {
  notFound: ["الطلب غير موجود", "The order was not found"],
  sessionBranchRequired: ["اختر فرع الجلسة أولًا", "Choose the session's branch first"],
  forbiddenOperation: ["ليست لديك صلاحية هذه العملية", "You may not do this"],
  invalidFilter: ["عامل التصفية غير صالح", "The filter is not valid"],
  invalidHandoffTarget: ["خطوة التسليم غير صالحة", "The handoff step is not valid"],
  invalidStatusTransition: ["لا يمكن نقل الطلب إلى هذه الحالة", "The order cannot move to this status"],
  concurrentModification: ["غيّر مستخدم آخر الطلب للتو", "Someone else just changed the order"],
  staleHandoffStatus: ["تغيّرت حالة الطلب، حدّث الشاشة", "The order's status changed: refresh"],
  notPickupOrder: ["الطلب ليس طلب استلام", "The order is not a pickup order"],
  pickupTasksNotReady: ["المطبخ لم ينهِ الطلب بعد", "The kitchen has not finished the order"],
  pickupTasksRejected: ["رفض المطبخ جزءًا من الطلب", "The kitchen rejected part of the order"],
  pickupTasksCancelled: ["أُلغي جزء من الطلب", "Part of the order was cancelled"],
  pickupPaymentRequired: ["رحّل فاتورة الطلب قبل التسليم", "Post the order's invoice first"],
  pickupNotCollected: ["سلّم الطلب للعميل قبل إغلاقه", "Hand the order over before closing it"],
};

export const PICKUP_CODES: Record<string, string> = Object.fromEntries(Object.keys(CODES).map((c) => [c, `pickup.err.${c}`]));

export function pickupBoardTexts(lang: 0 | 1): Record<string, string> {
  return Object.fromEntries([...Object.entries(TEXTS), ...Object.entries(CODES).map(([c, v]) => [`pickup.err.${c}`, v] as const)].map(([k, v]) => [k, v[lang]]));
}
