// The ward and the operating room against the real server: a bed made on
// the beds screen, a patient admitted to it, seen on the occupancy board,
// moved to another room and discharged, after which the board shows the
// first room free; a surgical case scheduled and completed.
import { expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { listUi } from "./listUi";
import { placeManagerInBranch, seedCalls } from "./seed";
import { staffedSuite } from "./staffed";
import { STATUS_WORDS } from "../src/i18n/vocabulary";

// A stored status as the Arabic screen shows it.
const word = (w: string) => STATUS_WORDS[w][0];

let api: ReturnType<typeof seedCalls> | null = null;
const suite = staffedSuite(async ({ api: call }) => {
  api = seedCalls(call);
  const { send } = api;
  await send("/v1/install/system-activity", { systemActivity: "hospital" }, "PUT");
  // The discharge invoices the stay: a branch, its currency and the
  // patient's customer card.
  const currency = api.id(await send("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 }));
  const branch = api.id(await send("/v1/branches", { code: "BR-1", txt: "الفرع الرئيسي", defaultCurrencyId: currency }));
  await placeManagerInBranch(call, branch);
  const cards = (await send("/v1/account-cards?sortBy=code&sortDir=asc&page=1&pageSize=500")).items ?? [];
  const receivable = cards.find((c) => c.code.length >= 3 && c.code !== "111")!.id;
  await send("/v1/accounts", { type: 6, txt: "علي حسن عمر", accountCardId: receivable });
  await send("/v1/rooms", { number: "101", txt: "جناح أ", dailyPrice: 300, status: "فارغة" });
  await send("/v1/rooms", { number: "102", txt: "جناح ب", dailyPrice: 200, status: "فارغة" });
  await send("/v1/rooms", { number: "OR1", txt: "غرفة العمليات", status: "فارغة" });
});

const slow = { timeout: 15000 };
const page = () => suite.page;
const screenOf = (entry: string) => page().locator(`[data-testid=screen][data-screen="${entry}"]`);
const field = (scope: Locator, name: string) => scope.locator(`[name="${name}"]`);

async function pick(scope: Locator, name: string, search: string, label: string) {
  await field(scope, `${name}Search`).fill(search);
  await scope.getByTestId(`picker-${name}-list`).getByRole("button", { name: label }).first().click();
  await scope.getByTestId(`picker-${name}-value`).waitFor();
}

async function board(): Promise<Record<string, { status: string; patients: string }>> {
  const ui = listUi(page());
  await ui.chooseEntry(["services", "services-hospital"], "room-occupancy-board");
  const cards = screenOf("room-occupancy-board").getByTestId("room-card");
  await cards.first().waitFor(slow);
  const out: Record<string, { status: string; patients: string }> = {};
  for (const c of await cards.all()) {
    out[(await c.getAttribute("data-room")) ?? ""] = {
      status: (await c.getByTestId("room-status").textContent()) ?? "",
      patients: (await c.getByTestId("room-patients").textContent()) ?? "",
    };
  }
  return out;
}

it("makes a bed in room 101 with its suggested code", async () => {
  const ui = listUi(page());
  await ui.openEntry(["facilities", "facilities-rooms"], "bed-list");
  await page().getByTestId("list-new").click();
  const editor = page().getByTestId("list-editor");
  await expect.poll(() => field(editor, "code").inputValue(), slow).toBe("BED-001");
  await pick(editor, "roomId", "101", "101 - جناح أ");
  await page().getByTestId("list-save").click();
  await editor.waitFor({ state: "detached", ...slow });
  await ui.rowOf("BED-001").waitFor(slow);
  expect(await ui.rowOf("BED-001").locator("td").allTextContents()).toEqual(expect.arrayContaining(["BED-001", "101", "عادي", "فارغة"]));
});

it("admits the patient to that bed and shows him on the board", async () => {
  const ui = listUi(page());
  await ui.openEntry(["services", "services-hospital"], "admissions");
  await page().getByTestId("list-new").click();
  const editor = page().getByTestId("list-editor");
  await pick(editor, "patientId", "علي", "علي حسن عمر");
  await pick(editor, "roomId", "101", "101 - جناح أ");
  await pick(editor, "bedId", "", "101 / BED-001");
  await page().getByTestId("list-save").click();
  await editor.waitFor({ state: "detached", ...slow });
  await ui.rowOf("علي حسن عمر").waitFor(slow);
  expect(await ui.rowOf("علي حسن عمر").locator("td").allTextContents()).toEqual(expect.arrayContaining(["101", word("Admitted"), "300.00"]));
  const rooms = await board();
  expect(rooms["101"]).toEqual({ status: "مشغولة", patients: "علي حسن عمر" });
});

it("moves him to room 102, discharges him, and the board shows 101 free", async () => {
  const ui = listUi(page());
  await ui.openEntry(["services", "services-hospital"], "admissions");
  await ui.rowOf("علي حسن عمر").dblclick();
  let actions = page().getByTestId("admission-actions");
  await pick(actions, "transferRoomId", "102", "102 - جناح ب");
  await actions.getByTestId("admission-do-transfer").click();
  await actions.waitFor({ state: "detached", ...slow });
  await expect.poll(() => ui.rowOf("علي حسن عمر").locator("td").allTextContents(), slow).toEqual(expect.arrayContaining(["102", "200.00"]));
  await ui.rowOf("علي حسن عمر").dblclick();
  actions = page().getByTestId("admission-actions");
  await actions.getByTestId("admission-discharge").click();
  // Discharge asks first, with the deposits it will apply.
  await actions.getByTestId("discharge-confirm-yes").click();
  await actions.waitFor({ state: "detached", ...slow });
  await expect.poll(() => ui.rowOf("علي حسن عمر").locator("td").allTextContents(), slow).toEqual(expect.arrayContaining([word("Discharged")]));
  const rooms = await board();
  expect(rooms["101"]).toEqual({ status: "فارغة", patients: "" });
  expect(rooms["102"]).toEqual({ status: "فارغة", patients: "" });
});

it("schedules a surgical case in the operating room and completes it", async () => {
  const admissions = await api!.send("/v1/admissions");
  const first = (admissions.items as unknown as { id: number; episodeId: number; patientTxt: string }[])[0];
  expect(Number(first.episodeId)).toBeGreaterThan(0);
  const operation = { txt: "استئصال الزائدة" };
  const department = api!.id(await api!.send("/v1/departments", { txt: "الجراحة" }));
  const service = api!.id(await api!.send("/v1/services", { code: "SURG", txt: "جراحة", allDepartments: true, directSalePrice: 100 }));
  await api!.send("/v1/medical-operations", { code: "OP-1", txt: operation.txt, departmentId: department, services: [{ serviceId: service }] });
  const ui = listUi(page());
  await ui.openEntry(["services", "services-hospital"], "surgical-cases");
  await page().getByTestId("list-new").click();
  const editor = page().getByTestId("list-editor");
  // Both links are chosen by name: the admission's patient, the operation's name.
  await pick(editor, "episodeId", "", `#${first.id} ${first.patientTxt}`);
  await pick(editor, "medicalOperationId", operation.txt, operation.txt);
  await field(editor, "amount").fill("500");
  await pick(editor, "orRoomId", "OR1", "OR1 - غرفة العمليات");
  await page().getByTestId("list-save").click();
  await editor.waitFor({ state: "detached", ...slow });
  await ui.rowOf("OR1").waitFor(slow);
  expect(await ui.rowOf("OR1").locator("td").allTextContents()).toEqual(expect.arrayContaining([word("Scheduled"), "500.00"]));
  await ui.rowOf("OR1").dblclick();
  const actions = page().getByTestId("case-actions");
  await actions.getByTestId("case-complete").click();
  await actions.waitFor({ state: "detached", ...slow });
  await expect.poll(() => ui.rowOf("OR1").locator("td").allTextContents(), slow).toEqual(expect.arrayContaining([word("Completed")]));
  expect((await board())["OR1"].status).toBe("فارغة");
});
