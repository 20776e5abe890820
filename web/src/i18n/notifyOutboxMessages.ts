// Texts of the hospital's advanced screen, notifications tab: [Arabic, English].
const TEXTS: Record<string, [string, string]> = {
  "notify.tab": ["الإشعارات", "Notifications"],
  "notify.outbox": ["صندوق الرسائل الصادرة", "Outbox"],
  "notify.refresh": ["تحديث", "Refresh"],
  "notify.process": ["إرسال الآن", "Send now"],
  "notify.processed": ["عولجت", "Handled"],
  "notify.new": ["رسالة جديدة", "New message"],
  "notify.channel": ["القناة", "Channel"],
  "notify.toAddress": ["إلى", "To"],
  "notify.bodyTxt": ["النص", "Text"],
  "notify.status": ["الحالة", "Status"],
  "notify.queue": ["إضافة إلى الصندوق", "Queue"],
  "notify.none": ["لا رسائل", "No messages"],
  "notify.gateway": ["بوابة الرسائل", "Messaging gateway"],
  "notify.url": ["العنوان", "Address"],
  "notify.token": ["رمز الدخول", "Access token"],
  "notify.tokenKept": ["اتركه فارغًا للإبقاء على الرمز المحفوظ", "Leave blank to keep the stored token"],
  "notify.channelDefault": ["القناة الافتراضية", "Default channel"],
  "notify.saveGateway": ["حفظ البوابة", "Save the gateway"],
  "notify.saved": ["حُفظ", "Saved"],
  "accrual.one": ["احتساب ليلة اليوم", "Charge tonight"],
  "accrual.all": ["احتساب ليالي كل المقيمين", "Charge every admission's night"],
  "accrual.done": ["احتُسبت الليلة", "The night is charged"],
  "accrual.already": ["الليلة محتسبة من قبل", "The night is charged already"],
  "accrual.posted": ["ليالٍ احتُسبت", "Nights charged"],
};

// The codes of the outbox and gateway routes.
const CODES: Record<string, [string, string]> = {
  invalidBody: ["البيانات غير صالحة: العنوان مطلوب", "The entry is not valid: the address is required"],
  tokenTooLong: ["الرمز أطول من المسموح", "The token is too long"],
  notAccruable: ["لا تُحتسب ليلة لهذا الدخول", "This admission takes no night charge"],
  hourlyNoNightAccrual: ["الدخول بالساعة لا يُحتسب بالليلة", "An hourly admission takes no night charge"],
};

export const NOTIFY_CODES: Record<string, string> = Object.fromEntries(Object.keys(CODES).map((c) => [c, `notify.err.${c}`]));

export function notifyOutboxTexts(lang: 0 | 1): Record<string, string> {
  return Object.fromEntries([...Object.entries(TEXTS), ...Object.entries(CODES).map(([c, v]) => [`notify.err.${c}`, v] as const)].map(([k, v]) => [k, v[lang]]));
}
