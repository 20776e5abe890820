// Words the server stores as they are (statuses, kinds, seeded names, the
// notes it writes) shown in the user's language. Each vocabulary is one
// table of [Arabic, English]; a word no table knows shows as stored, so a
// name a user typed stays as typed.
import { isRtl, t } from "./translate";
import { formatStored } from "./format";

type Texts = Record<string, [string, string]>;

// Every status word of every subsystem.
export const STATUS_WORDS: Texts = {
  Active: ["نشط", "Active"],
  Admitted: ["منوّم", "Admitted"],
  All: ["الكل", "All"],
  Applied: ["مطبّق", "Applied"],
  Approved: ["معتمد", "Approved"],
  Archived: ["مؤرشف", "Archived"],
  Assigned: ["مُسند", "Assigned"],
  Booked: ["محجوز", "Booked"],
  Cancelled: ["ملغى", "Cancelled"],
  Closed: ["مغلق", "Closed"],
  Collected: ["محصّل", "Collected"],
  Completed: ["مكتمل", "Completed"],
  Confirmed: ["مؤكد", "Confirmed"],
  Delivered: ["مُسلَّم", "Delivered"],
  Discharged: ["خرج", "Discharged"],
  Dispatched: ["مُرسَل", "Dispatched"],
  Dispensed: ["مصروف", "Dispensed"],
  Dispensing: ["قيد الصرف", "Dispensing"],
  Done: ["منجز", "Done"],
  Draft: ["مسودة", "Draft"],
  Evaluated: ["مُقيَّم", "Evaluated"],
  ExamPaused: ["كشف معلّق", "Exam paused"],
  Failed: ["فشل", "Failed"],
  Finished: ["منتهٍ", "Finished"],
  Fired: ["أُرسل للمطبخ", "Fired"],
  Held: ["محجوز مؤقتًا", "Held"],
  InCare: ["تحت الرعاية", "In care"],
  InExam: ["في الكشف", "In exam"],
  InProgress: ["قيد التنفيذ", "In progress"],
  InRepair: ["قيد الإصلاح", "In repair"],
  InWork: ["قيد العمل", "In work"],
  Internal: ["داخلي", "Internal"],
  Invoiced: ["مفوتر", "Invoiced"],
  Issued: ["مصروف", "Issued"],
  NoShow: ["لم يحضر", "No show"],
  None: ["لا شيء", "None"],
  Occupied: ["مشغول", "Occupied"],
  Open: ["مفتوح", "Open"],
  Opened: ["مفتوح", "Opened"],
  OutForDelivery: ["في الطريق", "Out for delivery"],
  Over: ["زيادة", "Over"],
  Paid: ["مدفوع", "Paid"],
  Partial: ["جزئي", "Partial"],
  Pending: ["معلّق", "Pending"],
  PickedUp: ["استُلم", "Picked up"],
  Posted: ["مرحّل", "Posted"],
  Preparing: ["قيد التحضير", "Preparing"],
  Printed: ["مطبوع", "Printed"],
  Printing: ["قيد الطباعة", "Printing"],
  Queued: ["في الانتظار", "Queued"],
  Ready: ["جاهز", "Ready"],
  Received: ["مستلم", "Received"],
  Rejected: ["مرفوض", "Rejected"],
  Requested: ["مطلوب", "Requested"],
  ResultEntered: ["أُدخلت النتيجة", "Result entered"],
  Returned: ["مُرجع", "Returned"],
  ReturnedUnrepaired: ["أُعيد دون إصلاح", "Returned unrepaired"],
  Seated: ["جالس", "Seated"],
  Sent: ["مُرسَل", "Sent"],
  Served: ["مُقدَّم", "Served"],
  Short: ["نقص", "Short"],
  Sterilized: ["معقّم", "Sterilized"],
  Submitted: ["مُقدَّم", "Submitted"],
  Unknown: ["غير معروف", "Unknown"],
  Used: ["مستخدم", "Used"],
  Valid: ["صالح", "Valid"],
  Waiting: ["في الانتظار", "Waiting"],
  Waived: ["معفى", "Waived"],
  Available: ["متاح", "Available"],
  Cleaning: ["قيد التنظيف", "Cleaning"],
  Maintenance: ["صيانة", "Maintenance"],
  Reserved: ["محجوز", "Reserved"],
  Created: ["أُنشئ", "Created"],
  Given: ["أُعطيت", "Given"],
  Scheduled: ["مجدول", "Scheduled"],
  Shop: ["المحل", "Shop"],
  Agent: ["الوكيل", "Agent"],
};

