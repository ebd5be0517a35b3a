// The served page folder as built: its files, the stylesheet's classes against
// the markup and scripts, the icon set, the fonts, the texts' keys.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { env, startHarness, browser, closeBrowser } = require('./lib');

test.after(closeBrowser);

const PAGE = env('PAGE_DIR');
const read = (rel) => fs.readFileSync(path.join(PAGE, rel), 'utf8');

function listFiles(dir, base = dir) {
  const out = [];
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...listFiles(p, base));
    else out.push('/' + path.relative(base, p).split(path.sep).join('/'));
  }
  return out.sort();
}

test('the page folder holds exactly the 26 served files', () => {
  const fonts = [];
  for (const sub of ['latin', 'latin-ext', 'vietnamese']) {
    for (const w of [400, 500, 600, 700]) fonts.push(`/fonts/files/be-vietnam-pro-${sub}-${w}-normal.woff2`);
  }
  const want = ['/index.html', '/kit.html', '/app.css', '/src/app.css', '/app/styles.css', '/app/app.js',
    '/core/core.js', '/core/boot.js', '/core/settings.js', '/core/icons.js', '/favicon.svg', '/icon.png',
    '/fonts/be-vietnam-pro.css', '/fonts/OFL-LICENSE.txt', ...fonts].sort();
  assert.deepEqual(listFiles(PAGE), want);
  for (const f of fonts) {
    const head = fs.readFileSync(path.join(PAGE, f)).subarray(0, 4).toString('latin1');
    assert.equal(head, 'wOF2', f + ' is a WOFF2 file');
  }
  assert.match(read('fonts/OFL-LICENSE.txt'), /SIL OPEN FONT LICENSE Version 1\.1/i);
  const png = fs.readFileSync(path.join(PAGE, 'icon.png'));
  assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG');
  assert.equal(png.readUInt32BE(16), 256, 'icon.png width');
  assert.equal(png.readUInt32BE(20), 256, 'icon.png height');
});

test('index.html has no inline script and loads the five scripts in order', () => {
  const html = read('index.html');
  const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
  assert.deepEqual(scripts.map((m) => (/src="([^"]+)"/.exec(m[1]) || [])[1]),
    ['core/icons.js', 'core/core.js', 'core/settings.js', 'app/app.js', 'core/boot.js']);
  for (const m of scripts) assert.equal(m[2].trim(), '', 'no inline script body');
  assert.doesNotMatch(html, /\son[a-z]+\s*=/i, 'no inline event handler attributes');
  const kit = read('kit.html');
  assert.equal([...kit.matchAll(/<script>([\s\S]*?)<\/script>/g)].length, 1, 'kit.html has one inline script');
});

