// Records the browser suites prepare through the API before the browser
// signs in.
import type { ApiCall } from "./support";

export interface Reply {
  item?: { id: number };
  id?: number;
  items?: { id: number; code: string }[];
}

// A call that must pass (GET without a body, else POST or the method
// given), and the id of what a reply made.
export function seedCalls(api: ApiCall) {
  const send = async (path: string, body?: unknown, method = "POST"): Promise<Reply> => {
    const res = await api(path, body === undefined ? {} : { method, body: JSON.stringify(body) });
    const reply = await res.json();
    if (!res.ok) throw new Error(`${path}: ${res.status} ${JSON.stringify(reply)}`);
    return reply as Reply;
  };
  const id = (r: Reply) => Number(r.item?.id ?? r.id);
  return { send, id };
}

// The first user ("manager", the browser's) works in the branch, as the
// routes of the session's branch need.
export async function placeManagerInBranch(api: ApiCall, branch: number): Promise<void> {
  const { send, id } = seedCalls(api);
  const departmentId = id(await send("/v1/departments", { txt: "المبيعات" }));
  const employeeId = id(await send("/v1/accounts", { type: 0, txt: "موظف الفرع" }));
  await send("/v1/users/1", { username: "manager", roleId: 1, branchId: branch, departmentId, employeeId }, "PUT");
}

