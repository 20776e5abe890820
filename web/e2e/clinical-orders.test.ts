// Orders from an exam against the real server: the exam's drug line,
// submitted on the doctor's exam screen, becomes a pharmacy order of the
// booking's episode; the
// pharmacy screen dispenses it all ("Dispensed") and shows the charge on
// the episode's panel.
import { expect, it } from "vitest";
import { listUi } from "./listUi";
import { placeManagerInBranch, seedCalls } from "./seed";
import { staffedSuite } from "./staffed";
import { STATUS_WORDS } from "../src/i18n/vocabulary";

// A stored status as the Arabic screen shows it.
const word = (w: string) => STATUS_WORDS[w][0];

let booking = 0;

const suite = staffedSuite(async ({ api }) => {
  const { send, id } = seedCalls(api);
  await send("/v1/install/system-activity", { systemActivity: "hospital" }, "PUT");
  const currency = id(await send("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 }));
  const warehouse = id(await send("/v1/warehouses", { txt: "الصيدلية" }));
  const branch = id(await send("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency, defaultWarehouseId: warehouse }));
  await placeManagerInBranch(api, branch);
  const department = id(await send("/v1/departments", { txt: "العيادة", queueLetter: "A", showInBooking: true }));
  const doctor = id(await send("/v1/accounts", { type: 0, txt: "د. سلمى", showInReception: true }));
  const patient = id(await send("/v1/accounts", { type: 6, txt: "علي حسن عمر" }));
  const service = id(await send("/v1/services", { code: "CONS", txt: "كشف", allDepartments: true, directSalePrice: 100 }));
  const drug = id(await send("/v1/items", { code: "D-1", txt: "أموكسيسيلين 500", isAcceptNegativeSelling: true }));
  const d = new Date();
  const pad = (n: number) => String(n).padStart(2, "0");
  booking = id(
    await send("/v1/reception-bookings", {
      patientId: patient,
      departmentId: department,
      doctorId: doctor,
      serviceId: service,
      serviceAmount: 100,
      appointmentAt: `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} 10:00`,
      status: "Booked",
    }),
  );
  await send("/v1/clinical-exams", {
    receptionBookingId: booking,
    drugLines: [{ itemId: drug, itemTxt: "أموكسيسيلين 500", qty: 2, doseBody: "كبسولة كل 8 ساعات\nبعد الأكل" }],
  });
});

const slow = { timeout: 15000 };
const page = () => suite.page;

it("dispenses all of an exam's submitted drug and shows the charge on the episode", async () => {
  const ui = listUi(page());
  // The doctor submits the exam's orders; its drug line is then "Submitted".
  await ui.chooseEntry(["services", "services-reception"], "reception-exam");
  const desk = page().getByTestId("reception-exam");
  await desk.locator('[name="bookingIdSearch"]').fill("");
  await desk.getByTestId("picker-bookingId-list").locator(`button[data-id="${booking}"]`).click();
  await desk.getByTestId("exam-open-booking").click();
  const form = desk.getByTestId("exam-form");
  await form.getByTestId("exam-submit-orders").click();
  await expect.poll(() => form.getByTestId("exam-line-status").first().textContent(), slow).toBe(word("Submitted"));
  const { send } = seedCalls(suite.api);
  const orders = (await send("/v1/pharmacy-orders")) as { items?: { id: number }[] };
  const order = Number(orders.items?.[0]?.id);
  expect(order).toBeGreaterThan(0);

  await ui.chooseEntry(["inventory", "inventory-movements"], "pharmacy-orders");
  const screen = page().getByTestId("pharmacy-orders");
  await screen.waitFor(slow);
  await screen.locator(`[data-testid=order-row][data-id="${order}"]`).click();
  const detail = screen.getByTestId("pharmacy-order");
  await detail.waitFor(slow);
  await expect.poll(() => detail.getByTestId("order-status").textContent(), slow).toBe(word("Submitted"));
  expect(await detail.getByTestId("order-line").first().textContent()).toContain("كبسولة كل 8 ساعات");
  await detail.getByTestId("order-dispense-all").click();
  await expect.poll(() => detail.getByTestId("order-status").textContent(), slow).toBe(word("Dispensed"));
  await expect.poll(() => detail.getByTestId("line-status").first().textContent(), slow).toBe(word("Dispensed"));
  const panel = detail.getByTestId("episode-charges");
  await panel.waitFor(slow);
  const charge = panel.getByTestId("charge-line").filter({ hasText: "أموكسيسيلين 500" });
  await expect.poll(() => charge.getByTestId("charge-status").textContent(), slow).toBe(word("Approved"));
  expect(await charge.textContent()).toContain("2");
});
