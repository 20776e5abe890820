import { describe, expect, it } from "vitest";
import { KEPT_SECRET, keepSecrets } from "./orgPages";

describe("a branch's stored secrets on save", () => {
  it.each<[string, Record<string, unknown>, Record<string, unknown> | null, Record<string, unknown>]>([
    ["a set secret left blank is sent as the mask", { clientSecret: "" }, { clientSecretSet: true }, { clientSecret: KEPT_SECRET }],
    ["a typed secret replaces it", { clientSecret: "new-one" }, { clientSecretSet: true }, { clientSecret: "new-one" }],
    ["no secret and none typed sends none", { clientSecret: "" }, { clientSecretSet: false }, {}],
    ["a new branch sends only what was typed", { clientSecret: "  " }, null, {}],
    ["the certificate password is kept alike", { etaPfxPassword: "" }, { etaPfxPasswordSet: true }, { etaPfxPassword: KEPT_SECRET }],
  ])("%s", (_, body, row, want) => {
    expect(keepSecrets({ txt: "Main", ...body }, row)).toEqual({ txt: "Main", ...want });
  });
});
