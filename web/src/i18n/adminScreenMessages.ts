// Texts of the typed-tree, country and permission screens: [Arabic, English].
const TEXTS: Record<string, [string, string]> = {
  "tree.showing": ["عرض", "Showing"],
  "tree.allNodes": ["كل العناصر", "Every node"],
  "tree.topLevel": ["العناصر الرئيسية فقط", "Top-level nodes only"],
  "tree.childrenOf": ["فروع:", "Children of:"],
  "tree.noParent": ["بدون أصل (عنصر رئيسي)", "No parent (top level)"],
  "tree.hasChildren": ["له فروع", "Has children"],
  "country.dialCode": ["رمز الاتصال الدولي", "Dial code"],
  "perm.profile": ["ملف الصلاحيات", "Permission profile"],
  "perm.role": ["الدور", "Role"],
  "perm.code": ["رمز القالب", "Template code"],
  "perm.tokens": ["العمليات المسموحة", "Allowed operations"],
  "perm.tokensHint": ["عملية في كل سطر أو مفصولة بفواصل، مثل sales.invoice.create", "One operation a line or separated by commas, such as sales.invoice.create"],
  "perm.fullAccess": ["صلاحية كاملة", "Full access"],
  "perm.noLink": ["بدون ملف صلاحيات", "No permission profile"],
  "perm.applyToUsers": ["منحه لمستخدمي الدور الذين ليس لهم ملف صلاحيات خاص", "Give it to the role's users who have no profile of their own"],
  "perm.err.tokensRequired": ["أدخل عملية واحدة على الأقل أو اختر الصلاحية الكاملة", "Enter at least one operation or choose full access"],
  "perm.err.profileInUse": ["لا يمكن حذف ملف صلاحيات مرتبط بمستخدمين أو أدوار", "A profile that users or roles use cannot be deleted"],
  "perm.err.roleRequired": ["اختر الدور", "Choose the role"],
  "hub.menus": ["القوائم المسموحة", "Allowed menus"],
  "hub.newProfile": ["ملف صلاحيات جديد", "New permission profile"],
  "hub.allMenus": ["كل القوائم", "Every menu"],
  "hub.editMenus": ["تحديد القوائم", "Choose menus"],
  "hub.menusHint": ["دور بلا قوائم مختارة لا يفتح إلا ما هو متاح لكل مستخدم؛ كل القوائم لأدوار الصلاحية الكاملة فقط", "A role with no menu chosen opens only what every signed-in user may; every menu is for full-access roles only"],
};

export function adminScreenTexts(lang: 0 | 1): Record<string, string> {
  return Object.fromEntries(Object.entries(TEXTS).map(([k, v]) => [k, v[lang]]));
}
