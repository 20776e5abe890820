// Texts of the till's open orders, its pricing and the customer display:
// [Arabic, English].
const TEXTS: Record<string, [string, string]> = {
  "pos.orders": ["الطلبات المفتوحة", "Open orders"],
  "pos.ordersEmpty": ["لا توجد طلبات مفتوحة", "There are no open orders"],
  "pos.order": ["الطلب", "Order"],
  "pos.park": ["تعليق الطلب", "Park the order"],
  "pos.parkAt": ["المكان", "Where"],
  "pos.parkAt.counter": ["على الكاونتر", "At the counter"],
  "pos.parkAt.table": ["على طاولة", "At a table"],
  "pos.table": ["الطاولة", "Table"],
  "pos.tableLabel": ["اسم الطاولة", "Table label"],
  "pos.guests": ["عدد الضيوف", "Guests"],
  "pos.counter": ["الكاونتر", "Counter"],
  "pos.parked": ["عُلّق الطلب رقم {no}", "Order {no} is parked"],
  "pos.resume": ["استكمال", "Resume"],
  "pos.resumed": ["الطلب المستكمل", "Resumed order"],
  "pos.resumeEmptyCart": ["أفرغ السلة أو علّقها قبل استكمال طلب آخر", "Empty or park the cart before resuming another order"],
  "pos.kitchenStatus": ["حالة المطبخ", "Kitchen status"],
  "pos.kitchen.Open": ["مفتوح", "Open"],
  "pos.kitchen.Sent": ["أُرسل للمطبخ", "Sent"],
  "pos.kitchen.Preparing": ["قيد التحضير", "Preparing"],
  "pos.kitchen.Ready": ["جاهز", "Ready"],
  "pos.kitchen.Served": ["قُدّم", "Served"],
  "pos.kitchen.Cancelled": ["ملغى", "Cancelled"],
  "pos.invoice": ["الفاتورة", "Invoice"],
  "pos.move": ["نقل إلى طاولة", "Move to a table"],
  "pos.moveTo": ["الطاولة الجديدة", "New table"],
  "pos.merge": ["دمج في طلب", "Merge into an order"],
  "pos.mergeInto": ["الطلب المدموج فيه", "Order to merge into"],
  "pos.split": ["تقسيم الفاتورة نصفين", "Split the check in two"],
  "pos.discard": ["إلغاء البيع", "Discard the sale"],
  "pos.discarded": ["أُلغي البيع", "The sale was discarded"],
  "pos.actions": ["الإجراءات", "Actions"],
  "pos.discount": ["الخصم", "Discount"],
  "pos.pricing": ["العروض والخصومات", "Promotions and discounts"],
  "pos.pricing.pending": ["جارٍ حساب الخصومات…", "Working out the discounts…"],
  "pos.apply.happy": ["ساعة سعيدة وعروض", "Happy hour and promotions"],
  "pos.apply.mixMatch": ["اخلط وطابق", "Mix and match"],
  "pos.apply.bxgy": ["اشترِ واحصل", "Buy and get"],
  "pos.apply.loyalty": ["الولاء", "Loyalty"],
  "pos.applied.coupon": ["القسيمة", "Coupon"],
  "pos.applied.exclusive": ["قسيمة حصرية", "Exclusive coupon"],
  "pos.applied": ["طُبّق", "Applied"],
  "pos.coupon": ["القسيمة", "Coupon"],
  "pos.couponApply": ["تطبيق القسيمة", "Apply the coupon"],
  "pos.couponRemove": ["إزالة القسيمة", "Remove the coupon"],
  "pos.couponKind.Discount": ["خصم", "Discount"],
  "pos.couponKind.Voucher": ["قسيمة شراء", "Voucher"],
  "pos.customerDisplay": ["شاشة العميل", "Customer display"],
  "pos.customerDisplayOpen": ["فتح شاشة العميل", "Open the customer display"],
  "pos.customerDisplay.welcome": ["أهلًا بكم", "Welcome"],
  "pos.customerDisplay.thanks": ["شكرًا لزيارتكم", "Thank you for your visit"],
  "pos.customerDisplay.paid": ["المدفوع", "Paid"],
};

