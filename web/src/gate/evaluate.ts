import { apiBaseUrl, isLoopbackBase } from "../api/baseUrl";
import { checkSettings } from "../api/checks";
import { apiRequest, readBody } from "../api/request";
import { ConnectionSettings, ConnectionType, defaultSettings, loadSettings, saveSettings, setChosenDeploymentRole } from "../api/settings";
import { isAndroid, perDevice, readKey } from "../api/storage";
import { platform } from "../bridge/adapter";

export type Phase = "booting" | "deploymentRole" | "subClient" | "folder" | "firstRun" | "firstRunBlocked" | "onboarding" | "login";

export const INSTALL_READY_KEY = "qorvan.installReady";

export interface InstallManifest {
  found?: boolean;
  mainDatabase?: string;
  filesDatabase?: string;
  systemFolder?: string;
  connectionType?: string;
  apiHost?: string;
  apiPort?: number;
  dbReady?: boolean;
  setupMode?: boolean;
  onboardingPending?: boolean;
  firstRunPending?: boolean;
  deploymentRole?: string;
  deploymentRoleChosen?: boolean;
  onboardingToken?: string;
}

export interface SetupStatus {
  dbReady: boolean;
  onboardingPending: boolean;
  firstRunPending: boolean;
  firstRunBootstrapIncomplete: boolean;
  setupMode: boolean;
  systemFolder?: string;
  mainDatabase?: string;
  filesDatabase?: string;
  deploymentRole?: string;
  deploymentRoleChosen?: boolean;
  connectionType?: string;
}

export interface GateState {
  folderReady: boolean;
  onboardingPending: boolean;
  firstRunPending: boolean;
  firstRunBootstrapIncomplete: boolean;
  setupMode: boolean;
  deploymentRole: string;
  deploymentRoleChosen: boolean;
  manifestDeploymentRoleChosen: boolean;
}

export interface GateInput {
  android: boolean;
  manifest: InstallManifest | null;
  status: SetupStatus | null;
  settings: ConnectionSettings;
  folderReadyAtStart: boolean;
}

const filled = (v?: string) => !!v && !!v.trim();

// The flags and the phase from what the evaluation gathered (steps 7-8).
export function decideGate(input: GateInput): { state: GateState; phase: Phase } {
  const { android, manifest: m, status: st, settings } = input;
  const role = (m?.deploymentRole ?? "").trim();
  const roleChosen = m?.deploymentRoleChosen === true;
  const chosenSub = roleChosen && role === "sub";
  const subClient = android || settings.connectionType === "client" || chosenSub;
  const remoteProfile = chosenSub;
  const manifestPair = filled(m?.mainDatabase) && filled(m?.filesDatabase);
  const statusPair = filled(st?.mainDatabase) && filled(st?.filesDatabase);

  let folderReady = input.folderReadyAtStart;
  if (st) folderReady = st.dbReady;
  else if (m) folderReady = m.dbReady === true && manifestPair;

  let onboarding = st ? st.onboardingPending : m?.onboardingPending === true;
  let firstRun = st ? st.firstRunPending : folderReady && m?.firstRunPending === true;
  const manifestType = (m?.connectionType ?? "").trim().toLowerCase();
  const hasPair = manifestPair || statusPair;
  if (subClient && (role === "sub" || (manifestType === "client" && !hasPair) || (!hasPair && manifestType !== "embedded" && manifestType !== "server"))) {
    onboarding = false;
    firstRun = false;
  }
  const bootstrapIncomplete = (st?.firstRunBootstrapIncomplete ?? false) && folderReady;
  const firstRunPending = firstRun && folderReady && !bootstrapIncomplete;
  const onboardingPending = onboarding && folderReady && !firstRunPending && !bootstrapIncomplete;
  const setupMode = st ? st.setupMode : (m?.setupMode ?? !folderReady);

  const state: GateState = {
    folderReady,
    onboardingPending,
    firstRunPending,
    firstRunBootstrapIncomplete: bootstrapIncomplete,
    setupMode,
    deploymentRole: role,
    deploymentRoleChosen: roleChosen,
    manifestDeploymentRoleChosen: roleChosen,
  };

  let phase: Phase = "login";
  const desktopHost = role === "local" || role === "main" || !remoteProfile;
  if (!android && !roleChosen) phase = "deploymentRole";
  else if ((subClient || remoteProfile) && checkSettings(settings, { afterBootstrap: true, role: chosenSub ? "sub" : "" })) phase = "subClient";
  else if (!remoteProfile && !android && (!folderReady || setupMode)) phase = "folder";
  else if (desktopHost && bootstrapIncomplete) phase = "firstRunBlocked";
  else if (desktopHost && firstRunPending) phase = "firstRun";
  else if (desktopHost && onboardingPending) phase = "onboarding";
  return { state, phase };
}

