#!/usr/bin/env python3
"""Start-up time to the first answered command and to the Convert page drawn with the version line,
and memory at rest, of the window program under Xvfb, each as a ratio against a bare GTK window with
a web view (the floor) measured in the same run.

  startup_memory.py <vola-kesti> <webview floor program> [runs] [wait-drawn helper]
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


def one_run(program, marker, env, rest_seconds=3.0, wait_drawn=None):
    start = time.monotonic()
    # The pixel watcher starts with the program: it reports when the page is on screen.
    watcher = None
    if wait_drawn:
        watcher = subprocess.Popen([wait_drawn], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    proc = subprocess.Popen([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    answered = None
    for line in proc.stdout:
        if marker in line:
            answered = time.monotonic() - start
            break
    if answered is None:
        proc.kill()
        proc.wait()
        raise RuntimeError(f"{program} ended before answering")
    drawn = None
    if watcher:
        if watcher.stdout.readline().strip() == "drawn":
            drawn = time.monotonic() - start
        watcher.wait()
        if drawn is None:
            raise RuntimeError(f"{program} never showed the Convert page")
    time.sleep(rest_seconds)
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
    return answered, per_process, drawn


def main():
    program, floor = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    wait_drawn = sys.argv[4] if len(sys.argv) > 4 else None
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    display = xvfb.stdout.readline().strip()
    work = tempfile.mkdtemp()
    try:
        env = dict(os.environ, DISPLAY=f":{display}", NO_AT_BRIDGE="1", GTK_A11Y="none")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        results = {"vola-kesti": [], "floor": []}
        for i in range(runs):
            # Fresh per-user folders every run: a first start, as after installation.
            for label, prog, marker in (("vola-kesti", program, "first command answered"), ("floor", floor, "answered")):
                home = os.path.join(work, f"{label}-{i}")
                run_env = dict(env)
                for var, sub in (("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                                 ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime")):
                    os.makedirs(os.path.join(home, sub), mode=0o700)
                    run_env[var] = os.path.join(home, sub)
                results[label].append(one_run(prog, marker, run_env, wait_drawn=wait_drawn if label == "vola-kesti" else None))

        def summary(label):
            times = [t for t, _, _ in results[label]]
            last = results[label][-1][1]
            rss = sum(r for r, _ in last.values())
            pss = sum(p for _, p in last.values())
            return statistics.median(times), rss, pss, last

        ours_t, ours_rss, ours_pss, ours_parts = summary("vola-kesti")
        floor_t, floor_rss, floor_pss, floor_parts = summary("floor")
        print(f"window start-up to first answered command (median of {runs}, fresh folders, Xvfb):")
        print(f"  vola-kesti {ours_t * 1000:.0f} ms, bare web view {floor_t * 1000:.0f} ms, ratio {ours_t / floor_t:.2f}")
        drawn = [d for _, _, d in results["vola-kesti"] if d is not None]
        if drawn:
            drawn_t = statistics.median(drawn)
            print(f"  vola-kesti to the Convert page drawn with the version line {drawn_t * 1000:.0f} ms, "
                  f"ratio {drawn_t / floor_t:.2f} against the bare web view")
        print(f"  under one second: {'yes' if ours_t < 1.0 else 'no'}")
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
