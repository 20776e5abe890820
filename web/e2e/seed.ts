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

// A branch "BR-1" with a posted Delivery invoice SI-00001 of customer
// "مؤسسة الوفاء": a delivery fee of 50, paid in cash to the driver.
export async function seedPostedDeliverySale(api: ApiCall): Promise<{ branch: number; cash: number; invoice: number }> {
  const { send, id } = seedCalls(api);
  const currency = id(await send("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 }));
  const branch = id(await send("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency }));
  const warehouse = id(await send("/v1/warehouses", { txt: "المخزن الرئيسي" }));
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
  return { branch, cash, invoice };
}

// The restaurant's screens show under this activity only.
export async function setRestaurantActivity(api: ApiCall): Promise<void> {
  await seedCalls(api).send("/v1/install/system-activity", { systemActivity: "restaurant" }, "PUT");
}
