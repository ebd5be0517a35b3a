// The Settings and About pages: language, text size, theme, accent, switches,
// and the look in both themes.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startHarness, openPage, closeBrowser, waitFor, shot } = require('./lib');

test.after(closeBrowser);

const settingsFile = (h) => JSON.parse(fs.readFileSync(path.join(h.dataDir, 'settings.json'), 'utf8'));
const root = (page) => page.evaluate(() => ({
  theme: document.documentElement.dataset.theme,
  accent: document.documentElement.dataset.accent,
  lang: document.documentElement.lang,
  fs: document.documentElement.style.getPropertyValue('--fs'),
}));

test('English switches every marked text, the built texts and the tray menu', async () => {
  const h = await startHarness();
  try {
    const page = await openPage(h);
    await page.click('[data-nav="settings"]');
    await page.click('#set-lang [data-v="en"]');
    await waitFor(async () => (await root(page)).lang === 'en', 'lang en');
    await waitFor(async () => (await page.textContent('#set-accent-name')) === 'App colour', 'accent name in English');
    const en = (await h.invoke('i18n_get', { lang: 'en' })).dict;
    const shown = await page.evaluate(() => {
      const out = [];
      for (const el of document.querySelectorAll('[data-i18n]')) out.push([el.dataset.i18n, el.textContent.trim()]);
      for (const el of document.querySelectorAll('[data-i18n-title]')) out.push([el.dataset.i18nTitle, el.title]);
      return out;
    });
    assert.ok(shown.length > 40, String(shown.length));
    for (const [key, text] of shown) assert.equal(text, en[key], key);
    assert.equal(await page.textContent('#set-lang .is-on'), 'English');
    assert.equal(await page.getAttribute('#set-accent [data-v="dire"]', 'title'), 'Red');
    // Texts the page builds itself.
    await page.click('[data-nav="home"]');
    await waitFor(async () => (await page.textContent('#ai-now')) === 'None selected', 'hero in English');
    assert.equal(await page.textContent('#ai-tag'), 'Not ready');
    assert.equal(await page.textContent('#ai-grid [data-id="custom"] [data-k="name"]'), 'Custom address');
    assert.equal(await page.textContent('#ai-grid [data-id="custom"] [data-k="st"]'), 'Not set up');
    assert.equal(await page.textContent('#ai-grid [data-id="local"] [data-a="edit"]'), 'Manage');
    await page.click('[data-nav="local"]');
    await waitFor(async () => (await page.textContent('#lp-st')) === 'Not downloaded', 'local page in English');
    // The native side changed its language too: the tray menu was rebuilt in English.
    assert.deepEqual((await h.log()).tray_menu, ['Quit']);
    assert.equal(settingsFile(h).lang, 'en');
    await shot(page, 'local-en-dark');

    // Back to Vietnamese.
    await page.click('[data-nav="settings"]');
    await page.click('#set-lang [data-v="vi"]');
    await waitFor(async () => (await page.textContent('#set-accent-name')) === 'Màu của app', 'back to vi');
    assert.equal(await page.textContent('[data-nav="about"] [data-i18n]'), 'Giới thiệu');
    assert.deepEqual(page.errors, []);
    await page.closeAll();
  } finally {
    await h.stop();
  }
});

