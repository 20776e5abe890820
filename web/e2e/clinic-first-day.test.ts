// A clinic owner's first day on a fresh installation, in the browser, in
// Arabic: the real onboarding with the clinic activity; the clinic's
// reception user (its seeded role only) makes a department and a doctor on
// their screens, a patient and a service at 300, books the patient (the
// service's price fills the line), collects the visit's invoice and reads
// the trial balance; the clinic's doctor (his seeded role only) sees the
// turn in his queue and examines. Every value is typed or picked by name.
// A second installation, onboarded with no operational defaults (and so
// with no staff roles: its owner works the desk), books too once it has one
// department and one doctor.
import { describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { signedInPage } from "./support";
import { freshDay, newRecord, onboard, openEntry as open, pick, screenOf, slow, userInRole } from "./firstDay";
import { ar } from "../src/i18n/messages";

const COMPANY = "عيادات الشفاء";
const DEPARTMENT = "الباطنة";
const DOCTOR = "د. سلمى الباطنية";
const PATIENT = "علي حسن عمر";
const SERVICE = "كشف باطنة";
const RECEPTION = ["services", "services-reception"];

// A list record of typed values and ticked boxes.
const typed =
  (values: Record<string, string>, checks: string[] = []) =>
  async (editor: Locator) => {
    for (const [name, value] of Object.entries(values)) await editor.locator(`[name="${name}"]`).fill(value);
    for (const name of checks) await editor.locator(`[name="${name}"]`).check();
  };

// The reception desk's part of a day: department, doctor, patient and a
// service, then a booking whose line the service's price fills.
async function setUpAndBook(page: Page, service: { price: string }) {
  await newRecord(await open(page, ["organization", "services-departments"], "service-department-list"), typed({ txt: DEPARTMENT, queueLetter: "B" }, ["showInBooking"]));
  await newRecord(await open(page, ["hr", "hr-employees"], "employee-list"), typed({ txt: DOCTOR }, ["showInReception"]));
  await newRecord(await open(page, ["services", "services-patients"], "patient-list"), typed({ txt: PATIENT }));
  await newRecord(await open(page, ["services", "services-masters"], "service-list"), typed({ txt: SERVICE, directSalePrice: service.price }, ["allDepartments"]));

  const desk = await open(page, RECEPTION, "reception");
  await desk.getByTestId("list-new").click();
  const booking = page.getByTestId("booking-editor");
  await pick(booking.getByTestId("booking-patient"), "patientId", "علي", PATIENT);
  await pick(booking.getByTestId("line-service-0"), "lineService0", "باطنة", new RegExp(SERVICE));
  // The chosen service's price fills the line.
  await expect.poll(() => booking.locator("[name=lineBase0]").inputValue(), slow).toBe(service.price);
  expect(await booking.getByTestId("line-net").first().textContent()).toBe(`${service.price}.00`);
  await pick(booking.getByTestId("line-department-0"), "lineDepartment0", "الباط", DEPARTMENT);
  await pick(booking.getByTestId("line-doctor-0"), "lineDoctor0", "سلمى", DOCTOR);
  await booking.getByTestId("booking-save").click();
  await booking
    .locator("[data-testid=list-error]")
    .waitFor({ timeout: 3000 })
    .then(
      async () => {
        throw new Error(`booking refused: ${await booking.locator("[data-testid=list-error]").textContent()}`);
      },
      () => undefined,
    );
  await booking.waitFor({ state: "detached", ...slow });
  const row = desk.locator("[data-testid=list-table] tbody tr", { hasText: PATIENT });
  await row.waitFor(slow);
  return { desk, row };
}

describe("a clinic's first day in Arabic", () => {
  const day = freshDay();
  let reception: Page;
  let doctor: Page;

  it("onboards a clinic, and its reception user signs in", async () => {
    await onboard(day, { company: COMPANY, activity: "clinics", defaults: true });
    await userInRole(day, COMPANY, "استقبال عيادات", "desk", "منى الاستقبال");
    reception = await signedInPage(day.browser, day.web.url, "desk", "desk-pass-1");
  }, 120_000);

  it("makes the department, the doctor, the patient and a service at 300, and books with the price filled", async () => {
    const { row } = await setUpAndBook(reception, { price: "300" });
    await row.dblclick();
    const booking = reception.getByTestId("booking-editor");
    const collect = booking.getByTestId("booking-collect");
    await collect.waitFor(slow);
    // Nothing is billed yet: no remaining amount is shown.
    expect(await collect.getByTestId("booking-remaining").count()).toBe(0);
    expect(await booking.getByTestId("line-net").first().textContent()).toBe("300.00");
    await booking.getByTestId("booking-close").click();
  }, 180_000);

  it("keeps the patient's own fields: birth date typed as Arabic writes it, gender, blood type, allergies and a sponsor", async () => {
    const list = await open(reception, ["services", "services-patients"], "patient-list");
    const row = list.locator("[data-testid=list-table] tbody tr", { hasText: PATIENT });
    const editor = list.getByTestId("list-editor");
    const edit = async () => {
      await row.click();
      await list.getByTestId("list-edit").click();
      await editor.locator("[name=birthDate]").waitFor(slow);
    };
    await edit();
    await editor.locator("[name=birthDate]").fill("15/03/1990");
    await editor.locator("[name=gender]").selectOption("male");
    await editor.locator("[name=bloodType]").selectOption("O+");
    await editor.locator("[name=allergies]").fill("البنسلين");
    await editor.locator("[name=maritalStatus]").selectOption("married");
    await editor.locator("[name=isHaveSponser1]").check();
    await editor.locator("[name=sponser1Name]").fill("حسن عمر");
    await editor.locator("[name=sponser1Relation]").fill("الأب");
    await editor.getByTestId("list-save").click();
    await editor.waitFor({ state: "detached", ...slow });
    // Read back from the server: the day as Arabic writes it, the rest as chosen.
    await edit();
    const birth = editor.locator("[name=birthDate]");
    await expect.poll(() => birth.inputValue(), slow).toBe("15/03/1990");
    expect(await birth.getAttribute("data-date")).toBe("1990-03-15");
    const values = async (names: string[]) => Object.fromEntries(await Promise.all(names.map(async (n) => [n, await editor.locator(`[name=${n}]`).inputValue()])));
    expect(await values(["gender", "bloodType", "allergies", "maritalStatus", "sponser1Name", "sponser1Relation"])).toEqual({
      gender: "male",
      bloodType: "O+",
      allergies: "البنسلين",
      maritalStatus: "married",
      sponser1Name: "حسن عمر",
      sponser1Relation: "الأب",
    });
    expect(await editor.locator("[name=isHaveSponser1]").isChecked()).toBe(true);
    await editor.getByRole("button", { name: ar["list.cancel"] }).click();
  }, 60_000);

  it("collects the visit in cash: the invoice, its receipt and the turn", async () => {
    const desk = await open(reception, RECEPTION, "reception");
    const row = desk.locator("[data-testid=list-table] tbody tr", { hasText: PATIENT });
    await row.dblclick();
    const booking = reception.getByTestId("booking-editor");
    const collect = booking.getByTestId("booking-collect");
    await collect.waitFor(slow);
    const method = collect.locator("[name=paymentMethodId]");
    await expect.poll(() => method.locator("option").count(), slow).toBeGreaterThan(1);
    const cash = (await method.locator("option").allTextContents()).find((o) => o.includes("نقد"));
    expect(cash, "a seeded cash method").toBeTruthy();
    await method.selectOption({ label: cash! });
    await collect.getByTestId("collect-save").click();
    await expect.poll(() => collect.getByTestId("collect-receipt").textContent(), slow).toContain("RV-");
    await expect.poll(() => collect.getByTestId("booking-remaining").textContent(), slow).toContain("0.00");
    await expect.poll(() => booking.getByTestId("booking-status").textContent(), slow).toBe(ar["reception.status.Waiting"]);
    await booking.getByTestId("booking-close").click();
    await expect.poll(() => desk.locator("[data-testid=list-table] tbody tr", { hasText: PATIENT }).textContent(), slow).toContain("B01");
  }, 120_000);

  it("the doctor examines the turn: vital signs asked once, words in the print block, a drug picked by name", async () => {
    await userInRole(day, COMPANY, "طبيب عيادات", "doctor", DOCTOR);
    doctor = await signedInPage(day.browser, day.web.url, "doctor", "doctor-pass-1");
    const queue = await open(doctor, RECEPTION, "doctor-waiting");
    const turn = queue.getByTestId("exam-waiting-row").filter({ hasText: PATIENT });
    await turn.waitFor(slow);
    expect(await turn.textContent()).toContain("B01");
    await turn.getByTestId("exam-open").click();
    const form = screenOf(doctor, "reception-exam").getByTestId("exam-form");
    await form.waitFor(slow);
    // Vital signs once: one box each, named as the clinic's catalogue names them.
    const vitals = form.getByTestId("exam-vitals");
    await expect.poll(() => vitals.locator("span", { hasText: "درجة الحرارة" }).count(), slow).toBe(1);
    expect(await form.locator("fieldset", { hasText: ar["exam.vitals"] }).count()).toBe(1);
    expect(await form.locator("[name^='vitalField.']").count()).toBe(0);
    await vitals.locator("[name=temp]").fill("37.2");
    await vitals.locator("[name=pulse]").fill("78");
    await form.locator("[name=diagnosisTxt]").fill("التهاب الحلق");
    await form.getByTestId("exam-add-drugLines").click();
    const drug = form.getByTestId("exam-drugLines");
    await drug.locator("[name='drugLines.0.itemIdSearch']").fill("");
    const firstItem = drug.getByTestId("picker-drugLines.0.itemId-list").getByRole("button").first();
    await firstItem.waitFor(slow);
    const itemName = ((await firstItem.textContent()) ?? "").trim();
    await drug.locator("[name='drugLines.0.itemIdSearch']").fill(itemName.slice(0, 4));
    await drug.getByTestId("picker-drugLines.0.itemId-list").getByRole("button", { name: itemName }).first().click();
    await expect.poll(() => drug.locator("[name='drugLines.0.itemTxt']").inputValue(), slow).toBe(itemName);
    await drug.locator("[name='drugLines.0.doseBody']").fill("قرص كل ثماني ساعات");
    // The print block speaks the user's language.
    const layouts = form.getByTestId("doctor-print-layouts");
    await layouts.waitFor(slow);
    const shown = (await layouts.locator("option").allTextContents()).join(" ");
    for (const raw of ["basics", "lab", "drugs", "report", "growth", "ophthalmology", "thermal"]) expect(shown).not.toContain(raw);
    expect(shown).toContain(ar["tpl.layoutKind.drugs"]);
    expect(await layouts.locator("[name=fieldsJson]").inputValue()).toBe("");
    await form.locator("[name=status]").selectOption("Done");
    await form.getByTestId("exam-save").click();
    await form.getByTestId("exam-saved").waitFor(slow);
    expect(await drug.locator("[name='drugLines.0.itemTxt']").inputValue()).toBe(itemName);
    expect(await vitals.locator("[name=temp]").inputValue()).toBe("37.2");
  }, 150_000);

  it("reads the visit in the trial balance: the cash in and the service's revenue", async () => {
    const screen = await open(reception, ["reports", "reports-accounting"], "trial-balance");
    await screen.getByTestId("report-run").click();
    await expect.poll(() => screen.locator("section[data-run]").getAttribute("data-loading"), slow).toBe("false");
    const row = (name: string) => screen.locator("[data-testid=report-table] tbody tr", { hasText: name });
    const cells = async (name: string) => {
      const r = row(name);
      const v = async (k: string) => ((await r.locator(`td[data-key="${k}"]`).textContent()) ?? "").trim();
      return [await v("periodDebit"), await v("periodCredit")];
    };
    await row("النقدية بالصندوق").waitFor(slow);
    expect(await cells("النقدية بالصندوق")).toEqual(["300.00", "0.00"]);
    // The visit's 300 is revenue on one card: the receivable it went through is settled.
    const credits = await screen.locator("[data-testid=report-table] tbody td[data-key=periodCredit]").allTextContents();
    expect(credits.filter((c) => c.trim() === "300.00").length).toBeGreaterThanOrEqual(1);
    const totals = await screen.locator("[data-testid=report-table] tfoot td").allTextContents();
    const [debit, credit] = totals.filter((t) => /\d/.test(t)).slice(0, 2);
    expect(debit).toBe(credit);
  }, 90_000);
});

describe("a clinic onboarded with no operational defaults", () => {
  const day = freshDay();

  it("books once it has one department and one doctor", async () => {
    await onboard(day, { company: COMPANY, activity: "clinics", defaults: false });
    // No defaults, no ready-made staff roles: the owner books himself.
    const page = await signedInPage(day.browser, day.web.url, "owner", "owner-pass-1");
    const { row } = await setUpAndBook(page, { price: "150" });
    expect(await row.textContent()).toContain(PATIENT);
  }, 240_000);
});