// Class names that the markup and the scripts use.
function usedClasses() {
  const used = new Set();
  const add = (list) => list.split(/\s+/).filter((c) => /^[a-z][a-z0-9.-]*$/i.test(c)).forEach((c) => used.add(c));
  for (const f of ['index.html', 'kit.html']) {
    for (const m of read(f).matchAll(/class="([^"]*)"/g)) add(m[1]);
  }
  for (const f of ['core/core.js', 'core/settings.js', 'core/icons.js', 'app/app.js', 'kit.html']) {
    const js = read(f);
    for (const m of js.matchAll(/class="([^"']*?)"/g)) add(m[1].replace(/' \+[^+]*\+ '/g, ' '));
    for (const m of js.matchAll(/className = '([^']*)'/g)) add(m[1]);
    for (const m of js.matchAll(/classList\.(?:add|remove|toggle|contains)\('([^']+)'/g)) add(m[1]);
    for (const m of js.matchAll(/setClass\([^,]+, '([^']+)'/g)) add(m[1]);
    for (const m of js.matchAll(/'(c-[a-z]+)'/g)) add(m[1]);
    for (const m of js.matchAll(/'((?:w|h)-[0-9.]+ (?:w|h)-[0-9.]+)'/g)) add(m[1]);
  }
  return used;
}

function cssClasses() {
  const css = read('app.css').replace(/\/\*[\s\S]*?\*\//g, '').replace(/url\([^)]*\)/g, '');
  const out = new Set();
  for (const m of css.matchAll(/\.((?:\\.|[a-zA-Z0-9_-])+)/g)) {
    const name = m[1].replace(/\\/g, '');
    if (/^[a-z]/.test(name)) out.add(name);
  }
  return out;
}

test('app.css defines every class that is used, and only those', () => {
  const used = usedClasses();
  const defined = cssClasses();
  const exempt = new Set(['ico', 'f']);
  const missing = [...used].filter((c) => !defined.has(c) && !exempt.has(c));
  assert.deepEqual(missing, [], 'classes used without a rule');
  const unused = [...defined].filter((c) => !used.has(c));
  assert.deepEqual(unused, [], 'rules for classes nothing uses');
});

test('app.css keeps the layer order and resolves the program additions in place', () => {
  const css = read('app.css');
  assert.match(css, /^[\s\S]*?@layer base, core-base, components, core-components, app, utilities;/);
  assert.doesNotMatch(css.replace(/\/\*[\s\S]*?\*\//g, ''), /@import/);
  assert.match(css, /@layer app \{[\s\S]*\.ai-dlg/);
  assert.match(css, /\[hidden\] \{ display: none !important; \}/);
  assert.match(css, /prefers-reduced-motion: reduce/);
});

test('the icon set: 66 drawings on a 24 grid, sixteen with filled parts', () => {
  const sandbox = { window: {}, document: {} };
  vm.runInNewContext(read('core/icons.js'), sandbox);
  const { paths, svg } = sandbox.window.coreIcons;
  const names = Object.keys(paths);
  assert.equal(names.length, 66);
  const filled = names.filter((n) => paths[n].includes('class="f"'));
  assert.deepEqual(filled.sort(), ['box', 'chat', 'clock', 'desktop', 'film', 'game', 'image', 'key', 'keyboard',
    'laptop', 'magnet', 'music', 'server', 'star', 'users', 'zip']);
  const one = svg('star');
  assert.match(one, /^<svg class="ico w-4 h-4" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1\.8" stroke-linecap="round" stroke-linejoin="round"/);
  assert.match(svg('nope', 'w-3.5 h-3.5'), /^<svg class="ico w-3\.5 h-3\.5"[^>]*><\/svg>$/);
  // Every coordinate stays on the grid.
  for (const n of names) {
    for (const num of paths[n].match(/-?\d*\.?\d+/g) || []) {
      assert.ok(Math.abs(Number(num)) <= 24, n + ' has ' + num);
    }
  }
});

test('the page draws exactly its fourteen icons', () => {
  const used = new Set([...read('index.html').matchAll(/data-icon="([a-z]+)"/g)].map((m) => m[1]));
  for (const m of read('app/app.js').matchAll(/\['([a-z]+)', 'c-[a-z]+'\]/g)) used.add(m[1]);
  assert.deepEqual([...used].sort(), ['chat', 'chip', 'close', 'cloud', 'download', 'info', 'max', 'min', 'pause',
    'pulse', 'server', 'settings', 'star', 'trash']);
});

test('the font stylesheet declares twelve faces with swap and the three ranges', () => {
  const css = read('fonts/be-vietnam-pro.css');
  const faces = [...css.matchAll(/@font-face \{([\s\S]*?)\}/g)].map((m) => m[1]);
  assert.equal(faces.length, 12);
  for (const f of faces) {
    assert.match(f, /font-family: "Be Vietnam Pro";/);
    assert.match(f, /font-display: swap;/);
    const file = /url\("files\/(be-vietnam-pro-([a-z-]+)-(\d+)-normal\.woff2)"\)/.exec(f);
    assert.ok(file, 'a file url');
    assert.ok(fs.existsSync(path.join(PAGE, 'fonts/files', file[1])));
    assert.match(f, new RegExp('font-weight: ' + file[3] + ';'));
    const range = /unicode-range: ([^;]+);/.exec(f)[1];
    const starts = { vietnamese: 'U+0102-0103,', 'latin-ext': 'U+0100-02BA,', latin: 'U+0000-00FF,' };
    assert.ok(range.startsWith(starts[file[2]]), file[2] + ' range');
  }
});

test('every text key in the markup exists in both language tables', async () => {
  const h = await startHarness();
  try {
    const vi = await h.invoke('i18n_get', { lang: 'vi' });
    const en = await h.invoke('i18n_get', { lang: 'en' });
    const html = read('index.html');
    const keys = new Set([...html.matchAll(/data-i18n(?:-title|-placeholder)?="([^"]+)"/g)].map((m) => m[1]));
    for (const js of ['app/app.js', 'core/settings.js']) {
      for (const m of read(js).matchAll(/'((?:ai|core|app)\.[a-z_.]+)'/g)) if (!/[._]$/.test(m[1])) keys.add(m[1]);
    }
    assert.ok(keys.size >= 70, 'keys found: ' + keys.size);
    for (const k of keys) {
      assert.equal(typeof vi.dict[k], 'string', 'vi ' + k);
      assert.equal(typeof en.dict[k], 'string', 'en ' + k);
    }
    // The built-in texts of the markup are the Vietnamese ones.
    for (const m of html.matchAll(/data-i18n="([^"]+)"[^>]*>(?:<i data-icon="[a-z]+"><\/i>)?([^<]+)</g)) {
      assert.equal(m[2].trim(), vi.dict[m[1]], 'built-in text of ' + m[1]);
    }
  } finally {
    await h.stop();
  }
});

test('icon.png is the mark of favicon.svg', async () => {
  const page = await (await browser()).newPage();
  try {
    const svg = fs.readFileSync(path.join(PAGE, 'favicon.svg')).toString('base64');
    const png = fs.readFileSync(path.join(PAGE, 'icon.png')).toString('base64');
    const diff = await page.evaluate(async ([svgData, pngData]) => {
      const load = (src) => new Promise((resolve, reject) => {
        const img = new Image();
        img.onload = () => resolve(img);
        img.onerror = reject;
        img.src = src;
      });
      const pixels = async (src) => {
        const c = document.createElement('canvas');
        c.width = 256;
        c.height = 256;
        const ctx = c.getContext('2d');
        ctx.drawImage(await load(src), 0, 0, 256, 256);
        return ctx.getImageData(0, 0, 256, 256).data;
      };
      const a = await pixels('data:image/svg+xml;base64,' + svgData);
      const b = await pixels('data:image/png;base64,' + pngData);
      let total = 0;
      for (let i = 0; i < a.length; i++) total += Math.abs(a[i] - b[i]);
      return { mean: total / a.length, corner: Array.from(b.slice(0, 4)), centre: Array.from(b.slice((128 * 256 + 124) * 4, (128 * 256 + 124) * 4 + 4)) };
    }, [svg, png]);
    assert.ok(diff.mean < 1, 'mean difference ' + diff.mean);
    assert.equal(diff.corner[3], 0, 'transparent corner');
    assert.deepEqual(diff.centre, [255, 255, 255, 255], 'white star in the middle');
  } finally {
    await page.close();
  }
});
