// Texts of the production centres and the kitchen set-up wizard:
// [Arabic, English].
const TEXTS: Record<string, [string, string]> = {
  "pc.type": ["النوع", "Kind"],
  "pc.type.Kitchen": ["مطبخ", "Kitchen"],
  "pc.type.Bar": ["بار", "Bar"],
  "pc.type.Coffee": ["قهوة", "Coffee"],
  "pc.type.Dessert": ["حلويات", "Dessert"],
  "pc.type.Packaging": ["تغليف", "Packaging"],
  "pc.type.DisplayOnly": ["شاشة فقط", "Display only"],
  "pc.type.PrinterOnly": ["طابعة فقط", "Printer only"],
  "pc.type.Prep": ["تحضير", "Prep"],
  "pc.defaultPrinterId": ["الطابعة الافتراضية", "Default printer"],
  "pc.departmentCenter": ["مركز الإنتاج", "Production centre"],
  "pc.canPrint": ["يطبع التذاكر", "Prints tickets"],
  "pc.canDisplay": ["يظهر على شاشة المطبخ", "Shown on the kitchen display"],
  "pc.canReject": ["يرفض الطلبات", "May reject"],
  "pc.canPrepare": ["يحضّر الطلبات", "May prepare"],
  "pc.canServe": ["يقدّم الطلبات", "May serve"],
  "kitchen.title": ["إعداد المطبخ", "Kitchen setup"],
  "kitchen.step.centers": ["1. مراكز الإنتاج", "1. Production centres"],
  "kitchen.step.departments": ["2. توجيه الأقسام", "2. Department routing"],
  "kitchen.step.settings": ["3. إعدادات الفرع", "3. Branch settings"],
  "kitchen.next": ["التالي", "Next"],
  "kitchen.back": ["السابق", "Back"],
  "kitchen.addCenter": ["إضافة مركز", "Add centre"],
  "kitchen.noCenters": ["لا توجد مراكز بعد", "No centres yet"],
  "kitchen.noDepartments": ["لا توجد أقسام أصناف", "No item departments"],
  "kitchen.department": ["القسم", "Department"],
  "kitchen.center": ["المركز", "Centre"],
  "kitchen.noCenter": ["بدون مركز", "No centre"],
  "kitchen.defaultCenter": ["المركز الافتراضي", "Default centre"],
  "kitchen.autoPrint": ["طباعة التذاكر تلقائيًا", "Print tickets automatically"],
  "kitchen.save": ["حفظ", "Save"],
  "kitchen.saved": ["تم الحفظ", "Saved"],
};

// The codes of the production centre routes.
const CODES: Record<string, [string, string]> = {
  invalidType: ["نوع المركز غير صالح", "The centre kind is not valid"],
  invalidPrinter: ["الطابعة المختارة غير موجودة", "The chosen printer does not exist"],
};

export const PRODUCTION_CENTER_CODES: Record<string, string> = Object.fromEntries(Object.keys(CODES).map((c) => [c, `pc.err.${c}`]));

export function kitchenSetupTexts(lang: 0 | 1): Record<string, string> {
  const all: [string, [string, string]][] = [...Object.entries(TEXTS), ...Object.entries(CODES).map(([c, v]) => [`pc.err.${c}`, v] as [string, [string, string]])];
  return Object.fromEntries(all.map(([k, v]) => [k, v[lang]]));
}
