#!/usr/bin/python3
"""The whole program idle, as an agent runs it: quolt_pabx_desktop against
the simulator, signed in and logged into the queue, waiting. Measured from
outside (/proc): resident memory by kind and CPU time over the idle minutes.

  bench/a11y/whole_program.py --build DIR [--minutes M] [--gl] [MODE ...]

Modes, run in the order given (default: none bridge client):
  none    no accessibility bridge (NO_AT_BRIDGE=1)
  bridge  the bridge on, no client reads the tree
  client  the bridge on, and the screen-reader-like listener
          (atspi_listener.py: reads the whole tree, then takes what a
          screen reader registers for) attached while it waits
The first run signs in (through the tree when the bridge is on, by keys
otherwise); the user is remembered, so each later run starts at the connect
screen and logs the agent in with Enter. Runs inside a display, D-Bus session
and keyring (bench/a11y/report.sh or scripts/with-test-session).
"""

import argparse
import importlib.machinery
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def load_tour():
    loader = importlib.machinery.SourceFileLoader("tour", os.path.join(ROOT, "scripts", "tour"))
    spec = importlib.util.spec_from_loader("tour", loader)
    mod = importlib.util.module_from_spec(spec)
    loader.exec_module(mod)
    return mod


tour = load_tour()


def memory(pid):
    """Resident memory in MiB: all, anonymous (heap, stacks, arenas) and file
    pages (libraries, fonts, icon caches)."""
    out = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            k, _, v = line.partition(":")
            if k in ("Rss", "Anonymous"):
                out[k] = int(v.split()[0]) / 1024
    out["File"] = out["Rss"] - out["Anonymous"]
    return out


