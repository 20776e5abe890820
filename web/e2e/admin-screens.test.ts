// The typed-tree, country and permission screens against the real server:
// a group node kept under a parent, a country with its dial code, a
// permission profile linked to a role and shown in the matrix.
import { beforeAll, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { ApiCall, chooseMenuEntry } from "./support";
import { listUi } from "./listUi";
import { staffedSuite } from "./staffed";
import { ar } from "../src/i18n/messages";

const suite = staffedSuite({ menus: ["vendor-groups", "countries", "permission-operations", "user-role-permission-link", "permission-matrix", "permissions-hub"], tokens: ["users.manage", "sales.invoice.create", "sales.invoice.view"] });
let page: Page;
let api: ApiCall;
let ui: ReturnType<typeof listUi>;

beforeAll(() => {
  ({ page, api } = suite);
  ui = listUi(page);
});

async function openEntry(groups: string[], entry: string, ready = "[data-testid=list-table]"): Promise<Locator> {
  await chooseMenuEntry(page, groups, entry);
  const screen = page.locator(`[data-testid=screen][data-screen="${entry}"]`);
  await screen.locator(ready).waitFor();
  return screen;
}

const confirmDelete = () => page.getByTestId("list-confirm-delete").getByRole("button", { name: ar["common.yes"] }).click();

it("keeps a vendor group under its parent, lists it by parent, renames and deletes it", async () => {
  const screen = await openEntry(["purchases", "purchase-vendors"], "vendor-groups");
  await screen.getByTestId("list-new").click();
  await ui.fill({ txt: "Wholesalers" });
  const parentId = await ui.rowOf("Wholesalers").getAttribute("data-id");

  await screen.getByTestId("list-new").click();
  await ui.fill({ txt: "Importers", parentId: parentId! });
  expect(await ui.rowOf("Importers").locator("td").nth(2).textContent()).toBe("Wholesalers");

  // The children of the parent, then the top level without them.
  await screen.locator("select[name=parentFilter]").selectOption(parentId!);
  await expect.poll(() => screen.locator("[data-testid=list-table] tbody tr").allTextContents()).toEqual([expect.stringContaining("Importers")]);
  await screen.locator("select[name=parentFilter]").selectOption("root");
  await expect.poll(() => screen.locator("[data-testid=list-table] tbody tr").allTextContents()).toEqual([expect.stringContaining("Wholesalers")]);
  // The row can show before the page that marks its children has loaded.
  await expect.poll(() => ui.rowOf("Wholesalers").locator("td").nth(3).textContent()).toBe("✓");

  // A parent with children stays.
  await ui.rowOf("Wholesalers").click();
  await screen.getByTestId("list-delete").click();
  await confirmDelete();
  expect(await screen.locator("[data-testid=list-error] span").textContent()).toBe(ar["list.err.hasChildren"]);

  await screen.locator("select[name=parentFilter]").selectOption("");
  await ui.rowOf("Importers").dblclick();
  expect(await ui.editorField("parentId").inputValue()).toBe(parentId);
  await ui.fill({ txt: "Importers abroad" });
  await ui.rowOf("Importers abroad").waitFor();
  const stored = (await (await api(`/v1/a-group-vendors/${await ui.rowOf("Importers abroad").getAttribute("data-id")}`)).json()) as { item: { pathTxt: string } };
  expect(stored.item.pathTxt).toBe("Wholesalers - Importers abroad");

  for (const name of ["Importers abroad", "Wholesalers"]) {
    await ui.rowOf(name).click();
    await screen.getByTestId("list-delete").click();
    await confirmDelete();
    await ui.rowOf(name).waitFor({ state: "detached" });
  }
  await screen.getByTestId("list-empty").waitFor();
});

it("keeps a country with its dial code", async () => {
  const screen = await openEntry(["organization", "org-geo"], "countries");
  await screen.getByTestId("list-new").click();
  await ui.fill({ txt: "Oman", value: "968" });
  expect(await ui.rowOf("Oman").locator("td").nth(2).textContent()).toBe("968");
  const listed = (await (await api("/v1/countries?search=Oman")).json()) as { items: { txt: string; value: number }[] };
  expect(listed.items).toEqual([expect.objectContaining({ txt: "Oman", value: 968 })]);
});

it("makes a permission profile, links a role to it and shows its tokens in the matrix", async () => {
  const role = (await (await api("/v1/user-roles", { method: "POST", body: JSON.stringify({ txt: "Counter staff" }) })).json()) as { item: { id: number } };

  const ops = await openEntry(["system", "system-permissions"], "permission-operations");
  await ops.getByTestId("list-new").click();
  await ui.put({ txt: "Counter sales" });
  await page.fill("[data-testid=list-editor] textarea[name=permissionTokens]", "sales.invoice.create\nsales.invoice.view");
  await page.getByTestId("list-save").click();
  await page.getByTestId("list-editor").waitFor({ state: "detached" });
  expect(await ui.rowOf("Counter sales").locator("td").nth(3).textContent()).toBe("sales.invoice.create، sales.invoice.view");
  const profileId = await ui.rowOf("Counter sales").getAttribute("data-id");

  const links = await openEntry(["system", "system-permissions"], "user-role-permission-link");
  expect(await links.getByTestId("list-new").count()).toBe(0);
  const row = links.locator(`[data-testid=list-table] tbody tr[data-id="${role.item.id}"]`);
  await row.dblclick();
  await ui.fill({ permissionId: profileId! });
  await expect.poll(() => row.locator("td").nth(2).textContent()).toBe("Counter sales");
  expect(await row.locator("td").nth(4).textContent()).toBe("sales.invoice.create، sales.invoice.view");
  const link = (await (await api(`/v1/role-permission-links/${role.item.id}`)).json()) as { permissionId: number };
  expect(link.permissionId).toBe(Number(profileId));

  const matrix = await openEntry(["system", "system-permissions"], "permission-matrix", "[data-testid=matrix-table]");
  const profileRow = matrix.locator(`[data-testid=matrix-table] tbody tr[data-id="${profileId}"]`);
  for (const token of ["sales.invoice.create", "sales.invoice.view"]) {
    expect(await profileRow.locator(`td[data-token="${token}"]`).getAttribute("data-held")).toBe("true");
  }
  expect(await profileRow.locator("td[data-held=true]").count()).toBe(2);

  const hub = await openEntry(["system", "system-permissions"], "permissions-hub", "[data-testid=hub-table]");
  await expect.poll(() => hub.locator(`[data-testid=hub-table] tbody tr[data-id="${role.item.id}"] td`).first().textContent()).toBe("Counter staff");
});