// The kinds of a tax definition.
export const TAX_KINDS: Texts = {
  vat: ["ضريبة القيمة المضافة", "VAT"],
  sales: ["ضريبة المبيعات", "Sales tax"],
  other: ["أخرى", "Other"],
  withholding: ["ضريبة مستقطعة", "Withholding"],
};

// How a sale reaches its customer.
export const FULFILMENT_MODES: Texts = {
  Immediate: ["فوري", "Immediate"],
  Pickup: ["استلام", "Pickup"],
  Delivery: ["توصيل", "Delivery"],
  DineIn: ["محلي", "Dine in"],
};

// Party types by their stored number.
export const PARTY_TYPES: Texts = {
  "0": ["موظف", "Employee"],
  "1": ["مورد", "Vendor"],
  "2": ["عميل", "Customer"],
  "3": ["مورد وعميل", "Vendor and customer"],
  "4": ["جهة تعاقد", "Contract party"],
  "5": ["مورد وعميل وجهة تعاقد", "Vendor, customer and contract party"],
  "6": ["مريض", "Patient"],
  "7": ["سائق توصيل", "Delivery driver"],
};

// The kinds a workshop charge line is written with ("Labor" when none).
export const CHARGE_KINDS: Texts = {
  Labor: ["أجرة إصلاح", "Labor"],
  Inspection: ["فحص", "Inspection"],
  Visit: ["زيارة", "Visit"],
  Transport: ["نقل", "Transport"],
  Other: ["أخرى", "Other"],
};

// Who carries a repair's warranty (a ticket's decision, a device's record).
export const WARRANTY_SOURCES: Texts = {
  None: ["بدون ضمان", "No warranty"],
  AgentWarranty: ["ضمان الوكيل", "Agent warranty"],
  ShopWarranty: ["ضمان المحل", "Shop warranty"],
  RepairGuarantee: ["ضمان الإصلاح", "Repair guarantee"],
  Goodwill: ["مجاملة", "Goodwill"],
  Agent: ["الوكيل", "Agent"],
  Shop: ["المحل", "Shop"],
};

// The kind of a hospital bed; the server stores "Standard" when none is given.
export const BED_KINDS: Texts = {
  Standard: ["عادي", "Standard"],
};

// Names the server seeds (a role, a permission profile, a charge line) and
// fixed notes it writes; a user's own record with the same name is the
// seeded one renamed back, so it reads the same.
export const SEEDED_NAMES: Texts = {
  Administrator: ["مدير النظام", "Administrator"],
  "admin.full": ["كامل الصلاحيات", "Full access"],
  "Admission daily rate": ["أجر الإقامة اليومي", "Admission daily rate"],
  "Admission hourly rate": ["أجر الإقامة بالساعة", "Admission hourly rate"],
  "Opening balance": ["رصيد افتتاحي", "Opening balance"],
  "Party opening balance": ["الرصيد الافتتاحي للحساب", "Party opening balance"],
  "Maintenance deposit credit": ["رصيد عربون الصيانة", "Maintenance deposit credit"],
  "OR material": ["مواد العمليات", "OR material"],
  "OR phase material": ["مواد مرحلة العملية", "OR phase material"],
  "Employee cost (not patient bill)": ["تكلفة على الموظف (خارج فاتورة المريض)", "Employee cost (not patient bill)"],
  "Night accrual": ["استحقاق الليلة", "Night accrual"],
  "Deposit applied": ["خصم من التأمين", "Deposit applied"],
  Kitchen: ["المطبخ", "Kitchen"],
  // The exam's vital fields as the catalogue is seeded.
  "درجة الحرارة": ["درجة الحرارة", "Temperature"],
  النبض: ["النبض", "Pulse"],
  "ضربات القلب": ["ضربات القلب", "Heart rate"],
  التنفس: ["التنفس", "Respiration"],
  "ضغط انقباضي": ["ضغط انقباضي", "Systolic pressure"],
  "ضغط انبساطي": ["ضغط انبساطي", "Diastolic pressure"],
  الطول: ["الطول", "Height"],
  الوزن: ["الوزن", "Weight"],
};

