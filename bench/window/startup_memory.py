#!/usr/bin/env python3
"""Start-up time to the first answered command and to the Convert page drawn with the version line,
and memory at rest, of the window program under Xvfb, each as a ratio against a bare GTK window with
a web view (the floor) measured in the same run; the drawn page also against a bare web view drawing
a static copy of the Convert page's first screen, with the time line of the window's start (page
requested, loaded, each command called and answered, first frame, drawn page).

  startup_memory.py <vola-kesti> <webview floor program> [runs] [wait-drawn helper]
                    [static page program] [time line shim]
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time


def children(pid):
    """Every descendant of pid (the web and network processes of the web view)."""
    found, frontier = [], [pid]
    while frontier:
        parent = frontier.pop()
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == parent:
                found.append(int(entry))
                frontier.append(int(entry))
    return found


def memory_kib(pid):
    """(RSS, PSS) in KiB of one process."""
    rss = pss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


def name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def read_timeline(path, start):
    """The shim's records of one run as (seconds since start, label), first of each label only."""
    seen, out = set(), []
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except OSError:
        return out
    for line in lines:
        stamp, _, event = line.partition(" ")
        words = event.split()
        # "call 3 get_app_status" and "answer 3 get_app_status" are told apart by name, not id.
        if len(words) >= 3 and words[0] in ("call", "answer"):
            event = " ".join([words[0]] + words[2:])
        if event in seen:
            continue
        seen.add(event)
        out.append((float(stamp) - start, event))
    return out