// A branch "BR-1" in riyal.
export async function seedBranch(api: ApiCall): Promise<{ branch: number; currency: number }> {
  const { send, id } = seedCalls(api);
  const currency = id(await send("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 }));
  const branch = id(await send("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency }));
  return { branch, currency };
}

// A branch "BR-1" (or the one given) with a posted Delivery invoice SI-00001
// of customer "مؤسسة الوفاء": a delivery fee of 50, paid in cash to the
// driver, out of a warehouse of this name.
export async function seedPostedDeliverySale(
  api: ApiCall,
  at?: { branch: number; currency: number },
  warehouseTxt = "المخزن الرئيسي",
): Promise<{ branch: number; cash: number; invoice: number; currency: number; warehouse: number; customer: number }> {
  const { send, id } = seedCalls(api);
  const { branch, currency } = at ?? (await seedBranch(api));
  const warehouse = id(await send("/v1/warehouses", { txt: warehouseTxt }));
  const cards = (await send("/v1/account-cards?sortBy=code&sortDir=asc&page=1&pageSize=500")).items ?? [];
  const card = (code: string) => cards.find((c) => c.code === code)!.id;
  // Any other detail card stands for the customer's receivable.
  const receivable = cards.find((c) => c.code.length >= 3 && c.code !== "111")!.id;
  const box = id(await send("/v1/bank-accounts", { name: "صندوق التوصيل", accountCardGlId: card("111") }));
  const cash = id(await send("/v1/payment-methods", { txt: "نقدي السائق", type: "نقدي (Cash)", bankAccountId: box, accountCardId: card("111"), isActive: true, showInSales: true }));
  const customer = id(await send("/v1/accounts", { type: 2, code: "C-1", txt: "مؤسسة الوفاء", accountCardId: receivable }));
  // The delivery fee is what the driver brings back.
  const invoice = id(
    await send("/v1/sales-invoices", {
      branchId: branch,
      currencyId: currency,
      warehouseId: warehouse,
      customerId: customer,
      fulfillmentMode: "Delivery",
      lines: [{ lineKind: "DeliveryFee", qty: 1, unitPrice: 50 }],
      payLines: [{ paymentMethodId: cash, amount: 50 }],
    }),
  );
  await send(`/v1/sales-invoices/${invoice}/post`, {});
  return { branch, cash, invoice, currency, warehouse, customer };
}

// The restaurant's screens show under this activity only.
export async function setRestaurantActivity(api: ApiCall): Promise<void> {
  await seedCalls(api).send("/v1/install/system-activity", { systemActivity: "restaurant" }, "PUT");
}

// The operational seed of the activity with its sample catalogue, through
// the set-up route a client on this machine calls.
export async function applyOperationalSeed(base: string, activity: string): Promise<void> {
  const res = await fetch(`${base}/v1/setup/operational-seed`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ systemActivity: activity, seedSampleItems: true }),
  });
  if (!res.ok) throw new Error(`operational seed ${activity}: ${res.status} ${await res.text()}`);
}

// An installation of the activity with data on its screens: a branch with
// the operational seed (masters, sample items, the workshop's demonstration
// requests), and through the API one document of each kind the activity's
// menu lists, posted where the kind posts.
export async function seedActivityDocuments(api: ApiCall, base: string, activity: string): Promise<{ branch: number }> {
  const { send, id } = seedCalls(api);
  // The seed wants a branch; the records made after it keep clear of its names.
  const at = await seedBranch(api);
  await applyOperationalSeed(base, activity);
  const sale = await seedPostedDeliverySale(api, at, "مخزن الفرع");
  const { branch, warehouse, customer } = sale;
  const cards = (await send("/v1/account-cards?sortBy=code&sortDir=asc&page=1&pageSize=500")).items ?? [];
  const treasury = cards.find((c) => c.code === "111")!.id;
  const box = id(await send("/v1/bank-accounts", { name: "صندوق السندات", formType: "صندوق مالية (خزنة)", accountCardGlId: treasury }));
  const cash = id(await send("/v1/payment-methods", { txt: "نقدي السندات", type: "نقدي (Cash)", bankAccountId: box, accountCardId: treasury, isActive: true }));
  const other = id(await send("/v1/warehouses", { txt: "مخزن المعرض" }));
  const vendor = id(await send("/v1/accounts?type=1", { code: "V-1", txt: "شركة التوريد" }));
  const item = id(await send("/v1/items", { code: "RICE-1", txt: "أرز بسمتي", unitUnitName: "حبة", unitSalePrice1: 50 }));
  const post = (path: string, docID: number) => send(`${path}/${docID}/post`, {});
  const adjustment = id(await send("/v1/stock-adjustments", { warehouseId: warehouse, lines: [{ itemId: item, qtyDelta: 20 }] }));
  await post("/v1/stock-adjustments", adjustment);
  await send("/v1/stock-adjustments", { warehouseId: warehouse, lines: [{ itemId: item, qtyDelta: 1 }] });
  const transfer = id(await send("/v1/stock-transfers", { fromWarehouseId: warehouse, toWarehouseId: other, lines: [{ itemId: item, qty: 2 }] }));
  await post("/v1/stock-transfers", transfer);
  const doc = { branchId: branch, currencyId: sale.currency, warehouseId: warehouse, customerId: customer };
  const invoice = id(
    await send("/v1/sales-invoices", {
      ...doc,
      lines: [{ sourceId: item, qty: 4, unitPrice: 50 }],
      creditTotal: 200,
      installmentFirstDue: new Date().toISOString().slice(0, 10),
      installmentCount: 2,
      installmentPeriodDays: 30,
    }),
  );
  await post("/v1/sales-invoices", invoice);
  const back = { originalSalesInvoiceId: invoice, customerId: customer, branchId: branch, warehouseId: warehouse, lines: [{ itemId: item, itemTxt: "أرز بسمتي", qty: 1, unitPrice: 50 }] };
  await post("/v1/sales-returns", id(await send("/v1/sales-returns", back)));
  const { warehouseId: _w, ...note } = back;
  await send("/v1/sales-debit-notes", note);
  await send("/v1/sales-quotes", { ...doc, lines: [{ itemId: item, qty: 1, unitPrice: 50 }] });
  await send("/v1/sales-orders", { ...doc, lines: [{ itemId: item, qty: 1, unitPrice: 50 }] });
  const purchase = { vendorId: vendor, branchId: branch, currencyId: sale.currency, warehouseId: warehouse, lines: [{ itemId: item, qty: 3, unitPrice: 20 }] };
  await send("/v1/purchase-orders", purchase);
  const bill = id(await send("/v1/purchase-invoices", { ...purchase, externalRef: "BILL-1" }));
  await post("/v1/purchase-invoices", bill);
  const billLine = ((await send(`/v1/purchase-invoices/${bill}`)) as { item?: { lines?: { id: number }[] } }).item?.lines?.[0]?.id;
  await send("/v1/purchase-returns", { purchaseInvoiceId: bill, lines: [{ purchaseInvoiceLineId: billLine, qty: 1 }] });
  await post(
    "/v1/payment-vouchers",
    id(await send("/v1/payment-vouchers", { vendorId: vendor, branchId: branch, currencyId: sale.currency, payLines: [{ paymentMethodId: cash, amount: 20 }], allocationLines: [{ purchaseInvoiceId: bill, amount: 20 }] })),
  );
  await post(
    "/v1/receipt-vouchers",
    id(await send("/v1/receipt-vouchers", { customerId: customer, branchId: branch, currencyId: sale.currency, payLines: [{ paymentMethodId: cash, amount: 50 }], allocationLines: [{ salesInvoiceId: invoice, amount: 50 }] })),
  );
  await seedActivityOwnDocuments(api, activity, { branch, customer, item, warehouse });
  return { branch };
}

// The documents only the activity's own screens list.
async function seedActivityOwnDocuments(api: ApiCall, activity: string, at: { branch: number; customer: number; item: number; warehouse: number }): Promise<void> {
  const { send, id } = seedCalls(api);
  const today = new Date();
  const pad = (n: number) => String(n).padStart(2, "0");
  const day = `${today.getFullYear()}-${pad(today.getMonth() + 1)}-${pad(today.getDate())}`;
  if (activity === "restaurant") {
    // At a reservable table, tomorrow evening.
    const table = id(await send("/v1/dining-tables", { code: "T-2", txt: "طاولة النافذة", number: "2", branchId: at.branch, seats: 4, isReservable: true, isActive: true }));
    const next = new Date(today.getTime() + 86_400_000);
    const evening = `${next.getFullYear()}-${pad(next.getMonth() + 1)}-${pad(next.getDate())}`;
    await send("/v1/dining-reservations", { branchId: at.branch, diningTableId: table, contactName: "خالد سعيد", guests: 4, startAt: `${evening} 20:00:00`, endAt: `${evening} 22:00:00`, status: "Confirmed" });
  }
  if (activity === "pharmacy" || activity === "clinics" || activity === "hospital") {
    const department = id(await send("/v1/departments", { txt: "العيادة", queueLetter: "A", showInBooking: true }));
    const doctor = id(await send("/v1/accounts", { type: 0, txt: "د. سلمى", showInReception: true }));
    const patient = id(await send("/v1/accounts", { type: 6, txt: "علي حسن عمر" }));
    const service = id(await send("/v1/services", { code: "CONS", txt: "كشف", allDepartments: true, directSalePrice: 100 }));
    const booking = id(await send("/v1/reception-bookings", { patientId: patient, departmentId: department, doctorId: doctor, serviceId: service, serviceAmount: 100, appointmentAt: `${day} 10:00`, status: "Booked" }));
    await send("/v1/clinical-exams", { receptionBookingId: booking, drugLines: [{ itemId: at.item, itemTxt: "أرز بسمتي", qty: 1, doseBody: "مرة يوميًا" }] });
    if (activity === "hospital") {
      const room = id(await send("/v1/rooms", { number: "101", txt: "جناح أ", dailyPrice: 300, status: "فارغة" }));
      await send("/v1/beds", { roomId: room, code: "B-101-1" });
      await send("/v1/admissions", { patientId: patient, roomId: room });
    }
  }
}
