// Steps of the shared list screen as a user takes them in the browser tests.
import { expect } from "vitest";
import type { Locator, Page } from "playwright-core";
import { chooseMenuEntry } from "./support";
import { ar } from "../src/i18n/messages";

export function listUi(page: Page) {
  const rowOf = (text: string) => page.locator("[data-testid=list-table] tbody tr", { hasText: text });
  const editorField = (name: string) => page.locator(`[data-testid=list-editor] [name="${name}"]`);
  const editorError = () => page.locator("[data-testid=list-editor] [data-testid=list-error] span").textContent();
  const cancel = () => page.locator("[data-testid=list-editor] button.secondary", { hasText: ar["list.cancel"] }).click();

  const chooseEntry = (groups: string[], entry: string) => chooseMenuEntry(page, groups, entry);

  async function openEntry(groups: string[], entry: string) {
    await chooseEntry(groups, entry);
    await page.locator(`[data-testid=screen][data-screen="${entry}"] [data-testid=list-table]`).waitFor();
  }

  // A link field is a picker: the record of that id is found in its list.
  async function pickId(name: string, id: string) {
    const picker = page.locator(`[data-testid=list-editor] [data-testid="picker-${name}"]`);
    const search = picker.locator(`[name="${name}Search"]`);
    if (!(await search.count())) await picker.locator("button.secondary").first().click();
    await search.fill("");
    await picker.locator(`[data-testid="picker-${name}-list"] button[data-id="${id}"]`).click();
    await picker.locator(`[data-testid="picker-${name}-value"][data-id="${id}"]`).waitFor();
  }

  async function put(values: Record<string, string>) {
    for (const [name, value] of Object.entries(values)) {
      if (await page.locator(`[data-testid=list-editor] [data-testid="picker-${name}"]`).count()) {
        await pickId(name, value);
        continue;
      }
      const input = editorField(name);
      if ((await input.evaluate((e) => e.tagName)) === "SELECT") await input.selectOption(value);
      else {
        // A click is the user's going into the field: a suggested code that
        // arrives later leaves it alone, where it could land between the
        // fill's select and its text.
        await input.click();
        await input.fill(value);
      }
    }
  }

  // Fills the editor and saves it.
  async function fill(values: Record<string, string>) {
    await put(values);
    await page.getByTestId("list-save").click();
    await page.getByTestId("list-editor").waitFor({ state: "detached" });
  }

  // Edit by double click, search for the new name, delete it.
  async function renameSearchDelete(name: string, renamed: string, nameField = "txt") {
    await rowOf(name).dblclick();
    await fill({ [nameField]: renamed });
    await rowOf(renamed).waitFor();
    expect(await rowOf(name).count()).toBe(0);
    await page.fill("input[name=search]", renamed);
    await page.getByTestId("list-search").click();
    await expect.poll(() => page.locator("[data-testid=list-table] tbody tr").count()).toBe(1);
    await rowOf(renamed).click();
    await page.getByTestId("list-delete").click();
    await page.getByTestId("list-confirm-delete").getByRole("button", { name: ar["common.yes"] }).click();
    await rowOf(renamed).waitFor({ state: "detached" });
    await page.getByTestId("list-empty").waitFor();
  }

  // Create, list, edit by double click, search, delete.
  async function mainPath(created: Record<string, string>, name: string, renamed: string, nameField = "txt") {
    await page.getByTestId("list-new").click();
    await fill(created);
    await rowOf(name).waitFor();
    await renameSearchDelete(name, renamed, nameField);
  }

  return { rowOf, editorField, editorError, cancel, chooseEntry, openEntry, put, pickId, fill, renameSearchDelete, mainPath };
}

// Adds an attachment with an uploaded file in a record's documents panel
// (its test id, as documentsTab names it); the listed row.
export async function attachFile(docs: Locator, testId: string, title: string, file: string): Promise<Locator> {
  const slow = { timeout: 15000 };
  await expect.poll(() => docs.getAttribute("data-loading"), slow).toBe("false");
  await docs.getByTestId(`${testId}-new`).click();
  const form = docs.getByTestId(`${testId}-form`);
  await form.locator('[name="txt"]').fill(title);
  await form.locator('[name="fileId-upload"]').setInputFiles({ name: file, mimeType: "application/pdf", buffer: Buffer.from("%PDF-1.4 test") });
  await expect.poll(() => form.getByTestId("fileId-name").textContent(), slow).toBe(file);
  await form.getByTestId(`${testId}-save`).click();
  await form.waitFor({ state: "detached" });
  const listed = docs.locator(`[data-testid=${testId}-table] tbody tr`, { hasText: title });
  await listed.waitFor(slow);
  return listed;
}
