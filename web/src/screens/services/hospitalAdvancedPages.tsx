import { FormEvent, useEffect, useState } from "react";
import { NOTIFY_CODES } from "../../i18n/notifyOutboxMessages";
import { t } from "../../i18n/translate";
import { statusWord } from "../../i18n/vocabulary";
import { ErrorLine, Failure, Row, useReply } from "../ListScreen";
import { CarePackagesTab } from "./hospitalBillingPanels";
import { callReply } from "../sales/salesDeliveryPages";
import { HOSPITAL_REGISTER_TABS, HospitalRegisterTab, HospitalRegisterTabBody } from "./hospitalRegisterPages";

// The hospital's advanced screen. Its notifications tab: the outbox with a
// new message and a send-now, and the messaging gateway for those who keep
// the operations settings (others are refused it, and it stays hidden).
const OUTBOX = "/v1/notify-outbox";
const GATEWAY = "/v1/notify-gateway-setting";

const send = (path: string, method: string, body?: Row) => callReply(path, { method, body: body === undefined ? undefined : JSON.stringify(body) }, NOTIFY_CODES);

function GatewayForm() {
  const [item, setItem] = useState<Row | null>(null);
  const [url, setUrl] = useState("");
  const [token, setToken] = useState("");
  const [channel, setChannel] = useState("");
  const [failure, setFailure] = useState<Failure | null>(null);
  const [saved, setSaved] = useState(false);
  useEffect(() => {
    let live = true;
    void send(GATEWAY, "GET").then((r) => {
      if (!live || "failure" in r) return;
      const it = (r.body.item as Row) ?? {};
      setItem(it);
      setUrl(String(it.url ?? ""));
      setChannel(String(it.channelDefault ?? ""));
    });
    return () => {
      live = false;
    };
  }, []);
  if (!item) return null;
  async function save(e: FormEvent) {
    e.preventDefault();
    setFailure(null);
    setSaved(false);
    const r = await send(GATEWAY, "PUT", { url, token, channelDefault: channel, keepToken: token.trim() === "" });
    if ("failure" in r) return setFailure(r.failure);
    setToken("");
    setSaved(true);
  }
  return (
    <form className="card" data-testid="notify-gateway" onSubmit={save}>
      <h3>{t("notify.gateway")}</h3>
      <label className="field">
        <span>{t("notify.url")}</span>
        <input name="url" value={url} onChange={(e) => setUrl(e.target.value)} />
      </label>
      <label className="field">
        <span>{t("notify.token")}</span>
        <input name="token" type="password" autoComplete="off" placeholder={String(item.tokenMasked ?? "") || t("notify.tokenKept")} value={token} onChange={(e) => setToken(e.target.value)} />
      </label>
      <label className="field">
        <span>{t("notify.channelDefault")}</span>
        <input name="channelDefault" value={channel} onChange={(e) => setChannel(e.target.value)} />
      </label>
      <ErrorLine failure={failure} />
      <div className="actions">
        <button type="submit" data-testid="notify-gateway-save">
          {t("notify.saveGateway")}
        </button>
        {saved && <span data-testid="notify-gateway-saved">{t("notify.saved")}</span>}
      </div>
    </form>
  );
}

function NotificationsTab() {
  const [tick, setTick] = useState(0);
  const { body, failure, loading } = useReply(OUTBOX, tick, NOTIFY_CODES);
  const rows = Array.isArray(body?.items) ? (body!.items as Row[]) : [];
  const [to, setTo] = useState("");
  const [channel, setChannel] = useState("");
  const [text, setText] = useState("");
  const [actionFailure, setActionFailure] = useState<Failure | null>(null);
  const [processed, setProcessed] = useState("");
  async function queue(e: FormEvent) {
    e.preventDefault();
    setActionFailure(null);
    const r = await send(OUTBOX, "POST", { toAddress: to, channel, bodyTxt: text });
    if ("failure" in r) return setActionFailure(r.failure);
    setTo("");
    setText("");
    setTick((n) => n + 1);
  }
  async function processNow() {
    setActionFailure(null);
    const r = await send(`${OUTBOX}/process`, "POST");
    if ("failure" in r) return setActionFailure(r.failure);
    setProcessed(String(r.body.processed ?? 0));
    setTick((n) => n + 1);
  }
  return (
    <div data-testid="notify-tab">
      <GatewayForm />
      <form className="card" data-testid="notify-new" onSubmit={queue}>
        <h3>{t("notify.new")}</h3>
        <label className="field">
          <span>{t("notify.toAddress")}</span>
          <input name="toAddress" value={to} onChange={(e) => setTo(e.target.value)} />
        </label>
        <label className="field">
          <span>{t("notify.channel")}</span>
          <input name="channel" placeholder="SMS" value={channel} onChange={(e) => setChannel(e.target.value)} />
        </label>
        <label className="field">
          <span>{t("notify.bodyTxt")}</span>
          <textarea name="bodyTxt" value={text} onChange={(e) => setText(e.target.value)} />
        </label>
        <div className="actions">
          <button type="submit" data-testid="notify-queue">
            {t("notify.queue")}
          </button>
        </div>
      </form>
      <div className="actions">
        <button type="button" className="secondary" data-testid="notify-refresh" onClick={() => setTick((n) => n + 1)}>
          {t("notify.refresh")}
        </button>
        <button type="button" data-testid="notify-process" onClick={() => void processNow()}>
          {t("notify.process")}
        </button>
        {processed !== "" && (
          <span data-testid="notify-processed">
            {t("notify.processed")}: {processed}
          </span>
        )}
      </div>
      <ErrorLine failure={failure ?? actionFailure} />
      <h3>{t("notify.outbox")}</h3>
      <table className="list-table" data-testid="notify-table" data-loading={loading}>
        <thead>
          <tr>
            {["toAddress", "channel", "bodyTxt", "status"].map((k) => (
              <th key={k}>{t(`notify.${k}`)}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((r) => (
            <tr key={Number(r.id)} data-testid="notify-row" data-id={Number(r.id)} data-status={String(r.status ?? "")}>
              <td>{String(r.toAddress ?? "")}</td>
              <td>{String(r.channel ?? "")}</td>
              <td>{String(r.bodyTxt ?? "")}</td>
              <td data-testid="notify-status">{statusWord(r.status)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {!loading && rows.length === 0 && !failure && <p data-testid="notify-empty">{t("notify.none")}</p>}
    </div>
  );
}

export function HospitalAdvancedPage() {
  const tabs = ["notifications", "packages", ...HOSPITAL_REGISTER_TABS] as const;
  const [tab, setTab] = useState<(typeof tabs)[number]>("notifications");
  return (
    <section className="list-screen" data-testid="hospital-advanced">
      <div className="actions" role="tablist">
        {tabs.map((k) => (
          <button key={k} type="button" role="tab" aria-selected={tab === k} data-testid={`hospital-tab-${k}`} onClick={() => setTab(k)}>
            {k === "notifications" ? t("notify.tab") : k === "packages" ? t("hbill.packages") : t(`reg.tab.${k}`)}
          </button>
        ))}
      </div>
      {tab === "notifications" && <NotificationsTab />}
      {tab === "packages" && <CarePackagesTab />}
      {tab !== "notifications" && tab !== "packages" && <HospitalRegisterTabBody tab={tab as HospitalRegisterTab} />}
    </section>
  );
}
