#!/usr/bin/env python3
"""Lectern beside the readers people would pick instead, in one interleaved pass.

Round after round, each case runs once, on a display of its own: a fresh Xvfb 1440x900, a
private D-Bus session bus, openbox (every window maximised and undecorated), fresh HOME and XDG
folders. Peers (Evince, Foliate, the bare WebKitGTK window) and Lectern's start-up cases are
launched and watched on screen (watch.c): the first frame whose centre is not a flat colour.
The PSS of the whole process tree is summed 5 s after that frame. Lectern's other cases are
driven through WebKitWebDriver (drive.mjs) and timed in the page.

  compare.py --root CHECKOUT --books DIR --work DIR [--rounds 3] [--warmup 1] [--turns 30]
             [--cases a,b,...] [--summary-only]
Needs its own network namespace (the stand-ins listen on fixed loopback ports): bench/run.sh.
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import threading
import time
import urllib.request

# lectern-cycles-big (ten openings of the 110 MB PDF, memory before and after), lectern-many50
# (fifty different books of the library, each opened and closed once) and lectern-mixed73 (the
# same over 73 books of every kind, pictures among them) run when named.
# The cases ending in -other run Lectern in the drawing path this machine does not take
# (LECTERN_COMPOSITING forced); floor-nocomp is the bare window without accelerated compositing.
CASES = ("floor,lectern-first,floor-nocomp,lectern-first-other,evince-text,lectern-lib100,lectern-lib100-other,"
         "evince-big,lectern-open-text,lectern-open-text-other,foliate-guide,lectern-open-big,lectern-open-epub,"
         "lectern-whole-text,lectern-grid2000,lectern-lib10000,lectern-grid10000")
TURN_ZOOMS = [1.75, 1.0]
CENTRE = "0.2,0.15,0.8,0.85"
GRID_AREA = "0.2,0.45,0.8,0.85"  # where the library's first cards stand, below the header
# The cases whose library is made of synthetic records rather than the 100 books.
LARGE_LIBRARY_CASES = ("lectern-grid2000", "lectern-lib10000", "lectern-grid10000")




def machine_has_gpu():
    """The program's own test: a DRM render node means the engine's accelerated compositing."""
    try:
        return any(n.startswith("renderD") for n in os.listdir("/dev/dri"))
    except OSError:
        return False


def path_names():
    """(the path this machine takes, the other one), as the table names them."""
    return ("compositing", "no compositing") if machine_has_gpu() else ("no compositing", "compositing")


def other_path_env():
    return {"LECTERN_COMPOSITING": "off" if machine_has_gpu() else "on"}


# ---------------------------------------------------------------- processes
def proc_table():
    table = {}
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                s = open(f"/proc/{d}/stat").read()
            except OSError:
                continue
            f = s[s.rindex(")") + 2:].split()
            table[int(d)] = (int(f[1]), int(f[3]))
    return table


def tree(root, table=None):
    """root, its descendants and whatever else stayed in its process session (it leads one)."""
    table = table or proc_table()
    kids = {}
    for p, (pp, _) in table.items():
        kids.setdefault(pp, []).append(p)
    seen, todo = set(), [root]
    while todo:
        p = todo.pop()
        if p not in seen:
            seen.add(p)
            todo += kids.get(p, [])
    return seen | {p for p, (_, sid) in table.items() if sid == root}


def pss_mb(pids):
    kb = 0
    for p in pids:
        try:
            for line in open(f"/proc/{p}/smaps_rollup"):
                if line.startswith("Pss:"):
                    kb += int(line.split()[1])
                    break
        except OSError:
            pass
    return round(kb / 1024, 1)


def end(popen, grace=3.0):
    """Ends a process started here, and its group, by PID."""
    if popen.poll() is not None:
        return
    try:
        os.killpg(popen.pid, signal.SIGTERM)
        popen.wait(grace)
    except ProcessLookupError:
        return
    except subprocess.TimeoutExpired:
        try:
            os.killpg(popen.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        popen.wait()


def wait_for(test, timeout, step=0.02):
    limit = time.monotonic() + timeout
    while time.monotonic() < limit:
        if test():
            return True
        time.sleep(step)
    return False


class Display:
    """A fresh Xvfb, D-Bus bus, openbox and home folder; ends all it started on exit."""

    def __init__(self, folder):
        self.folder, self.started = folder, []

    def __enter__(self):
        # a busy machine now and then misses a start-up deadline: try again before giving up
        for attempt in range(3):
            try:
                return self.open()
            except RuntimeError:
                if attempt == 2:
                    raise
                time.sleep(1)

    def open(self):
        self.started = []
        shutil.rmtree(self.folder, ignore_errors=True)
        home = f"{self.folder}/home"
        env = {"PATH": os.environ["PATH"], "LANG": "C.UTF-8", "HOME": home, "GDK_BACKEND": "x11",
               "XDG_CONFIG_HOME": f"{home}/.config", "XDG_CACHE_HOME": f"{home}/.cache",
               "XDG_DATA_HOME": f"{home}/.local/share", "XDG_STATE_HOME": f"{home}/.local/state",
               "XDG_RUNTIME_DIR": f"{self.folder}/runtime"}
        for k in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"):
            os.makedirs(env[k])
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        rc = open("/etc/xdg/openbox/rc.xml").read()
        at = rc.index("<applications>") + len("<applications>")
        os.makedirs(f"{home}/.config/openbox")
        open(f"{home}/.config/openbox/rc.xml", "w").write(
            rc[:at] + '\n<application class="*"><decor>no</decor><maximized>true</maximized></application>\n' + rc[at:])
        self.log = open(f"{self.folder}/log.txt", "w")
        try:
            n = next(n for n in range(90, 400) if not os.path.exists(f"/tmp/.X11-unix/X{n}")
                     and not os.path.exists(f"/tmp/.X{n}-lock"))
            env["DISPLAY"] = f":{n}"
            self.spawn(["Xvfb", f":{n}", "-screen", "0", "1440x900x24", "-nolisten", "tcp"], env)
            if not wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{n}"), 10):
                raise RuntimeError("Xvfb did not start")
            bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                                   stdout=subprocess.PIPE, stderr=self.log, env=env, start_new_session=True)
            self.started.append(bus)
            env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
            self.spawn(["openbox", "--config-file", f"{home}/.config/openbox/rc.xml"], env)
            ready = lambda: "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,  # noqa: E731
                                                          capture_output=True, text=True).stdout
            if not wait_for(ready, 10, 0.05):
                raise RuntimeError("openbox did not start")
            time.sleep(0.3)
        except BaseException:
            self.__exit__()
            raise
        self.env = env
        return self

    def spawn(self, argv, env, **kw):
        p = subprocess.Popen(argv, stdout=kw.pop("stdout", self.log), stderr=subprocess.STDOUT, env=env,
                             start_new_session=True, **kw)
        self.started.insert(0, p)
        return p

    def __exit__(self, *exc):
        pids = set()
        for p in self.started:
            pids |= tree(p.pid)
        for p in self.started:
            end(p)
        time.sleep(0.2)
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
        self.log.close()
        return False


# ---------------------------------------------------------------- runs
class Pass:
    def __init__(self, a):
        self.a, self.n = a, 0
        self.watch = os.path.join(a.work, "bin", "watch")
        self.bare = os.path.join(a.build, "bench", "bench_bare_window")
        self.lectern = os.path.join(a.build, "lectern")

    def folder(self, label):
        self.n += 1
        return os.path.join(self.a.work, "runs", f"{self.n:03d}-{label}")

    def watched(self, label, argv, data=None, crop=CENTRE, extra_env=None):
        folder = self.folder(label)
        with Display(folder) as ds:
            env = dict(ds.env, LECTERN_REPORT_FIRST_PAINT="1", **(extra_env or {}))
            if data:
                env["XDG_DATA_HOME"] = f"{folder}/data"
                shutil.copytree(data, env["XDG_DATA_HOME"], symlinks=True, dirs_exist_ok=True)
            t0 = time.monotonic_ns()
            app = ds.spawn(argv, env, stdout=subprocess.PIPE)
            marks = {}

            def read():
                for line in app.stdout:
                    if b"first paint" in line and "own" not in marks:
                        marks["own"] = (time.monotonic_ns() - t0) // 1_000_000
                    if b"first screen" in line and "screen" not in marks:
                        marks["screen"] = (time.monotonic_ns() - t0) // 1_000_000
            threading.Thread(target=read, daemon=True).start()
            w = subprocess.run([self.watch, "--pid", str(app.pid), "--t0-ns", str(t0), "--crop", crop,
                                "--timeout-s", "60"], env=env, capture_output=True, text=True)
            r = json.loads(w.stdout) if w.stdout.strip() else {"error": w.stderr}
            r.pop("frames", None)
            first = r.get("t_first_ms", -1)
            if first is not None and first >= 0:
                time.sleep(max(0, (t0 + (first + 5000) * 1_000_000 - time.monotonic_ns()) / 1e9))
                r["pss"] = pss_mb(tree(app.pid))
            r["own_first_paint_ms"] = marks.get("own")
            r["own_first_screen_ms"] = marks.get("screen")
            r["ok"] = app.poll() is None and (first or -1) >= 0
            if not r["ok"] and not r.get("error"):
                r["error"] = "nothing drawn" if app.poll() is None else f"ended with {app.returncode}"
        shutil.rmtree(folder, ignore_errors=True)
        return r

    def driven(self, label, mode, opts, data=None, timeout=600, extra_env=None):
        folder = self.folder(label)
        with Display(folder) as ds:
            env = dict(ds.env, LECTERN_BINARY=self.lectern, XDG_DATA_HOME=f"{folder}/data", LECTERN_BENCH_WATCH=self.watch,
                       **(extra_env or {}))
            if self.a.probe:
                env["LECTERN_CONSOLE"] = "1"  # the page's console on the program's output, in the driver's log
            if data:
                shutil.copytree(data, env["XDG_DATA_HOME"], symlinks=True, dirs_exist_ok=True)
            p = ds.spawn(["node", os.path.join(self.a.root, "bench/compare/drive.mjs"), mode, json.dumps(opts)],
                         env, stdout=subprocess.PIPE, text=True)
            try:
                text, _ = p.communicate(timeout=timeout)
            except subprocess.TimeoutExpired:
                return {"ok": False, "error": "timed out"}
            lines = [ln for ln in text.splitlines() if ln.startswith("{")]
            r = json.loads(lines[-1]) if lines else {"ok": False, "error": text[-1500:]}
            if mode == "setup" and r.get("ok"):
                r["data"] = env["XDG_DATA_HOME"]
                return r
        shutil.rmtree(folder, ignore_errors=True)
        return r

    def prepare(self, label, opts):
        target = os.path.join(self.a.work, label)
        if not os.path.exists(os.path.join(target, ".ready")):
            r = self.driven("setup-" + label, "setup", opts, timeout=1200)
            if not r.get("ok"):
                raise RuntimeError(f"preparing {label} failed: {r.get('error')}")
            shutil.rmtree(target, ignore_errors=True)
            shutil.copytree(r["data"], target, symlinks=True)
            open(os.path.join(target, ".ready"), "w").write("1")
        return target


def library_books(books, folder):
    """100 books: 97 links to the parts of big.pdf and the two EPUBs, each under a name of its own,
    and the three measured books, added last so that they lead the grid (newest first)."""
    os.makedirs(folder, exist_ok=True)
    sources = sorted(os.path.join(books, "parts", f) for f in os.listdir(os.path.join(books, "parts")))
    sources += [os.path.join(books, "book.epub"), os.path.join(books, "guide.epub")]
    out = []
    for i in range(97):
        src = sources[i % len(sources)]
        link = os.path.join(folder, f"Shelf {i:03d}{os.path.splitext(src)[1]}")
        if not os.path.lexists(link):
            os.symlink(src, link)
        out.append(link)
    return out, [os.path.join(books, n) for n in ("guide.epub", "big.pdf", "text.pdf")]


def run_pass(a):
    os.makedirs(os.path.join(a.work, "bin"), exist_ok=True)
    subprocess.run(["cc", "-O2", "-o", os.path.join(a.work, "bin", "watch"),
                    os.path.join(a.root, "bench/compare/watch.c"), "-lX11", "-lXtst", "-lm"], check=True)
    services = subprocess.Popen(["node", os.path.join(a.root, "tools/dev-services/main.mjs"), "--data-dir",
                                 os.path.join(a.work, "services")], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
    runs = open(os.path.join(a.work, "runs.jsonl"), "a")
    try:
        def up():
            try:
                urllib.request.build_opener(urllib.request.ProxyHandler({})).open(
                    "http://127.0.0.1:8921/auth/v1/health", timeout=1)
            except urllib.error.HTTPError:
                pass
            except Exception:
                return False
            return True
        if not wait_for(up, 20, 0.1):
            raise RuntimeError("the stand-ins did not start")
        ps = Pass(a)
        books = a.books
        cases = a.cases.split(",")
        d100 = d2000 = d10000 = None
        shelf = []
        if any(c.startswith("lectern-") and not c.startswith("lectern-first") and c not in LARGE_LIBRARY_CASES for c in cases):
            others, measured = library_books(books, os.path.join(a.work, "shelf"))
            shelf = others
            d100 = ps.prepare("data-100", {"books": others, "later": measured})
        if "lectern-grid2000" in cases:
            d2000 = ps.prepare("data-2000", {"books": [os.path.join(books, "text.pdf")], "synthetic": 1999,
                                             "syntheticPath": os.path.join(books, "text.pdf")})
        # 10,000 books: the start to the library shown, watched on screen, and the grid timed in the page.
        if "lectern-lib10000" in cases or "lectern-grid10000" in cases:
            d10000 = ps.prepare("data-10000", {"books": [os.path.join(books, "text.pdf")], "synthetic": 9999,
                                               "syntheticPath": os.path.join(books, "text.pdf")})
        mixed = sorted(os.path.join(books, "mixed", f) for f in os.listdir(os.path.join(books, "mixed"))
                       if not f.startswith("."))
        floor = "file://" + os.path.join(books, "floor", open(os.path.join(books, "floor.path")).read().strip())
        lectern = [ps.lectern]
        watched = {
            "floor": lambda: ps.watched("floor", [ps.bare, floor]),
            "floor-nocomp": lambda: ps.watched("floor-nocomp", [ps.bare, floor],
                                               extra_env={"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}),
            "lectern-first-other": lambda: ps.watched("lectern-first-other", lectern, extra_env=other_path_env()),
            "lectern-lib100-other": lambda: ps.watched("lectern-lib100-other", lectern, d100, GRID_AREA,
                                                       extra_env=other_path_env()),
            "lectern-open-text-other": lambda: ps.driven("open-text-other", "open", {
                "title": "text.pdf", "turns": a.turns, "zooms": TURN_ZOOMS}, d100, extra_env=other_path_env()),
            "evince-text": lambda: ps.watched("evince-text", ["evince", os.path.join(books, "text.pdf")]),
            "evince-big": lambda: ps.watched("evince-big", ["evince", os.path.join(books, "big.pdf")]),
            "foliate-guide": lambda: ps.watched("foliate-guide", ["foliate", os.path.join(books, "guide.epub")]),
            "lectern-first": lambda: ps.watched("lectern-first", lectern),
            "lectern-lib100": lambda: ps.watched("lectern-lib100", lectern, d100, GRID_AREA),
            "lectern-open-text": lambda: ps.driven("open-text", "open", {"title": "text.pdf", "turns": a.turns,
                                                                          "zooms": TURN_ZOOMS, "close": True,
                                                                          "probe": a.probe}, d100),
            "lectern-open-big": lambda: ps.driven("open-big", "open", {"title": "big.pdf", "reopen": True}, d100),
            "lectern-open-epub": lambda: ps.driven("open-epub", "open", {"title": "guide.epub"}, d100),
            "lectern-whole-text": lambda: ps.driven("whole-text", "whole", {"title": "text.pdf"}, d100),
            "lectern-cycles-big": lambda: ps.driven("cycles-big", "cycles", {"title": "big.pdf", "cycles": 10}, d100),
            "lectern-many50": lambda: ps.driven("many50", "many", {"titles": [os.path.basename(p) for p in shelf[:50]]},
                                                d100, timeout=1800),
            "lectern-mixed73": lambda: ps.driven("mixed73", "many", {"titles": [os.path.basename(p) for p in mixed]},
                                                 ps.prepare("data-mixed", {"books": mixed}), timeout=2400),
            "lectern-grid2000": lambda: ps.driven("grid2000", "grid", {"count": 2000, "scrollMs": 4000}, d2000),
            "lectern-lib10000": lambda: ps.watched("lectern-lib10000", lectern, d10000, GRID_AREA),
            "lectern-grid10000": lambda: ps.driven("grid10000", "grid", {"count": 10000, "scrollMs": 8000}, d10000),
        }
        for rnd in range(a.warmup + a.rounds):
            for case in cases:
                began = time.monotonic()
                try:
                    r = watched[case]()
                except Exception as error:  # the pass goes on; the failure is counted
                    r = {"ok": False, "error": repr(error)}
                r.update(case=case, round=rnd, warmup=rnd < a.warmup, wall_s=round(time.monotonic() - began, 1))
                runs.write(json.dumps(r) + "\n")
                runs.flush()
                print(f"  round {rnd} {case}: {'ok' if r.get('ok') else 'FAILED ' + str(r.get('error'))[:300]}",
                      flush=True)
    finally:
        end(services)
        runs.close()


# ---------------------------------------------------------------- table
def get(r, path):
    for k in path.split("."):
        if isinstance(r, dict):
            r = r.get(k)
        else:
            return None
    return r if isinstance(r, (int, float)) and not isinstance(r, bool) and r >= 0 else None


def pct(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, max(0, -(-int(p * 100) * len(v) // 100) - 1))] if v else None


def summarize(work):
    rows = [json.loads(ln) for ln in open(os.path.join(work, "runs.jsonl"))]
    rows = [r for r in rows if not r.get("warmup")]
    ok = {}
    failed = {}
    for r in rows:
        (ok if r.get("ok") else failed).setdefault(r["case"], []).append(r)

    def vals(case, path):
        return [v for v in (get(r, path) for r in ok.get(case, [])) if v is not None]

    def stat(values):
        return (statistics.median(values), min(values), max(values), len(values)) if values else None

    def show(s, unit="ms"):
        if not s:
            return "n/a"
        f = (lambda v: f"{v:,.0f}") if s[0] >= 20 else (lambda v: f"{v:.1f}")
        return f"{f(s[0])} {unit} ({f(s[1])}–{f(s[2])}, n={s[3]})"

    lines = ["| measure | Lectern | peer | ratio | goal |", "| --- | --- | --- | --- | --- |"]

    def row(name, ours, peer_name, peer, goal, unit="ms", ratio=True, held=None):
        r = f"{ours[0] / peer[0]:.2f}" if ratio and ours and peer and peer[0] else "—"
        # a goal not met says where the time or memory goes, from what this pass measured
        if held and r != "—" and goal.startswith("≤ ") and float(r) > float(goal[2:]):
            goal = f"{goal}; not met: {held}"
        lines.append(f"| {name} | {show(ours, unit)} | {peer_name + ' ' + show(peer, unit) if peer else peer_name} | {r} | {goal} |")

    def median_of(case, path):
        v = vals(case, path)
        return f"{statistics.median(v):,.0f}" if v else "n/a"

    def phases(case, prefix="first.phases"):
        names = (("asked", "asked"), ("bytes", "bytes read"), ("view", "view mounted"), ("parsed", "parsed"),
                 ("canvas", "canvas drawn"), ("drawn", "text layer done"))
        return "from the click (medians): " + ", ".join(f"{label} {median_of(case, prefix + '.' + key)}"
                                                        for key, label in names) + " ms"

    def start_held(case):
        return (f"the document's first frames in the page at {median_of(case, 'own_first_paint_ms')} ms, its "
                f"first screen drawn in the page at {median_of(case, 'own_first_screen_ms')} ms, that frame "
                f"on screen at {median_of(case, 't_first_ms')} ms")

    def closed_held(case):
        """What each process holds 3 s after closing beyond what it held in the library (medians)."""
        by = {}
        for r in ok.get(case, []):
            before = {p.get("name"): p for p in r.get("pss_library_procs") or []}
            for p in r.get("pss_closed_procs") or []:
                b = before.get(p.get("name"))
                if b and p.get("pss") is not None and b.get("pss") is not None:
                    by.setdefault(p["name"], []).append((p["pss"] - b["pss"], p.get("anon", 0) - b.get("anon", 0)))
        parts = [(statistics.median(d for d, _ in v), statistics.median(a for _, a in v), k) for k, v in by.items()]
        parts.sort(reverse=True)
        return "; ".join(f"{k} {d:+.0f} MB (anonymous {a:+.0f})" for d, a, k in parts[:3]) if parts else ""

    def memory_held(case):
        by = {}
        for r in ok.get(case, []):
            for p in r.get("pss_open_procs") or []:
                if p.get("pss") is not None:
                    by.setdefault(p.get("name") or "?", []).append(p["pss"] / max(1, len(ok.get(case, []))))
        parts = sorted(((sum(v), k) for k, v in by.items()), reverse=True)
        return "by process (mean): " + ", ".join(f"{k} {v:.0f} MB" for v, k in parts[:4]) if parts else None

    floor = stat(vals("floor", "t_first_ms"))
    floor_nocomp = stat(vals("floor-nocomp", "t_first_ms"))
    here, there = path_names()
    same_floor = {"compositing": floor, "no compositing": floor_nocomp}
    for path, suffix in ((here, ""), (there, "-other")):
        tag = f"[{path}{', this machine' if not suffix else ', forced'}]"
        same = same_floor[path]
        first = stat(vals("lectern-first" + suffix, "t_first_ms"))
        row(f"start → first frame drawn (sign-in screen) {tag}", first,
            f"bare window, {path}", same, "≤ 1.15", held=start_held("lectern-first" + suffix))
        if path == "no compositing":
            row(f"start → first frame drawn (sign-in screen) {tag}", first,
                "bare window, engine defaults", floor, "≤ 1.0", held=start_held("lectern-first" + suffix))
        row(f"start → library of 100 books shown {tag}", stat(vals("lectern-lib100" + suffix, "t_first_ms")),
            f"bare window, {path}", same, "≤ 1.3", held=start_held("lectern-lib100" + suffix))
        ev_t, ev_b = stat(vals("evince-text", "t_first_ms")), stat(vals("evince-big", "t_first_ms"))
    row("card click → first page, 1.4 MB 397-page PDF", stat(vals("lectern-open-text", "first.painted")),
        "Evince start → first page", ev_t, "≤ 1.2", held=phases("lectern-open-text"))
    row("start → library → click → first page, same PDF", stat(vals("lectern-whole-text", "start_to_painted_ms")),
        "Evince", ev_t, "≤ 2.5", held=f"the bare window's own first frame {median_of('floor-nocomp' if not machine_has_gpu() else 'floor', 't_first_ms')} ms; "
        f"start → card shown {median_of('lectern-whole-text', 'start_to_card_ms')} ms, then "
        + phases("lectern-whole-text"))
    row("card click → first page, 110 MB PDF", stat(vals("lectern-open-big", "first.painted")), "Evince", ev_b, "≤ 1.5",
        held=phases("lectern-open-big"))
    row("card click → first page, 1.2 MB EPUB", stat(vals("lectern-open-epub", "first.painted")), "Foliate",
        stat(vals("foliate-guide", "t_first_ms")), "≤ 0.5")
    row(f"PSS, 1.4 MB PDF open [{here}, this machine]", stat(vals("lectern-open-text", "pss_open")), "Evince",
        stat(vals("evince-text", "pss")), "≤ 3", "MB", held=memory_held("lectern-open-text"))
    row("PSS, 110 MB PDF open", stat(vals("lectern-open-big", "pss_open")), "Evince",
        stat(vals("evince-big", "pss")), "≤ 2.5", "MB", held=memory_held("lectern-open-big"))
    after = [r["pss_after_close"] - r["pss_library"] for r in ok.get("lectern-open-big", [])
             if get(r, "pss_after_close") is not None and get(r, "pss_library") is not None]
    lines.append(f"| PSS 3 s after closing the 110 MB PDF | {show(stat(vals('lectern-open-big', 'pss_after_close')), 'MB')} | "
                 f"library before opening {show(stat(vals('lectern-open-big', 'pss_library')), 'MB')} | "
                 f"{'+' + format(statistics.median(after), '.0f') + ' MB' if after else '—'} | ≤ +50 MB"
                 f"{'; not met: ' + closed_held('lectern-open-big') if after and statistics.median(after) > 50 else ''} |")
    text_after = [r["pss_after_close"] - r["pss_library"] for r in ok.get("lectern-open-text", [])
                  if get(r, "pss_after_close") is not None and get(r, "pss_library") is not None]
    lines.append(f"| PSS 3 s after closing the 1.4 MB PDF (after the page turns) | "
                 f"{show(stat(vals('lectern-open-text', 'pss_after_close')), 'MB')} | "
                 f"library before opening {show(stat(vals('lectern-open-text', 'pss_library')), 'MB')} | "
                 f"{'+' + format(statistics.median(text_after), '.0f') + ' MB' if text_after else '—'} | ≤ +50 MB"
                 f"{'; not met: ' + closed_held('lectern-open-text') if text_after and statistics.median(text_after) > 50 else ''} |")
    for case, what, goal in (("lectern-many50", "50 different books of the library", "level"),
                             ("lectern-mixed73", "73 books of every kind (15 pictures up to 5120×2880, 32 texts, "
                              "24 PDFs, 2 EPUBs)", "≤ +100 MB, level")):
        for r in ok.get(case, [])[-1:]:
            failed_opens = f"; {len(r['failed'])} not shown: {'; '.join(r['failed'][:3])}" if r.get("failed") else ""
            lines.append(f"| PSS after {what} opened and closed in turn (5 s idle) | {r.get('pss_after')} MB "
                         f"(every ten: {', '.join(str(v) for v in r.get('pss_every10') or [])}{failed_opens}) | "
                         f"library before {r.get('pss_before')} MB | +{r['pss_after'] - r['pss_before']:.0f} MB | {goal} |")
    cycles = [r["pss_after"] - r["pss_before"] for r in ok.get("lectern-cycles-big", [])
              if get(r, "pss_after") is not None and get(r, "pss_before") is not None]
    if cycles:
        lines.append(f"| PSS after ten open–close cycles of the 110 MB PDF (5 s idle) | "
                     f"{show(stat(vals('lectern-cycles-big', 'pss_after')), 'MB')} | library before "
                     f"{show(stat(vals('lectern-cycles-big', 'pss_before')), 'MB')} | +{statistics.median(cycles):.0f} MB | ≤ +50 MB |")
    def spread(values):
        return (f"p50 {pct(values, .5):.0f} / p95 {pct(values, .95):.0f} ms (max {max(values):.0f}, {len(values)} turns)"
                if values else "n/a")
    for path, suffix in ((here, ""), (there, "-other")):
        tag = f"[{path}{', this machine' if not suffix else ', forced'}]"
        for zoom in TURN_ZOOMS:
            level = round(zoom * 100)
            mine = [t for r in ok.get("lectern-open-text" + suffix, []) for t in r.get("turns") or []
                    if (t.get("zoom") or 175) == level]
            # on screen: the first frame showing the next page; "still": the last change (the
            # end of the turn's slide, where there is one)
            screen = [t["screenFirst"] for t in mine if get(t, "screenFirst") is not None]
            still = [t["screen"] for t in mine if get(t, "screen") is not None]
            page = [t["painted"] for t in mine if get(t, "painted") is not None]
            held = ""
            if screen and pct(screen, .95) > 150:
                drawn = [t["drawn"] for t in mine if get(t, "drawn") is not None]
                held = (f"; not met: press → drawn in the page p50 {pct(drawn, .5):.0f} / p95 {pct(drawn, .95):.0f} ms, "
                        f"the rest lies between the page's drawing and the screen" if drawn else "")
            lines.append(f"| page turn, press → next page on screen, {level} % {tag} | {spread(screen)} | "
                         f"still on screen p50 {pct(still, .5) if still else 'n/a'} ms; in the page (drawn, two "
                         f"frames) {spread(page)} | — | p95 ≤ 150 ms{held} |")
        if suffix:
            row(f"PSS, 1.4 MB PDF open {tag}", stat(vals("lectern-open-text-other", "pss_open")), "Evince",
                stat(vals("evince-text", "pss")), "≤ 3", "MB")
    lines.append(f"| 2,000-book library: list arrived → first frame drawn | {show(stat(vals('lectern-grid2000', 'grid.painted')))} | — | — | ≤ 500 ms |")
    lines.append(f"| 2,000-book library: longest task while scrolling | {show(stat(vals('lectern-grid2000', 'scroll.longestTask')))} | — | — | < 50 ms |")
    lines.append(f"| start → library of 10,000 books shown | {show(stat(vals('lectern-lib10000', 't_first_ms')))} | — | — | ≈ the 100-book start |")
    lines.append(f"| 10,000-book library: list arrived → first frame drawn | {show(stat(vals('lectern-grid10000', 'grid.painted')))} | — | — | ≤ 500 ms |")
    lines.append(f"| 10,000-book library: scroll frame gap p95, longest task while scrolling | {show(stat(vals('lectern-grid10000', 'scroll.p95')))}, "
                 f"{show(stat(vals('lectern-grid10000', 'scroll.longestTask')))} | — | — | p95 ≤ 100 ms, < 50 ms |")
    notes = [
        "",
        "Median (min–max, n) over the measured rounds; ratio = Lectern median ÷ peer median from this pass.",
        "Watched on screen (100 ms frames): floor, Evince, Foliate, Lectern's start-up rows. Timed in the page: "
        "click → first page (drawn, then two frames), page turns (real pointer press on Next Page), the grid.",
        f"Also: PSS at the sign-in screen {show(stat(vals('lectern-first', 'pss')), 'MB')} (floor "
        f"{show(stat(vals('floor', 'pss')), 'MB')}); library of 100 idle {show(stat(vals('lectern-lib100', 'pss')), 'MB')}; "
        f"EPUB open {show(stat(vals('lectern-open-epub', 'pss_open')), 'MB')} (Foliate {show(stat(vals('foliate-guide', 'pss')), 'MB')}); "
        f"longest task while the 110 MB PDF opened {show(stat(vals('lectern-open-big', 'first.longestTask')))}; "
        f"grid cards in the page {show(stat(vals('lectern-grid2000', 'grid.cardsInDom')), '')}, scroll frame gap p95 "
        f"{show(stat(vals('lectern-grid2000', 'scroll.p95')))}; Lectern's own first-paint line "
        f"{show(stat(vals('lectern-first', 'own_first_paint_ms')))} ({there}: "
        f"{show(stat(vals('lectern-first-other', 'own_first_paint_ms')))}).",
        f"Drawing path: this machine takes \"{here}\" ({'a' if machine_has_gpu() else 'no'} DRM render node); "
        f"rows marked forced ran with LECTERN_COMPOSITING={other_path_env()['LECTERN_COMPOSITING']}, "
        "the bare window without compositing with WEBKIT_DISABLE_COMPOSITING_MODE=1. Page turns on screen: the "
        "watcher presses Next Page (XTEST) and reads the page's rectangle from the X server: the first frame "
        "that differs, and the last change before it stands still.",
    ]
    if failed:
        notes.append("Failed runs: " + "; ".join(f"{c} ×{len(v)} ({str(v[0].get('error'))[:160]})" for c, v in failed.items()))
    text = "\n".join(lines + notes) + "\n"
    open(os.path.join(work, "summary.md"), "w").write(text)
    return text


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--root", required=True)
    ap.add_argument("--build", default=None)
    ap.add_argument("--books", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--warmup", type=int, default=1)
    ap.add_argument("--turns", type=int, default=30)
    ap.add_argument("--cases", default=CASES)
    ap.add_argument("--summary-only", action="store_true")
    ap.add_argument("--probe", action="store_true", help="record each process's PSS (runs.jsonl) in the open cases")
    a = ap.parse_args()
    a.build = a.build or os.path.join(a.root, "build")
    if not a.summary_only:
        run_pass(a)
    print(summarize(a.work))


if __name__ == "__main__":
    main()
