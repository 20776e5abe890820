// A hospital's first day on a fresh installation, in the browser, in
// Arabic: the real onboarding, then the hospital activity chosen in the
// system settings; the hospital's nurse (her seeded role only) makes a
// building, a room at 500 a day and a bed, admits a patient, takes a
// deposit of 1000 and discharges him with the deposit applied. The stay
// took 500 of it: the patient's card shows the 500 left to refund, and the
// refund clears it. Every value is typed or picked by name.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { signedInPage } from "./support";
import { freshDay, newRecord, onboard, openEntry as open, pick, screenOf, slow, userInRole } from "./firstDay";
import { STATUS_WORDS } from "../src/i18n/vocabulary";
import { ar } from "../src/i18n/messages";

const COMPANY = "مستشفى الأمل";
const BUILDING = "المبنى الرئيسي";
const PATIENT = "سالم فهد العتيبي";
const WARD = ["services", "services-hospital"];

describe("a hospital's first day in Arabic", () => {
  const day = freshDay();
  let owner: Page;
  let nurse: Page;

  it("onboards, and the owner makes it a hospital in the system settings", async () => {
    // The hospital is not an activity of the wizard: a clinic first.
    await onboard(day, { company: COMPANY, activity: "clinics", defaults: true });
    owner = await signedInPage(day.browser, day.web.url, "owner", "owner-pass-1");
    const settings = await open(owner, ["system", "system-settings-group"], "system-settings");
    await settings.getByTestId("settings-tab-operations").click();
    const card = settings.getByTestId("settings-activity");
    await expect.poll(() => card.locator("[name=systemActivity]").inputValue(), slow).not.toBe("");
    await card.locator("[name=systemActivity]").selectOption("hospital");
    await card.getByTestId("activity-save").click();
    await card.getByTestId("activity-saved").waitFor(slow);

    // The nurse: a user in the hospital's ready-made role, there once the activity is.
    await userInRole(day, COMPANY, "تمريض", "nurse", "هدى الممرضة");
    nurse = await signedInPage(day.browser, day.web.url, "nurse", "nurse-pass-1");
  }, 150_000);

  it("makes a building whose first fields are the ward's, with its country picked by name", async () => {
    const screen = await open(nurse, ["facilities", "facilities-buildings"], "building-list");
    await newRecord(screen, async (editor) => {
      // Name, type and parent come first; the real-estate fields sit in a section of their own.
      const first = await editor.locator("form > label.field > :is(input, select, .record-picker)").evaluateAll((els) => els.slice(0, 3).map((e) => e.getAttribute("name") ?? e.getAttribute("data-testid") ?? ""));
      expect(first[0]).toBe("txt");
      expect(await editor.locator("[data-section='building.section.realEstate'] [name=expectedCost]").count()).toBe(1);
      expect(await editor.locator("form > label.field [name=expectedCost]").count()).toBe(0);
      await editor.locator("[name=txt]").fill(BUILDING);
      await pick(editor, "countryId", "مص", "مصر");
    });
    await screen.locator("[data-testid=list-table] tbody tr", { hasText: BUILDING }).waitFor(slow);
  }, 90_000);

  it("makes room 201 at 500 a day in the building, and a bed in it", async () => {
    const rooms = await open(nurse, ["facilities", "facilities-rooms"], "room-list");
    await newRecord(rooms, async (editor) => {
      await editor.locator("[name=number]").fill("201");
      await editor.locator("[name=txt]").fill("جناح الشفاء");
      await pick(editor, "buildingId", "الرئيسي", BUILDING);
      await editor.locator("[name=dailyPrice]").fill("500");
      await editor.locator("[name=status]").selectOption("فارغة");
    });
    await rooms.locator("[data-testid=list-table] tbody tr", { hasText: "جناح الشفاء" }).waitFor(slow);
    const beds = await open(nurse, ["facilities", "facilities-rooms"], "bed-list");
    await newRecord(beds, async (editor) => {
      await expect.poll(() => editor.locator("[name=code]").inputValue(), slow).not.toBe("");
      await pick(editor, "roomId", "201", /201/);
    });
    await beds.locator("[data-testid=list-table] tbody tr", { hasText: "201" }).waitFor(slow);
  }, 90_000);

  it("admits the patient to the bed and takes a deposit of 1000 in cash", async () => {
    await newRecord(await open(nurse, ["services", "services-patients"], "patient-list"), async (editor) => {
      await editor.locator("[name=txt]").fill(PATIENT);
    });
    const screen = await open(nurse, WARD, "admissions");
    await newRecord(screen, async (editor) => {
      await pick(editor, "patientId", "سالم", PATIENT);
      await pick(editor, "roomId", "201", /201/);
      await pick(editor, "bedId", "", /201/);
    });
    const row = screen.locator("[data-testid=list-table] tbody tr", { hasText: PATIENT });
    await row.waitFor(slow);
    await row.dblclick();
    const deposits = nurse.getByTestId("admission-deposits");
    await deposits.waitFor(slow);
    await deposits.locator("[name=depositAmount]").fill("1000");
    await pick(deposits, "depositMethodId", "نقد", /نقد/);
    // The till the money goes to, picked by its name.
    await pick(deposits, "deposit-sourceBankAccountId", "الخزنة", "الخزنة الرئيسية");
    await deposits.getByTestId("deposit-take").click();
    const taken = deposits.getByTestId("deposit-row").first();
    await expect.poll(() => taken.getAttribute("data-status"), slow).toBe("Held");
    expect(await taken.getByTestId("deposit-amount").textContent()).toBe("1,000.00");
  }, 120_000);

  it("discharges him with the deposit applied: the card shows 500 owed to him, and the refund clears it", async () => {
    const actions = nurse.getByTestId("admission-actions");
    await actions.getByTestId("admission-discharge").click();
    const confirm = actions.getByTestId("discharge-confirm");
    await expect.poll(() => confirm.getByTestId("discharge-held").textContent(), slow).toContain("1,000.00");
    expect(await confirm.locator("[name=applyHeldDeposits]").isChecked()).toBe(true);
    await confirm.getByTestId("discharge-confirm-yes").click();
    await actions.waitFor({ state: "detached", ...slow });

    const screen = screenOf(nurse, "admissions");
    const row = screen.locator("[data-testid=list-table] tbody tr", { hasText: PATIENT });
    await expect.poll(() => row.textContent(), slow).toContain(STATUS_WORDS.Discharged[0]);
    const balance = async () => {
      const patients = await open(nurse, ["services", "services-patients"], "patient-list");
      const p = patients.locator("[data-testid=list-table] tbody tr", { hasText: PATIENT });
      await p.waitFor(slow);
      return (await p.locator("td").allTextContents()).find((t) => /^-?[\d,]+\.\d\d( \S+)?$/.test(t.trim()))?.trim();
    };
    // The stay of 500 took half the deposit: the card stands at a credit
    // of 500, the patient's: shown as owed to him.
    expect(await balance()).toBe(`500.00 ${ar["report.side.credit"]}`);

    await open(nurse, WARD, "admissions");
    await row.dblclick();
    const refund = nurse.getByTestId("deposit-refund");
    await expect.poll(() => refund.getByTestId("deposit-credit").getAttribute("data-value"), slow).toBe("500");
    const charges = nurse.getByTestId("charges-total");
    await expect.poll(() => charges.textContent(), slow).toMatch(/-500\.00$/);
    await pick(refund, "refundMethodId", "نقد", /نقد/);
    await refund.getByTestId("deposit-refund-pay").click();
    await expect.poll(() => refund.getByTestId("deposit-refund-voucher").textContent(), slow).toMatch(/\S/);
    await expect.poll(() => refund.getByTestId("deposit-credit").getAttribute("data-value"), slow).toBe("0");
    // The episode is back at 0, the refund among its lines in words.
    await expect.poll(() => nurse.getByTestId("charges-total").textContent(), slow).toMatch(/:\s*0\.00$/);
    // The lines come with the reload after the refund: waited for as the
    // total is.
    await expect.poll(async () => (await nurse.getByTestId("charge-line").allTextContents()).some((l) => l.includes("رد باقي التأمين للإقامة رقم")), slow).toBe(true);
    await nurse.getByTestId("admission-actions").getByTestId("list-save").click();
    await nurse.getByTestId("admission-actions").waitFor({ state: "detached", ...slow });
    expect(await balance()).toBe("0.00");
  }, 150_000);
});