test('text size steps of 5% stop at 85% and 130%', async () => {
  const h = await startHarness();
  try {
    const page = await openPage(h);
    await page.click('[data-nav="settings"]');
    const step = async (dir, want) => {
      await page.click(`[data-font="${dir}"]`);
      await waitFor(async () => (await page.textContent('#set-font')) === want, 'font ' + want);
    };
    assert.equal(await page.textContent('#set-font'), '100%');
    for (const want of ['95%', '90%', '85%']) await step(-1, want);
    assert.equal((await root(page)).fs, '0.85');
    // Below the bound: the patch sends 0.8, the record keeps 0.85.
    const saves = (await h.log()).invoke.filter((n) => n === 'settings_set').length;
    await page.click('[data-font="-1"]');
    await waitFor(async () => (await h.log()).invoke.filter((n) => n === 'settings_set').length === saves + 1, 'patch sent');
    await waitFor(async () => (await page.textContent('#core-toast')) === 'Đã lưu', 'toast');
    assert.equal(await page.textContent('#set-font'), '85%');
    assert.equal(settingsFile(h).font_scale, 0.85);
    // Up to the top bound and once more.
    for (const want of ['90%', '95%', '100%', '105%', '110%', '115%', '120%', '125%', '130%']) await step(1, want);
    await page.click('[data-font="1"]');
    await waitFor(async () => (await h.log()).invoke.filter((n) => n === 'settings_set').length === saves + 11, 'last patch');
    assert.equal(await page.textContent('#set-font'), '130%');
    assert.equal(settingsFile(h).font_scale, 1.3);
    assert.equal((await root(page)).fs, '1.3');
    // Texts grow, fixed-height boxes keep their heights.
    const sizes = await page.evaluate(() => ({
      body: getComputedStyle(document.body).fontSize,
      title: getComputedStyle(document.querySelector('[data-page="settings"] .gv-title-lg')).fontSize,
      link: document.querySelector('.core-nav-link').getBoundingClientRect().height,
      btn: document.querySelector('#set-open-dir').getBoundingClientRect().height,
    }));
    assert.deepEqual(sizes, { body: '16.9px', title: '31.2px', link: 36, btn: 28 });
    // Two clicks before the first change returns start from the same value: one step.
    const before = (await h.log()).invoke.filter((n) => n === 'settings_set').length;
    await page.$eval('[data-font="-1"]', (b) => { b.click(); b.click(); });
    await waitFor(async () => (await h.log()).invoke.filter((n) => n === 'settings_set').length === before + 2, 'two patches');
    await waitFor(async () => (await page.textContent('#set-font')) === '125%', 'one step down');
    await page.waitForTimeout(150);
    assert.equal(await page.textContent('#set-font'), '125%');
    assert.equal(settingsFile(h).font_scale, 1.25);
    await page.closeAll();
  } finally {
    await h.stop();
  }
});

test('theme "system" follows the colour-scheme preference at once', async () => {
  const h = await startHarness();
  try {
    const page = await openPage(h, { colorScheme: 'light' });
    await page.click('[data-nav="settings"]');
    assert.equal((await root(page)).theme, 'dark');
    await page.click('#set-theme [data-v="system"]');
    await waitFor(async () => (await root(page)).theme === 'light', 'system -> light');
    assert.equal(await page.textContent('#set-theme .is-on'), 'Theo hệ thống');
    await page.emulateMedia({ colorScheme: 'dark' });
    await waitFor(async () => (await root(page)).theme === 'dark', 'system -> dark');
    await page.emulateMedia({ colorScheme: 'light' });
    await waitFor(async () => (await root(page)).theme === 'light', 'system -> light again');
    assert.equal(await page.textContent('#set-theme .is-on'), 'Theo hệ thống');
    assert.equal(settingsFile(h).theme, 'system');
    // A fixed theme ignores the preference.
    await page.click('#set-theme [data-v="dark"]');
    await waitFor(async () => (await root(page)).theme === 'dark', 'dark');
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForTimeout(100);
    assert.equal((await root(page)).theme, 'dark');
    await page.closeAll();
  } finally {
    await h.stop();
  }
});

