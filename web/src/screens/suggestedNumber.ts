import { useEffect, useState } from "react";
import { apiRequest, readBody } from "../api/request";

// The number a new document would take, read from its kind's suggestion
// route ("purchase-invoices/suggest-document-no") and shown in the blank
// number field. The field stays blank: the server numbers a blank document
// itself and steps past a number another user took meanwhile, where the
// suggestion sent back would clash.
export function useSuggestedNumber(path: string | null, reply = "documentNo"): string {
  const [suggested, setSuggested] = useState("");
  useEffect(() => {
    if (!path) return;
    let live = true;
    void apiRequest(path)
      .then(async (res) => (res.ok ? await readBody(res) : null))
      .then((body) => {
        const value = body?.[reply];
        if (live && typeof value === "string") setSuggested(value);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [path, reply]);
  return suggested;
}
