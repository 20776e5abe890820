// A scripted stand-in for fetch: each call is recorded and answered by the
// test's handler (a response, or a thrown network failure).
import { vi } from "vitest";

export interface Call {
  url: string;
  method: string;
  headers: Headers;
  body: string;
}

export function json(status: number, body: unknown, headers: Record<string, string> = {}): Response {
  return new Response(typeof body === "string" ? body : JSON.stringify(body), {
    status,
    headers: { "Content-Type": "application/json", ...headers },
  });
}

export function installFetch(handler: (c: Call) => Response | Promise<Response>): Call[] {
  const calls: Call[] = [];
  vi.stubGlobal("fetch", async (url: string, init: RequestInit = {}) => {
    const c: Call = {
      url: String(url),
      method: (init.method ?? "GET").toUpperCase(),
      headers: new Headers(init.headers),
      body: typeof init.body === "string" ? init.body : "",
    };
    calls.push(c);
    const res = await handler(c);
    Object.defineProperty(res, "url", { value: c.url });
    return res;
  });
  return calls;
}

export function networkFailure(): never {
  throw new TypeError("Failed to fetch");
}
