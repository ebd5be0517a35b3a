// The real program under Xvfb: the embedded page renders in WebKitGTK, its
// start-up reaches ui_ready, the window shows, and a screenshot is kept.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { waitFor, ARTIFACTS } = require('./lib');

const program = process.env.VONU_AI_PROGRAM;

function startXvfb() {
  return new Promise((resolve, reject) => {
    const x = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'pipe', 'ignore'] });
    readline.createInterface({ input: x.stdout }).once('line', (n) => resolve({ display: ':' + n.trim(), proc: x }));
    x.once('exit', (code) => reject(new Error('Xvfb ended with ' + code)));
  });
}

// The colour of one pixel of a PNG, through ImageMagick.
function pixel(file, x, y) {
  const out = execFileSync('convert', [file, '-format', `%[fx:int(255*p{${x},${y}}.r)],%[fx:int(255*p{${x},${y}}.g)],%[fx:int(255*p{${x},${y}}.b)]`, 'info:']).toString();
  return out.split(',').map(Number);
}

test('the program shows the page in its window', { skip: !program && 'the window module is not built' }, async () => {
  const xvfb = await startXvfb();
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vonu-window-'));
  const env = Object.assign({}, process.env, { DISPLAY: xvfb.display, APP_DATA_DIR: dataDir, VONU_AI_DEV_ID: 'win' + process.pid });
  const app = spawn(program, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  app.stderr.on('data', (d) => { stderr += d; });
  try {
    const log = path.join(dataDir, 'logs', 'app.log');
    await waitFor(() => fs.existsSync(log) && fs.readFileSync(log, 'utf8').includes('giao dien: ui_ready (hien cua so)'), 'ui_ready in the log', 20000);
    const text = fs.readFileSync(log, 'utf8');
    assert.ok(text.indexOf('giao dien: goi lenh dau tien (core_info)') < text.indexOf('giao dien: ui_ready'), 'core_info before ui_ready');
    // Mapped and on the screen: until it is due to show, the program keeps its
    // window mapped off the screen so that the page paints its first frame.
    const onScreen = (id) => {
      const g = execFileSync('xdotool', ['getwindowgeometry', '--shell', id], { env }).toString();
      const v = (k) => Number(new RegExp(k + '=(-?\\d+)').exec(g)[1]);
      return v('X') + v('WIDTH') > 0 && v('Y') + v('HEIGHT') > 0;
    };
    const visible = () => {
      try {
        const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^VONU AI$'], { env }).toString().trim().split('\n');
        return ids.find((id) => id && onScreen(id)) || '';
      } catch {
        return '';
      }
    };
    await waitFor(() => visible() !== '', 'a visible window', 20000);
    const id = visible();
    const geo = execFileSync('xdotool', ['getwindowgeometry', '--shell', id], { env }).toString();
    const num = (k) => Number(new RegExp(k + '=(-?\\d+)').exec(geo)[1]);
    const [x, y, w, h] = [num('X'), num('Y'), num('WIDTH'), num('HEIGHT')];
    assert.ok(w >= 720 && h >= 480, `window ${w}x${h}`);
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    const file = path.join(ARTIFACTS, 'window-webkitgtk.png');
    // The screen, not the window: WebKit paints through its own surface, which
    // a capture of the X window alone does not hold. The first paint may lag
    // the window's showing; take pictures until the page is on them.
    const capture = () => execFileSync('import', ['-window', 'root', '-crop', `${w}x${h}+${x}+${y}`, '+repage', file], { env });
    await waitFor(() => {
      capture();
      const p = pixel(file, Math.floor(w / 2), h - 6);
      return p[0] < 40 && p[1] < 40 && p[2] < 40;
    }, 'the page painted', 20000);
    await new Promise((r) => setTimeout(r, 1000));
    capture();
    // The page, not an empty window: the dark sheet, the cyan brand mark of the
    // title bar and the hero panel in the brand gradient.
    const bg = pixel(file, Math.floor(w / 2), h - 6);
    assert.ok(bg[0] < 40 && bg[1] < 40 && bg[2] < 40, 'dark background ' + bg);
    const hero = pixel(file, Math.floor(w * 0.55), 120);
    assert.ok(hero[2] > 100 && hero[2] > hero[0] + 40, 'hero gradient ' + hero);
  } finally {
    app.kill('SIGTERM');
    await new Promise((r) => { if (app.exitCode !== null) r(); else app.once('exit', r); setTimeout(r, 5000).unref(); });
    if (app.exitCode === null) app.kill('SIGKILL');
    xvfb.proc.kill('SIGTERM');
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
  assert.doesNotMatch(stderr, /CRITICAL|Segmentation/);
});
