// The generic text-master screen over 10,000 bill types, in headless
// Chromium against the real server and the built client, median of 10 each:
// the time from choosing the menu entry to its first rows, a search round
// trip (typed, sent, the found row shown) and a page change; then, the
// server stopped, the statements of the screen's list request
// (bench/route_statements).
//
//   node bench/web_masters.mjs        (after make build; BUILD: build folder)
import { startWebBench } from "./web_bench.mjs";

const ROWS = 10000;
const RUNS = 10;
const LIST = "/api/v1/bill-types?page=1&pageSize=50&sortBy=txt&sortDir=asc";

// The first list makes the table; the rows go in with the server stopped
// (the embedded database opens in one process only).
const seed = `
signed_in_token "$2" || exit 1
curl -fs -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$2/api/v1/bill-types" >/dev/null || exit 1
signed_in_server_stop
isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 1;
BEGIN
  WHILE (i <= ${ROWS}) DO
  BEGIN
    INSERT INTO "billType" ("billTypeTxt", "billTypeIsDeleted", "billTypeType") VALUES ('Bill type ' || :i, FALSE, 0);
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL
signed_in_server_start "$1" "$2" || exit 1`;
const after = `signed_in_statements "${LIST}"; echo "$STATEMENTS"`;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return (s[RUNS / 2 - 1] + s[RUNS / 2]) / 2;
};
const report = (what, xs) => console.log(`web masters: ${what}: median ${median(xs).toFixed(0)} ms over ${RUNS} (min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)})`);

const bench = await startWebBench("web_masters", { seed, after });
let statements = [];
try {
  const page = await bench.context.newPage();
  await page.goto(bench.url);
  await page.locator("input[name=username]:enabled").waitFor();
  await page.fill("input[name=username]", bench.username);
  await page.fill("input[name=password]", bench.password);
  await page.click("button[type=submit]");
  await page.getByTestId("frame").waitFor();
  for (const g of ["sales", "sales-setup"]) await page.getByTestId(`menu-group-${g}`).locator("> button").click();

  const screen = page.locator('[data-testid=screen][data-screen="bill-types"]');
  const rows = screen.locator("[data-testid=list-table] tbody tr");
  const opening = [];
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    await page.getByTestId("menu-entry-bill-types").click();
    await rows.first().waitFor();
    opening.push(performance.now() - t0);
    await page.getByTestId("close-bill-types").click();
    await screen.waitFor({ state: "detached" });
  }

  await page.getByTestId("menu-entry-bill-types").click();
  await rows.first().waitFor();
  const total = await screen.getByTestId("list-page").textContent();
  if (!total.includes(String(ROWS))) throw new Error(`the list counts ${total}, not ${ROWS} rows`);
  const searching = [];
  for (let i = 0; i < RUNS; i++) {
    const name = `Bill type ${1001 + i * 37}`;
    const t0 = performance.now();
    await screen.locator("input[name=search]").fill(name);
    await screen.getByTestId("list-search").click();
    await screen.locator(`[data-testid=list-table] tbody tr:first-child td:nth-child(2)`, { hasText: new RegExp(`^${name}$`) }).waitFor();
    searching.push(performance.now() - t0);
  }

  await screen.locator("input[name=search]").fill("");
  await screen.getByTestId("list-search").click();
  await screen.getByTestId("list-page").filter({ hasText: String(ROWS) }).waitFor();
  const paging = [];
  const firstName = screen.locator("[data-testid=list-table] tbody tr:first-child td:nth-child(2)");
  for (let i = 0; i < RUNS; i++) {
    const before = await firstName.textContent();
    const t0 = performance.now();
    await screen.locator(".list-pager button").nth(1).click();
    // The page's rows, not only its number, have come.
    await page.waitForFunction(
      ([sel, old]) => {
        const cell = document.querySelector(sel);
        return cell && cell.textContent !== old;
      },
      ['[data-screen="bill-types"] [data-testid=list-table] tbody tr:first-child td:nth-child(2)', before],
    );
    paging.push(performance.now() - t0);
  }
  if (!(await screen.getByTestId("list-page").textContent()).startsWith(`${RUNS + 1} / `)) throw new Error("the pages did not follow");
  report("opening the entry to its first rows", opening);
  report(`a search round trip over ${ROWS} rows`, searching);
  report("a page change", paging);
} finally {
  statements = await bench.close();
}
for (const line of statements) console.log(`web masters: ${line}`);
