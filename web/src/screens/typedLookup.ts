import { useEffect, useState } from "react";
import { apiRequest, readBody } from "../api/request";
import type { Row } from "./ListScreen";

// A lookup run as a field is typed, a moment after the last key: what
// `pick` takes from a good reply, or null (no address, a refusal, a
// failure). A reply that comes after the text changed is dropped.
export function useTypedLookup<T>(url: string | null, pick: (body: Row) => T | null): T | null {
  const [found, setFound] = useState<T | null>(null);
  useEffect(() => {
    setFound(null);
    if (!url) return;
    let live = true;
    const timer = setTimeout(() => {
      void apiRequest(url)
        .then(async (res) => (res.ok ? ((await readBody(res)) as Row | null) : null))
        .then((body) => live && body && setFound(pick(body)))
        .catch(() => undefined);
    }, 300);
    return () => {
      live = false;
      clearTimeout(timer);
    };
    // `pick` reads only the reply: the address alone says when to look again.
  }, [url]);
  return found;
}
