"""Start-up benchmark. Three contenders show the same page files under one
Xvfb screen: the program, `chromium --app=` and a bare WebKitGTK window of our
own (bench/startup/minimal_webkit, the floor of the toolkit). Each start is
timed from outside by the same events for all three, seen by an X client
(first_frame): the window becoming visible on the screen, and the first poll
of its pixels on screen that shows the page rather than a flat, empty
background. Empty polls between the two are counted. Once idle, memory is the
PSS of the whole process tree and its distinct pages: every physical page
used by any process of the tree counted once (from /proc/PID/pagemap), which
does not move with what other programs share. Rounds are interleaved; a
second pass repeats the timing under a window manager (openbox)."""
import array
import json
import http.server
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

BUILD = sys.argv[1]
PROGRAM = os.path.join(BUILD, "app", "vonu_ai")
PAGE = os.path.join(BUILD, "page")
FIRST_FRAME = os.path.join(BUILD, "bench", "startup", "first_frame")
MINIMAL = os.path.join(BUILD, "bench", "startup", "minimal_webkit")
ANSWERS = os.path.join(BUILD, "bench", "startup", "page_answers")
ROUNDS = int(os.environ.get("STARTUP_BENCH_RUNS", "9"))
WM_ROUNDS = int(os.environ.get("STARTUP_BENCH_WM_RUNS", str(ROUNDS)))
IDLE_SECONDS = float(os.environ.get("STARTUP_BENCH_IDLE", "4"))
PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")

# Chromium and the bare web view have no native side: a stand-in bridge
# answers the start-up commands with the program's own answers (page_answers)
# and reports ui_ready by fetching /__ui_ready.
SHIM = """
(() => {
  const answers = %s;
  window.__VONU_BRIDGE__ = {
    invoke(name) {
      if (name === 'ui_ready') { fetch('/__ui_ready'); return Promise.resolve(null); }
      if (name in answers) return Promise.resolve(JSON.parse(JSON.stringify(answers[name])));
      return Promise.reject('Command ' + name + ' not found');
    },
    listen() { return Promise.resolve(() => {}); },
    startDragging() { return Promise.resolve(null); },
    toggleMaximize() { return Promise.resolve(null); },
  };
})();
"""


def page_answers(work, env):
    """The program's answers to the page's start-up commands, from its own code."""
    data = os.path.join(work, "answers")
    out = subprocess.run([ANSWERS], env=dict(env, APP_DATA_DIR=data), capture_output=True, text=True, check=True).stdout
    answers = json.loads(out)
    # Every start stores close_to_tray false before the page asks.
    answers["settings_get"]["close_to_tray"] = False
    answers["settings_set"] = answers["settings_get"]
    answers["core_info"] = {"name": "VONU AI", "version": "0.1.1", "identifier": "vn.vonu.ai", "dataDir": data,
                            "accents": ["auto", "amber", "indigo", "teal", "sapphire", "radiant", "arcane", "dire", "rose"],
                            "themes": ["dark", "light", "system"], "startPage": None}
    answers["ai_start_provider"] = None
    return SHIM % json.dumps(answers, ensure_ascii=False)


ready_at = {}
shim_text = {}


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **kw):
        super().__init__(*a, directory=PAGE, **kw)

    def log_message(self, *a):
        pass

    def send_body(self, body, kind):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path.startswith("/__ui_ready"):
            ready_at.setdefault("t", time.monotonic())
            self.send_response(204)
            self.end_headers()
        elif self.path.startswith("/__shim.js"):
            self.send_body(shim_text["js"].encode(), "text/javascript; charset=utf-8")
        elif self.path in ("/", "/index.html"):
            html = open(os.path.join(PAGE, "index.html"), encoding="utf-8").read()
            html = html.replace("<script", '<script src="/__shim.js"></script><script', 1)
            self.send_body(html.encode(), "text/html; charset=utf-8")
        else:
            super().do_GET()


def start_xvfb():
    r, w = os.pipe()
    # A black root (-br): a window that has drawn nothing is flat.
    p = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1040x24", "-br", "-nolisten", "tcp", "-noreset"],
                         pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    line = b""
    while not line.endswith(b"\n"):
        c = os.read(r, 1)
        if not c:
            break
        line += c
    os.close(r)
    return p, line.decode().strip()


def descendants(root):
    children = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            stat = open(f"/proc/{d}/stat").read()
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
            children.setdefault(ppid, []).append(int(d))
        except (OSError, ValueError):
            pass
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


