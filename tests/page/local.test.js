// The on-device page: the graphics card through a fake nvidia-smi, and a pack
// job against a pack source on 127.0.0.1, with progress, stop and end toast.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { startHarness, openPage, closeBrowser, waitFor, shot, env } = require('./lib');

test.after(closeBrowser);

const gpuEnv = (out, exit) => ({
  PATH: env('FAKE_NVIDIA_SMI_DIR') + ':' + process.env.PATH,
  FAKE_NVIDIA_SMI_OUT: out,
  FAKE_NVIDIA_SMI_EXIT: String(exit || 0),
});

const status = (page) => page.evaluate(() => ({
  st: document.getElementById('lp-st').textContent,
  stOk: document.getElementById('lp-st').classList.contains('is-ok'),
  gpu: document.getElementById('lp-gpu').textContent,
  advice: document.getElementById('lp-advice').textContent,
  dir: document.getElementById('lp-dir').textContent,
  getHidden: document.getElementById('lp-get').hidden,
  goHidden: document.getElementById('lp-go').hidden,
  stopHidden: document.getElementById('lp-stop').hidden,
  progHidden: document.getElementById('lp-prog').hidden,
  srcDisabled: document.getElementById('lp-src').disabled,
  src: document.getElementById('lp-src').value,
}));

const OK = 'Card đồ hoạ đủ mạnh để dịch lời nói trực tiếp.';
const SLOW = 'Máy này không có card NVIDIA 8 GB nên AI trên máy sẽ chậm. Nên dùng một nhà cung cấp khác.';

test('graphics card line and advice around the 7,500 MiB threshold', async (t) => {
  const cases = [
    { out: 'NVIDIA GeForce RTX 4070, 12282\n', gpu: 'NVIDIA GeForce RTX 4070 · 12.0 GB', advice: OK },
    { out: 'NVIDIA Test Card, 8192\n', gpu: 'NVIDIA Test Card · 8.0 GB', advice: OK },
    { out: 'NVIDIA Edge, 7500\n', gpu: 'NVIDIA Edge · 7.3 GB', advice: OK },
    { out: 'NVIDIA Edge, 7499\n', gpu: 'NVIDIA Edge · 7.3 GB', advice: SLOW },
    { out: '', exit: 9, gpu: 'Không có card NVIDIA', advice: SLOW },
  ];
  for (const c of cases) {
    await t.test(c.gpu + ' / ' + c.out.trim(), async () => {
      const h = await startHarness({ env: gpuEnv(c.out, c.exit) });
      try {
        const page = await openPage(h);
        await page.click('[data-nav="local"]');
        await waitFor(async () => (await status(page)).advice !== '', 'status');
        const s = await status(page);
        assert.equal(s.gpu, c.gpu);
        assert.equal(s.advice, c.advice);
        assert.equal(s.st, 'Chưa tải');
        assert.equal(s.stOk, false);
        assert.equal(s.dir, path.join(h.dataDir, 'ai'));
        assert.equal(s.getHidden, false);
        assert.deepEqual([s.goHidden, s.stopHidden, s.progHidden, s.srcDisabled], [false, true, true, false]);
        await page.closeAll();
      } finally {
        await h.stop();
      }
    });
  }
});

test('progress text, bar and minutes left as the events give them', async () => {
  const h = await startHarness({ env: gpuEnv('', 9) });
  try {
    const page = await openPage(h);
    await page.click('[data-nav="local"]');
    await waitFor(async () => (await status(page)).advice !== '', 'status');
    const progress = () => page.evaluate(() => [document.getElementById('lp-text').textContent, document.getElementById('lp-bar').style.width]);
    const cases = [
      // A progress event while idle: a job the page did not start.
      { ev: { done: 1073741824, total: 6442450944, speed: 10485760 },
        want: ['1.0 GB / 6.0 GB · 10.0 MB/s · còn khoảng 9 phút', '16.7%'] },
      { ev: { done: 0, total: 6442450944, speed: 0 }, want: ['0.0 GB / 6.0 GB · 0.0 MB/s · còn khoảng 0 phút', '0%'] },
      { ev: { done: 6388763852, total: 6442450944, speed: 1048576 },
        want: ['5.9 GB / 6.0 GB · 1.0 MB/s · còn khoảng 1 phút', '99.2%'] },
      { ev: { step: 'unzip' }, want: ['Đang giải nén…', '99.2%'] },
    ];
    for (const c of cases) {
      await h.emit('ai-pack', c.ev);
      await waitFor(async () => (await progress())[0] === c.want[0], c.want[0]);
      assert.deepEqual(await progress(), c.want);
      const s = await status(page);
      assert.deepEqual([s.goHidden, s.stopHidden, s.progHidden, s.srcDisabled], [true, false, false, true], 'busy');
    }
    // Payloads of another shape change nothing.
    for (const odd of [null, 'x', 7, [1, 2]]) await h.emit('ai-pack', odd);
    await h.emit('ai-pack', { end: true, ok: true });
    await waitFor(async () => (await page.textContent('#core-toast')) === 'Đã có gói AI trên máy', 'end toast');
    await waitFor(async () => !(await status(page)).goHidden, 'idle after the end');
    assert.equal((await progress())[0], 'Đang giải nén…', 'the odd payloads were ignored');
    assert.deepEqual(page.errors, []);
    await page.closeAll();
  } finally {
    await h.stop();
  }
});

