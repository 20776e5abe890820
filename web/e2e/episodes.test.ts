// A visit episode's charges and the medical operations catalogue against
// the real server: a supply added to a booking's episode (opened from the
// admission that shares it) is issued with the hand-made filter and shows
// "Invoiced" with the invoice's number; an operation of two services shows
// its totals on its list.
import { expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { listUi } from "./listUi";
import { placeManagerInBranch, seedCalls } from "./seed";
import { staffedSuite } from "./staffed";
import { STATUS_WORDS } from "../src/i18n/vocabulary";

// A stored status as the Arabic screen shows it.
const word = (w: string) => STATUS_WORDS[w][0];

const suite = staffedSuite(async ({ api }) => {
  const { send, id } = seedCalls(api);
  await send("/v1/install/system-activity", { systemActivity: "hospital" }, "PUT");
  const currency = id(await send("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 }));
  const branch = id(await send("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency }));
  await placeManagerInBranch(api, branch);
  const cards = (await send("/v1/account-cards?sortBy=code&sortDir=asc&page=1&pageSize=500")).items ?? [];
  const receivable = cards.find((c) => c.code.length >= 3 && c.code !== "111")!.id;
  const department = id(await send("/v1/departments", { txt: "العيادة", queueLetter: "A", showInBooking: true }));
  const doctor = id(await send("/v1/accounts", { type: 0, txt: "د. سلمى", showInReception: true }));
  const patient = id(await send("/v1/accounts", { type: 6, txt: "علي حسن عمر", accountCardId: receivable }));
  const service = id(await send("/v1/services", { code: "CONS", txt: "كشف", allDepartments: true, directSalePrice: 100 }));
  await send("/v1/services", { code: "XR", txt: "أشعة", allDepartments: true, directSalePrice: 50, directCost: 20 });
  const room = id(await send("/v1/rooms", { number: "201", txt: "جناح", status: "فارغة" }));
  const d = new Date();
  const pad = (n: number) => String(n).padStart(2, "0");
  const booking = id(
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
  await send(`/v1/reception-bookings/${booking}/ensure-visit-episode`, {});
  await send("/v1/admissions", { patientId: patient, roomId: room, receptionBookingId: booking });
});

const slow = { timeout: 15000 };
const page = () => suite.page;
const field = (scope: Locator, name: string) => scope.locator(`[name="${name}"]`);

it("adds a supply to the booking's episode and issues it with the hand-made filter", async () => {
  const ui = listUi(page());
  await ui.openEntry(["services", "services-hospital"], "admissions");
  await ui.rowOf("علي حسن عمر").dblclick();
  const panel = page().getByTestId("episode-charges");
  await panel.waitFor(slow);
  await field(panel, "supplyNotes").fill("شاش معقم");
  await field(panel, "supplyQty").fill("2");
  await field(panel, "supplyPrice").fill("12.5");
  await panel.getByTestId("charges-add").click();
  const supply = panel.getByTestId("charge-line").filter({ hasText: "شاش معقم" });
  await supply.waitFor(slow);
  await expect.poll(() => panel.getByTestId("charges-total").textContent(), slow).toContain("25");
  await field(panel, "manualOnly").check();
  await panel.getByTestId("charges-issue").click();
  await expect.poll(() => supply.getByTestId("charge-status").textContent(), slow).toBe(word("Invoiced"));
  await expect.poll(() => panel.getByTestId("charges-invoice").textContent(), slow).toMatch(/^SI-\d+/);
});

it("makes an operation of two services and lists its totals", async () => {
  const ui = listUi(page());
  await ui.openEntry(["services", "services-masters"], "medical-operation-list");
  await page().getByTestId("list-new").click();
  const editor = page().getByTestId("list-editor");
  await expect.poll(() => field(editor, "code").inputValue(), slow).toBe("MO-001");
  await field(editor, "txt").fill("قسطرة");
  for (const [i, search, label] of [
    [0, "CONS", "CONS - كشف"],
    [1, "XR", "XR - أشعة"],
  ] as const) {
    await editor.getByTestId("operation-add-service").click();
    const row = editor.getByTestId(`operation-service-${i}`);
    await field(row, `service-${i}Search`).fill(search);
    await row.getByTestId(`picker-service-${i}-list`).getByRole("button", { name: label }).click();
    await field(row, `service-${i}-quantity`).fill(i === 0 ? "2" : "1");
  }
  await page().getByTestId("list-save").click();
  await editor.waitFor({ state: "detached", ...slow });
  await ui.rowOf("قسطرة").waitFor(slow);
  expect(await ui.rowOf("قسطرة").locator("td").allTextContents()).toEqual(expect.arrayContaining(["MO-001", "2", "250.00", "20.00", "230.00"]));
});

it("shows the booking's episode charges on the reception desk", async () => {
  const ui = listUi(page());
  await ui.openEntry(["services", "services-reception"], "reception");
  await ui.rowOf("علي حسن عمر").dblclick();
  const panel = page().getByTestId("episode-charges");
  await panel.waitFor(slow);
  await expect.poll(() => panel.getByTestId("charge-line").filter({ hasText: "شاش معقم" }).getByTestId("charge-status").textContent(), slow).toBe(word("Invoiced"));
});
