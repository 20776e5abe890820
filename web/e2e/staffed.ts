// A real server with two administrators: the browser signs in as one, the
// set-up calls as the other, so that neither session ends the other.
import { afterAll, beforeAll } from "vitest";
import type { Page } from "playwright-core";
import type { PreviewServer } from "vite";
import { apiSession, Browser, closeAll, freePort, Installation, openBrowser, Server, signedInPage, startPreview } from "./support";

export function staffedSuite() {
  let install: Installation | undefined;
  let server: Server | undefined;
  let web: { url: string; server: PreviewServer } | undefined;
  let browser: Browser | undefined;
  let page: Page | undefined;
  let api: Awaited<ReturnType<typeof apiSession>> | undefined;

  beforeAll(async () => {
    install = new Installation();
    install.createStaffedPair([
      { username: "manager", password: "manager-pass", role: "Administrator" },
      { username: "clerk", password: "clerk-pass", role: "Administrator" },
    ]);
    install.writeManifest({ deploymentRole: "local", deploymentRoleChosen: true });
    server = new Server(install, await freePort());
    await server.start();
    api = await apiSession(server, install, "clerk", "clerk-pass");
    web = await startPreview();
    browser = await openBrowser(server.port);
    page = await signedInPage(browser, web.url, "manager", "manager-pass");
  });

  afterAll(() => closeAll({ browser, web, server, install }));

  return {
    get page(): Page {
      if (!page) throw new Error("no signed-in page yet");
      return page;
    },
    // Creates a record through the API; its id.
    async created(path: string, body: unknown): Promise<number> {
      if (!api) throw new Error("no API session yet");
      const res = await api(path, { method: "POST", body: JSON.stringify(body) });
      const reply = (await res.json()) as { item?: { id?: number }; id?: number };
      if (!res.ok) throw new Error(`${path}: ${res.status} ${JSON.stringify(reply)}`);
      return Number(reply.item?.id ?? reply.id);
    },
  };
}