test('accent swatches, switches and the data folder', async () => {
  const h = await startHarness();
  try {
    const page = await openPage(h);
    await page.click('[data-nav="settings"]');
    assert.equal((await page.$$('#set-accent .core-swatch')).length, 9);
    assert.deepEqual(await page.$$eval('#set-accent .core-swatch', (s) => s.map((e) => e.dataset.v)),
      ['auto', 'amber', 'indigo', 'teal', 'sapphire', 'radiant', 'arcane', 'dire', 'rose']);
    assert.equal(await page.$eval('#set-accent [data-v="auto"]', (e) => e.classList.contains('is-auto')), true);
    await page.click('#set-accent [data-v="arcane"]');
    await waitFor(async () => (await root(page)).accent === 'arcane', 'accent');
    assert.equal(await page.textContent('#set-accent-name'), 'Tím');
    assert.deepEqual(await page.$$eval('#set-accent .is-on', (s) => s.map((e) => e.dataset.v)), ['arcane']);
    const accent = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent').trim());
    assert.equal(accent, '#a855f7');

    // A click on the row's text toggles the switch.
    await page.click('label.core-row:has([data-set="start_hidden"]) .core-row-title');
    await waitFor(async () => settingsFile(h).start_hidden === true, 'start_hidden saved');
    await page.click('label.core-row:has([data-set="autostart"]) .core-switch');
    await waitFor(async () => ((await h.log()).autostart || []).includes('on'), 'autostart applied');
    // The record of the earlier patch may redraw the switch before this one's arrives.
    await waitFor(() => page.isChecked('[data-set="autostart"]'), 'autostart switch drawn on');
    const s = await h.invoke('settings_get');
    assert.equal(s.autostart, true);
    assert.equal(s.start_hidden, true);
    assert.equal(s.close_to_tray, false);
    assert.equal(await page.isChecked('[data-set="close_to_tray"]'), false);

    // A change made elsewhere arrives through "settings-changed" and redraws.
    await h.invoke('settings_set', { patch: { start_hidden: false, theme: 'light' } });
    await waitFor(async () => !(await page.isChecked('[data-set="start_hidden"]')), 'redrawn from the event');
    assert.equal((await root(page)).theme, 'light');

    assert.equal(await page.textContent('#set-data-dir'), h.dataDir);
    await page.click('#set-open-dir');
    await page.click('[data-nav="about"]');
    assert.equal(await page.textContent('#about-name'), 'VONU AI');
    assert.equal(await page.textContent('#about-version'), '0.1.1');
    await shot(page, 'about-light');
    await page.click('#about-quit');
    await waitFor(async () => ((await h.log()).quit || []).length === 1, 'quit asked');
    assert.deepEqual((await h.log()).quit, ['0']);
    await page.closeAll();
  } finally {
    await h.stop();
  }
});

