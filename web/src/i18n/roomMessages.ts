// Texts of the rooms and room-types screens: [Arabic, English].
const TEXTS: Record<string, [string, string]> = {
  "room.number": ["رقم الغرفة", "Room number"],
  "room.dailyPrice": ["السعر اليومي", "Daily price"],
  "room.hourlyPrice": ["سعر الساعة", "Hourly price"],
  "room.dailyCost": ["التكلفة اليومية", "Daily cost"],
  "room.capacity": ["السعة", "Capacity"],
  "room.floor": ["الطابق", "Floor"],
  "room.building": ["المبنى", "Building"],
  "room.type": ["نوع الغرفة", "Room type"],
  "room.serviceClientType": ["نوع عميل الخدمة", "Service client type"],
  "room.status": ["الحالة", "Status"],
  "room.accountCard": ["بطاقة الحساب", "Account card"],
  "room.tax": ["الضريبة", "Tax"],
  "room.category": ["فئة الغرفة", "Room category"],
  "room.group": ["مجموعة الأصناف", "Item group"],
  "room.employee": ["الموظف", "Employee"],
  "room.area": ["المساحة", "Area"],
  "room.cleanPriority": ["أولوية التنظيف", "Cleaning priority"],
  "room.temperature": ["درجة الحرارة", "Temperature"],
  "room.pressure": ["الضغط", "Pressure"],
  "room.humidity": ["الرطوبة", "Humidity"],
  "room.accessPermission": ["صلاحية الدخول", "Access permission"],
  "room.control": ["التحكم", "Control"],
  "room.description": ["الوصف", "Description"],
  "room.maintenanceAlertDays": ["تنبيه الصيانة بالأيام", "Maintenance alert (days)"],
  "room.lastMaintenance": ["آخر صيانة", "Last maintenance"],
  "room.residenceRequirements": ["متطلبات الإقامة", "Residence requirements"],
  "room.isolation": ["يشمل العزل الطبي", "Includes medical isolation"],
  "room.err.invalidReference": ["السجل المختار غير صالح", "The chosen record is not valid"],
  "room.err.invalidWord": ["القيمة المختارة غير مسموح بها", "The chosen value is not allowed"],
  "room.err.invalidEmployee": ["الطرف المختار يجب أن يكون موظفًا", "The chosen party must be an employee"],
  "room.err.invalidCapacity": ["السعة لا يمكن أن تكون سالبة", "The capacity cannot be negative"],
};

export function roomTexts(lang: 0 | 1): Record<string, string> {
  return Object.fromEntries(Object.entries(TEXTS).map(([k, v]) => [k, v[lang]]));
}