// Every code the open-order routes answer, with its text.
const ORDER_CODES: Record<string, [string, string]> = {
  splitNeedsEmptyTable: ["اختر طاولة فارغة للنصف الثاني", "Choose an empty table for the second half"],
  oneInvoicePerTable: ["لكل طاولة فاتورة واحدة", "One check per table"],
  invalidSplit: ["لا أصناف تقسم", "Nothing to split"],
  sessionIdRequired: ["لا جلسة صندوق للطلب", "The order has no register session"],
  sessionBranchRequired: ["المستخدم غير مرتبط بفرع", "The user has no branch"],
  branchScopeMismatch: ["الطلب خارج فرع المستخدم", "The order is outside the user's branch"],
  invalidStatus: ["حالة المطبخ غير صالحة", "The kitchen status is not valid"],
  invalidFulfillment: ["طريقة التسليم غير صالحة", "The fulfilment mode is not valid"],
  fulfillmentTableConflict: ["طلب الطاولة يكون للأكل في المكان فقط", "A table's order can only be dine-in"],
  fulfillmentVisitConflict: ["طلب زيارة طاولة يبقى للأكل في المكان", "An order of a table visit stays dine-in"],
  invalidId: ["رقم الطلب غير صالح", "The order number is not valid"],
  notFound: ["الطلب أو الفاتورة غير موجودة", "The order or the invoice does not exist"],
  fromOrderIdRequired: ["اختر الطلب المنقول", "Choose the order to move"],
  diningTableRequired: ["أدخل الطاولة", "Enter the table"],
  tableNotFound: ["الطاولة غير موجودة", "The table does not exist"],
  tableInactive: ["الطاولة غير مفعّلة", "The table is not active"],
  tableOccupied: ["الطاولة مشغولة", "The table is occupied"],
  tableNotMergeable: ["الطاولة لا تقبل الدمج", "The table does not allow merging"],
  checkClosed: ["الطلب منتهٍ", "The order is finished"],
  visitClosed: ["زيارة الطاولة مغلقة", "The table visit is closed"],
  visitNotFound: ["زيارة الطاولة غير موجودة", "The table visit does not exist"],
  orderIdsRequired: ["اختر الطلبين", "Choose both orders"],
  cannotMergeSameOrder: ["لا يُدمج الطلب في نفسه", "An order cannot be merged into itself"],
  documentLocked: ["الفاتورة مرحّلة ولا تتغير", "The invoice is posted and cannot change"],
  concurrentModification: ["غيّر مستخدم آخر الفاتورة، أعد المحاولة", "Another user changed the invoice; try again"],
  discardTargetRequired: ["لا يوجد بيع لإلغائه", "There is no sale to discard"],
  invalidBody: ["الطلب المرسل غير صالح", "The request is not valid"],
  recordLocked: ["السجل قيد التعديل من مستخدم آخر، حاول مرة أخرى", "Another user is changing the record; try again"],
};

// Every code the pricing and coupon routes answer, with its text.
const PRICING_CODES: Record<string, [string, string]> = {
  linesRequired: ["السلة بلا بنود", "The cart has no lines"],
  invalidLineAmount: ["كمية أو سعر غير صالح في السلة", "A quantity or price in the cart is not valid"],
  codeRequired: ["أدخل رمز القسيمة", "Enter the coupon code"],
  couponNotFound: ["القسيمة غير موجودة", "The coupon does not exist"],
  couponInactive: ["القسيمة مستخدمة أو غير مفعّلة", "The coupon is used or not active"],
  invalidCouponKind: ["نوع القسيمة غير صالح", "The coupon's kind is not valid"],
  couponExclusiveConflict: ["القسيمة الحصرية لا تجتمع مع عروض اخلط وطابق أو اشترِ واحصل", "An exclusive coupon does not combine with mix-and-match or buy-and-get offers"],
  couponConflict: ["القسيمة استُخدمت في فاتورة أخرى", "The coupon was used on another invoice"],
  invalidBody: ["الطلب المرسل غير صالح", "The request is not valid"],
};

// The codes of the open-order and pricing routes and their translation keys.
export const POS_ORDER_CODES: Record<string, string> = Object.fromEntries(Object.keys(ORDER_CODES).map((c) => [c, `pos.orderErr.${c}`]));
export const POS_PRICING_CODES: Record<string, string> = Object.fromEntries(Object.keys(PRICING_CODES).map((c) => [c, `pos.pricingErr.${c}`]));

export function posOrderTexts(lang: 0 | 1): Record<string, string> {
  const coded = (prefix: string, codes: Record<string, [string, string]>) => Object.entries(codes).map(([c, v]) => [`${prefix}${c}`, v] as const);
  return Object.fromEntries([...Object.entries(TEXTS), ...coded("pos.orderErr.", ORDER_CODES), ...coded("pos.pricingErr.", PRICING_CODES)].map(([k, v]) => [k, v[lang]]));
}
