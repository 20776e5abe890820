// A real server on a fresh installation, the built client, and a browser page
// signed in as its administrator: the start of the list screens' tests.
import { afterAll, beforeAll } from "vitest";
import { listUi } from "./listUi";
import { apiSession, closeAll, grantMenus, MANAGER, SignedIn, signedIn, signedInAdministrator, STAFF_ROLE } from "./support";

export interface Session extends SignedIn {
  close(): Promise<void>;
}

// With menus, the page's user holds a role of only these menu entries, and a
// full-access "clerk" (password "clerk-pass") is there for the set-up.
export async function openSignedIn(menus?: string[], tokens?: string[]): Promise<Session> {
  const parts = menus
    ? await signedIn(
        [
          { ...MANAGER, role: "Staff" },
          { username: "clerk", password: "clerk-pass", role: "Administrator" },
        ],
        async ({ install, server }) => grantMenus(await apiSession(server, install, "clerk", "clerk-pass"), STAFF_ROLE, menus, tokens),
      )
    : await signedInAdministrator();
  return { ...parts, close: () => closeAll(parts) };
}

// One signed-in session for every test of a file, with the list steps on its page.
export function signedInSuite(menus?: string[]) {
  let session: Session | undefined;
  beforeAll(async () => {
    session = await openSignedIn(menus);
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
