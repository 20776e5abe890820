import { DELIVERY_CODES } from "./deliveryScreenMessages";

// Texts of the till's campaigns, the delivery board and the dining tables
// and floors: [Arabic, English].
const TEXTS: Record<string, [string, string]> = {
  "campaign.kind": ["نوع العرض", "Kind"],
  "campaign.kind.HappyHour": ["ساعة سعيدة", "Happy hour"],
  "campaign.kind.MixMatch": ["اخلط وطابق", "Mix and match"],
  "campaign.kind.BXGY": ["اشترِ واحصل", "Buy X get Y"],
  "campaign.kind.Promo": ["عرض ترويجي", "Promotion"],
  "campaign.kind.Loyalty": ["مكافأة ولاء", "Loyalty reward"],
  "campaign.amount": ["مبلغ الخصم", "Amount off"],
  "campaign.startHour": ["من الساعة", "From hour"],
  "campaign.endHour": ["إلى الساعة", "To hour"],
  "campaign.hours": ["الساعات", "Hours"],
  "campaign.startDate": ["من تاريخ", "From date"],
  "campaign.endDate": ["إلى تاريخ", "To date"],
  "campaign.buyQty": ["كمية الشراء", "Units bought"],
  "campaign.getQty": ["كمية الخصم", "Units discounted"],
  "campaign.exclusive": ["حصري", "Exclusive"],
  "campaign.allCatalog": ["كل الأصناف", "Whole catalogue"],
  "campaign.itemIds": ["أرقام الأصناف (مفصولة بفواصل)", "Item ids (comma separated)"],
  "campaign.groupIds": ["أرقام المجموعات (مفصولة بفواصل)", "Group ids (comma separated)"],
  "campaign.branch": ["الفرع (فارغ: كل الفروع)", "Branch (blank: every branch)"],
  "board.status.Packing": ["تجهيز", "Packing"],
  "board.status.Dispatch": ["إرسال", "Dispatch"],
  "board.status.OutForDelivery": ["خرج للتوصيل", "Out for delivery"],
  "board.status.Delivered": ["تم التسليم", "Delivered"],
  "board.status.other": ["أخرى", "Other"],
  "board.move": ["نقل إلى", "Move to"],
  "board.invoice": ["الفاتورة", "Invoice"],
  "board.recipient": ["المستلم", "Recipient"],
  "board.table": ["الطاولة", "Table"],
  "board.driver": ["السائق", "Driver"],
  "board.empty": ["لا توصيلات", "No deliveries"],
  "board.refresh": ["تحديث", "Refresh"],
  "dining.number": ["رقم الطاولة", "Table number"],
  "dining.zone": ["المنطقة", "Zone"],
  "dining.floor": ["الصالة", "Floor"],
  "dining.seats": ["المقاعد", "Seats"],
  "dining.minGuests": ["أقل عدد للضيوف", "Fewest guests"],
  "dining.maxGuests": ["أكبر عدد للضيوف", "Most guests"],
  "dining.shape": ["الشكل", "Shape"],
  "dining.shape.none": ["بلا شكل", "No shape"],
  "dining.shape.square": ["مربع", "Square"],
  "dining.shape.rectangle": ["مستطيل", "Rectangle"],
  "dining.shape.round": ["دائري", "Round"],
  "dining.shape.oval": ["بيضاوي", "Oval"],
  "dining.shape.bar": ["بار", "Bar"],
  "dining.reservable": ["تقبل الحجز", "Reservable"],
  "dining.mergeable": ["تقبل الدمج", "Mergeable"],
  "dining.tables": ["الطاولات", "Tables"],
  "dining.filterFloor": ["الصالة", "Floor"],
  "dining.allFloors": ["كل الصالات", "Every floor"],
  "dining.view.list": ["القائمة", "List"],
  "dining.view.plan": ["مخطط الصالة", "Floor plan"],
  "dining.planHint": ["اسحب الطاولة إلى مكانها؛ يحفظ المكان عند الإفلات", "Drag a table to its place; the place is kept when you let go"],
  "dining.unplaced": ["لم توضع بعد", "Not placed yet"],
};