def memory_mib(root):
    """(PSS, distinct pages) of the process tree, in MiB. A page is named by
    its frame number, or by its swap slot when swapped out."""
    pss = 0
    pages = set()
    for pid in descendants(root):
        try:
            for line in open(f"/proc/{pid}/smaps_rollup"):
                if line.startswith("Pss:"):
                    pss += int(line.split()[1])
            ranges, start, rss = [], None, 0
            for line in open(f"/proc/{pid}/smaps"):
                head = line.split(None, 1)[0]
                if "-" in head and not head.endswith(":"):
                    if start is not None and rss:
                        ranges.append((start, end))
                    a, b = head.split("-")
                    start, end, rss = int(a, 16), int(b, 16), 0
                elif head in ("Rss:", "Swap:"):
                    rss += int(line.split()[1])
            if start is not None and rss:
                ranges.append((start, end))
            with open(f"/proc/{pid}/pagemap", "rb") as pm:
                for a, b in ranges:
                    pm.seek(a // PAGE_SIZE * 8)
                    entries = array.array("Q")
                    entries.frombytes(pm.read((b - a) // PAGE_SIZE * 8))
                    for e in entries:
                        if e >> 63:
                            pages.add(e & ((1 << 55) - 1))
                        elif (e >> 62) & 1:
                            pages.add(-1 - (e & ((1 << 55) - 1)))
        except (OSError, ValueError):
            pass
    if 0 in pages:
        raise RuntimeError("page frame numbers are hidden: the benchmark needs root (CAP_SYS_ADMIN)")
    return pss / 1024, len(pages) * PAGE_SIZE / (1 << 20)


def stop(proc):
    for pid in reversed(descendants(proc.pid)):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    proc.wait()


def measure(cmd, env, ready_probe, with_memory, tag, timeout=60):
    pipe = ready_probe.__name__ == "from_stdout"
    watch_env = dict(env)
    # STARTUP_BENCH_DUMP=DIR keeps each first content frame, to check what counted.
    if os.environ.get("STARTUP_BENCH_DUMP"):
        watch_env["FIRST_FRAME_DUMP"] = os.path.join(os.environ["STARTUP_BENCH_DUMP"], tag)
    watcher = subprocess.Popen([FIRST_FRAME, str(timeout * 1000)], env=watch_env, stdout=subprocess.PIPE, text=True)
    if watcher.stdout.readline().strip() != "ready":
        raise RuntimeError("first_frame did not start")
    t0 = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE if pipe else subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, text=True)
    seen = {"empty": 0}

    def watch_frames():
        for line in watcher.stdout:
            kind, t = line.split()[:2]
            if kind == "empty":
                seen["empty"] += 1
            elif kind not in seen:
                seen[kind] = float(t)

    frames = threading.Thread(target=watch_frames, daemon=True)
    frames.start()
    ready = None
    while time.monotonic() - t0 < timeout and ready is None:
        ready = ready_probe(proc)
        if ready is None:
            time.sleep(0.002)
    frames.join(max(0.0, timeout - (time.monotonic() - t0)))
    watcher.kill()
    watcher.wait()
    if ready is None or "complete" not in seen:
        stop(proc)
        raise RuntimeError(f"{os.path.basename(cmd[0])} did not start: {seen} ui_ready={ready}")
    mem = (None, None)
    if with_memory:
        time.sleep(IDLE_SECONDS)
        mem = memory_mib(proc.pid)
    stop(proc)
    ms = lambda t: (t - t0) * 1000
    return {"shown": ms(seen["shown"]), "content": ms(seen["content"]), "complete": ms(seen["complete"]), "ui_ready": ms(ready),
            "empty": seen["empty"], "pss": mem[0], "distinct": mem[1]}


def contenders(work, port, shim):
    chromium = shutil.which("chromium")

    def program(i, base):
        data = os.path.join(work, f"data{i}")
        log = os.path.join(data, "logs", "app.log")

        def ready(_):
            try:
                if "giao dien: ui_ready" in open(log, encoding="utf-8", errors="replace").read():
                    return time.monotonic()
            except OSError:
                pass
            return None
        return [PROGRAM], dict(base, APP_DATA_DIR=data), ready

    def chrome(i, base):
        ready_at.clear()
        cmd = [chromium, f"--app=http://127.0.0.1:{port}/index.html", f"--user-data-dir={os.path.join(work, f'chromium{i}')}",
               "--disable-gpu", "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", "--password-store=basic",
               "--window-size=1382,832", "--window-position=269,104",
               # No warning bar about --no-sandbox and no offer to translate the page.
               "--test-type", "--disable-features=Translate"]
        if os.geteuid() == 0:
            cmd.append("--no-sandbox")
        return cmd, base, lambda _: ready_at.get("t")

    def minimal(i, base):
        def from_stdout(proc):
            # The only line it prints; readline blocks, so the probe waits here.
            line = proc.stdout.readline().split()
            return float(line[1]) if len(line) == 2 and line[0] == "ui_ready" else None
        return [MINIMAL, PAGE, shim], base, from_stdout

    return {"vonu_ai": program, "chromium": chrome, "minimal": minimal}


def run_pass(label, rounds, base, work, port, shim, with_memory, wm=None):
    results = {}
    makers = contenders(work, port, shim)
    names = list(makers)
    # Round 0 is a warm-up: the first start in a fresh session also starts
    # the desktop's own services, which a running desktop already has.
    for i in range(rounds + 1):
        # Each round starts with another contender, so none always goes first.
        for k in range(len(names)):
            name = names[(i + k) % len(names)]
            cmd, env, probe = makers[name](f"{label}{i}", base)
            r = measure(cmd, env, probe, with_memory and i > 0, f"{name}-{label}{i}")
            if i > 0:
                results.setdefault(name, []).append(r)
    return results


def med(rs, key):
    v = [r[key] for r in rs]
    return statistics.median(v), min(v), max(v)


def report(title, results, with_memory):
    print(title)
    cols = [("shown", "shown ms"), ("content", "content ms"), ("complete", "complete ms"), ("ui_ready", "ui_ready ms")]
    if with_memory:
        cols += [("pss", "PSS MiB"), ("distinct", "distinct MiB")]
    print(f"  {'':9}" + "".join(f"{h:>20}" for _, h in cols) + f"{'empty polls':>20}")
    for name, rs in results.items():
        cells = "".join(f"{'%.0f [%.0f-%.0f]' % med(rs, k):>20}" for k, _ in cols)
        empties = sum(1 for r in rs if r["empty"])
        print(f"  {name:9}{cells}{'%d in %d/%d runs' % (sum(r['empty'] for r in rs), empties, len(rs)):>20}")
    ours = results["vonu_ai"]
    for base, goal in (("chromium", 1.0), ("minimal", 1.1)):
        ratios = ", ".join(f"{k} {med(ours, k)[0] / med(results[base], k)[0]:.2f}" for k, _ in cols)
        print(f"  vonu_ai/{base}: {ratios} (goal: content <= {goal})")


def main():
    for path, what in ((PROGRAM, "the program"), (FIRST_FRAME, "first_frame"), (MINIMAL, "minimal_webkit"), (ANSWERS, "page_answers")):
        if not os.path.exists(path):
            sys.exit(f"build {what} first: {path}")
    if shutil.which("chromium") is None:
        sys.exit("chromium is not installed")
    xvfb, display = start_xvfb()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    work = tempfile.mkdtemp(prefix="vonu-startup.")
    shim = os.path.join(work, "shim.js")
    base = dict(os.environ, DISPLAY=":" + display, NO_AT_BRIDGE="1", GTK_USE_PORTAL="0", GDK_BACKEND="x11")
    shim_text["js"] = page_answers(work, base)
    with open(shim, "w", encoding="utf-8") as f:
        f.write(shim_text["js"])
    wm = None
    try:
        plain = run_pass("plain", ROUNDS, base, work, port, shim, True)
        managed = None
        if WM_ROUNDS > 0 and shutil.which("openbox"):
            wm = subprocess.Popen(["openbox", "--sm-disable"], env=base, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(1)
            managed = run_pass("wm", WM_ROUNDS, base, work, port, shim, False)
    finally:
        if wm is not None:
            wm.kill()
            wm.wait()
        server.shutdown()
        xvfb.kill()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)

    print("start-up benchmark: medians [min-max] of interleaved rounds after a warm-up, from exec;")
    print("shown = the window visible on the screen; content = the first poll of its pixels there showing the page,")
    print("complete = the first poll from which on the picture stayed the same (1 s); empty polls = polls that saw")
    print("the window on screen but flat (nothing of the page drawn)")
    report(f"without a window manager, {ROUNDS} rounds (Xvfb 1920x1040, memory after {IDLE_SECONDS:g} s idle):", plain, True)
    if managed:
        report(f"under openbox, {WM_ROUNDS} rounds:", managed, False)


if __name__ == "__main__":
    main()
