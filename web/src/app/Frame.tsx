import { FormEvent, MouseEvent, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { connectionKey, onPermissionsChanged, refreshProfile, SELF_CHANGED, setUnauthorizedHandler, signIn, signOut } from "../api/auth";
import { startIdleWatch } from "../api/idle";
import { apiRequest, readBody } from "../api/request";
import { clearConnectionKey, clearSession, readSession, saveSession, SCREEN_LOCK_KEY, storedConnectionKey, storeConnectionKey } from "../api/session";
import { loadSettings, SETTINGS_CHANGED_EVENT } from "../api/settings";
import { readKey, removeKey, writeKey } from "../api/storage";
import { loadI18n } from "../i18n/admin";
import { cachedLanguages, MESSAGES_UPDATED_EVENT } from "../i18n/languages";
import { loadDisplaySettings } from "../i18n/systemSettings";
import { chooseLanguage, currentLanguage, LANGUAGE_CHANGED_EVENT, t } from "../i18n/translate";
import { currentAccess, dropAccess, loadAccess, onAccessChanged } from "../menu/access";
import { ACTIVITY_CHANGED_EVENT, syncSystemActivity } from "../menu/activity";
import { addFavorite, FAVORITES_EVENT, FAVORITES_SCREEN, loadFavorites, removeFavorite, tidyPinned } from "../menu/favorites";
import { chooseTab, closeTab, HOME, initialTabs, OPEN_ENTRY_EVENT, pruneTabs, reloadTab, TabState } from "../menu/tabs";
import { labelKeyOf, MenuNode } from "../menu/tree";
import { activityAllows, visibleEntryIds, visibleTree } from "../menu/visibility";
import { Card, ConfirmDialog, Field, Message } from "./ui";
import { fieldsIn, focusField, tabbables, topModal } from "../shared/focus";
import { FavoritesScreen, HomeScreen, PlaceholderScreen } from "./screens";
import { TranslationsScreen } from "./Translations";
import { forgetEditorDrafts, forgetTabDrafts } from "../screens/editorDrafts";
import { hasScreen, ScreenHost } from "../screens/ScreenHost";
import { isReportScreen, ReportPdfActions } from "../printing/reportPdf";

function LockCard({ username, onUnlocked }: { username: string; onUnlocked: () => void }) {
  const [password, setPassword] = useState("");
  const [message, setMessage] = useState("");
  useEffect(() => {
    const swallow = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
      }
    };
    window.addEventListener("keydown", swallow, true);
    return () => window.removeEventListener("keydown", swallow, true);
  }, []);
  async function unlock(e: FormEvent) {
    e.preventDefault();
    const r = await signIn(username, password);
    const same = r.session && r.session.user.username.trim().toLowerCase() === username.trim().toLowerCase();
    if (r.success && r.session && same) {
      saveSession(r.session);
      removeKey("session", SCREEN_LOCK_KEY);
      onUnlocked();
      return;
    }
    setMessage(r.success ? t("auth.failed") : r.message || t("auth.failed"));
    setPassword("");
  }
  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid="lock-card">
      <Card title={t("session.lockedTitle")}>
        <p data-testid="locked-user">{username}</p>
        <form onSubmit={unlock}>
          <Field name="password" type="password" label={t("login.password")} value={password} onChange={setPassword} />
          <Message text={message} />
          <button type="submit">{t("session.unlock")}</button>
        </form>
      </Card>
    </div>
  );
}