// The masters the operational seed writes in Arabic only (the chart of
// accounts, the unit, the demo parties, the cash box): their English names.
const SEEDED_MASTERS: Record<string, string> = {
  الأصول: "Assets",
  "الأصول المتداولة": "Current assets",
  "النقدية بالصندوق": "Cash on hand",
  "الحسابات البنكية": "Bank accounts",
  العملاء: "Customers",
  المخزون: "Inventory",
  "ضريبة القيمة المضافة - مدخلات": "VAT - input",
  "ذمم الموظفين": "Employee receivables",
  "جهات التعاقد": "Contract parties",
  المرضى: "Patients",
  الخصوم: "Liabilities",
  "الخصوم المتداولة": "Current liabilities",
  الموردون: "Suppliers",
  "ضريبة القيمة المضافة - مخرجات": "VAT - output",
  "حقوق الملكية": "Equity",
  "رأس المال": "Capital",
  "الأرباح المبقاة": "Retained earnings",
  "أرصدة افتتاحية": "Opening balances",
  الإيرادات: "Revenue",
  "إيرادات المبيعات": "Sales revenue",
  "إيرادات الخدمات": "Service revenue",
  "إيرادات أخرى": "Other revenue",
  المصروفات: "Expenses",
  "تكلفة البضاعة المباعة": "Cost of goods sold",
  "فروقات الجرد": "Stocktaking differences",
  "مصروفات تشغيلية": "Operating expenses",
  "عمولات بنكية": "Bank charges",
  "فوائد بنكية": "Bank interest",
  "خصومات مسموح بها": "Discounts allowed",
  قطعة: "Piece",
  حبة: "Unit",
  علبة: "Box",
  كرتون: "Carton",
  كجم: "kg",
  "عميل نقدي": "Cash customer",
  "مورد تجريبي": "Demo supplier",
  "موظف تجريبي": "Demo employee",
  "مريض تجريبي": "Demo patient",
  "مادة تجريبية": "Demo item",
  "مخزن تجريبي": "Demo warehouse",
  "الخزنة الرئيسية": "Main cash box",
  "الحساب البنكي الرئيسي": "Main bank account",
  "البنك الافتراضي": "Default bank",
  "مركز التكلفة الرئيسي": "Main cost centre",
  "قسم مواد عام": "General items",
  "ضريبة مدخلات 15%": "Input tax 15%",
  "ضريبة مخرجات 15%": "Output tax 15%",
};
for (const [arabic, english] of Object.entries(SEEDED_MASTERS)) SEEDED_NAMES[arabic] = [arabic, english];

// Notes the server writes with a document number after a fixed text.
export const NOTE_PATTERNS: Texts = {
  "Sales invoice ": ["فاتورة مبيعات ", "Sales invoice "],
  "Sales return ": ["مرتجع مبيعات ", "Sales return "],
  "Sales debit note ": ["إشعار مدين مبيعات ", "Sales debit note "],
  "Receipt voucher ": ["سند قبض ", "Receipt voucher "],
  "Payment voucher ": ["سند صرف ", "Payment voucher "],
  "COD collection ": ["تحصيل عند التسليم ", "COD collection "],
  "Reception booking #": ["حجز استقبال رقم ", "Reception booking #"],
  "Reception collect booking #": ["تحصيل حجز استقبال رقم ", "Reception collect booking #"],
  "Transfer in from session ": ["تحويل وارد من الجلسة ", "Transfer in from session "],
  "Deposit refund admission #": ["رد باقي التأمين للإقامة رقم ", "Deposit refund admission #"],
  "Unused admission deposit #": ["باقي تأمين الإقامة غير المستخدم رقم ", "Unused admission deposit #"],
  "Maintenance deposit refund ": ["رد عربون الصيانة ", "Maintenance deposit refund "],
  "Deposit applied ": ["خصم من العربون ", "Deposit applied "],
  "batch:": ["دفعة المطبخ رقم ", "Kitchen batch "],
  "Contract share visit episode #": ["حصة جهة التعاقد لزيارة الحلقة رقم ", "Contract share visit episode #"],
  "Maintenance damage #": ["تلف صيانة رقم ", "Maintenance damage #"],
  "Maintenance agent warranty recovery #": ["استرداد ضمان الوكيل للصيانة رقم ", "Maintenance agent warranty recovery #"],
  "Maintenance repair ": ["إصلاح صيانة ", "Maintenance repair "],
};

