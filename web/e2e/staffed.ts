// A real server with two administrators: the browser signs in as one, the
// set-up calls as the other, so that neither session ends the other.
import { afterAll, beforeAll } from "vitest";
import type { Page } from "playwright-core";
import { ApiCall, apiSession, closeAll, grantMenus, Installation, MANAGER, Server, SignedIn, signedIn, STAFF_ROLE } from "./support";

export interface Staffed {
  install: Installation;
  server: Server;
  api: ApiCall;
}

type Seed = (staffed: Staffed) => Promise<void>;

// The browser's user: with menus, one whose role holds only these menu
// entries (the screens the suite drives), so that the screens are tried
// with the rights they give; without, a full-access user.
export interface BrowserUser {
  menus?: string[];
  // Tokens of the capabilities some of these entries need besides.
  tokens?: string[];
}

// One such server for every test of a file; seed prepares records through
// the API (or straight in the database) before the browser signs in, as the
// full-access clerk. env: settings added to the server's environment.
export function staffedSuite(first?: Seed | BrowserUser, second?: Seed, env: NodeJS.ProcessEnv = {}) {
  const seed = typeof first === "function" ? first : second;
  const menus = typeof first === "object" ? first.menus : undefined;
  const tokens = typeof first === "object" ? first.tokens : undefined;
  let parts: SignedIn | undefined;
  let api: ApiCall | undefined;

  beforeAll(async () => {
    const user = menus ? { ...MANAGER, role: "Staff" } : MANAGER;
    parts = await signedIn(
      [user, { username: "clerk", password: "clerk-pass", role: "Administrator" }],
      async ({ install, server }) => {
        api = await apiSession(server, install, "clerk", "clerk-pass");
        if (menus) await grantMenus(api, STAFF_ROLE, menus, tokens);
        await seed?.({ install, server, api });
      },
      env,
    );
    // A fresh pair takes its server a minute or more to open on a loaded machine.
  }, 180_000);

  afterAll(() => closeAll(parts ?? {}));

  const ready = () => {
    if (!parts || !api) throw new Error("no signed-in page yet");
    return { ...parts, api };
  };
  return {
    get page(): Page {
      return ready().page;
    },
    // The clerk's calls.
    get api(): ApiCall {
      return ready().api;
    },
    get install(): Installation {
      return ready().install;
    },
    get server(): Server {
      return ready().server;
    },
    // Creates a record through the API; its id.
    async created(path: string, body: unknown): Promise<number> {
      const res = await ready().api(path, { method: "POST", body: JSON.stringify(body) });
      const reply = (await res.json()) as { item?: { id?: number }; id?: number };
      if (!res.ok) throw new Error(`${path}: ${res.status} ${JSON.stringify(reply)}`);
      return Number(reply.item?.id ?? reply.id);
    },
  };
}
