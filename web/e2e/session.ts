// A real server on a fresh installation, the built client, and a browser page
// signed in as its administrator: the start of the list screens' tests.
import { afterAll, beforeAll } from "vitest";
import type { Page } from "playwright-core";
import type { PreviewServer } from "vite";
import { listUi } from "./listUi";
import { Browser, closeAll, freePort, Installation, openBrowser, Server, startPreview } from "./support";

export interface SignedIn {
  install: Installation;
  server: Server;
  web: { url: string; server: PreviewServer };
  browser: Browser;
  page: Page;
  close(): Promise<void>;
}

export async function openSignedIn(): Promise<SignedIn> {
  const install = new Installation();
  install.createStaffedPair([{ username: "manager", password: "manager-pass", role: "Administrator" }]);
  install.writeManifest({ deploymentRole: "local", deploymentRoleChosen: true });
  const server = new Server(install, await freePort());
  await server.start();
  const web = await startPreview();
  const browser = await openBrowser(server.port);
  const page = await browser.context.newPage();
  await page.goto(web.url);
  await page.getByTestId("login").waitFor();
  await page.fill("input[name=username]", "manager");
  await page.fill("input[name=password]", "manager-pass");
  await page.click("button[type=submit]");
  await page.getByTestId("frame").waitFor();
  return { install, server, web, browser, page, close: async () => closeAll({ browser, web, server, install }) };
}

// One signed-in session for every test of a file, with the list steps on its page.
export function signedInSuite() {
  let session: SignedIn | undefined;
  beforeAll(async () => {
    session = await openSignedIn();
  });
  afterAll(() => session?.close());
  const current = () => {
    if (!session) throw new Error("no signed-in session yet");
    return session;
  };
  return {
    get page() {
      return current().page;
    },
    get ui() {
      return listUi(current().page);
    },
  };
}
