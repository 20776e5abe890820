// Texts of the till's counter panes: the gift card tender and the party
// balances, the pharmacy counter (queue, checklist, alternatives,
// interactions), the line modifiers and the supervisor prompt:
// [Arabic, English].
const TEXTS: Record<string, [string, string]> = {
  "posWallet.giftCard": ["بطاقة هدية", "Gift card"],
  "posWallet.code": ["رمز البطاقة", "Card code"],
  "posWallet.lookup": ["استعلام", "Look up"],
  "posWallet.balance": ["الرصيد", "Balance"],
  "posWallet.inactive": ["البطاقة موقوفة", "The card is inactive"],
  "posWallet.tenderAmount": ["المبلغ من البطاقة", "Amount from the card"],
  "posWallet.apply": ["الدفع من البطاقة", "Pay from the card"],
  "posWallet.drop": ["إلغاء الدفع بالبطاقة", "Drop the card payment"],
  "posWallet.tendered": ["من البطاقة {code}: {amount}", "From card {code}: {amount}"],
  "posWallet.cashPart": ["الباقي نقدًا", "The rest in cash"],
  "posWallet.left": ["المتبقي في البطاقة {code}", "Left on card {code}"],
  "posWallet.noGiftMethod": ["لا توجد طريقة دفع لبطاقات الهدية في المبيعات", "No gift card payment method is set up for sales"],
  "posWallet.overDue": ["المبلغ من البطاقة أكبر من المطلوب", "The card amount is above what is due"],
  "posWallet.overBalance": ["المبلغ من البطاقة أكبر من رصيدها", "The card amount is above its balance"],
  "posWallet.party": ["العميل", "Customer"],
  "posWallet.partyBalances": ["الولاء ورصيد المتجر", "Loyalty and store credit"],
  "posWallet.loyaltyPoints": ["نقاط الولاء", "Loyalty points"],
  "posWallet.loyaltyValue": ["قيمة الولاء", "Loyalty value"],
  "posWallet.storeCredit": ["رصيد المتجر", "Store credit"],
  "posWallet.earned": ["أُضيف إلى قيمة الولاء: {amount}", "Added to the loyalty value: {amount}"],
  "posWallet.creditAmount": ["مبلغ يُضاف إلى رصيد المتجر", "Amount to add to the store credit"],
  "posWallet.addCredit": ["إضافة إلى رصيد المتجر", "Add to the store credit"],
  "posPharm.title": ["الصيدلية", "Pharmacy"],
  "posPharm.queue": ["طابور الصرف", "Dispensing queue"],
  "posPharm.customerLabel": ["المريض أو العميل", "Patient or customer"],
  "posPharm.prescriptionNo": ["رقم الوصفة", "Prescription no."],
  "posPharm.lineCount": ["عدد الأصناف", "Lines"],
  "posPharm.note": ["ملاحظة", "Note"],
  "posPharm.add": ["إضافة إلى الطابور", "Add to the queue"],
  "posPharm.includeDone": ["عرض المنتهية", "Show done"],
  "posPharm.status": ["الحالة", "Status"],
  "posPharm.status.Waiting": ["بالانتظار", "Waiting"],
  "posPharm.status.Dispensing": ["قيد الصرف", "Dispensing"],
  "posPharm.status.Ready": ["جاهزة", "Ready"],
  "posPharm.status.Done": ["تم التسليم", "Done"],
  "posPharm.advance": ["المرحلة التالية", "Next step"],
  "posPharm.remove": ["حذف", "Remove"],
  "posPharm.queueEmpty": ["لا أحد في الطابور", "Nobody is waiting"],
  "posPharm.checklist": ["قائمة الصيدلي", "Pharmacist's checklist"],
  "posPharm.checkRx": ["تمت مراجعة الوصفة", "Prescription checked"],
  "posPharm.checkInteract": ["تم فحص التداخلات", "Interactions checked"],
  "posPharm.checkCounsel": ["تم إرشاد المريض", "Patient counselled"],
  "posPharm.saveChecklist": ["حفظ القائمة", "Save the checklist"],
  "posPharm.checklistSaved": ["حُفظت القائمة", "The checklist is saved"],
  "posPharm.alternatives": ["البدائل", "Alternatives"],
  "posPharm.alternativesOf": ["بدائل الصنف", "Alternatives of"],
  "posPharm.search": ["بحث في البدائل", "Search the alternatives"],
  "posPharm.noAlternatives": ["لا بدائل", "No alternatives"],
  "posPharm.stock": ["المخزون", "Stock"],
  "posPharm.source.link": ["بديل معرّف", "Listed alternative"],
  "posPharm.source.ingredient": ["نفس المادة الفعالة", "Same ingredient"],
  "posPharm.needsPrescription": ["بوصفة", "Prescription"],
  "posPharm.narcotic": ["مخدر", "Narcotic"],
  "posPharm.addAlternative": ["إضافة للسلة", "Add to the cart"],
  "posPharm.interactions": ["التداخلات الدوائية", "Drug interactions"],
  "posPharm.level.Warn": ["تنبيه", "Warning"],
  "posPharm.level.Block": ["ممنوع", "Blocked"],
  "posPharm.sameIngredient": ["نفس المادة الفعالة في صنفين", "Two items share an active ingredient"],
  "posPharm.drugInteraction": ["تداخل دوائي", "Drug interaction"],
  "posPharm.blocked": ["في السلة تداخل ممنوع: يلزم موافقة مشرف للبيع", "The cart holds a blocked interaction: a supervisor must approve the sale"],
  "posPharm.blockReason": ["تداخل دوائي ممنوع في السلة", "A blocked drug interaction in the cart"],
  "posMod.modifiers": ["الإضافات", "Modifiers"],
  "posMod.add": ["إضافة…", "Add…"],
  "posMod.remove": ["حذف الإضافة {name}", "Remove {name}"],
  "posSup.title": ["موافقة المشرف", "Supervisor's approval"],
  "posSup.reason": ["السبب", "Reason"],
  "posSup.verify": ["تأكيد المشرف", "Confirm the supervisor"],
  "posSup.granted": ["وافق {name} ({role})", "Approved by {name} ({role})"],
};