// A pack source that sends 512 KiB every 40 ms for as long as the client reads.
function tricklingSource() {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.method + ' ' + req.url);
    if (!req.url.startsWith('/ai/')) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
    const chunk = Buffer.alloc(512 * 1024, 7);
    const timer = setInterval(() => res.write(chunk), 40);
    const stop = () => clearInterval(timer);
    res.on('close', stop);
    req.on('close', stop);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    address: 'http://127.0.0.1:' + server.address().port + '/ai',
    requests,
    stop: () => new Promise((r) => { server.closeAllConnections(); server.close(() => r()); }),
  })));
}

async function packEvents(h) {
  const list = await (await fetch(h.url + '/events?after=0')).json();
  return list.filter((e) => e.event === 'ai-pack').map((e) => JSON.parse(e.payload));
}

test('download: busy display, progress, stop, end toast; the source is saved', async () => {
  const source = await tricklingSource();
  const h = await startHarness({ env: gpuEnv('', 9) });
  try {
    const page = await openPage(h);
    await page.click('[data-nav="local"]');
    await waitFor(async () => (await status(page)).advice !== '', 'status');
    // The saved source fills an empty field.
    const saved = (await h.invoke('settings_get')).app.packSource;
    assert.equal((await status(page)).src, saved);

    // A refused source: a toast with the native text, nothing else changes.
    await page.fill('#lp-src', 'http:/127.0.0.1/ai');
    await page.click('#lp-go');
    await waitFor(async () => (await page.textContent('#core-toast')) === 'Nguồn phải là địa chỉ http://… hoặc một thư mục có thật.', 'bad source toast');
    let s = await status(page);
    assert.deepEqual([s.goHidden, s.stopHidden, s.progHidden, s.srcDisabled], [false, true, true, false]);
    assert.equal((await h.invoke('settings_get')).app.packSource, saved);

    await page.fill('#lp-src', '  ' + source.address + '/  ');
    await page.click('#lp-go');
    await waitFor(async () => (await status(page)).goHidden, 'busy');
    s = await status(page);
    assert.deepEqual([s.goHidden, s.stopHidden, s.progHidden, s.srcDisabled], [true, false, false, true]);
    await waitFor(async () => (await h.invoke('settings_get')).app.packSource === source.address + '/', 'source saved');
    assert.equal(JSON.parse(fs.readFileSync(path.join(h.dataDir, 'settings.json'), 'utf8')).app.packSource, source.address + '/');

    // Progress as the page shows it, checked against the last event it got.
    await waitFor(async () => /GB · .* MB\/s/.test(await page.textContent('#lp-text')), 'progress text');
    await waitFor(async () => (await packEvents(h)).filter((e) => e.done !== undefined).length >= 2, 'two progress events');
    await page.evaluate(() => new Promise((r) => setTimeout(r, 10)));
    const shown = await page.evaluate(() => [document.getElementById('lp-text').textContent, document.getElementById('lp-bar').style.width]);
    // Events keep coming: the page shows the text and bar of one of them.
    const events = (await packEvents(h)).filter((e) => e.done !== undefined);
    const gb = (n) => (n / 1073741824).toFixed(1) + ' GB';
    const expected = events.map((e) => {
      const minutes = e.speed > 0 ? Math.ceil((e.total - e.done) / e.speed / 60) : 0;
      return [`${gb(e.done)} / ${gb(e.total)} · ${(e.speed / 1048576).toFixed(1)} MB/s · còn khoảng ${minutes} phút`,
        (e.done / e.total * 100).toFixed(1) + '%'];
    });
    for (const e of events) assert.equal(e.total, 6251588237);
    assert.ok(expected.some((x) => x[0] === shown[0] && x[1] === shown[1]), JSON.stringify({ shown, expected }));
    assert.ok(source.requests.length >= 1);
    await shot(page, 'local-progress-dark');

    // The status answer while busy keeps the block visible and busy.
    await page.click('[data-nav="home"]');
    await page.click('[data-nav="local"]');
    await page.waitForTimeout(200);
    s = await status(page);
    assert.deepEqual([s.getHidden, s.goHidden, s.stopHidden], [false, true, false]);
    assert.equal(s.src, '  ' + source.address + '/  ', 'a typed source is never replaced');

    // Stop: the end event brings the toast with its error text and an idle page.
    await page.click('#lp-stop');
    await waitFor(async () => (await packEvents(h)).some((e) => e.end), 'end event');
    const end = (await packEvents(h)).find((e) => e.end);
    assert.equal(end.ok, false);
    assert.equal(end.error, 'Đã dừng.');
    await waitFor(async () => (await page.textContent('#core-toast')) === end.error, 'end toast');
    assert.equal(await page.$eval('#core-toast', (e) => e.classList.contains('is-on')), true);
    await waitFor(async () => !(await status(page)).goHidden, 'idle again');
    s = await status(page);
    assert.deepEqual([s.goHidden, s.stopHidden, s.progHidden, s.srcDisabled, s.getHidden], [false, true, true, false, false]);
    const log = (await h.log()).invoke;
    assert.ok(log.lastIndexOf('pack_status') > log.indexOf('pack_cancel'), 'status loaded after the end');
    assert.ok(log.lastIndexOf('ai_config') > log.indexOf('pack_cancel'), 'providers reloaded after the end');
    assert.deepEqual(page.errors, []);
    await page.closeAll();
  } finally {
    await h.stop();
    await source.stop();
  }
});

