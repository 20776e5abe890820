// The desk's money against the real server: part of a booking collected in
// cash shows the receipt's number, the rest goes into three installments
// that the installments screen lists and pays one by one, and a booking's
// stay is checked in and out; the installments screen reminds today's dues
// once a day.
import { expect, it } from "vitest";
import { ar } from "../src/i18n/messages";
import { listUi } from "./listUi";
import { placeManagerInBranch, seedCalls } from "./seed";
import { staffedSuite } from "./staffed";
import type { ApiCall } from "./support";

const today = () => {
  const d = new Date();
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
};

let cash = 0;
let seeded: { api: ApiCall; booking: (who: number, at: string) => Promise<{ item?: { id: number } }>; patient: (name: string, phone: string) => Promise<number> };

const suite = staffedSuite(async ({ api }) => {
  const { send, id } = seedCalls(api);
  await send("/v1/install/system-activity", { systemActivity: "clinics" }, "PUT");
  const currency = id(await send("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 }));
  const branch = id(await send("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency }));
  await placeManagerInBranch(api, branch);
  const cards = (await send("/v1/account-cards?sortBy=code&sortDir=asc&page=1&pageSize=500")).items ?? [];
  const card = (code: string) => cards.find((c) => c.code === code)!.id;
  const receivable = cards.find((c) => c.code.length >= 3 && c.code !== "111")!.id;
  const box = id(await send("/v1/bank-accounts", { name: "صندوق الاستقبال", formType: "صندوق مالية (خزنة)", accountCardGlId: card("111") }));
  cash = id(await send("/v1/payment-methods", { txt: "نقدي الاستقبال", type: "نقدي (Cash)", bankAccountId: box, accountCardId: card("111"), isActive: true, showInSales: true }));
  const department = id(await send("/v1/departments", { txt: "العيادة", queueLetter: "A", showInBooking: true }));
  const doctor = id(await send("/v1/accounts", { type: 0, txt: "د. سلمى", showInReception: true }));
  const patient = id(await send("/v1/accounts", { type: 6, txt: "علي حسن عمر", accountCardId: receivable }));
  const guest = id(await send("/v1/accounts", { type: 6, txt: "منى عادل", accountCardId: receivable }));
  const service = id(await send("/v1/services", { code: "CONS", txt: "كشف", allDepartments: true, directSalePrice: 100 }));
  const room = id(await send("/v1/rooms", { number: "101", txt: "غرفة 101", dailyPrice: 100 }));
  const booking = (who: number, at: string, more: Record<string, unknown> = {}) =>
    send("/v1/reception-bookings", { patientId: who, departmentId: department, doctorId: doctor, serviceId: service, serviceAmount: 100, appointmentAt: `${today()} ${at}`, status: "Booked", ...more });
  seeded = { api, booking, patient: async (txt, phone1) => id(await send("/v1/accounts", { type: 6, txt, phone1, accountCardId: receivable })) };
  await booking(patient, "10:00");
  await booking(guest, "11:00", { stayEnabled: true, stayRoomId: room, stayNights: 1, stayBillingMode: "Daily", stayOccupancyMode: "Prepaid" });
});

const slow = { timeout: 15000 };
const page = () => suite.page;
const editor = () => page().getByTestId("booking-editor");

it("collects part in cash, the rest in three installments, and pays the first from the installments screen", async () => {
  const ui = listUi(page());
  await ui.chooseEntry(["services", "services-reception"], "reception");
  await ui.rowOf("علي حسن").dblclick();
  const collect = editor().getByTestId("booking-collect");
  await collect.waitFor();
  await collect.locator("[name=collectMode]").selectOption("partial");
  await collect.locator("[name=collectPaid]").fill("40");
  await collect.locator("[name=paymentMethodId]").selectOption(String(cash));
  await collect.getByTestId("collect-save").click();
  await expect.poll(() => collect.getByTestId("collect-receipt").textContent(), slow).toContain("RV-00001");
  await expect.poll(() => collect.getByTestId("booking-remaining").textContent(), slow).toContain("60");

  await collect.locator("[name=collectMode]").selectOption("installmentFull");
  await collect.locator("[name=collectPaid]").fill("0");
  await collect.locator("[name=installmentCount]").fill("3");
  await collect.getByTestId("collect-save").click();
  await expect.poll(() => collect.getByTestId("booking-remaining").textContent(), slow).toContain("60");
  await editor().getByTestId("booking-close").click();

  await ui.chooseEntry(["services", "services-reception"], "reception-installments");
  const screen = page().getByTestId("reception-installments");
  const rows = screen.getByTestId("reception-installment-row");
  await expect.poll(() => rows.count(), slow).toBe(3);
  expect(await screen.getByTestId("reception-installment-amount").allTextContents()).toEqual(["20.00", "20.00", "20.00"]);
  const first = rows.first();
  await first.getByTestId("reception-installment-pay-open").click();
  const dialog = page().getByTestId("reception-installment-pay");
  await dialog.locator("[name=paymentMethodId]").selectOption(String(cash));
  await dialog.getByTestId("reception-installment-pay-save").click();
  await expect.poll(() => first.getByTestId("reception-installment-status").textContent(), slow).toBe(ar["reception.installments.Paid"]);
  expect(await first.getByTestId("reception-installment-receipt").textContent()).toBe("RV-00002");
});

it("checks a stay in and out", async () => {
  const ui = listUi(page());
  await ui.chooseEntry(["services", "services-reception"], "reception");
  await ui.rowOf("منى عادل").dblclick();
  const actions = editor().getByTestId("booking-desk-actions");
  await actions.getByTestId("stay-check-in").click();
  await expect.poll(() => actions.getByTestId("stay-times").textContent(), slow).toContain(today());
  await actions.getByTestId("stay-check-out").click();
  await expect.poll(async () => ((await actions.getByTestId("stay-times").textContent()) ?? "").split(today()).length, slow).toBe(3);
  await actions.getByTestId("stay-check-out").click();
  await expect.poll(() => editor().getByTestId("list-error").locator("span").first().textContent(), slow).toBe(ar["reception.err.stayAlreadyCheckedOut"]);
});

it("reminds the installment due today once a day", async () => {
  const { send, id } = seedCalls(seeded.api);
  const who = await seeded.patient("سامي فؤاد", "+201000111");
  const booked = id(await seeded.booking(who, "12:00"));
  await send(`/v1/reception-bookings/${booked}/pay`, { mode: "installmentFull", paidAmount: 0, paymentMethodId: cash, installmentFirstDue: today(), installmentCount: 2, installmentPeriodDays: 30 });
  const ui = listUi(page());
  await ui.chooseEntry(["services", "services-reception"], "reception-installments");
  const screen = page().getByTestId("reception-installments");
  await expect.poll(() => screen.getByTestId("reception-installment-row").count(), slow).toBe(5);
  const notify = screen.getByTestId("reception-installment-notify");
  const result = screen.getByTestId("reception-installment-notified");
  // The first test's part due today is paid by now: only the new one is told.
  await notify.click();
  await expect.poll(() => result.textContent(), slow).toBe(`${ar["reception.installments.notified"]}: 1`);
  const outbox = async () => ((await (await seeded.api("/v1/notify-outbox")).json()).items ?? []) as { toAddress: string; status: string; bodyTxt: string }[];
  const queued = await outbox();
  expect(queued.map((m) => [m.toAddress, m.status])).toEqual([["+201000111", "Queued"]]);
  expect(queued[0].bodyTxt).toContain("سامي فؤاد");
  await notify.click();
  await expect.poll(() => result.textContent(), slow).toBe(`${ar["reception.installments.notified"]}: 0`);
  expect((await outbox()).length).toBe(1);
});
