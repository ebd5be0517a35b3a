"""Start-up benchmark: time to the window being mapped and to the page's
ui_ready, and the memory (PSS) of the whole process tree once idle, for the
program and for `chromium --app=` showing the same page files. Prints medians
and the ratios program / chromium."""
import http.server
import json
import os
import re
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
RUNS = int(os.environ.get("STARTUP_BENCH_RUNS", "3"))
IDLE_SECONDS = float(os.environ.get("STARTUP_BENCH_IDLE", "6"))
TITLE = "VONU AI"

# Chromium has no native side: a stand-in bridge answers the start-up
# commands with the program's default answers and reports ui_ready over HTTP.
SHIM = """
(() => {
  const settings = {theme: 'dark', accent: 'auto', lang: 'vi', font_scale: 1.0, autostart: false,
                    start_hidden: false, close_to_tray: false, app: {packSource: 'http://192.168.1.10:18800/ai'}};
  const answers = {
    core_info: {name: 'VONU AI', version: '0.1.1', identifier: 'vn.vonu.ai', dataDir: '/tmp',
                accents: ['auto','amber','indigo','teal','sapphire','radiant','arcane','dire','rose'],
                themes: ['dark','light','system'], startPage: null},
    settings_get: settings, settings_set: settings,
    i18n_get: {lang: 'vi', dict: {}, fallback: {}, languages: [{code: 'vi', name: 'Tiếng Việt'}, {code: 'en', name: 'English'}]},
  };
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

ready_at = {}


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **kw):
        super().__init__(*a, directory=PAGE, **kw)

    def log_message(self, *a):
        pass

    def do_GET(self):
        if self.path.startswith("/__ui_ready"):
            ready_at.setdefault("t", time.monotonic())
            self.send_response(204)
            self.end_headers()
            return
        if self.path.startswith("/__shim.js"):
            body = SHIM.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/javascript; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if self.path in ("/", "/index.html"):
            html = open(os.path.join(PAGE, "index.html"), encoding="utf-8").read()
            html = html.replace("<script", '<script src="/__shim.js"></script><script', 1)
            body = html.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        super().do_GET()


def start_xvfb():
    r, w = os.pipe()
    p = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1040x24", "-nolisten", "tcp", "-noreset"],
                         pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    line = b""
    while not line.endswith(b"\n"):
        c = os.read(r, 1)
        if not c:
            break
        line += c
    os.close(r)
    return p, ":" + line.decode().strip()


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


def pss_kib(root):
    total = 0
    for pid in descendants(root):
        try:
            for line in open(f"/proc/{pid}/smaps_rollup"):
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def visible_window(env):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", TITLE], env=env, capture_output=True, text=True)
    return r.returncode == 0 and r.stdout.strip() != ""


def stop(proc):
    pids = descendants(proc.pid)
    for pid in reversed(pids):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    proc.wait()


def measure(cmd, env, ready_probe, timeout=60):
    t0 = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mapped = None
    ready = []

    # ui_ready is watched on a thread of its own every 2 ms: Chromium's is
    # stamped when its request arrives, so the program's log line must not
    # wait behind an xdotool run (each takes several milliseconds).
    def watch_ready():
        while time.monotonic() - t0 < timeout:
            t = ready_probe()
            if t is not None:
                ready.append(t)
                return
            time.sleep(0.002)

    watcher = threading.Thread(target=watch_ready, daemon=True)
    watcher.start()
    while time.monotonic() - t0 < timeout and (mapped is None or not ready):
        now = time.monotonic()
        if mapped is None and visible_window(env):
            mapped = now
        time.sleep(0.01)
    watcher.join(max(0.0, timeout - (time.monotonic() - t0)))
    ready = ready[0] if ready else None
    time.sleep(IDLE_SECONDS)
    pss = pss_kib(proc.pid)
    stop(proc)
    if mapped is None or ready is None:
        raise RuntimeError(f"{cmd[0]} did not start: mapped={mapped} ready={ready}")
    return (mapped - t0) * 1000, (ready - t0) * 1000, pss / 1024


def main():
    if not os.path.exists(PROGRAM):
        sys.exit(f"build the program first: {PROGRAM}")
    chromium = shutil.which("chromium")
    if chromium is None:
        sys.exit("chromium is not installed")
    xvfb, display = start_xvfb()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    work = tempfile.mkdtemp(prefix="vonu-startup.")
    base = dict(os.environ, DISPLAY=display, NO_AT_BRIDGE="1", GTK_USE_PORTAL="0", GDK_BACKEND="x11")
    results = {"vonu_ai": [], "chromium": []}
    try:
        # Run 0 of each is a warm-up: the first start in a fresh session also
        # starts the desktop's own services (portal, accessibility bus), which a
        # running desktop already has.
        for i in range(RUNS + 1):
            data = os.path.join(work, f"data{i}")
            env = dict(base, APP_DATA_DIR=data)
            log = os.path.join(data, "logs", "app.log")

            def program_ready():
                try:
                    if "giao dien: ui_ready" in open(log, encoding="utf-8", errors="replace").read():
                        return time.monotonic()
                except OSError:
                    pass
                return None

            r = measure([PROGRAM], env, program_ready)
            if i > 0:
                results["vonu_ai"].append(r)

            ready_at.clear()
            profile = os.path.join(work, f"chromium{i}")
            cmd = [chromium, f"--app=http://127.0.0.1:{port}/index.html", f"--user-data-dir={profile}",
                   "--disable-gpu", "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync", "--password-store=basic",
                   "--window-size=1382,832", "--window-position=269,104"]
            if os.geteuid() == 0:
                cmd.append("--no-sandbox")
            r = measure(cmd, base, lambda: ready_at.get("t"))
            if i > 0:
                results["chromium"].append(r)
    finally:
        server.shutdown()
        xvfb.kill()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)

    med = {k: [statistics.median(x[j] for x in v) for j in range(3)] for k, v in results.items()}
    print(f"start-up benchmark, {RUNS} runs each after a warm-up, medians (Xvfb 1920x1040, idle {IDLE_SECONDS:g} s before PSS)")
    print(f"{'':10} {'mapped ms':>10} {'ui_ready ms':>12} {'PSS MiB':>9}")
    for k in ("vonu_ai", "chromium"):
        m = med[k]
        print(f"{k:10} {m[0]:10.0f} {m[1]:12.0f} {m[2]:9.1f}")
    a, b = med["vonu_ai"], med["chromium"]
    print(f"ratio vonu_ai/chromium: mapped {a[0] / b[0]:.2f}, ui_ready {a[1] / b[1]:.2f}, PSS {a[2] / b[2]:.2f} (goal <= 0.50)")


if __name__ == "__main__":
    main()
