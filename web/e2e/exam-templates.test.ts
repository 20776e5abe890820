// Exam report templates against the real server: a new database lists the
// three seeded reports; a template whose HTML carries a script and a
// placeholder is previewed from a sandboxed frame, the patient's name shown
// escaped and the script never run.
import { expect, it } from "vitest";
import { staffedSuite } from "./staffed";
import { chooseMenuEntry } from "./support";
import { seedCalls } from "./seed";

const suite = staffedSuite(async ({ api }) => {
  await seedCalls(api).send("/v1/install/system-activity", { systemActivity: "hospital" }, "PUT");
});

const slow = { timeout: 15000 };
const page = () => suite.page;

it("previews a template from a sandboxed frame: the name escaped, no script run", async () => {
  await chooseMenuEntry(page(), ["services", "services-exam-setup"], "exam-report-templates");
  const screen = page().getByTestId("exam-report-templates");
  // A new database lists the three seeded reports.
  await expect.poll(() => screen.getByTestId("tpl-row").count(), slow).toBe(3);
  await screen.getByTestId("tpl-new").click();
  const editor = screen.getByTestId("tpl-editor");
  await editor.locator("[name=txt]").fill("Unsafe report");
  await editor.locator("[name=html]").fill('<img src=x onerror="window.__x=1;parent.__x=1"><p id="who">{{patientName}}</p>');
  await editor.getByTestId("tpl-save").click();
  await expect.poll(() => screen.getByTestId("tpl-row").count(), slow).toBe(4);

  await screen.getByTestId("tpl-preview").locator("[name=patientName]").fill('<b id="bold">Ali</b> & Co');
  const frame = page().frameLocator("iframe[data-testid=tpl-frame]");
  await expect.poll(() => frame.locator("#who").textContent(), slow).toBe('<b id="bold">Ali</b> & Co');
  expect(await frame.locator("#bold").count()).toBe(0);
  expect(await screen.locator("iframe[data-testid=tpl-frame]").getAttribute("sandbox")).not.toContain("allow-scripts");
  await page().waitForTimeout(300);
  expect(await page().evaluate(() => (window as unknown as { __x?: number }).__x)).toBeUndefined();
});