// Step 3: the manifest's pair (and type, host, port) into the settings.
export function applyManifestPaths(m: InstallManifest): ConnectionSettings {
  const raw = (m.connectionType ?? "").trim().toLowerCase();
  const type: ConnectionType = raw === "client" || raw === "server" ? raw : "embedded";
  const stored = loadSettings();
  const sameDb = (stored.database ?? "").toLowerCase() === (m.mainDatabase ?? "").toLowerCase();
  const base = type !== "client" && (stored.connectionType === "client" || !sameDb) ? { ...defaultSettings(), apiPort: stored.apiPort } : stored;
  const next: ConnectionSettings = {
    ...base,
    systemFolder: filled(m.systemFolder) ? (m.systemFolder as string) : base.systemFolder,
    database: m.mainDatabase ?? "",
    filesDatabase: m.filesDatabase ?? "",
    connectionType: type,
  };
  if (type !== "client" && filled(m.apiHost)) next.server = (m.apiHost as string).trim();
  if ((m.apiPort ?? 0) > 0) next.apiPort = m.apiPort as number;
  return saveSettings(next);
}

export function readManifest(raw: string | undefined): InstallManifest | null {
  try {
    const m = JSON.parse(raw ?? "{}");
    return m && typeof m === "object" && m.found === true ? (m as InstallManifest) : null;
  } catch {
    return null;
  }
}

async function manifestNow(): Promise<InstallManifest | null> {
  const get = platform().getInstallManifest;
  if (!get) return null;
  try {
    return readManifest(await get());
  } catch {
    return null;
  }
}

export interface EvaluateTiming {
  statusTries: number;
  statusGapMs: number;
  secondRoundWaitMs: number;
}
export const TIMING: EvaluateTiming = { statusTries: 10, statusGapMs: 600, secondRoundWaitMs: 400 };

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function statusOnce(base: string): Promise<SetupStatus | null> {
  try {
    const res = await apiRequest("/v1/setup/status", { baseUrl: base });
    if (!res.ok) return null;
    const body = await readBody(res);
    return body?.status === "ok" && body.data && typeof body.data === "object" ? (body.data as SetupStatus) : null;
  } catch {
    return null;
  }
}

async function fetchStatus(base: string): Promise<SetupStatus | null> {
  for (let i = 0; i < TIMING.statusTries; i++) {
    if (i > 0) await sleep(TIMING.statusGapMs);
    const s = await statusOnce(base);
    if (s) return s;
  }
  return null;
}

export function folderReadyAtStart(s: ConnectionSettings = loadSettings()): boolean {
  return isAndroid() || readKey("local", perDevice(INSTALL_READY_KEY)) === "1" || (filled(s.database) && filled(s.filesDatabase));
}

export class EvaluationFailed extends Error {}

// Step 2: one evaluation of the installation's state.
export async function evaluateGate(): Promise<{ state: GateState; phase: Phase }> {
  const android = isAndroid();
  const startReady = folderReadyAtStart();
  let manifest = await manifestNow();
  const subByRole = manifest?.deploymentRoleChosen === true && manifest.deploymentRole === "sub";
  if (manifest && filled(manifest.mainDatabase) && filled(manifest.filesDatabase) && !subByRole) applyManifestPaths(manifest);

  let base = apiBaseUrl(loadSettings());
  let status = await fetchStatus(base);
  if (!status && manifest) {
    await sleep(TIMING.secondRoundWaitMs);
    status = await fetchStatus(base);
  }
  const statusPair = filled(status?.mainDatabase) && filled(status?.filesDatabase);
  if (status && statusPair && !filled(manifest?.mainDatabase) && !subByRole) {
    applyManifestPaths({
      ...(manifest ?? {}),
      mainDatabase: status.mainDatabase,
      filesDatabase: status.filesDatabase,
      systemFolder: filled(manifest?.systemFolder) ? manifest?.systemFolder : status.systemFolder,
      connectionType: manifest?.connectionType ?? status.connectionType,
    });
    base = apiBaseUrl(loadSettings());
  }
  const loopback = isLoopbackBase(base);
  if (status && loopback) manifest = (await manifestNow()) ?? manifest;
  if (status && loopback) {
    if (!manifest) {
      manifest = {
        found: true,
        mainDatabase: status.mainDatabase,
        filesDatabase: status.filesDatabase,
        systemFolder: status.systemFolder,
        dbReady: status.dbReady,
        setupMode: status.setupMode,
        firstRunPending: status.firstRunPending,
        onboardingPending: status.onboardingPending,
        deploymentRole: status.deploymentRole ?? "",
        deploymentRoleChosen: status.deploymentRoleChosen === true,
      };
    } else if (manifest.deploymentRoleChosen === undefined) {
      manifest = { ...manifest, deploymentRole: status.deploymentRole ?? "", deploymentRoleChosen: status.deploymentRoleChosen === true };
    }
  }
  if (!status && !manifest) throw new EvaluationFailed("no status and no manifest");
  const out = decideGate({ android, manifest, status, settings: loadSettings(), folderReadyAtStart: startReady });
  setChosenDeploymentRole(out.state.deploymentRoleChosen ? out.state.deploymentRole : "");
  return out;
}

export const EVALUATION_RETRY_MS = 700;
export const EVALUATION_MAX_TRIES = 15;

// Evaluations until one succeeds; after the last failure the blocked notice.
export async function evaluateWithRetries(): Promise<Phase> {
  for (let i = 0; i < EVALUATION_MAX_TRIES; i++) {
    if (i > 0) await sleep(EVALUATION_RETRY_MS);
    try {
      return (await evaluateGate()).phase;
    } catch {
      // the server may still be starting
    }
  }
  return "firstRunBlocked";
}
