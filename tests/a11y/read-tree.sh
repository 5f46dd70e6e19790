#!/usr/bin/env bash
# Prints what a screen reader finds in both programs: the accessible tree of
# the arena's main window, of its New Game dialog (opened through the menu
# item's accessible action, as a screen reader can) and of the compiler
# window, read over AT-SPI. docs/accessibility.md shows its output, and the
# test a11y.treeInDocs (tree_doc.py) checks that it still does.
#
#   tests/a11y/read-tree.sh [build folder]      default: build
#
# Needs Xvfb, dbus-send, Debian's at-spi2-core and python3-pyatspi; runs
# inside its own D-Bus session, so it touches no desktop session.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="${1:-$root/build}/bin"
[[ -x "$bin/KvFrontend" && -x "$bin/KvCompiler" ]] || { echo "build KvFrontend and KvCompiler first" >&2; exit 2; }

if [[ -z "${KV_TREE_INSIDE:-}" ]]; then
  # The session bus, the accessibility bus and the programs keep their
  # sockets and settings in a runtime folder of this run's own, removed at
  # the end.
  runtime="$(mktemp -d)"
  trap 'rm -rf "$runtime"' EXIT
  status=0
  env KV_TREE_INSIDE=1 XDG_RUNTIME_DIR="$runtime" dbus-run-session -- "$0" "$@" \
    2> >(grep -v "Failed to set fd limit" >&2) || status=$?
  exit "$status"
fi

work="$(mktemp -d)"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The X server picks a free display and names it, so that runs beside
# other X servers (tests, screenshots) never meet.
Xvfb -displayfd 3 -screen 0 1024x768x24 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
pids+=($!)
# A program started before the accessibility bus answers never joins it:
# the bus is waited for (30 s at most on a loaded machine).
for _ in $(seq 300); do
  dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
  sleep 0.1
done

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb
"$bin/KvFrontend" >"$work/frontend.log" 2>&1 &
pids+=($!)
"$bin/KvCompiler" >"$work/compiler.log" 2>&1 &
pids+=($!)
sleep 2

/usr/bin/python3 - <<'EOF'
import time
import pyatspi


def line(acc, depth):
    text = "  " * depth + f"{acc.getRoleName()}: {acc.name!r}"
    if acc.description and acc.description != acc.name:
        text += f" ({acc.description})"
    states = acc.getState()
    flags = [flag for flag, on in (("disabled", not states.contains(pyatspi.STATE_ENABLED)),
                                   ("focused", states.contains(pyatspi.STATE_FOCUSED)),
                                   ("hidden", not states.contains(pyatspi.STATE_SHOWING))) if on]
    labels = [r.getTarget(0).name for r in acc.getRelationSet()
              if r.getRelationType() == pyatspi.RELATION_LABELLED_BY]
    if labels:
        text += " labelled by " + ", ".join(repr(label) for label in labels)
    if flags:
        text += " [" + ", ".join(flags) + "]"
    return text


def walk(acc, depth=0):
    print(line(acc, depth))
    items = [acc.getChildAtIndex(i) for i in range(acc.childCount)]
    if len(items) > 5 and all(item.getRoleName() == "list item" for item in items):
        print("  " * (depth + 1) + f"list item × {len(items)}: {items[0].name!r} … {items[-1].name!r}")
        return
    for item in items:
        walk(item, depth + 1)


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for _ in range(150):
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name:
                return app
        time.sleep(0.2)
    raise SystemExit(f"{name} did not appear on the accessibility bus")


def find(acc, role, name):
    if acc.getRoleName() == role and acc.name == name:
        return acc
    for i in range(acc.childCount):
        found = find(acc.getChildAtIndex(i), role, name)
        if found:
            return found
    return None


arena = application("Kravlon Frontend")
print("== KvFrontend, main window")
for i in range(arena.childCount):
    walk(arena.getChildAtIndex(i))

print("\n== KvFrontend, Game > New... pressed through AT-SPI")
find(arena, "menu item", "New...").queryAction().doAction(0)
# The dialog is waited for, not slept for: a loaded machine opens it late.
dialog = None
for _ in range(100):
    dialog = next((w for w in (arena.getChildAtIndex(i) for i in range(arena.childCount))
                   if w is not None and w.name == "New Game" and w.getState().contains(pyatspi.STATE_SHOWING)), None)
    if dialog:
        break
    time.sleep(0.1)
if not dialog:
    raise SystemExit("the New Game dialog did not open")
time.sleep(0.3)
walk(dialog)

print("\n== KvCompiler")
compiler = application("Kravlon Comiler")
for i in range(compiler.childCount):
    walk(compiler.getChildAtIndex(i))
EOF
