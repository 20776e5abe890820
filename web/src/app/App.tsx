import { useCallback, useEffect, useState } from "react";
import { refreshProfile } from "../api/auth";
import { clearSession, readSession } from "../api/session";
import { platform } from "../bridge/adapter";
import { evaluateGate, evaluateWithRetries, Phase } from "../gate/evaluate";
import { t } from "../i18n/translate";
import { DeploymentRoleScreen, FirstRunBlocked, FirstRunScreen, FolderScreen, OnboardingWizard, SubClientScreen } from "../setup/Screens";
import { Login } from "./Login";
import { Frame } from "./Frame";
import { Card, Message, QuitConfirmation } from "./ui";
import { ModalFocus } from "./modalFocus";

export const PRODUCT_NAME = "Qorvan ERP";

type View = Phase | "signedIn";

export function App() {
  const [view, setView] = useState<View>("booting");
  const [notice, setNotice] = useState("");

  const gate = useCallback(async () => {
    setView("booting");
    setView(await evaluateWithRetries());
  }, []);

  useEffect(() => {
    void (async () => {
      if (readSession()) {
        const user = await refreshProfile();
        if (!user) clearSession();
        else {
          const phase = await evaluateWithRetries();
          if (phase === "login") return setView("signedIn");
          clearSession();
          return setView(phase);
        }
      }
      await gate();
    })();
  }, [gate]);

  useEffect(() => {
    document.body.classList.toggle("in-frame", view === "signedIn");
    platform().setWindowTitle(view === "signedIn" ? PRODUCT_NAME : `${PRODUCT_NAME} — ${t("login.title")}`);
  }, [view]);

  const evaluate = useCallback(() => evaluateGate(), []);
  const onGate = useCallback((p: Phase) => {
    setNotice("");
    setView(p);
  }, []);
  const onSignedIn = useCallback(() => {
    setNotice("");
    setView("signedIn");
  }, []);
  const onSignedOut = useCallback(
    (message?: string) => {
      setNotice(message ?? "");
      void gate();
    },
    [gate],
  );
  const done = (message?: string) => {
    setNotice(message ?? "");
    void gate();
  };

  let screen;
  switch (view) {
    case "booting":
      screen = (
        <Card title={PRODUCT_NAME} testId="booting">
          <p>{t("common.loading")}</p>
        </Card>
      );
      break;
    case "deploymentRole":
      screen = <DeploymentRoleScreen onDone={done} />;
      break;
    case "subClient":
      screen = <SubClientScreen onDone={done} />;
      break;
    case "folder":
      screen = <FolderScreen onDone={done} />;
      break;
    case "firstRun":
      screen = <FirstRunScreen onDone={done} evaluate={evaluate} />;
      break;
    case "firstRunBlocked":
      screen = <FirstRunBlocked />;
      break;
    case "onboarding":
      screen = <OnboardingWizard onDone={done} evaluate={evaluate} />;
      break;
    case "login":
      screen = <Login onGate={onGate} onSignedIn={onSignedIn} />;
      break;
    case "signedIn":
      screen = <Frame onSignedOut={onSignedOut} onGate={() => void gate()} />;
      break;
  }
  return (
    <>
      {notice && <Message text={notice} kind="info" testId="notice" />}
      {screen}
      <QuitConfirmation />
      <ModalFocus />
    </>
  );
}