def cpu_seconds(pid):
    """CPU time of all the program's threads, to the nanosecond (the clock
    ticks of /proc/PID/stat are too coarse for an idle minute)."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass  # a thread that ended meanwhile
    return total / 1e9


def libraries(pid):
    """Resident MiB of each mapped file, largest first."""
    sizes, name = {}, None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            parts = line.split()
            if "-" in parts[0] and len(parts) >= 5:
                name = parts[5] if len(parts) >= 6 else "[anon]"
            elif parts[0] == "Rss:":
                sizes[name] = sizes.get(name, 0) + int(parts[1]) / 1024
    return sorted(sizes.items(), key=lambda kv: -kv[1])


def threads(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def agent_login(sim):
    for a in sim.state().get("agents", []):
        if str(a.get("agent")) == tour.AGENT:
            return a.get("status", {}).get("login")
    return None


def wait_window(console, timeout=20):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            return console.window_id()
        except tour.StepFailed:
            time.sleep(0.2)
    raise tour.StepFailed("no window")


def key(*keys):
    subprocess.run(["xdotool", "key", "--delay", "60", *keys], check=True)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "40", text], check=True)


def start(build, sim, work, mode, gl):
    """The program as the tour starts it, with the bridge or without."""
    if gl:
        # A display no GTK program has used: GDK keeps the GL visuals it
        # found on the root window for the programs after it.
        subprocess.run(["xprop", "-root", "-remove", "GDK_VISUALS"], check=False)
    # With GDK_GL unset, as on a desktop, GTK asks the X server for GL.
    return tour.Console(build, sim, work, "light", bridge=mode != "none", unset=("GDK_GL",) if gl else ())


def sign_in_by_keys(console, first):
    wid = wait_window(console)
    subprocess.run(["xdotool", "windowactivate", "--sync", wid], check=False)
    time.sleep(2.5)  # the splash, then the login or connect page
    if first:
        type_text("maria")
        key("Tab")
        type_text("maria123")
        key("Return")
        time.sleep(2.0)
    key("Return")  # the connect page's button has the focus


def run(build, sim, work, mode, minutes, first, gl):
    console = start(build, sim, work, mode, gl)
    listener = None
    try:
        if mode == "none":
            sign_in_by_keys(console, first)
            end = time.monotonic() + 20
            while agent_login(sim) != "logged-in":
                if time.monotonic() > end:
                    raise tour.StepFailed(f"the agent did not log in by keys ({agent_login(sim)})")
                time.sleep(0.2)
        else:
            if first:
                console.fill("Usuario", "maria")
                console.fill("Senha", "maria123")
                console.press("Entrar", timeout=20)
            console.press(f"Entrar no ramal {tour.AGENT}", timeout=20)
            console.find("Pausar", timeout=20)
        pid = console.proc.pid
        if mode == "client":
            listener = subprocess.Popen([sys.executable, os.path.join(HERE, "atspi_listener.py"), str(pid)],
                                        stdout=subprocess.PIPE, text=True)
            if listener.stdout.readline().strip() != "ready":
                raise tour.StepFailed("the listener did not start")
        time.sleep(10)  # start-up work behind
        m0, c0, t0 = memory(pid), cpu_seconds(pid), time.monotonic()
        time.sleep(minutes * 60)
        m1, c1, t1 = memory(pid), cpu_seconds(pid), time.monotonic()
        heard = ""
        if listener:
            listener.terminate()
            heard = listener.communicate(timeout=30)[0].splitlines()[0]
            listener = None
        pct = 100 * (c1 - c0) / (t1 - t0)
        print(f"whole program idle, {mode}{', GDK_GL unset' if gl else ''}: {(t1 - t0) / 60:.1f} min, "
              f"{threads(pid)} threads")
        print(f"  CPU time (user+sys)      {c1 - c0:.2f} s = {pct:.3f}% of one core")
        if heard:
            print(f"  listener: {heard}")
        print(f"  resident memory          {m0['Rss']:.1f} MiB at start, {m1['Rss']:.1f} MiB at the end")
        print(f"  at the end, by kind      {m1['Anonymous']:.1f} MiB anonymous, {m1['File']:.1f} MiB files")
        libs = libraries(pid)
        print("  largest mappings        " + ", ".join(f"{os.path.basename(n)} {s:.1f}" for n, s in libs[:8]))
        return {"mode": mode, "rss": m1["Rss"], "anon": m1["Anonymous"], "file": m1["File"],
                "libs": dict(libs)}
    finally:
        if listener:
            listener.kill()
            listener.wait()
        console.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--minutes", type=float, default=2)
    ap.add_argument("--gl", action="store_true",
                    help="leave GDK_GL unset, as on a desktop (the test session sets it to disable)")
    ap.add_argument("modes", nargs="*", default=["none", "bridge", "client"])
    opts = ap.parse_args()
    build = os.path.abspath(opts.build)
    work = tempfile.mkdtemp(prefix="quolt-whole.")
    sim = tour.Sim(build, work)
    results = []
    try:
        store = subprocess.run([os.path.join(build, "quolt_store_settings"), "--clear-session"],
                               input=f"{sim.url}\n{tour.KEY}\n", text=True, capture_output=True)
        if store.returncode != 0:
            print("cannot store the simulator's address:", store.stderr.strip(), file=sys.stderr)
            return 1
        for i, mode in enumerate(opts.modes):
            results.append(run(build, sim, work, mode, opts.minutes, i == 0, opts.gl))
    finally:
        sim.stop()
        shutil.rmtree(work, ignore_errors=True)
    base = next((r for r in results if r["mode"] == "none"), None)
    if base:
        for r in results:
            if r is base:
                continue
            grown = {n: s - base["libs"].get(n, 0) for n, s in r["libs"].items()}
            top = sorted(grown.items(), key=lambda kv: -kv[1])[:6]
            print(f"{r['mode']} against none: {r['rss'] - base['rss']:+.1f} MiB resident "
                  f"({r['anon'] - base['anon']:+.1f} anonymous, {r['file'] - base['file']:+.1f} files); "
                  "grown most: " + ", ".join(f"{os.path.basename(n)} {s:+.1f}" for n, s in top))
    return 0


if __name__ == "__main__":
    sys.exit(main())
