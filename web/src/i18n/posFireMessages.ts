// Texts of sending a sale to the kitchen from the till: [Arabic, English].
const TEXTS: Record<string, [string, string]> = {
  "pos.fire": ["إرسال للمطبخ", "Send to the kitchen"],
  "pos.fired": ["أُرسلت الأصناف للمطبخ، فاتورة الطاولة رقم {no}", "Sent to the kitchen, check {no}"],
  "pos.pickupNo": ["رقم الاستلام", "Pickup number"],
  "pos.fulfillment": ["طريقة التسليم", "Fulfilment"],
  "pos.fulfillment.Immediate": ["فوري", "Immediate"],
  "pos.fulfillment.Pickup": ["استلام", "Pickup"],
  "pos.fulfillment.Delivery": ["توصيل", "Delivery"],
  "pos.fulfillment.DineIn": ["في المكان", "Dine-in"],
  "pos.lineSent": ["أُرسل", "Sent"],
  "pos.lineToFire": ["للمطبخ", "To the kitchen"],
  "pos.fireChoose": ["الأصناف المرسلة للمطبخ", "Lines to send to the kitchen"],
  "pos.fireCancel": ["إلغاء", "Cancel"],
  "pos.fireChooseOpen": ["اختيار الأصناف للمطبخ", "Choose lines for the kitchen"],
  "pos.kitchen.Mixed": ["مختلطة", "Mixed"],
  "pos.closeOpenChecks": ["{n} طلبات مفتوحة لم تُدفع بعد. أغلق الصندوق رغم ذلك؟", "{n} open orders are not paid yet. Close the register anyway?"],
  "pos.closeOpenChecks.one": ["طلب مفتوح واحد لم يُدفع بعد. أغلق الصندوق رغم ذلك؟", "{n} open order is not paid yet. Close the register anyway?"],
  "pos.closeOpenChecks.two": ["طلبان مفتوحان لم يُدفعا بعد. أغلق الصندوق رغم ذلك؟", "{n} open orders are not paid yet. Close the register anyway?"],
  "pos.closeOpenChecks.many": ["{n} طلبًا مفتوحًا لم تُدفع بعد. أغلق الصندوق رغم ذلك؟", "{n} open orders are not paid yet. Close the register anyway?"],
  "pos.closeOpenChecks.other": ["{n} طلب مفتوح لم يُدفع بعد. أغلق الصندوق رغم ذلك؟", "{n} open orders are not paid yet. Close the register anyway?"],
  "pos.closeAnyway": ["إغلاق رغم ذلك", "Close anyway"],
  "pos.noRegister": ["لا يوجد صندوق نقدية بعد: أنشئ صندوقًا من الحسابات البنكية بنوع «صندوق مالية (خزنة)».", "There is no cash box yet: make one under bank accounts with the cash box form."],
  "pos.makeRegister": ["إنشاء صندوق", "Make a cash box"],
  "pos.noShift": ["لا توجد وردية بعد: أنشئ وردية من شاشة الورديات.", "There is no work shift yet: make one on the work shifts screen."],
  "pos.makeShift": ["إنشاء وردية", "Make a work shift"],
};

// Every code a fire answers, with its text.
const FIRE_CODES: Record<string, [string, string]> = {
  nothingToFire: ["لا أصناف جديدة لإرسالها للمطبخ", "There are no new lines to send to the kitchen"],
  linesRequired: ["لا أصناف لإرسالها", "There are no lines to send"],
  invalidLine: ["صنف بلا اسم أو بكمية غير صالحة", "A line has no name or a quantity that is not valid"],
  invalidFulfillment: ["طريقة التسليم غير صالحة", "The fulfilment mode is not valid"],
  fulfillmentTableConflict: ["طلب الطاولة يكون للأكل في المكان فقط", "A table's order can only be dine-in"],
  fulfillmentVisitConflict: ["طلب الاستلام لا يكون لزيارة طاولة", "A pickup order cannot belong to a table visit"],
  diningTableRequired: ["أدخل الطاولة", "Enter the table"],
  commandKeyRequired: ["الطلب المرسل غير صالح", "The request is not valid"],
  productionCenterRequired: ["لا مركز تحضير لقسم الصنف: وجّه القسم إلى مركز من إعداد المطبخ", "The item's department has no production centre: route it in the kitchen set-up"],
  invalidProductionCenter: ["مركز التحضير غير موجود", "The production centre does not exist"],
  productionCenterInactive: ["مركز التحضير غير مفعّل", "The production centre is not active"],
  productionCenterBranchMismatch: ["مركز التحضير لفرع آخر", "The production centre belongs to another branch"],
  visitNotFound: ["زيارة الطاولة غير موجودة", "The table visit does not exist"],
  tableOccupied: ["الطاولة مشغولة", "The table is occupied"],
  tableNotFound: ["الطاولة غير موجودة", "The table does not exist"],
  tableInactive: ["الطاولة غير مفعّلة", "The table is not active"],
  branchMismatch: ["الطاولة لفرع آخر", "The table belongs to another branch"],
  invalidGuests: ["عدد الضيوف غير صالح", "The number of guests is not valid"],
  sessionBranchRequired: ["المستخدم غير مرتبط بفرع", "The user has no branch"],
  branchScopeMismatch: ["الطلب خارج فرع المستخدم", "The order is outside the user's branch"],
  invalidBody: ["الطلب المرسل غير صالح", "The request is not valid"],
  recordLocked: ["السجل قيد التعديل من مستخدم آخر، حاول مرة أخرى", "Another user is changing the record; try again"],
};

export const POS_FIRE_CODES: Record<string, string> = Object.fromEntries(Object.keys(FIRE_CODES).map((c) => [c, `pos.fireErr.${c}`]));

export function posFireTexts(lang: 0 | 1): Record<string, string> {
  const coded = Object.entries(FIRE_CODES).map(([c, v]) => [`pos.fireErr.${c}`, v] as const);
  return Object.fromEntries([...Object.entries(TEXTS), ...coded].map(([k, v]) => [k, v[lang]]));
}