// A name seeded in both languages at once ("آجل (Credit)"): the part of
// the user's language.
const BOTH_LANGUAGES = /^([\u0600-\u06ff][^()]*?)\s*\(([A-Za-z][^()\u0600-\u06ff]*)\)$/;

const pick = (texts: [string, string]) => (isRtl() ? texts[0] : texts[1]);

// A stored word of one vocabulary in the user's language.
export function vocabText(table: Texts, word: unknown): string {
  const w = word === null || word === undefined ? "" : String(word);
  const found = table[w] ?? table[w.trim()];
  return found ? pick(found) : w;
}

export const statusWord = (word: unknown) => vocabText(STATUS_WORDS, word);
export const taxKindText = (word: unknown) =>
  vocabText(
    TAX_KINDS,
    String(word ?? "")
      .trim()
      .toLowerCase() || word,
  );
export const fulfilmentText = (word: unknown) => vocabText(FULFILMENT_MODES, word);
export const partyTypeText = (type: unknown) => vocabText(PARTY_TYPES, type);
export const warrantySourceText = (word: unknown) => vocabText(WARRANTY_SOURCES, word);
export const bedKindText = (word: unknown) => vocabText(BED_KINDS, word);
export const chargeKindText = (word: unknown) => vocabText(CHARGE_KINDS, word);

// A name or note the server may have written: a seeded name, a fixed note
// followed by a number, else the text as stored.
export function storedText(text: unknown): string {
  const s = text === null || text === undefined ? "" : String(text);
  if (SEEDED_NAMES[s]) return pick(SEEDED_NAMES[s]);
  const both = BOTH_LANGUAGES.exec(s.trim());
  if (both) return isRtl() ? both[1].trim() : both[2].trim();
  for (const [head, texts] of Object.entries(NOTE_PATTERNS)) {
    const rest = s.slice(head.length);
    if (s.startsWith(head) && rest !== "" && !rest.includes(" ")) return pick(texts) + rest;
  }
  return s;
}

// A stored value in a cell that has no formatter of its own: a status, a
// seeded name or a note the server wrote in the user's language, a
// timestamp as the language writes it, anything else as stored.
export function cellText(v: unknown): string {
  if (v === null || v === undefined) return "";
  const s = String(v);
  const status = STATUS_WORDS[s.trim()];
  if (status) return pick(status);
  const stored = storedName(s);
  return stored !== s ? stored : formatStored(s);
}

// A record's name in the user's language: the second-language name it
// carries (txt2) in a left-to-right language, else its name as stored.
export function nameText(row: Record<string, unknown>): string {
  const second = row.txt2 === null || row.txt2 === undefined ? "" : String(row.txt2).trim();
  return !isRtl() && second !== "" ? second : cellText(row.txt);
}

// Items of a list joined as the user's language joins them.
export const joinList = (items: string[]) => items.join(isRtl() ? "، " : ", ");

const TOKEN = /^[a-z][a-zA-Z0-9]*(\.[a-zA-Z0-9_*-]+)+$/;

// A name that may be the server's own: a seeded name, or a permission
// profile named by its tokens ("admin.full", "clinic.doctor, reception.pay"),
// each token by its text. Anything else is a user's name, shown as typed.
export function storedName(text: unknown): string {
  const s = text === null || text === undefined ? "" : String(text).trim();
  if (SEEDED_NAMES[s]) return pick(SEEDED_NAMES[s]);
  const parts = s.split(/\s*[,،;]\s*/).filter(Boolean);
  if (parts.length === 0 || !parts.every((p) => TOKEN.test(p))) return storedText(text);
  return joinList(parts.map(tokenName));
}

// One permission token by its text; an unknown one as typed.
export function tokenName(token: string): string {
  if (SEEDED_NAMES[token]) return pick(SEEDED_NAMES[token]);
  // A wildcard grants every operation of its area ("reception.*").
  if (token === "*") return pick(["كل الصلاحيات", "Every operation"]);
  const area = /^([a-zA-Z]+)\.\*$/.exec(token);
  if (area && AUDIT_KEYS[area[1]]) return isRtl() ? `كل صلاحيات ${AUDIT_KEYS[area[1]][0]}` : `Every ${AUDIT_KEYS[area[1]][1].toLowerCase()} operation`;
  const key = `permToken.${token}`;
  const text = t(key);
  return text === key ? token : text;
}