// The codes of the campaign routes.
const CAMPAIGN: Record<string, [string, string]> = {
  codeRequired: ["أدخل رمز العرض", "Enter the campaign's code"],
  invalidCampaignKind: ["نوع العرض غير صالح", "The campaign kind is not valid"],
  invalidPercent: ["النسبة بين 0 و100", "The percent lies from 0 to 100"],
  invalidAmount: ["المبلغ لا يكون سالبًا", "The amount may not be negative"],
  invalidHour: ["الساعة بين 0 و23", "The hour lies from 0 to 23"],
  invalidQty: ["الكمية لا تكون سالبة", "A quantity may not be negative"],
  invalidDate: ["التاريخ غير صالح", "The date is not valid"],
  invalidDateRange: ["تاريخ النهاية قبل تاريخ البداية", "The end date is before the start date"],
  bxgyQtyRequired: ["أدخل كمية الشراء وكمية الخصم", "Enter the units bought and the units discounted"],
  campaignScopeRequired: ["حدد الأصناف أو المجموعات أو الفرع أو كل الأصناف", "Choose items, groups, a branch or the whole catalogue"],
  notFound: ["العرض غير موجود", "The campaign does not exist"],
  invalidId: ["رقم العرض غير صالح", "The campaign number is not valid"],
};

// The delivery queue answers in the words of the deliveries' routes; its
// ids are its own.
const BOARD: Record<string, [string, string]> = {
  invalidId: ["رقم التوصيل غير صالح", "The delivery number is not valid"],
};

// The codes of the table and floor routes.
const DINING: Record<string, [string, string]> = {
  invalidZone: ["المنطقة المختارة غير صالحة", "The chosen zone is not valid"],
  invalidFloor: ["الصالة المختارة غير موجودة", "The chosen floor does not exist"],
  branchMismatch: ["الصالة تتبع فرعًا آخر", "The floor belongs to another branch"],
  invalidShape: ["الشكل غير مسموح", "The shape is not allowed"],
  layoutOutOfRange: ["المكان خارج المخطط", "The place lies outside the plan"],
  tableHasOpenVisit: ["لا تحذف طاولة عليها زيارة مفتوحة", "A table with an open visit cannot be deleted"],
  floorHasTables: ["لا تحذف صالة عليها طاولات", "A floor that has tables cannot be deleted"],
};

const keysOf = (prefix: string, codes: Record<string, [string, string]>) => Object.fromEntries(Object.keys(codes).map((c) => [c, `${prefix}.${c}`]));

// The codes each screen's routes answer and their translation keys; the
// shared codes (names, branches, rights) come from the common tables.
export const CAMPAIGN_CODES: Record<string, string> = keysOf("campaign.err", CAMPAIGN);
export const BOARD_CODES: Record<string, string> = { ...DELIVERY_CODES, ...keysOf("board.err", BOARD) };
export const DINING_CODES: Record<string, string> = { ...keysOf("dining.err", DINING), invalidBranch: "list.err.invalidBranch", invalidId: "list.err.invalidId" };

export function opsPageTexts(lang: 0 | 1): Record<string, string> {
  const all: [string, [string, string]][] = [
    ...Object.entries(TEXTS),
    ...Object.entries(CAMPAIGN).map(([c, v]) => [`campaign.err.${c}`, v] as [string, [string, string]]),
    ...Object.entries(BOARD).map(([c, v]) => [`board.err.${c}`, v] as [string, [string, string]]),
    ...Object.entries(DINING).map(([c, v]) => [`dining.err.${c}`, v] as [string, [string, string]]),
  ];
  return Object.fromEntries(all.map(([k, v]) => [k, v[lang]]));
}