// The codes each pane's routes answer, with their texts.
const WALLET: Record<string, [string, string]> = {
  invalidBody: ["بيانات البطاقة أو المبلغ غير صالحة", "The card or the amount is not valid"],
  codeRequired: ["أدخل رمز البطاقة", "Enter the card code"],
  giftCardNotFound: ["لا توجد بطاقة هدية بهذا الرمز", "No gift card has this code"],
  giftCardInactive: ["بطاقة الهدية موقوفة", "The gift card is inactive"],
  giftCardCodeRequired: ["أدخل رمز بطاقة الهدية", "Enter the gift card code"],
  insufficientBalance: ["الرصيد لا يكفي", "The balance is not enough"],
  accountIdRequired: ["اختر العميل", "Choose the customer"],
  dataError: ["بيانات البطاقة أو المبلغ غير صالحة", "The card or the amount is not valid"],
};
const PHARMACY: Record<string, [string, string]> = {
  invalidBody: ["البيانات المرسلة غير صالحة", "What was sent is not valid"],
  sessionIdRequired: ["لا جلسة صندوق لهذه القائمة", "No register session for this checklist"],
  invalidStatus: ["الحالة غير صالحة أو لا مرحلة بعدها", "The status is not valid, or there is no next step"],
  invalidId: ["رقم الطلب غير صالح", "The queue entry number is not valid"],
  notFound: ["الطلب أو الفاتورة غير موجودة في هذا الفرع", "The entry or the invoice does not exist in this branch"],
  itemIdRequired: ["اختر الصنف", "Choose the item"],
  dataError: ["قيمة طويلة أو غير صالحة في البيانات المرسلة", "A value sent is too long or not valid"],
};
const SUPERVISOR: Record<string, [string, string]> = {
  unauthorized: ["انتهت الجلسة، سجّل الدخول مرة أخرى", "The session has ended; sign in again"],
  invalidRequest: ["الطلب غير صالح", "The request is not valid"],
  "username and password are required": ["أدخل اسم المستخدم وكلمة المرور", "Enter the user name and the password"],
  "invalid username or password": ["اسم المستخدم أو كلمة المرور غير صحيحة", "The user name or the password is not right"],
  supervisorRequired: ["هذا المستخدم ليس مشرفًا", "This user is not a supervisor"],
};
const AREAS: [prefix: string, codes: Record<string, [string, string]>][] = [
  ["posWallet.err.", WALLET],
  ["posPharm.err.", PHARMACY],
  ["posSup.err.", SUPERVISOR],
];

const keysOf = (prefix: string, codes: Record<string, [string, string]>): Record<string, string> => Object.fromEntries(Object.keys(codes).map((c) => [c, `${prefix}${c}`]));
export const WALLET_CODES = keysOf(...AREAS[0]);
export const PHARMACY_CODES = keysOf(...AREAS[1]);
export const SUPERVISOR_CODES = keysOf(...AREAS[2]);

export function posCounterTexts(lang: 0 | 1): Record<string, string> {
  const codes = AREAS.flatMap(([prefix, codes]) => Object.entries(codes).map(([c, v]) => [`${prefix}${c}`, v] as const));
  return Object.fromEntries([...Object.entries(TEXTS), ...codes].map(([k, v]) => [k, v[lang]]));
}
