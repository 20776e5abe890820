import { loadPinned, savePinned, shownFavorites } from "../menu/favorites";
import { labelKeyOf } from "../menu/tree";
import { t } from "../i18n/translate";
import { useState } from "react";
import { HomeDashboard } from "./homeDashboard";

type Open = (id: string) => void;

function EntryButtons({ ids, onOpen, testId }: { ids: string[]; onOpen: Open; testId: string }) {
  return (
    <ul className="shortcut-list" data-testid={testId}>
      {ids.map((id) => (
        <li key={id}>
          <button className="secondary" data-testid={`${testId}-${id}`} onClick={() => onOpen(id)}>
            {t(labelKeyOf(id))}
          </button>
        </li>
      ))}
    </ul>
  );
}

// The home screen of the frame: the day's figures and the pinned shortcuts
// that the session sees.
export function HomeScreen({ userName, allowed, onOpen }: { userName: string; allowed: Set<string>; onOpen: Open }) {
  const pinned = loadPinned().filter((id) => allowed.has(id));
  return (
    <section data-testid="home-screen">
      {/* The user's own name: the employee a user links to may be the seeded one. */}
      <p data-testid="home-welcome">
        {t("home.welcome")} {userName}
      </p>
      {pinned.length > 0 && (
        <>
          <h2>{t("home.pinned")}</h2>
          <EntryButtons ids={pinned} onOpen={onOpen} testId="pinned" />
        </>
      )}
      <HomeDashboard />
    </section>
  );
}

export function FavoritesScreen({ userId, allowed, onOpen }: { userId: number; allowed: Set<string>; onOpen: Open }) {
  const list = shownFavorites(userId, (id) => allowed.has(id));
  const [pinned, setPinned] = useState(loadPinned());
  if (list.length === 0) return <p data-testid="favorites-empty">{t("menuFavorites.empty")}</p>;
  return (
    <section>
      <EntryButtons ids={list} onOpen={onOpen} testId="favorites" />
      <ul className="shortcut-list">
        {list
          .filter((id) => !pinned.includes(id))
          .map((id) => (
            <li key={id}>
              <button
                className="secondary"
                data-testid={`pin-${id}`}
                onClick={() => {
                  savePinned([...pinned, id]);
                  setPinned(loadPinned());
                }}
              >
                {t("home.pin")}: {t(labelKeyOf(id))}
              </button>
            </li>
          ))}
      </ul>
    </section>
  );
}

// A screen that is not built yet: its title and nothing else.
export function PlaceholderScreen({ id }: { id: string }) {
  return (
    <p className="placeholder" data-testid="placeholder" data-entry={id}>
      {t("shell.placeholder")}
    </p>
  );
}
