// Texts of the service catalogue screen and its server codes: [Arabic, English].
const TEXTS: Record<string, [string, string]> = {
  "service.department": ["القسم", "Department"],
  "service.allDepartments": ["كل الأقسام", "All departments"],
  "service.directSalePrice": ["سعر البيع المباشر", "Direct sale price"],
  "service.directCost": ["التكلفة المباشرة", "Direct cost"],
  "service.salePrice": ["سعر البيع", "Sale price"],
  "service.totalCost": ["التكلفة", "Total cost"],
  "service.companyProfit": ["ربح المنشأة", "Company profit"],
  "service.orderKind": ["نوع الطلب الافتراضي", "Default order kind"],
  "service.orderKind.none": ["بدون", "None"],
  "service.orderKind.Lab": ["مختبر", "Laboratory"],
  "service.orderKind.Radiology": ["أشعة", "Radiology"],
  "service.showInReception": ["يظهر في الاستقبال", "Shown at reception"],
  "service.showInExam": ["يظهر في الكشف", "Shown in the exam"],
  "service.phases": ["المراحل", "Phases"],
  "service.addPhase": ["إضافة مرحلة", "Add phase"],
  "service.removePhase": ["حذف المرحلة", "Remove phase"],
  "service.phaseNumber": ["رقم المرحلة", "Phase number"],
  "service.executionOrder": ["ترتيب التنفيذ", "Execution order"],
  "service.phasePrice": ["سعر المرحلة", "Phase price"],
  "service.employeeCost": ["تكلفة الموظف", "Employee cost"],
  "service.materials": ["المواد", "Materials"],
  "service.addMaterial": ["إضافة مادة", "Add material"],
  "service.removeMaterial": ["حذف المادة", "Remove material"],
  "service.item": ["الصنف", "Item"],
  "service.unit": ["الوحدة", "Unit"],
  "service.qty": ["الكمية", "Quantity"],
  "operation.isSpecialPrice": ["سعر خاص", "Special price"],
  "operation.specialPrice": ["السعر الخاص", "Special price amount"],
  "operation.services": ["خدمات العملية", "Services"],
  "operation.addService": ["إضافة خدمة", "Add service"],
  "operation.actualSalePrice": ["سعر البيع الفعلي", "Actual sale price"],
  "operation.actualProfit": ["الربح الفعلي", "Actual profit"],
};

// The catalogue's write codes and their texts.
const CODES: Record<string, [string, string]> = {
  codeRequired: ["الكود مطلوب", "The code is required"],
  codeExists: ["هذا الكود مستخدم لخدمة أخرى", "Another service has this code"],
  departmentRequired: ["اختر القسم أو كل الأقسام", "Choose a department or all departments"],
  departmentMutuallyExclusive: ["لا يجتمع قسم محدد مع كل الأقسام", "One department and all departments exclude each other"],
  invalidDepartment: ["القسم غير صالح", "The department is not valid"],
  invalidDisplayOrder: ["ترتيب العرض غير صالح", "The display order is not valid"],
  invalidColor: ["اللون غير صالح", "The colour is not valid"],
  invalidDefaultOrderKind: ["نوع الطلب غير صالح", "The order kind is not valid"],
  numberOutOfRange: ["الرقم خارج النطاق المسموح", "The number is out of range"],
  invalidDirectSalePrice: ["سعر البيع غير صالح", "The sale price is not valid"],
  invalidDirectCost: ["التكلفة غير صالحة", "The cost is not valid"],
  phaseNameRequired: ["اسم المرحلة مطلوب", "The phase name is required"],
  duplicatePhaseNumber: ["رقم المرحلة مكرر", "The phase number is used twice"],
  duplicateExecutionOrder: ["ترتيب التنفيذ مكرر", "The execution order is used twice"],
  invalidPhasePrice: ["سعر المرحلة غير صالح", "The phase price is not valid"],
  invalidEmployeeCost: ["تكلفة الموظف غير صالحة", "The employee cost is not valid"],
  itemRequired: ["اختر الصنف", "Choose the item"],
  itemUnitRequired: ["اختر الوحدة", "Choose the unit"],
  invalidItemUnit: ["الوحدة لا تخص الصنف", "The unit is not one of the item's"],
  duplicateItem: ["الصنف مكرر في المرحلة", "The item is listed twice in the phase"],
  invalidQty: ["الكمية غير صالحة", "The quantity is not valid"],
  invalidChildId: ["سطر غير صالح", "A row is not valid"],
  duplicateChildId: ["سطر مكرر", "A row is listed twice"],
  servicesRequired: ["أضف خدمة واحدة على الأقل", "Add at least one service"],
  serviceRequired: ["اختر الخدمة", "Choose the service"],
  duplicateService: ["الخدمة مكررة", "The service is listed twice"],
  invalidService: ["الخدمة غير صالحة", "The service is not valid"],
  invalidQuantity: ["الكمية غير صالحة", "The quantity is not valid"],
  invalidSpecialPrice: ["السعر الخاص غير صالح", "The special price is not valid"],
  nameRequired: ["الاسم مطلوب", "The name is required"],
};

export const SERVICE_CODES: Record<string, string> = Object.fromEntries(Object.keys(CODES).map((c) => [c, `service.err.${c}`]));

export function serviceTexts(lang: 0 | 1): Record<string, string> {
  const all: [string, [string, string]][] = [
    ...Object.entries(TEXTS),
    ...Object.entries(CODES).map(([c, v]) => [`service.err.${c}`, v] as [string, [string, string]]),
  ];
  return Object.fromEntries(all.map(([k, v]) => [k, v[lang]]));
}
