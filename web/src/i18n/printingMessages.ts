// Texts of the printing screens (print types, printers, the print queue and
// its browser agent): [Arabic, English].
const TEXTS: Record<string, [string, string]> = {
  "print.category": ["الفئة", "Category"],
  "print.defaultCopies": ["النسخ", "Copies"],
  "print.paperWidthMm": ["عرض الورق (مم)", "Paper width (mm)"],
  "print.isForPos": ["لنقطة البيع", "For the point of sale"],
  "print.connectionType": ["طريقة الاتصال", "Connection"],
  "print.address": ["العنوان", "Address"],
  "print.windowsName": ["اسم طابعة ويندوز", "Windows printer name"],
  "print.isDefault": ["افتراضية", "Default"],
  "print.branch": ["الفرع", "Branch"],
  "print.printType": ["نوع الطباعة", "Print type"],
  "print.copies": ["النسخ", "Copies"],
  "print.tab.printTypes": ["أنواع الطباعة", "Print types"],
  "print.noCategory": ["بلا فئة", "No category"],
  "queue.refresh": ["تحديث", "Refresh"],
  "queue.pendingOnly": ["المعلقة فقط", "Pending only"],
  "queue.allStatuses": ["كل الحالات", "Every status"],
  "queue.id": ["الرقم", "No."],
  "queue.kind": ["النوع", "Kind"],
  "queue.printer": ["الطابعة", "Printer"],
  "queue.center": ["المحطة", "Station"],
  "queue.status": ["الحالة", "Status"],
  "queue.attempts": ["المحاولات", "Attempts"],
  "queue.error": ["الخطأ", "Error"],
  "queue.dateTime": ["الوقت", "Time"],
  "queue.cancel": ["إلغاء", "Cancel"],
  "queue.retry": ["إعادة المحاولة", "Retry"],
  "queue.empty": ["لا مهام طباعة", "No print jobs"],
  "queue.sum.queued": ["في الانتظار", "Queued"],
  "queue.sum.printing": ["قيد الطباعة", "Printing"],
  "queue.sum.printed": ["طُبعت", "Printed"],
  "queue.sum.failed": ["فشلت", "Failed"],
  "queue.sum.cancelled": ["أُلغيت", "Cancelled"],
  "queue.agent": ["وكيل الطباعة", "Print agent"],
  "queue.agentOn": ["تشغيل الوكيل", "Agent on"],
  "queue.agentId": ["معرّف الوكيل", "Agent id"],
  "queue.agentMode": ["طريقة الطباعة", "Printing mode"],
  "queue.mode.browser": ["المتصفح", "Browser"],
  "queue.agentPrinted": ["طبع الوكيل", "Printed by the agent"],
  "queue.status.Queued": ["في الانتظار", "Queued"],
  "queue.status.Printing": ["قيد الطباعة", "Printing"],
  "queue.status.Printed": ["طُبعت", "Printed"],
  "queue.status.Failed": ["فشلت", "Failed"],
  "queue.status.Cancelled": ["أُلغيت", "Cancelled"],
};

// The codes of the printing routes.
const CODES: Record<string, [string, string]> = {
  nameExists: ["الاسم مستخدم من قبل", "The name is taken"],
  codeExists: ["الرمز مستخدم من قبل", "The code is taken"],
  invalidCategory: ["الفئة غير معروفة", "Unknown category"],
  invalidCopies: ["عدد النسخ غير صالح", "The copies are not valid"],
  invalidConnection: ["طريقة الاتصال غير معروفة", "Unknown connection"],
  invalidPrintType: ["اختر نوع الطباعة", "Choose a print type"],
  duplicatePrintType: ["نوع الطباعة مربوط من قبل", "The print type is linked already"],
  invalidBranch: ["الفرع غير صالح", "The branch is not valid"],
  retryNotAllowed: ["لا تمكن إعادة هذه المهمة", "This job cannot be retried"],
  leaseLost: ["أخذ وكيل آخر المهمة", "Another agent took the job"],
  agentIdRequired: ["أدخل معرّف الوكيل", "Enter the agent id"],
  invalidStatus: ["الحالة غير صالحة", "The status is not valid"],
  notFound: ["غير موجود", "Not found"],
};

export const PRINTING_CODES: Record<string, string> = Object.fromEntries(Object.keys(CODES).map((c) => [c, `print.err.${c}`]));

export function printingTexts(lang: 0 | 1): Record<string, string> {
  return Object.fromEntries([...Object.entries(TEXTS), ...Object.entries(CODES).map(([c, v]) => [`print.err.${c}`, v] as const)].map(([k, v]) => [k, v[lang]]));
}
