"""Prints the desktop step bench's table from one run's outputs (see ../desktop-steps.sh):
each step's desktop time, Chromium's, their ratio, and the desktop time in derivations."""
import json
import os
import re
import statistics
import sys

out = sys.argv[1]


def read(name):
    with open(os.path.join(out, name), encoding="utf-8") as f:
        return f.read()


derivations = [float(x) for x in re.findall(r"one derivation \(scrypt 2\^19\): ([0-9.]+) s", read("derivation"))]
derivation = statistics.mean(derivations) if derivations else float("nan")
match = re.search(r"chromium steps: (\{.*\})", read("chromium"))
chromium = json.loads(match.group(1)) if match else {}
desktop = {}
for person, step, seconds in re.findall(r"step time: (\w+): (.+?): ([0-9.]+) s", read("desktop")):
    desktop.setdefault(step, []).append(float(seconds))

# The desktop journey's names for the steps Chromium repeats; a room message is timed both ways.
rows = [
    ("registration", ["registration"]),
    ("sign-in", ["sign-in"]),
    ("Create Den", ["Create Den"]),
    ("room message send → visible in the other window",
     ["room-both-ways: send → visible in the other window", "room-both-ways: answer → visible in the other window"]),
    ("room message send → painted in the other window, by the pages' clocks",
     ["room-both-ways: send → painted in the other window, by the pages' clocks",
      "room-both-ways: answer → painted in the other window, by the pages' clocks"]),
]
loads = read("load").split("\n")
print(f"load average (1, 5, 15 min) at the start: {loads[0]}; at the end: {loads[1]}")
print("one derivation (scrypt 2^19): " + ", ".join(f"{d:.2f} s" for d in derivations) + f" (before, after); mean {derivation:.2f} s")
print(f"{'step':70} {'desktop':>9} {'Chromium':>9} {'ratio':>7} {'desktop / derivation':>21}")
for name, keys in rows:
    times = [t for key in keys for t in desktop.get(key, [])]
    mine = statistics.median(times) if times else float("nan")
    theirs = chromium.get(name, float("nan"))
    print(f"{name:70} {mine:8.2f}s {theirs:8.2f}s {mine / theirs:6.2f}x {mine / derivation:20.2f}")
print("(desktop: the journey's one run, a room message the median of both ways; Chromium: one run, "
      "a room message the median of five)")
