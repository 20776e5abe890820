#!/usr/bin/env python3
# The sort keys each list screen offers, read from the screens in
# web/src/screens: a column with `sort: "<key>"` sorts its screen's list by
# that server key. Prints one line per list path (under /api/v1) with its
# keys, tab-separated, for report_sweep (SWEEP_SORTS):
#
#   /items<TAB>code txt group
#
# A screen is a config naming `path: "/v1/<list>"` (or a file's constant
# holding it); the sort keys after it, up to the next path, are taken as its
# own: a heuristic, a key a list does not know sorts it by its default. The generic text masters (one config for
# many paths) take their columns' keys for every slug of their table.
import json
import re
import sys
from pathlib import Path

root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "web/src/screens")
token = re.compile(r'(?:\bpath:|^const \w+ =)\s*"(/v1/[^"?$`]+)[^"]*"|\bsort:\s*"([A-Za-z0-9_.]+)"', re.M)
sorts: dict[str, list[str]] = {}

for f in sorted(root.rglob("*.tsx")):
    if f.name == "TxtMasterPage.tsx":
        continue
    current = None
    for m in token.finditer(f.read_text(encoding="utf-8")):
        if m.group(1):
            current = m.group(1)[3:]
            sorts.setdefault(current, [])
        elif current and m.group(2) not in sorts[current]:
            sorts[current].append(m.group(2))

txt = root / "TxtMasterPage.tsx"
entries = root / "txtMasterEntries.json"
if txt.exists() and entries.exists():
    column_keys = dict(re.findall(r'^\s*(\w+): \[\{ key: "\w+", label: "[\w.]+", sort: "(\w+)"', txt.read_text(), re.M))
    column_keys.update(re.findall(r'^\s*(\w+): \[\n\s*\{ key: "\w+", label: "[\w.]+", sort: "(\w+)"', txt.read_text(), re.M))
    for entry in json.loads(entries.read_text()).values():
        keys = sorts.setdefault("/" + entry["slug"], [])
        for c in entry.get("columns", []):
            if c in column_keys and column_keys[c] not in keys:
                keys.append(column_keys[c])

for path in sorted(sorts):
    if sorts[path]:
        print(f"{path}\t{' '.join(sorts[path])}")