def one_run(argv, marker, env, rest_seconds=3.0, wait_drawn=None, timeline=None, wait_for=None):
    """Starts argv, waits for the marker on its standard output (and for the drawn page when a
    watcher is given), measures memory after a rest, ends it. Times are seconds since the start."""
    if timeline:
        env = dict(env, VK_BENCH_TIMELINE=timeline[1], LD_PRELOAD=timeline[0])
    start = time.monotonic()
    # The pixel watcher starts with the program: it reports when the page is on screen.
    watcher = None
    if wait_drawn:
        watcher = subprocess.Popen([wait_drawn], env=env if not timeline else dict(env, LD_PRELOAD=""),
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    answered = None
    for line in proc.stdout:
        if marker in line:
            answered = time.monotonic() - start
            break
    if answered is None:
        proc.kill()
        proc.wait()
        raise RuntimeError(f"{argv[0]} ended before {marker!r}")
    marks = {}
    if watcher:
        for line in watcher.stdout:
            what, _, stamp = line.strip().partition(" ")
            marks[what] = float(stamp) - start
        watcher.wait()
        if "drawn" not in marks:
            proc.kill()
            proc.wait()
            raise RuntimeError(f"{argv[0]} never showed the Convert page")
    time.sleep(rest_seconds)
    for _ in range(600):
        if not wait_for or os.path.exists(wait_for):
            break
        time.sleep(0.1)
    per_process = {}
    for pid in [proc.pid] + children(proc.pid):
        rss, pss = memory_kib(pid)
        key = "app" if pid == proc.pid else name(pid)
        old = per_process.get(key, (0, 0))
        per_process[key] = (old[0] + rss, old[1] + pss)
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    # Let the web processes of this run go before the next one starts.
    time.sleep(0.5)
    events = read_timeline(timeline[1], start) if timeline else []
    events.append((answered, f"marker on standard output ({marker})"))
    for what in ("painted", "drawn"):
        if what in marks:
            events.append((marks[what], {"painted": "first frame of the page on screen (sidebar)",
                                         "drawn": "Convert page drawn with the version line"}[what]))
    return {"answered": answered, "drawn": marks.get("drawn"), "memory": per_process, "events": events}


def fresh_env(env, home):
    """Fresh per-user folders: a first start, as after installation."""
    run_env = dict(env)
    for var, sub in (("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                     ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime")):
        os.makedirs(os.path.join(home, sub), mode=0o700)
        run_env[var] = os.path.join(home, sub)
    return run_env


def print_timeline(title, runs):
    """The events of the run whose drawn page (or answer) came at the median time, in order: one
    run's events keep their true order, which medians taken event by event would not."""
    key = lambda r: r["drawn"] if r["drawn"] is not None else r["answered"]
    run = sorted(runs, key=key)[(len(runs) - 1) // 2]
    print(f"{title} (the median run of {len(runs)}, ms since the program was started):")
    for t, event in sorted(run["events"]):
        print(f"  {t * 1000:7.0f}  {event}")


def main():
    program, floor = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    wait_drawn = sys.argv[4] if len(sys.argv) > 4 else None
    static_page = sys.argv[5] if len(sys.argv) > 5 else None
    shim = sys.argv[6] if len(sys.argv) > 6 else None
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    display = xvfb.stdout.readline().strip()
    work = tempfile.mkdtemp()
    try:
        env = dict(os.environ, DISPLAY=f":{display}", NO_AT_BRIDGE="1", GTK_A11Y="none")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        snapshot = None
        if static_page and shim and wait_drawn:
            # The static baseline draws what the window drew: a copy of its first screen, taken
            # from a start that is not measured.
            snapshot = os.path.join(work, "convert.html")
            snap_env = dict(fresh_env(env, os.path.join(work, "snapshot")), VK_BENCH_SNAPSHOT=snapshot)
            one_run([program], "first command answered", snap_env, rest_seconds=0, wait_drawn=wait_drawn,
                    timeline=(shim, os.path.join(work, "snapshot.timeline")), wait_for=snapshot)
            if not os.path.exists(snapshot):
                raise RuntimeError("no snapshot of the Convert page was written")
        results = {"vola-kesti": [], "floor": [], "static": [], "static-cpu": []}
        for i in range(runs):
            plan = [("vola-kesti", [program], "first command answered", wait_drawn,
                     (shim, os.path.join(work, f"timeline-{i}")) if shim else None),
                    ("floor", [floor], "answered", None, None)]
            if snapshot:
                plan.append(("static", [static_page, snapshot], "loaded", wait_drawn, None))
                plan.append(("static-cpu", [static_page, snapshot, "cpu"], "loaded", wait_drawn, None))
            for label, argv, marker, watch, timeline in plan:
                run_env = fresh_env(env, os.path.join(work, f"{label}-{i}"))
                results[label].append(one_run(argv, marker, run_env, wait_drawn=watch, timeline=timeline))

        def summary(label):
            times = [r["answered"] for r in results[label]]
            last = results[label][-1]["memory"]
            rss = sum(r for r, _ in last.values())
            pss = sum(p for _, p in last.values())
            return statistics.median(times), rss, pss, last

        ours_t, ours_rss, ours_pss, ours_parts = summary("vola-kesti")
        floor_t, floor_rss, floor_pss, floor_parts = summary("floor")
        print(f"window start-up to first answered command (median of {runs}, fresh folders, Xvfb):")
        print(f"  vola-kesti {ours_t * 1000:.0f} ms, bare web view {floor_t * 1000:.0f} ms, ratio {ours_t / floor_t:.2f}")
        drawn = [r["drawn"] for r in results["vola-kesti"] if r["drawn"] is not None]
        if drawn:
            drawn_t = statistics.median(drawn)
            print(f"  vola-kesti to the Convert page drawn with the version line {drawn_t * 1000:.0f} ms, "
                  f"ratio {drawn_t / floor_t:.2f} against the bare web view")
        print(f"  under one second: {'yes' if ours_t < 1.0 else 'no'}")
        def against(label):
            """Median of the drawn page's own time and of each round's ratio against the baseline:
            the machine may be shared, so a round compares runs made close together."""
            base_t = statistics.median(r["drawn"] for r in results[label])
            per_round = [a["drawn"] / b["drawn"] for a, b in zip(results["vola-kesti"], results[label])]
            return base_t, statistics.median(per_round), per_round

        if results["static"]:
            static_t, ratio, per_round = against("static")
            print("Convert page drawn with the version line, against a bare web view drawing a static copy of it:")
            print(f"  vola-kesti {drawn_t * 1000:.0f} ms, static page {static_t * 1000:.0f} ms, "
                  f"ratio {ratio:.2f} (median of the rounds' ratios {', '.join(f'{r:.2f}' for r in per_round)}), "
                  f"goal at most 1.50: {'met' if ratio <= 1.5 else 'not met'}")
            cpu_t, cpu_ratio, cpu_rounds = against("static-cpu")
            print(f"  the same static page drawn without GPU compositing (the window's setting without a GPU): "
                  f"{cpu_t * 1000:.0f} ms, ratio {cpu_ratio:.2f} ({', '.join(f'{r:.2f}' for r in cpu_rounds)})")
        if shim:
            print_timeline("time line of the window's start", results["vola-kesti"])
        if results["static"]:
            print_timeline("time line of the static page", results["static"])
            print_timeline("time line of the static page without GPU compositing", results["static-cpu"])
        print("memory at rest, 3 s after the first answer (app + web processes):")
        print(f"  vola-kesti RSS {ours_rss / 1024:.0f} MiB, PSS {ours_pss / 1024:.0f} MiB; "
              f"bare web view RSS {floor_rss / 1024:.0f} MiB, PSS {floor_pss / 1024:.0f} MiB; "
              f"PSS ratio {ours_pss / floor_pss:.2f}")
        for label, parts in (("vola-kesti", ours_parts), ("bare web view", floor_parts)):
            for key, (rss, pss) in sorted(parts.items()):
                print(f"    {label} {key}: RSS {rss / 1024:.0f} MiB, PSS {pss / 1024:.0f} MiB")
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
