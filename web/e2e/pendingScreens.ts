// Menu entries whose screens are not in this client yet, by the area that
// brings them. The menu check and the menu walk pass over these entries and
// fail once one of them opens a screen: take it off this list then.
export const PENDING_AREAS: Record<string, string[]> = {};

export const PENDING_ENTRIES: Set<string> = new Set(Object.values(PENDING_AREAS).flat());

// Entries the frame draws itself rather than through a page.
export const FRAME_SCREENS = ["home", "menu-favorites", "translations"];
