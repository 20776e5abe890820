// A real server on a fresh installation, the built client, and a browser page
// signed in as its administrator: the start of the list screens' tests.
import { afterAll, beforeAll } from "vitest";
import { listUi } from "./listUi";
import { closeAll, SignedIn, signedInAdministrator } from "./support";

export interface Session extends SignedIn {
  close(): Promise<void>;
}

export async function openSignedIn(): Promise<Session> {
  const parts = await signedInAdministrator();
  return { ...parts, close: () => closeAll(parts) };
}

// One signed-in session for every test of a file, with the list steps on its page.
export function signedInSuite() {
  let session: Session | undefined;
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