test('the main views in both themes (screenshots for review)', async () => {
  for (const theme of ['dark', 'light']) {
    const h = await startHarness({ settings: { theme, accent: 'auto' } });
    try {
      const page = await openPage(h);
      await waitFor(async () => (await page.$$('#ai-grid .ai-tile')).length === 6, 'cards');
      assert.equal((await root(page)).theme, theme);
      assert.equal(await page.$eval('#ai-grid .gv-ic .ico', (e) => e.getBoundingClientRect().width), 20);
      // A card's model and use lines are small text, its name the body size at medium weight.
      assert.deepEqual(await page.$eval('#ai-grid .ai-tile', (c) => ['name', 'model', 'use']
        .map((k) => getComputedStyle(c.querySelector(`[data-k="${k}"]`)))
        .map((st) => st.fontSize + ' ' + st.fontWeight)), ['13px 500', '13px 400', '13px 400']);
      await shot(page, 'providers-' + theme);
      await page.click('#ai-grid [data-id="openai"] [data-a="edit"]');
      await shot(page, 'dialog-' + theme);
      await page.click('#d-close');
      await page.click('[data-nav="local"]');
      await waitFor(async () => (await page.textContent('#lp-st')) !== '', 'local status');
      await page.waitForTimeout(150);
      assert.equal(await page.$eval('#lp-go .ico', (e) => e.getBoundingClientRect().width), 16, 'button glyph');
      // Text can be selected in fields and in the data folder path only.
      const selectable = await page.evaluate(() => ['#lp-src', '#d-key', '#set-data-dir', '#lp-dir', '#d-msg', '#ai-now', '.core-row-title']
        .map((q) => getComputedStyle(document.querySelector(q)).userSelect));
      assert.deepEqual(selectable, ['text', 'text', 'text', 'none', 'none', 'none', 'none']);
      await shot(page, 'local-' + theme);
      await page.click('[data-nav="settings"]');
      await shot(page, 'settings-' + theme);
      await page.click('[data-nav="about"]');
      await shot(page, 'about-' + theme);
      // Glyph sizes: small badges, window buttons.
      const glyphs = await page.evaluate(() => ['.core-nav-link .gv-ic.sm .ico', '.core-winbtn .ico']
        .map((q) => document.querySelector(q).getBoundingClientRect().width));
      assert.deepEqual(glyphs, [15, 14]);
      // In the light theme a badge's glyph is darker than its colour, in the dark theme lighter.
      const glyph = await page.$eval('[data-nav="home"] .gv-ic', (e) => getComputedStyle(e).color);
      // "rgb(r, g, b)" or, for mixed colours, "color(srgb r g b)" with parts from 0 to 1.
      const parts = glyph.replace(/^color\(srgb/, '').match(/[\d.]+/g).map(Number);
      const [r, g, b] = glyph.startsWith('color(') ? parts.map((v) => v * 255) : parts;
      const amber = [0xf5, 0x9e, 0x0b];
      const sum = (c) => c[0] + c[1] + c[2];
      if (theme === 'light') assert.ok(sum([r, g, b]) < sum(amber), glyph);
      else assert.ok(sum([r, g, b]) > sum(amber), glyph);
      // The brand colour in both themes with the accent "auto".
      const accent = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent').trim());
      assert.equal(accent, '#06b6d4');
      // Fonts come from the page's own files.
      const fonts = await page.evaluate(async () => {
        await document.fonts.ready;
        return [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family + ' ' + f.weight);
      });
      assert.ok(fonts.includes('"Be Vietnam Pro" 400') || fonts.includes('Be Vietnam Pro 400'), fonts.join(','));
      await page.closeAll();
    } finally {
      await h.stop();
    }
  }
});

test('the hero drawing hides exactly when the hero is narrower than 560 px', async () => {
  const h = await startHarness();
  try {
    const page = await openPage(h, { viewport: { width: 1100, height: 700 } });
    const hero = () => page.$eval('.gv-hero', (e) => [e.getBoundingClientRect().width,
      getComputedStyle(e.querySelector('.gv-hero-art')).display !== 'none']);
    assert.equal((await hero())[1], true, 'a wide window shows the drawing');
    // Beside the drawing the texts are at most the panel's width less 270 px wide.
    const widths = await page.evaluate(() => {
      const now = document.getElementById('ai-now');
      now.textContent = 'x'.repeat(400);
      return [document.querySelector('.gv-hero').getBoundingClientRect().width, now.getBoundingClientRect().width];
    });
    assert.equal(widths[1], widths[0] - 270, JSON.stringify(widths));
    const seen = new Set();
    // Widths on both sides of the bound, and the narrowest window.
    for (const width of [720, 840, 845, 850, 855, 860, 865, 870, 900]) {
      await page.setViewportSize({ width, height: 660 });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const [w, shown] = await hero();
      assert.equal(shown, w >= 560, 'hero ' + w + ' px wide');
      seen.add(shown);
    }
    assert.deepEqual([...seen].sort(), [false, true], 'both sides of the bound were met');
    await page.closeAll();
  } finally {
    await h.stop();
  }
});

test('a refused patch shows no toast and stores nothing; the switch keeps its position until the next redraw', async () => {
  const h = await startHarness();
  try {
    const page = await openPage(h, { failing: ['settings_set'] });
    await page.click('[data-nav="settings"]');
    await page.click('#set-theme [data-v="light"]');
    await page.click('label.core-row:has([data-set="close_to_tray"]) .core-switch');
    await page.waitForTimeout(300);
    assert.equal(await page.$eval('#core-toast', (e) => e.classList.contains('is-on')), false, 'no toast');
    assert.equal((await root(page)).theme, 'dark');
    assert.equal(await page.textContent('#set-theme .is-on'), 'Tối');
    assert.equal(await page.isChecked('[data-set="close_to_tray"]'), true, 'the box shows what was clicked');
    assert.equal((await h.invoke('settings_get')).close_to_tray, false);
    // A change from elsewhere redraws the stored value.
    await h.invoke('settings_set', { patch: { accent: 'amber' } });
    await waitFor(async () => !(await page.isChecked('[data-set="close_to_tray"]')), 'redrawn from the record');
    await page.closeAll();
  } finally {
    await h.stop();
  }
});

test('a table or record overtaken by a newer change of language is not applied', async () => {
  const h = await startHarness();
  try {
    const page = await openPage(h);
    // The Vietnamese table is slow, the English one is not: their answers cross.
    await page.route('**/invoke', async (route) => {
      const call = JSON.parse(route.request().postData() || '{}');
      if (call.name === 'i18n_get' && call.args && call.args.lang === 'vi') await new Promise((r) => setTimeout(r, 600));
      return route.fallback();
    });
    await h.invoke('settings_set', { patch: { lang: 'en' } });
    await waitFor(async () => (await page.textContent('[data-nav="settings"] [data-i18n]')) === 'Settings', 'English texts');
    await h.invoke('settings_set', { patch: { lang: 'vi' } });
    await h.invoke('settings_set', { patch: { lang: 'en' } });
    await page.waitForTimeout(1000);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    assert.equal(await page.textContent('[data-nav="settings"] [data-i18n]'), 'Settings', 'the texts of the record in force');
    await page.click('[data-nav="settings"]');
    assert.equal(await page.textContent('#set-lang .is-on'), 'English', 'the settings page drawn from the record in force');
    await page.closeAll();
  } finally {
    await h.stop();
  }
});

test('the "saved" toast speaks the language just chosen, once per patch, and other patches do not wait for a table', async () => {
  const h = await startHarness();
  try {
    const page = await openPage(h);
    // The table arrives late: a toast taken at the reply would still be in the old language.
    await page.route('**/invoke', async (route) => {
      if (JSON.parse(route.request().postData() || '{}').name === 'i18n_get') await new Promise((r) => setTimeout(r, 400));
      return route.fallback();
    });
    await page.click('[data-nav="settings"]');
    // Every text the toast is given, one entry per toast shown.
    await page.evaluate(() => {
      window.__toasts = [];
      const el = document.getElementById('core-toast');
      new MutationObserver((list) => {
        for (const m of list) if (m.type === 'childList') window.__toasts.push(el.textContent);
      }).observe(el, { childList: true });
    });
    const toasts = () => page.evaluate(() => window.__toasts.splice(0));
    const cases = [
      // [what, click, toast text, failing commands]
      ['English', '#set-lang [data-v="en"]', 'Saved', []],
      ['a theme in English', '#set-theme [data-v="light"]', 'Saved', []],
      ['back to Vietnamese', '#set-lang [data-v="vi"]', 'Đã lưu', []],
      // A table that cannot be loaded keeps the texts shown; the toast still comes, once.
      ['English without its table', '#set-lang [data-v="en"]', 'Đã lưu', ['i18n_get']],
      // Nothing to load: the toast comes although every table load would fail.
      ['a theme with no table to load', '#set-theme [data-v="dark"]', 'Đã lưu', ['i18n_get']],
    ];
    for (const [what, click, want, failing] of cases) {
      for (const name of failing) page.failing.add(name);
      await page.click(click);
      await waitFor(async () => (await page.evaluate(() => window.__toasts.length)) > 0, 'toast for ' + what);
      await page.waitForTimeout(700);  // longer than the late table: any second toast shows up
      assert.deepEqual(await toasts(), [want], what);
      assert.equal(await page.$eval('#core-toast', (e) => e.classList.contains('is-on')), true, what);
      for (const name of failing) page.failing.delete(name);
    }
    assert.equal(settingsFile(h).lang, 'en');
    page.errors = page.errors.filter((e) => !/injected failure/.test(e));
    assert.deepEqual(page.errors, []);
    await page.closeAll();
  } finally {
    await h.stop();
  }
});
