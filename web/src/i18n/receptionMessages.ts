// Texts of the reception screens: [Arabic, English].
const TEXTS: Record<string, [string, string]> = {
  "reception.turns.date": ["اليوم", "Day"],
  "reception.turns.refresh": ["تحديث", "Refresh"],
  "reception.turns.next": ["الدور التالي", "Next turn"],
  "reception.turns.none": ["لا منتظرين", "Nobody is waiting"],
  "reception.turns.queue": ["الدور", "Turn"],
  "reception.turns.patient": ["المريض", "Patient"],
  "reception.turns.doctor": ["الطبيب", "Doctor"],
  "reception.turns.room": ["الغرفة", "Room"],
  "reception.turns.allergies": ["الحساسية", "Allergies"],
};

// The codes of the booking reads.
const CODES: Record<string, [string, string]> = {
  invalidDate: ["التاريخ غير صالح", "The date is not valid"],
  notFound: ["الحجز غير موجود", "The booking was not found"],
  forbiddenDoctorScope: ["الحجز لطبيب آخر", "The booking belongs to another doctor"],
};

export const RECEPTION_CODES: Record<string, string> = Object.fromEntries(Object.keys(CODES).map((c) => [c, `reception.err.${c}`]));

export function receptionTexts(lang: 0 | 1): Record<string, string> {
  return Object.fromEntries([...Object.entries(TEXTS), ...Object.entries(CODES).map(([c, v]) => [`reception.err.${c}`, v] as const)].map(([k, v]) => [k, v[lang]]));
}
