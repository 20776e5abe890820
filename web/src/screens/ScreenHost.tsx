import { Component, ComponentType, lazy, LazyExoticComponent, ReactNode, Suspense, useState } from "react";
import { t } from "../i18n/translate";
import { DraftScope } from "./editorDrafts";
import { screenEntry } from "./registry";

export interface ScreenProps {
  entry: string;
  startNew?: boolean;
}

// A screen that fails while drawing shows the data error and a retry
// button; the tab stays open.
export class ScreenBoundary extends Component<{ children: ReactNode; onRetry: () => void }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(err: unknown) {
    console.error("screen failed", err);
  }
  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="screen-crash" role="alert" data-testid="screen-crash">
        <p>{t("toast.dataError")}</p>
        <p>{t("shell.screenCrashHint")}</p>
        <button
          data-testid="screen-retry"
          onClick={() => {
            this.setState({ failed: false });
            this.props.onRetry();
          }}
        >
          {t("common.retry")}
        </button>
      </div>
    );
  }
}

type Lazy = LazyExoticComponent<ComponentType<ScreenProps>>;
const loaded = new Map<string, Lazy>();

// One lazy component per page; a failed load is forgotten so that retry
// fetches the piece again.
function lazyPage(page: string, load: () => Promise<ComponentType<ScreenProps>>, fresh: boolean): Lazy {
  if (fresh) loaded.delete(page);
  let c = loaded.get(page);
  if (!c) {
    c = lazy(() =>
      load().then(
        (component) => ({ default: component }),
        (err) => {
          loaded.delete(page);
          throw err;
        },
      ),
    );
    loaded.set(page, c);
  }
  return c;
}

export function hasScreen(entry: string): boolean {
  return screenEntry(entry) !== null;
}

export function ScreenHost({ entry }: { entry: string }) {
  const [attempt, setAttempt] = useState(0);
  const found = screenEntry(entry);
  if (!found) return null;
  const Page = lazyPage(found.page, found.load, false);
  return (
    <ScreenBoundary key={attempt} onRetry={() => setAttempt((n) => n + 1)}>
      <Suspense
        fallback={
          <p className="screen-loading" data-testid="screen-loading">
            {t("common.loading")}
          </p>
        }
      >
        <div data-page={found.page} data-testid="screen-page">
          <DraftScope name={entry}>
            <Page entry={found.entry} startNew={found.startNew} />
          </DraftScope>
        </div>
      </Suspense>
    </ScreenBoundary>
  );
}
