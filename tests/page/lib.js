// Shared parts of the page tests: the harness process (real commands, a
// temporary data folder), the fake provider server, the browser.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { chromium } = require('playwright-core');

const env = (name) => {
  const v = process.env[name];
  if (!v) throw new Error(name + ' is not set (run the page tests through ctest)');
  return v;
};

const BRIDGE = fs.readFileSync(path.join(__dirname, 'bridge.js'), 'utf8');
const ARTIFACTS = process.env.PAGE_ARTIFACTS || path.join(__dirname, 'artifacts');

// Reads the first line of a child's standard output.
function firstLine(child, what) {
  return new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: child.stdout });
    let err = '';
    child.stderr.on('data', (d) => { err += d; });
    rl.once('line', (line) => resolve(line.trim()));
    child.once('exit', (code) => reject(new Error(what + ' ended with ' + code + ': ' + err)));
  });
}

// A program that lives until its standard input closes.
function stopByStdin(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null) return resolve();
    child.once('exit', () => resolve());
    child.stdin.end();
    setTimeout(() => { if (child.exitCode === null) child.kill('SIGKILL'); }, 5000).unref();
  });
}

// Starts page_harness over a fresh data folder; opts.args are the program's
// extra command-line arguments, opts.env extra environment, opts.settings the
// settings.json to start from.
async function startHarness(opts = {}) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vonu-page-'));
  if (opts.settings) fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify(opts.settings));
  const childEnv = Object.assign({}, process.env, {
    APP_DATA_DIR: dataDir,
    VONU_AI_DEV_ID: 'page' + process.pid + Math.floor(Math.random() * 1e6),
  }, opts.env || {});
  const child = spawn(env('PAGE_HARNESS'), ['--page-dir', env('PAGE_DIR'), '--', ...(opts.args || [])], {
    env: childEnv,
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const line = await firstLine(child, 'page_harness');
  const m = /^PORT (\d+)$/.exec(line);
  if (!m) throw new Error('page_harness said: ' + line);
  const url = 'http://127.0.0.1:' + m[1];
  const h = {
    url,
    dataDir,
    child,
    async log() {
      return (await fetch(url + '/log')).json();
    },
    async invoke(name, args) {
      const r = await (await fetch(url + '/invoke', { method: 'POST', body: JSON.stringify({ name, args: args || {} }) })).json();
      if (!r.ok) throw new Error(r.error);
      return JSON.parse(r.value);
    },
    async emit(event, payload) {
      await fetch(url + '/emit', { method: 'POST', body: JSON.stringify({ event, payload }) });
    },
    async stop() {
      await stopByStdin(child);
      fs.rmSync(dataDir, { recursive: true, force: true });
    },
  };
  return h;
}

// The fake provider server with one answer for every request.
async function startProvider(always) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vonu-fake-'));
  const script = path.join(dir, 'script.json');
  fs.writeFileSync(script, JSON.stringify({ always }));
  const child = spawn(env('FAKE_PROVIDER_SERVER'), [script], { stdio: ['pipe', 'pipe', 'pipe'] });
  const port = Number(await firstLine(child, 'fake_provider_server'));
  return {
    root: 'http://127.0.0.1:' + port,
    async stop() {
      await stopByStdin(child);
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

let browserPromise = null;
function browser() {
  if (!browserPromise) {
    // No session bus for the browser: its desktop-portal probes only add noise.
    const benv = Object.assign({}, process.env, { DBUS_SESSION_BUS_ADDRESS: 'disabled:' });
    browserPromise = chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', env: benv });
  }
  return browserPromise;
}
async function closeBrowser() {
  if (browserPromise) await (await browserPromise).close();
  browserPromise = null;
}

// Opens the page of a harness in a new browser context; collects page errors.
// opts.html rewrites the served index.html; opts.failing names commands that fail.
async function openPage(h, opts = {}) {
  const b = await browser();
  const context = await b.newContext({
    viewport: opts.viewport || { width: 980, height: 660 },
    colorScheme: opts.colorScheme || 'dark',
    reducedMotion: 'reduce',
  });
  await context.addInitScript({ content: BRIDGE });
  if (opts.html) {
    // The document as served, changed by the test (the other files stay as built).
    await context.route('**/index.html', async (route) => {
      const res = await route.fetch();
      await route.fulfill({ response: res, body: opts.html(await res.text()) });
    });
  }
  // Commands named in page.failing fail in the bridge with the text "injected failure".
  const failing = new Set(opts.failing || []);
  await context.route('**/invoke', async (route) => {
    const call = JSON.parse(route.request().postData() || '{}');
    if (!failing.has(call.name)) return route.continue();
    await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'injected failure' }) });
  });
  const page = await context.newPage();
  page.failing = failing;
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') page.errors.push(m.text()); });
  await page.goto(h.url + '/index.html');
  await waitFor(async () => ((await h.log()).invoke || []).includes('ui_ready'), 'ui_ready');
  page.closeAll = () => context.close();
  return page;
}

async function waitFor(check, what, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function shot(page, name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, name + '.png') });
}

module.exports = { startHarness, startProvider, openPage, browser, closeBrowser, waitFor, shot, env, ARTIFACTS };