// Re-renders on every event named.
function useEvents(names: string[]): number {
  const [tick, setTick] = useState(0);
  useEffect(() => {
    const bump = () => setTick((n) => n + 1);
    for (const n of names) window.addEventListener(n, bump);
    return () => names.forEach((n) => window.removeEventListener(n, bump));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, names);
  return tick;
}

type Entry = "checking" | "ready" | "blocked" | "failed";

// Step 1 of entering the frame: the installation must still be set up.
async function entryCheck(): Promise<Entry | "gate"> {
  try {
    const res = await apiRequest("/v1/setup/status");
    const body = res.ok ? await readBody(res) : null;
    const data = body?.status === "ok" ? ((body.data ?? {}) as Record<string, unknown>) : null;
    if (!data) return "failed";
    if (data.firstRunPending === true) return "gate";
    if (data.firstRunBootstrapIncomplete === true) return "blocked";
    return "ready";
  } catch {
    return "failed";
  }
}

function MenuTree({ nodes, onOpen, depth = 0 }: { nodes: MenuNode[]; onOpen: (id: string) => void; depth?: number }) {
  const [open, setOpen] = useState<Record<string, boolean>>({});
  return (
    <ul className={`menu-level menu-depth-${depth}`}>
      {nodes.map((n) =>
        n.kind === "entry" ? (
          <li key={n.id}>
            <button className="menu-entry" data-testid={`menu-entry-${n.id}`} data-icon={n.icon} onClick={() => onOpen(n.id)}>
              {t(n.labelKey)}
            </button>
          </li>
        ) : (
          <li key={n.id} className="menu-group" data-testid={`menu-group-${n.id}`}>
            <button className="menu-group-title" data-icon={n.icon} aria-expanded={!!open[n.id]} onClick={() => setOpen((o) => ({ ...o, [n.id]: !o[n.id] }))}>
              {t(n.labelKey)}
            </button>
            {open[n.id] && <MenuTree nodes={n.children} onOpen={onOpen} depth={depth + 1} />}
          </li>
        ),
      )}
    </ul>
  );
}

// The skip link's target: the screen's first field (its dialog's, when one
// is open), else its first control past the toolbar, else the screen.
function skipToScreen(e: MouseEvent) {
  e.preventDefault();
  const screen = document.getElementById("screen");
  if (!screen) return;
  const top = topModal();
  const scope = top && screen.contains(top) ? top : screen;
  const first = fieldsIn(scope)[0] ?? tabbables(scope).find((el) => !el.closest(".screen-toolbar"));
  if (first) return focusField(first);
  screen.tabIndex = -1;
  screen.focus();
}

// The frame after sign-in: the menu the session may see, the strip of open
// screens and the screen area, with the idle watch, the unauthorized
// handler, the connection guard and the screen lock.
export function Frame({ onSignedOut, onGate }: { onSignedOut: (message?: string) => void; onGate: () => void }) {
  const [session, setSession] = useState(readSession());
  const [locked, setLocked] = useState(readKey("session", SCREEN_LOCK_KEY) === "1");
  const [entry, setEntry] = useState<Entry>("checking");
  const [tabs, setTabs] = useState<TabState>(initialTabs);
  const [toast, setToast] = useState("");
  const [confirmReload, setConfirmReload] = useState<string | null>(null);
  const [, setAccessTick] = useState(0);
  const settled = useRef(false);
  const i18nTick = useEvents([MESSAGES_UPDATED_EVENT, LANGUAGE_CHANGED_EVENT, ACTIVITY_CHANGED_EVENT, FAVORITES_EVENT]);

  const leave = useCallback(
    async (message?: string, tellServer = true) => {
      dropAccess();
      forgetEditorDrafts();
      if (tellServer) await signOut();
      else {
        clearConnectionKey();
        clearSession();
      }
      onSignedOut(message);
    },
    [onSignedOut],
  );

  const enter = useCallback(async () => {
    setEntry("checking");
    const r = await entryCheck();
    if (r === "gate") return onGate();
    setEntry(r);
    if (r !== "ready") return;
    tidyPinned();
    void loadAccess();
    void syncSystemActivity();
    void loadI18n().catch(() => {});
  }, [onGate]);

  useEffect(() => {
    // A later sign-in of the same user ends this session: the sign-in screen says so.
    setUnauthorizedHandler((message) => void leave(message === "signedInElsewhere" ? t("auth.signedInElsewhere") : message === SELF_CHANGED ? t("user.selfSignOut") : undefined, false));
    void refreshProfile().then((user) => {
      if (!user) void leave();
      else setSession(readSession());
    });
    let warned = false;
    const guard = () => {
      const now = connectionKey(loadSettings());
      const stored = storedConnectionKey();
      if (stored === null) {
        storeConnectionKey(now);
        return;
      }
      if (stored !== now && !warned) {
        warned = true;
        void leave(t("session.connectionChangedRelogin"));
      }
    };
    guard();
    window.addEventListener(SETTINGS_CHANGED_EVENT, guard);
    const stopIdle = startIdleWatch(loadDisplaySettings().sessionIdleMinutes, () => void leave());
    const stopAccess = onAccessChanged(() => setAccessTick((n) => n + 1));
    // The menus a role may open depend on the activity: a new one is read
    // again at once.
    const reloadAccess = () => void loadAccess(true);
    window.addEventListener(ACTIVITY_CHANGED_EVENT, reloadAccess);
    const stopPermissions = onPermissionsChanged(() => {
      setSession(readSession());
      void loadAccess(true);
    });
    void enter();
    return () => {
      setUnauthorizedHandler(null);
      window.removeEventListener(SETTINGS_CHANGED_EVENT, guard);
      window.removeEventListener(ACTIVITY_CHANGED_EVENT, reloadAccess);
      stopIdle();
      stopAccess();
      stopPermissions();
    };
  }, [leave, enter]);

  const access = currentAccess();
  const activity = loadDisplaySettings().systemActivity;
  const accessKey = JSON.stringify([access, activity]);
  const allowed = useMemo(() => visibleEntryIds(access, activity), [accessKey]); // eslint-disable-line react-hooks/exhaustive-deps
  const tree = useMemo(() => visibleTree(access, activity), [accessKey]); // eslint-disable-line react-hooks/exhaustive-deps
  const loaded = access.capabilities !== null && access.roleMenus !== null;

  // Tabs follow the allowed entries; the first pass after opening is silent.
  useEffect(() => {
    const r = pruneTabs(tabs, (id) => allowed.has(id));
    if (r.closed > 0) {
      setTabs(r.state);
      if (settled.current) setToast(t("menu.tabsClosedForActivity").replace("{count}", String(r.closed)));
    }
    if (loaded) settled.current = true;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [allowed, loaded]);

  const tabsNow = useRef(tabs);
  tabsNow.current = tabs;
  // A hand-off opens its target even when the activity would hide it.
  const open = useCallback((id: string, opts: { handoff?: boolean } = {}) => {
    if (!opts.handoff && !activityAllows(id, loadDisplaySettings().systemActivity)) {
      setToast(t("menu.screenNotInActivity"));
      return;
    }
    const r = chooseTab(tabsNow.current, id, Date.now(), loadDisplaySettings().maxOpenTabs);
    tabsNow.current = r.state;
    setTabs(r.state);
    if (r.askReload) setConfirmReload(id);
  }, []);
  useEffect(() => {
    const handoff = (e: Event) => {
      const entry = (e as CustomEvent<{ entry?: unknown }>).detail?.entry;
      if (typeof entry === "string" && entry) open(entry, { handoff: true });
    };
    window.addEventListener(OPEN_ENTRY_EVENT, handoff);
    return () => window.removeEventListener(OPEN_ENTRY_EVENT, handoff);
  }, [open]);

  if (!session) return null;
  const user = session.user;
  if (entry === "failed") {
    return (
      <Card title="Qorvan ERP" testId="frame-entry-failed">
        <Message text={t("setup.firstRunLoadFailed")} />
        <button onClick={() => void enter()}>{t("common.retry")}</button>
      </Card>
    );
  }
  if (entry === "blocked") {
    return (
      <Card title="Qorvan ERP" testId="frame-blocked">
        <p>{t("setup.firstRunBootstrapIncomplete")}</p>
      </Card>
    );
  }
  if (entry === "checking") {
    return (
      <Card title="Qorvan ERP" testId="booting">
        <p>{t("common.loading")}</p>
      </Card>
    );
  }

  const favorites = loadFavorites(user.id);
  const favorite = (id: string) => {
    if (favorites.includes(id)) return removeFavorite(user.id, id);
    const refused = addFavorite(user.id, id);
    setToast(t(refused ?? "menuFavorites.added"));
  };
  const active = tabs.active;
  let screen;
  if (active === HOME) screen = <HomeScreen userName={user.username || user.fullName} allowed={allowed} onOpen={open} />;
  else if (active === FAVORITES_SCREEN) screen = <FavoritesScreen userId={user.id} allowed={allowed} onOpen={open} />;
  else if (active === "translations") screen = <TranslationsScreen />;
  else if (hasScreen(active)) screen = <ScreenHost entry={active} />;
  else screen = <PlaceholderScreen id={active} />;
  const activeInstance = tabs.tabs.find((x) => x.id === active)?.instance ?? 0;

  return (
    <div className="frame" data-testid="frame" data-tick={i18nTick}>
      <a className="skip-link" href="#screen" data-testid="skip-link" onClick={skipToScreen}>
        {t("keys.skipToContent")}
      </a>
      <header className="frame-header">
        <strong>Qorvan ERP</strong>
        <span className="frame-user">
          {t("session.signedInAs")}: <strong data-testid="signed-in-user">{user.username}</strong>
        </span>
        <label className="frame-language">
          <span>{t("shell.language")}</span>
          <select name="language" value={currentLanguage()} onChange={(e) => chooseLanguage(e.target.value)}>
            {cachedLanguages().map((l) => (
              <option key={l.id} value={l.id}>
                {l.displayName}
              </option>
            ))}
          </select>
        </label>
        <button
          className="secondary"
          onClick={() => {
            writeKey("session", SCREEN_LOCK_KEY, "1");
            setLocked(true);
          }}
        >
          {t("session.lock")}
        </button>
        <button onClick={() => void leave()}>{t("session.signOut")}</button>
      </header>
      <nav className="frame-menu" data-testid="menu" aria-label={t("shell.menu")}>
        <MenuTree nodes={tree} onOpen={open} />
      </nav>
      {/* The tablist holds the tabs alone; each close button stands beside
          its tab by its order in the strip, outside the tablist. */}
      <div className="frame-tabs">
        <div className="frame-tablist" role="tablist" data-testid="tabs">
          {tabs.tabs.map((tab, i) => (
            <span key={tab.id} role="presentation" style={{ order: 2 * i }} className={`tab ${tab.id === active ? "active" : ""} ${tab.id !== HOME ? "closable" : ""}`} data-testid={`tab-${tab.id}`}>
              <button role="tab" aria-selected={tab.id === active} onClick={() => setTabs((s) => ({ ...s, active: tab.id }))}>
                {t(labelKeyOf(tab.id))}
              </button>
            </span>
          ))}
        </div>
        {tabs.tabs.map(
          (tab, i) =>
            tab.id !== HOME && (
              <button
                key={tab.id}
                style={{ order: 2 * i + 1 }}
                className={`tab-close ${tab.id === active ? "active" : ""}`}
                aria-label={t("shell.closeTab")}
                data-testid={`close-${tab.id}`}
                onClick={() => {
                  forgetTabDrafts(tab.id);
                  setTabs((s) => closeTab(s, tab.id));
                }}
              >
                ×
              </button>
            ),
        )}
      </div>
      <main className="frame-screen" id="screen" data-testid="screen" data-screen={active} key={`${active}:${activeInstance}`}>
        <div className="screen-toolbar">
          <h1>{t(labelKeyOf(active))}</h1>
          {isReportScreen(active) && <ReportPdfActions />}
          {active !== HOME && active !== FAVORITES_SCREEN && (
            <button className="secondary" data-testid="favorite-toggle" onClick={() => favorite(active)}>
              {favorites.includes(active) ? `★ ${t("menuFavorites.remove")}` : `☆ ${t("menuFavorites.add")}`}
            </button>
          )}
        </div>
        {screen}
      </main>
      {toast && (
        <div className="toast" role="status" data-testid="toast" onClick={() => setToast("")}>
          {toast}
        </div>
      )}
      {confirmReload && (
        <ConfirmDialog
          message={t("confirm.reloadMessage").replace("{screen}", t(labelKeyOf(confirmReload)))}
          onYes={() => {
            forgetTabDrafts(confirmReload);
            setTabs((s) => reloadTab(s, confirmReload));
            setConfirmReload(null);
          }}
          onNo={() => setConfirmReload(null)}
        />
      )}
      {locked && (
        <LockCard
          username={user.username}
          onUnlocked={() => {
            setLocked(false);
            setSession(readSession());
          }}
        />
      )}
    </div>
  );
}
