#!/usr/bin/env bash
# What a screen reader meets in the arena's tool windows, over AT-SPI: the
# Memory, Inspector, Chart and Tournament windows (opened through their menu
# items' accessible actions) are windows, not fillers, and in the Memory
# window the focused cells carry the cell line in their name, which changes
# as the arrow keys move the selection.
#
#   tests/a11y/atspi_test.sh BIN_FOLDER
#
# Runs inside its own D-Bus session on its own virtual X server, bounded in
# time; exits 77 (a skip in ctest) where Xvfb, Debian's at-spi2-core or
# python3-pyatspi is missing.
set -euo pipefail

bin=${1:?usage: atspi_test.sh BIN_FOLDER}
[[ -x "$bin/KvFrontend" ]] || { echo "no KvFrontend in $bin" >&2; exit 2; }
launcher=/usr/libexec/at-spi-bus-launcher
for need in Xvfb dbus-run-session timeout; do
  command -v "$need" >/dev/null || { echo "SKIP: $need is missing"; exit 77; }
done
[[ -x $launcher ]] || { echo "SKIP: at-spi2-core is missing ($launcher)"; exit 77; }
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "SKIP: python3-pyatspi is missing"; exit 77; }

if [[ -z "${KV_ATSPI_INSIDE:-}" ]]; then
  exec env KV_ATSPI_INSIDE=1 timeout 50 dbus-run-session -- "$0" "$@" 2> >(grep -v "Failed to set fd limit" >&2)
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own: the first free number from a random start.
for ((n = 0; n < 50; n++)); do
  number=$((200 + (RANDOM + n) % 300))
  [[ -e /tmp/.X11-unix/X$number || -e /tmp/.X$number-lock ]] || break
done
Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$number"
for ((i = 0; i < 50; i++)); do
  [[ -e /tmp/.X11-unix/X$number ]] && break
  sleep 0.1
done
"$launcher" --launch-immediately >"$work/bus.log" 2>&1 &
pids+=($!)
sleep 1

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb
"$bin/KvFrontend" >"$work/frontend.log" 2>&1 &
pids+=($!)

/usr/bin/python3 - <<'EOF'
import sys
import time

import pyatspi


def wait_for(what, find, seconds=10):
    end = time.time() + seconds
    while time.time() < end:
        found = find()
        if found:
            return found
        time.sleep(0.1)
    sys.exit(f"FAIL: {what}")


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "Kravlon Frontend":
            return app
    return None


def find(acc, test):
    if test(acc):
        return acc
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            found = find(child, test)
            if found:
                return found
    return None


def window(app, title):
    for i in range(app.childCount):
        child = app.getChildAtIndex(i)
        if child is not None and child.name == title:
            return child
    return None


app = wait_for("KvFrontend on the accessibility bus", application)
failures = []
for item, title in (("Memory", "Memory"), ("Inspector", "Inspector"), ("Chart", "Chart"),
                    ("Tournament...", "Tournament")):
    menu_item = wait_for(f"the menu item {item}",
                         lambda: find(app, lambda a: a.getRoleName() == "menu item" and a.name == item))
    menu_item.queryAction().doAction(0)
    opened = wait_for(f"the {title} window", lambda: window(app, title))
    role = opened.getRoleName()
    print(f"{title}: {role}")
    if role not in ("frame", "window", "dialog"):
        failures.append(f"{title} is a {role}, not a window")

# The Memory window's cells take the focus; each arrow key moves the
# selection, and the focused object's name reads the new cell line.
memory = window(app, "Memory")
cells = wait_for("the memory cells", lambda: find(memory, lambda a: a.name.startswith("Memory cells")))
# The Memory window is brought to the front again (its menu item), then Tab
# goes from the zoom to the cells, as a player without a mouse goes.
find(app, lambda a: a.getRoleName() == "menu item" and a.name == "Memory").queryAction().doAction(0)
for _ in range(6):
    if cells.getState().contains(pyatspi.STATE_FOCUSED):
        break
    time.sleep(0.3)
    if cells.getState().contains(pyatspi.STATE_FOCUSED):
        break
    pyatspi.Registry.generateKeyboardEvent(0xFF09, None, pyatspi.KEY_SYM)  # Tab
wait_for("the focus on the memory cells", lambda: cells.getState().contains(pyatspi.STATE_FOCUSED), seconds=3)
before = cells.name
line = find(memory, lambda a: a.name.startswith("Address "))
print(f"focused: {before!r}")
pyatspi.Registry.generateKeyboardEvent(0xFF53, None, pyatspi.KEY_SYM)  # Right
after = wait_for("a new name on the focused cells after Right",
                 lambda: cells.name if cells.name != before else None, seconds=5)
print(f"after Right: {after!r}")
line = find(memory, lambda a: a.getRoleName() == "label" and a.name.startswith("Address "))
if not cells.getState().contains(pyatspi.STATE_FOCUSED):
    failures.append("the focus left the memory cells")
if line is None or after != "Memory cells: " + line.name:
    failures.append(f"the focused name {after!r} is not the cell line {line.name if line else None!r}")

if failures:
    sys.exit("FAIL: " + "; ".join(failures))
print("PASS")
EOF
