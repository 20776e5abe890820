import "@fontsource/cairo/400.css";
import "@fontsource/cairo/700.css";
import "./app/styles.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { checkSettings } from "./api/checks";
import { bootstrapApplies, runBootstrap } from "./api/connection";
import { startupSettings } from "./api/settings";
import { installPlatformAdapter } from "./bridge/adapter";
import { evaluateGate } from "./gate/evaluate";
import { startupDisplaySettings } from "./i18n/systemSettings";
import { applyDocumentLanguage } from "./i18n/translate";
import { App } from "./app/App";
import { CustomerDisplay, isCustomerDisplay } from "./screens/sales/posCustomerDisplay";

async function start() {
  installPlatformAdapter();
  document.documentElement.dataset.platform = "desktop";
  const display = startupDisplaySettings();
  applyDocumentLanguage(display.language);
  // The till's customer-facing window shows only what the till wrote.
  if (isCustomerDisplay()) return void createRoot(document.getElementById("root")!).render(<CustomerDisplay />);
  await startupSettings(async (s) => {
    const onlyPairMissing = checkSettings(s) === null && (!s.database || !s.filesDatabase);
    if (bootstrapApplies(s) && onlyPairMissing) await runBootstrap(s);
  });
  await evaluateGate().catch(() => {});
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}

void start();