test('a job that fails at the source ends with its error toast on any page', async () => {
  const h = await startHarness({ env: gpuEnv('', 9) });
  const dead = http.createServer((req, res) => { res.writeHead(404); res.end(); });
  await new Promise((r) => dead.listen(0, '127.0.0.1', r));
  try {
    const page = await openPage(h);
    await page.click('[data-nav="local"]');
    await waitFor(async () => (await status(page)).advice !== '', 'status');
    await page.fill('#lp-src', 'http://127.0.0.1:' + dead.address().port + '/ai');
    await page.click('#lp-go');
    await page.click('[data-nav="settings"]');
    await waitFor(async () => (await packEvents(h)).some((e) => e.end), 'end event');
    const end = (await packEvents(h)).find((e) => e.end);
    assert.equal(end.ok, false);
    assert.ok(end.error.length > 0);
    await waitFor(async () => (await page.textContent('#core-toast')) === end.error, 'end toast on the settings page');
    await page.click('[data-nav="local"]');
    await waitFor(async () => !(await status(page)).goHidden, 'idle');
    await page.closeAll();
  } finally {
    await h.stop();
    await new Promise((r) => dead.close(r));
  }
});

test('an installed pack hides the download block unless a job runs', async () => {
  const source = await tricklingSource();
  const h = await startHarness({ env: gpuEnv('NVIDIA X, 8192\n') });
  try {
    const dir = path.join(h.dataDir, 'ai');
    fs.mkdirSync(dir, { recursive: true });
    for (const f of ['llama-server', 'gemma-4-E4B-it-Q4_0.gguf', 'mmproj-gemma-4-E4B-it-BF16.gguf']) fs.writeFileSync(path.join(dir, f), 'x');
    const page = await openPage(h);
    await page.click('[data-nav="local"]');
    await waitFor(async () => (await status(page)).st === 'Đã có', 'installed');
    let s = await status(page);
    assert.equal(s.stOk, true);
    assert.equal(s.getHidden, true);
    // A job started elsewhere: the next status load shows it running.
    assert.equal(await h.invoke('pack_start', { source: source.address }), null);
    await page.click('[data-nav="home"]');
    await page.click('[data-nav="local"]');
    await waitFor(async () => !(await status(page)).getHidden, 'block shown while the job runs');
    s = await status(page);
    assert.deepEqual([s.goHidden, s.stopHidden, s.progHidden, s.srcDisabled], [true, false, false, true]);
    await page.click('#lp-stop');
    await waitFor(async () => (await packEvents(h)).some((e) => e.end), 'end event');
    await waitFor(async () => (await status(page)).getHidden, 'hidden again after the end');
    await page.closeAll();
  } finally {
    await h.stop();
    await source.stop();
  }
});