// The keys of the permission audit report, its enforcement preview and its
// repairs, and the fixed values the report writes (modes, phases, yes/no).
export const AUDIT_KEYS: Texts = {
  generatedAt: ["وقت التقرير", "Report time"],
  permissionRows: ["ملفات الصلاحيات", "Permission profiles"],
  expandedReadyRows: ["ملفات جاهزة للتوسيع", "Profiles ready for expansion"],
  restaurantOnlyGaps: ["نواقص رموز المطعم", "Restaurant-only gaps"],
  restaurantGaps: ["نواقص رموز المطعم", "Restaurant gaps"],
  rolesWithoutLinkCount: ["أدوار بلا ربط صلاحية", "Roles without a permission link"],
  usersRoleDefaultCount: ["مستخدمون على صلاحية الدور", "Users on their role's permission"],
  matrixOpenRolesCount: ["أدوار بقوائم مفتوحة", "Roles with all menus open"],
  matrixRestrictedRolesCount: ["أدوار بقوائم محددة", "Roles with chosen menus"],
  missingCatalogCount: ["رموز ناقصة في الدليل", "Tokens missing from the catalog"],
  id: ["الرقم", "ID"],
  txt: ["النص", "Text"],
  type: ["النوع", "Type"],
  hasOpsFire: ["فيه رمز إرسال التشغيل", "Holds the operations fire token"],
  hasRestaurantFire: ["فيه رمز إرسال المطعم", "Holds the restaurant fire token"],
  userId: ["رقم المستخدم", "User ID"],
  username: ["اسم المستخدم", "User name"],
  roleId: ["رقم الدور", "Role ID"],
  roleTxt: ["الدور", "Role"],
  permissionId: ["رقم الصلاحية", "Permission ID"],
  permissionTxt: ["الصلاحية", "Permission"],
  permissionCode: ["رمز القالب", "Template code"],
  unrestricted: ["غير مقيد", "Unrestricted"],
  menuCount: ["عدد القوائم", "Menus"],
  menuId: ["القائمة", "Menu"],
  missingToken: ["الرمز الناقص", "Missing token"],
  linkTokenCount: ["رموز الصلاحية المربوطة", "Linked permission tokens"],
  roleTokenRowCount: ["رموز الدور", "Role tokens"],
  allowRoleNameBypass: ["تجاوز باسم الدور مسموح", "Role-name bypass allowed"],
  strictTokenMatch: ["مطابقة صارمة للرموز", "Strict token match"],
  permissionTxtDualRead: ["القراءة المزدوجة لنص الصلاحية", "Permission text dual read"],
  permissionM8Structural: ["الفحص البنيوي للصلاحيات", "Structural permission check"],
  nameBypassUsed: ["مرات التجاوز بالاسم", "Name bypasses used"],
  wildcardOverreach: ["تجاوزات الرمز الشامل", "Wildcard overreach"],
  permissionsWithRowTokens: ["ملفات لها صفوف رموز", "Profiles with token rows"],
  permissionsWithoutRows: ["ملفات بلا صفوف رموز", "Profiles without token rows"],
  totalActiveRowTokens: ["صفوف الرموز النشطة", "Active token rows"],
  dualReadMismatchCount: ["حالات عدم التطابق", "Dual-read mismatches"],
  rolesWithTokenRows: ["أدوار لها صفوف رموز", "Roles with token rows"],
  totalRoleTokenRows: ["صفوف رموز الأدوار", "Role token rows"],
  rolePermissionDriftCount: ["أدوار منحرفة عن صلاحيتها", "Roles drifting from their permission"],
  legacyFullAccessProfileCount: ["ملفات الوصول الكامل القديمة", "Legacy full-access profiles"],
  legacyFullAccessRoleCount: ["أدوار الوصول الكامل", "Full-access roles"],
  fullAccessProfilesMissingStarTokenCount: ["ملفات وصول كامل بلا الرمز الشامل", "Full-access profiles without the star token"],
  manifestLoaded: ["دليل القدرات محمّل", "Capability manifest loaded"],
  manifestMenuLeafCount: ["قوائم الدليل", "Manifest menu entries"],
  menuLeavesWithTokens: ["قوائم تتطلب رموزًا", "Menu entries needing tokens"],
  menuAllowedWithoutTokenCount: ["قوائم مفتوحة بلا رموزها", "Menus open without their tokens"],
  unrestrictedLinkedRoleCount: ["أدوار مربوطة غير مقيدة", "Unrestricted linked roles"],
  totalRoutes: ["كل المسارات", "All routes"],
  publicUnauth: ["مسارات عامة", "Public routes"],
  protectedTotal: ["مسارات محمية", "Protected routes"],
  protectedAuthOnly: ["محمية بالدخول فقط", "Sign-in only"],
  explicitPermission: ["بصلاحية صريحة", "With an explicit permission"],
  explicitOther: ["بفحص صريح آخر", "With another explicit check"],
  routePolicyMode: ["وضع سياسة المسارات", "Route policy mode"],
  catalogComplete: ["الدليل مكتمل", "Catalog complete"],
  tokenRowsComplete: ["صفوف الرموز مكتملة", "Token rows complete"],
  dualReadAligned: ["القراءة المزدوجة متطابقة", "Dual read aligned"],
  rolePermissionDriftClear: ["لا انحراف في الأدوار", "No role drift"],
  linkedRolesMenuRestricted: ["الأدوار المربوطة مقيدة القوائم", "Linked roles have chosen menus"],
  restaurantAliasesClear: ["لا نواقص في رموز المطعم", "No restaurant gaps"],
  allRolesPermissionLinked: ["كل الأدوار مربوطة بصلاحية", "Every role linked to a permission"],
  menuMatrixTokenGapsClear: ["لا نواقص في رموز القوائم", "No menu token gaps"],
  cutoverReady: ["جاهز للتحول", "Ready for cutover"],
  suggestedLanPhase: ["المرحلة المقترحة", "Suggested phase"],
  mode: ["الوضع", "Mode"],
  enforceWaves: ["موجات التطبيق", "Enforcement waves"],
  totalChecks: ["عدد الفحوص", "Checks"],
  wouldDeny: ["كان سيُرفض", "Would deny"],
  wouldDenyByToken: ["الرفض حسب الرمز", "Would deny by token"],
  token: ["الرمز", "Token"],
  count: ["العدد", "Count"],
  usersAdmin: ["إدارة المستخدمين", "User administration"],
  database: ["قاعدة البيانات", "Database"],
  opsSettings: ["إعدادات التشغيل", "Operations settings"],
  maintenance: ["الصيانة", "Maintenance"],
  restaurant: ["المطعم", "Restaurant"],
  reception: ["الاستقبال", "Reception"],
  delivery: ["التوصيل", "Delivery"],
  pharmacy: ["الصيدلية", "Pharmacy"],
  opsOperational: ["التشغيل", "Operations"],
  hospital: ["المستشفى", "Hospital"],
  clinic: ["العيادة", "Clinic"],
  menuPresetRoles: ["أدوار أُعطيت قوائمها", "Roles given their menus"],
  menuParityRoleTokens: ["أدوار أُكملت رموزها من القوائم", "Roles given tokens from their menus"],
  backfilledMissingRows: ["صفوف رموز أُضيفت", "Token rows added"],
  dualReadResynced: ["نصوص أُعيدت مطابقتها", "Texts brought in line"],
  roleDriftResynced: ["أدوار أُصلح انحرافها", "Roles brought in line"],
};

