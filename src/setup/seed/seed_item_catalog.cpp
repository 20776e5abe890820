/*
 * Builds the sample item lists for each activity as plain data in memory; nothing here touches the
 * database. A base spec comes from item, and the other helpers take a spec by value, change it and
 * return it, so calls nest around one another. seed_items.cpp picks one list by activity and
 * writes it, making departments from the department texts and joining assemblies to their
 * components by item code. A code or text changed here may therefore need the same change there
 * and in the restaurant links of seed_extras.cpp.
 */
#include "setup/seed/seed_items.hpp"

namespace qorvan::setup {
namespace {

// seed_items.cpp compares itemType with its own copy of this text to set the ComponentsOnly
// policy, so the two must stay identical.
constexpr const char* kAssembly = "مادة تجميعية";

// The sale price comes before the buy price and both are doubles, so swapped arguments still
// compile. The steam iron row reads sale 320, buy 240, opening 24. Fields not set here keep the
// defaults of seedItemSpec until a wrapper sets them.
seedItemSpec item(const char* code, const char* txt, const char* dept, double sale, double buy, double opening,
                  const char* barcode, const char* description) {
  seedItemSpec s;
  s.code = code;
  s.txt = txt;
  s.deptTxt = dept;
  s.salePrice = sale;
  s.buyPrice = buy;
  s.openingQty = opening;
  s.barcode = barcode;
  s.description = description;
  return s;
}

// Marks the item as made from components; the components themselves are listed apart, in
// componentsOf. Without notes the field is set to empty text, and enrichment then leaves the notes
// of an existing item alone.
seedItemSpec assembly(seedItemSpec s, const char* notes = "") {
  s.itemType = kAssembly;
  s.notes = notes;
  return s;
}

// Sets a flag only; no link to a main item is made.
seedItemSpec complement(seedItemSpec s) {
  s.isComplement = true;
  return s;
}

// Sets showPharmacy, without which enrichSeedCatalogItem skips the drug fields of an item that
// already exists. isNarcotic is left at its default.
seedItemSpec drug(seedItemSpec s, const char* generic, const char* trade, bool prescription, const char* warnings,
                  const char* storage) {
  s.showPharmacy = true;
  s.genericName = generic;
  s.tradeName = trade;
  s.needsPrescription = prescription;
  s.drugWarnings = warnings;
  s.storageConditions = storage;
  return s;
}

// Adds a larger unit with its own prices and barcode; rate is how many base units it holds. A
// carton of irons at 1800 for 6 comes to 300 each, against 320 singly. The prices are stored as
// given, not worked out from rate.
seedItemSpec carton(seedItemSpec s, double rate, double sale, double buy, const char* barcode) {
  s.altUnits.push_back(
      {.unitTxt = "كرتون", .conversionRate = rate, .salePrice = sale, .buyPrice = buy, .barcode = barcode});
  return s;
}

}  // namespace

// The four parts of ITEM-SM-COMB are named by code in componentsOf: ITEM-SM-012, 007, 009 and 006.
// Dropping one from this list drops its line from the set without an error, because lines with
// unknown codes are skipped.
std::vector<seedItemSpec> seedSalesItemSpecs() {
  const char* home = "أجهزة كهربائية منزلية";
  const char* electronics = "إلكترونيات";
  const char* cables = "إكسسوارات وكابلات";
  return {
      carton(item("ITEM-SM-001", "مكواة بخار 2400 واط", home, 320, 240, 24, "6282001001234",
                  "مكواة بخار للملابس — 2400 واط."),
             6, 1800, 1350, "6282001001235"),
      item("ITEM-SM-002", "خلاط مطبخ 1.5 لتر", home, 450, 320, 18, "6282002005678", "خلاط مطبخ كهربائي — وعاء 1.5 لتر."),
      item("ITEM-SM-003", "مكنسة كهربائية 2000 واط", home, 890, 650, 12, "6282003001111",
           "مكنسة كهربائية للأرضيات — 2000 واط."),
      item("ITEM-SM-004", "ميكروويف 25 لتر", home, 1250, 950, 10, "6282004002222", "فرن ميكروويف — 25 لتر."),
      item("ITEM-SM-005", "تلفزيون 55 بوصة 4K", electronics, 8500, 7200, 8, "6282005003333", "شاشة 55 بوصة 4K UHD."),
      item("ITEM-SM-006", "سماعات بلوتوث", electronics, 180, 120, 40, "6282006004444", "سماعات أذن لاسلكية بلوتوث."),
      carton(item("ITEM-SM-007", "شاحن جوال 65 واط USB-C", electronics, 95, 60, 60, "6282007005555",
                  "شاحن سريع 65 واط USB-C."),
             10, 850, 550, "6282007005556"),
      item("ITEM-SM-008", "راوتر واي فاي dual-band", electronics, 420, 300, 20, "6282008006666",
           "راوتر منزلي dual-band AC1200."),
      item("ITEM-SM-009", "فلاش USB 64 GB", electronics, 55, 35, 80, "6282009007777",
           "ذاكرة فلاش USB 3.0 — 64 جيجابايت."),
      item("ITEM-SM-010", "ساعة ذكية", electronics, 650, 480, 15, "6282010008888", "ساعة ذكية — مقاومة للماء."),
      item("ITEM-SM-011", "مروحة standing 16 بوصة", home, 280, 200, 22, "6282011009999",
           "مروحة أرضية 16 بوصة — 3 سرعات."),
      item("ITEM-SM-012", "كيبورد وماوس لاسلكي", cables, 145, 95, 35, "6282012010000", "طقم كيبورد وماوس لاسلكي."),
      assembly(item("ITEM-SM-COMB", "طقم مكتب منزلي", electronics, 920, 680, 12, "6282013011111",
                    "طقم جاهز: كيبورد وماوس + شاحن + فلاش + سماعات."),
               "تُخصم مكونات الطقم من المخزن عند البيع."),
      complement(
          item("ITEM-SM-COMP-01", "كابل HDMI 2 م", cables, 35, 18, 100, "6282014012222", "كابل HDMI 2.0 — طول 2 متر.")),
      complement(item("ITEM-SM-COMP-02", "بطاريات AAA (4 حبات)", cables, 12, 6, 150, "6282015013333",
                      "بطاريات قلوية AAA — 4 حبات.")),
  };
}

// The department texts also serve as keys: the extras use them to attach the kitchen, and
// departmentColour to pick a colour. مشروبات has no entry there, so no colour is written for it.
// An assembly's price is entered by hand: the burger combo sells at 30, while its burger, fries
// and cola sell for 22 + 8 + 3 = 33 apart.
std::vector<seedItemSpec> seedRestaurantItemSpecs() {
  const char* food = "مأكولات";
  const char* drinks = "مشروبات";
  const char* pizza = "بيتزا";
  return {
      item("ITEM-RST-001", "برجر لحم", food, 22, 14, 50, "6282001001111", "برجر لحم بقري 150 غ مع خبز طازج."),
      item("ITEM-RST-002", "دجاج مشوي", food, 28, 18, 40, "6282002002222", "نصف دجاجة مشوية مع بهارات خاصة."),
      item("ITEM-RST-003", "كولا 330 مل", drinks, 3, 1.8, 120, "6282003003333", "مشروب غازي — علبة 330 مل."),
      item("ITEM-RST-004", "لحم مشكل", "لحوم", 45, 32, 25, "6282004004444", "لحم بقري مفروم طازج — 500 غ."),
      item("ITEM-RST-DOUGH", "عجينة بيتزا", pizza, 4, 2.5, 80, "6282005005555", "عجينة بيتزا جاهزة — قطر 30 سم."),
      item("ITEM-RST-CHEESE", "جبنة موزاريلا", pizza, 6, 4, 60, "6282006006666", "جبنة موزاريلا مبشورة — 250 غ."),
      item("ITEM-RST-SAUCE", "صلصة طماطم", pizza, 2, 1.2, 70, "6282007007777", "صلصة طماطم للبيتزا — 200 مل."),
      assembly(item("ITEM-RST-COMB", "بيتزا مارجريتا", pizza, 35, 22, 30, "6282008008888",
                    "بيتزا مارجريتا كلاسيكية — عجينة + جبنة + صلصة."),
               "تُحضّر من مكونات المخزن عند البيع."),
      item("ITEM-RST-FRIES", "بطاطس مقلية", food, 8, 4.5, 65, "6282008018889", "بطاطس مقلية مجمدة — حصة 200 غ."),
      assembly(item("ITEM-RST-COMB2", "وجبة برجر كومبو", food, 30, 19, 35, "6282008028890", "برجر لحم + بطاطس + كولا.")),
      item("ITEM-RST-005", "سلطة خضراء", food, 15, 9, 35, "6282009009999", "سلطة خضراء طازجة مع صوص زيت زيتون."),
      item("ITEM-RST-006", "عصير مانجو", drinks, 10, 6, 45, "6282010010000", "عصير مانجو طازج — كوب 400 مل."),
      complement(item("ITEM-RST-COMP-01", "جبنة إضافية", food, 3, 1.5, 200, "6282011011111",
                      "شريحة جبنة إضافية للبرجر أو البيتزا.")),
      complement(item("ITEM-RST-COMP-02", "صوص حار", food, 1.5, 0.6, 250, "6282012012222", "صوص فلفل حار — حصة 30 مل.")),
  };
}

// Where unitTxt is blank the department decides the base unit: items under أدوية are counted in
// علبة and the rest in قطعة. Only the first three go through drug, so the others in that
// department carry no pharmacy details.
std::vector<seedItemSpec> seedPharmacyItemSpecs() {
  const char* drugs = "أدوية";
  const char* supplies = "مستهلكات طبية";
  return {
      drug(item("ITEM-PH-001", "باراسيتامول 500 مج", drugs, 12, 8, 100, "6283001001111", "مسكن وخافض حرارة — 20 قرص."),
           "Paracetamol", "باراسيتامول", false, "لا تتجاوز 4 جرام يومياً", "يُحفظ بعيداً عن الضوء"),
      drug(item("ITEM-PH-002", "أموكسيسيلين 500 مج", drugs, 25, 18, 80, "6283002002222",
                "مضاد حيوي واسع الطيف — 21 كبسولة."),
           "Amoxicillin", "أموكسيسيلين", true, "يُستخدم حسب تعليمات الطبيب", "يُحفظ في درجة حرارة أقل من 25°م"),
      drug(item("ITEM-PH-003", "فيتامين C 1000 مج", drugs, 18, 12, 60, "6283003003333", "مكمل غذائي — 30 قرص فوار."),
           "Ascorbic Acid", "فيتامين C", false, "", "يُحفظ في مكان جاف"),
      item("ITEM-PH-004", "قطرة عين مرطبة", drugs, 22, 15, 40, "6283004004444", "قطرة عين مرطبة للجفاف — 10 مل."),
      item("ITEM-PH-005", "كريم مرطب للبشرة", drugs, 28, 19, 35, "6283005005555", "كريم مرطب يومي — 100 مل."),
      item("ITEM-PH-006", "مطهر يد كحولي", drugs, 15, 9, 75, "6283006006666", "جل مطهر لليدين 70% كحول — 250 مل."),
      item("ITEM-PH-007", "ضماد مرن", supplies, 6, 3.5, 120, "6283007007777", "لفافة ضماد مرن 10 سم × 4 م."),
      item("ITEM-PH-008", "شاش طبي معقم", supplies, 4, 2.2, 150, "6283008008888", "شاش طبي معقم — 10 × 10 سم."),
      assembly(item("ITEM-PH-KIT", "حقيبة إسعافات أولية", supplies, 45, 28, 20, "6283009009999",
                    "حقيبة جاهزة: ضماد + شاش + مطهر + قطرة عين."),
               "تُجمّع من مكونات المخزن."),
      complement(item("ITEM-PH-COMP-01", "ملعقة قياس دواء", supplies, 2, 0.8, 180, "6283010010000",
                      "ملعقة بلاستيكية لقياس جرعات الشراب.")),
      complement(item("ITEM-PH-COMP-02", "كيس حفظ أدوية", supplies, 1, 0.4, 220, "6283011011111",
                      "كيس بلاستيك محكم لحفظ الأدوية.")),
  };
}

// Serves clinics and hospitals alike. The kit takes one syringe, two gauzes and one alcohol: sold
// singly that is 2 + 2 × 3 + 12 = 20, against 18 for the kit. The buy prices, 1 + 2 × 1.5 + 7, add
// up to the kit's 11.
std::vector<seedItemSpec> seedClinicsItemSpecs() {
  const char* supplies = "مستهلكات طبية";
  return {
      item("ITEM-CL-001", "كماش طبي", supplies, 3, 1.5, 150, "6284001001111", "كماش طبي معقم — 5 × 5 سم."),
      item("ITEM-CL-002", "سرنجة 5 مل", supplies, 2, 1, 200, "6284002002222", "سرنجة طبية معقمة 5 مل مع إبرة."),
      drug(item("ITEM-CL-003", "باراسيتامول شراب", "أدوية", 15, 10, 50, "6284003003333",
                "شراب خافض حرارة للأطفال — 100 مل."),
           "Paracetamol", "باراسيتامول شراب", false, "للأطفال حسب العمر", "يُحفظ بعيداً عن الضوء"),
      carton(item("ITEM-CL-004", "قفازات طبية", supplies, 8, 5, 90, "6284004004444", "قفازات لاتكس — علبة 100 قفاز."),
             10, 70, 45, "6284004004445"),
      item("ITEM-CL-005", "كحول طبي 70%", supplies, 12, 7, 60, "6284005005555", "كحول طبي للتعقيم — 500 مل."),
      item("ITEM-CL-006", "لاصق طبي", supplies, 5, 2.8, 110, "6284006006666", "لاصق طبي مرن — 5 م × 2.5 سم."),
      assembly(
          item("ITEM-CL-KIT", "طقم حقن جاهز", supplies, 18, 11, 40, "6284007007777", "طقم: سرنجة + كماش + كحول طبي.")),
      item("ITEM-CL-007", "مقياس حرارة رقمي", supplies, 35, 22, 25, "6284008008888",
           "مقياس حرارة رقمي للاستخدام السريري."),
      complement(item("ITEM-CL-COMP-01", "لاصق جروح صغير", supplies, 1.5, 0.6, 300, "6284009011111",
                      "لاصق جروح لاصق — 10 قطع.")),
      complement(item("ITEM-CL-COMP-02", "كمادة باردة فورية", supplies, 4, 2, 80, "6284010012222",
                      "كمادة باردة أحادية الاستخدام.")),
  };
}

}  // namespace qorvan::setup