export const AUDIT_VALUES: Texts = {
  true: ["نعم", "Yes"],
  false: ["لا", "No"],
  off: ["متوقف", "Off"],
  audit: ["مراقبة", "Audit"],
  enforce: ["تطبيق", "Enforce"],
  fixStorage: ["إصلاح تخزين الرموز", "Fix token storage"],
  fixMenu: ["إصلاح القوائم", "Fix menus"],
  enableAudit: ["تشغيل المراقبة", "Turn on the audit"],
  reviewWouldDeny: ["مراجعة حالات الرفض", "Review would-deny cases"],
  armEnforceWaves: ["تفعيل موجات التطبيق", "Arm the enforcement waves"],
  permissionFlagsCutover: ["التحول إلى علامات الصلاحيات", "Cut over to permission flags"],
  steady: ["مستقر", "Steady"],
};

export const auditKeyText = (key: string) => vocabText(AUDIT_KEYS, key);
// A value of the audit: a fixed word, a time as the language writes it, a
// token or a list of them by their texts, else as written.
export function auditValueText(value: unknown): string {
  const s = value === null || value === undefined ? "" : String(value);
  if (AUDIT_VALUES[s]) return pick(AUDIT_VALUES[s]);
  const time = formatStored(s);
  if (time !== s) return time;
  return storedName(s);
}
