// Start-up as the user meets it: first page, ui_ready once, start page from the
// command line, navigation, window buttons, suppressed reload keys and menus.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startHarness, openPage, closeBrowser, waitFor, shot } = require('./lib');

test.after(closeBrowser);

const visiblePages = (page) => page.$$eval('[data-page]', (els) => els.filter((e) => !e.hidden).map((e) => e.dataset.page));
const markedLinks = (page) => page.$$eval('[data-nav].is-on', (els) => els.map((e) => e.dataset.nav));

test('first start: the providers page with no provider in use, ui_ready sent once', async () => {
  const h = await startHarness();
  try {
    const page = await openPage(h);
    assert.deepEqual(await visiblePages(page), ['home']);
    assert.deepEqual(await markedLinks(page), ['home']);
    assert.equal(await page.textContent('#ai-now'), 'Chưa chọn');
    assert.equal(await page.textContent('#ai-now-model'), 'Chọn một nhà cung cấp bên dưới');
    assert.equal(await page.textContent('#ai-tag'), 'Chưa sẵn sàng');
    assert.equal(await page.$eval('#ai-dot', (e) => e.classList.contains('is-on')), false);
    await waitFor(async () => (await page.$$('#ai-grid .ai-tile')).length === 6, 'six cards');
    assert.equal((await page.$$('#ai-grid .is-sel')).length, 0);
    // On a fresh start no provider is ready: every "use" button is disabled and plain.
    const uses = await page.$$eval('#ai-grid [data-a="use"]', (bs) => bs.map((b) => [b.disabled, b.classList.contains('gv-btn-primary'), b.textContent]));
    for (const [disabled, primary, text] of uses) {
      assert.equal(disabled, true);
      assert.equal(primary, false);
      assert.equal(text, 'Dùng');
    }
    assert.equal(await page.title(), 'VONU AI');
    assert.equal(await page.textContent('#core-app-name'), 'VONU AI');
    // Both the animation frame and the 150 ms timer have long fired by now.
    await page.waitForTimeout(400);
    const log = await h.log();
    assert.equal(log.invoke.filter((n) => n === 'ui_ready').length, 1);
    assert.equal((log.fit_check || []).length, 1);
    assert.deepEqual(log.invoke.slice(0, 2).sort(), ['core_info', 'settings_get']);
    assert.ok(log.invoke.includes('ai_start_provider'), 'start provider asked');
    assert.equal(log.invoke.filter((n) => n === 'ai_start_provider').length, 1);
    assert.deepEqual(page.errors, []);
    await shot(page, 'providers-dark');
    await page.closeAll();
  } finally {
    await h.stop();
  }
});

test('start page from --page=, and a start page that names no page', async (t) => {
  const cases = [
    { args: ['--page=settings'], pages: ['settings'], links: ['settings'] },
    { args: ['--page=about', '--page=local'], pages: ['about'], links: ['about'] },
    { args: ['--page='], pages: ['home'], links: ['home'] },
    { args: ['--page=nowhere'], pages: [], links: [] },
  ];
  for (const c of cases) {
    await t.test(c.args.join(' '), async () => {
      const h = await startHarness({ args: c.args });
      try {
        const page = await openPage(h);
        assert.deepEqual(await visiblePages(page), c.pages);
        assert.deepEqual(await markedLinks(page), c.links);
        if (c.pages.length === 0) {
          await page.click('[data-nav="about"]');
          assert.deepEqual(await visiblePages(page), ['about']);
        }
        await page.closeAll();
      } finally {
        await h.stop();
      }
    });
  }
});

test('navigation: links, the "nav" event, window buttons and the drag region', async () => {
  const h = await startHarness();
  try {
    const page = await openPage(h);
    await page.click('[data-nav="about"]');
    assert.deepEqual(await visiblePages(page), ['about']);
    assert.equal(await page.evaluate(() => core.current), 'about');
    await h.emit('nav', 'settings');
    await waitFor(async () => (await visiblePages(page))[0] === 'settings', 'nav event');
    assert.deepEqual(await markedLinks(page), ['settings']);
    await h.emit('nav', 'nowhere');
    await h.emit('nav', 'local');
    await waitFor(async () => (await visiblePages(page))[0] === 'local', 'second nav event');

    for (const action of ['min', 'max', 'close']) await page.click(`[data-win="${action}"]`);
    await waitFor(async () => ((await h.log()).window || []).length === 3, 'window actions');
    assert.deepEqual((await h.log()).window, ['min main', 'max main', 'close main']);
    assert.equal(await page.getAttribute('[data-win="min"]', 'title'), 'Thu nhỏ');
    assert.equal(await page.getAttribute('[data-win="close"]', 'title'), 'Đóng');

    const title = await page.$('.core-titlebar-title');
    const box = await title.boundingBox();
    await page.mouse.move(box.x + 60, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    await page.dblclick('.core-titlebar-title');
    await waitFor(async () => ((await h.log()).bridge || []).includes('toggle_maximize'), 'toggle maximise');
    assert.ok((await h.log()).bridge.includes('drag'));
    await page.closeAll();
  } finally {
    await h.stop();
  }
});

test('F5 and Ctrl+R never reach the page; the context menu only in fields', async () => {
  const h = await startHarness();
  try {
    const page = await openPage(h);
    const prevented = await page.evaluate(() => {
      const keys = [{ key: 'F5' }, { key: 'r', ctrlKey: true }, { key: 'R', ctrlKey: true }, { key: 'R', ctrlKey: true, shiftKey: true }, { key: 'a' }];
      return keys.map((k) => {
        const e = new KeyboardEvent('keydown', Object.assign({ bubbles: true, cancelable: true }, k));
        document.body.dispatchEvent(e);
        return e.defaultPrevented;
      });
    });
    assert.deepEqual(prevented, [true, true, true, true, false]);
    // A real key press does not reload: the page keeps a value set on it.
    await page.evaluate(() => { window.__mark = 1; });
    await page.keyboard.press('F5');
    await page.keyboard.press('Control+r');
    await page.waitForTimeout(200);
    assert.equal(await page.evaluate(() => window.__mark), 1);

    const menu = await page.evaluate(() => {
      const at = (el) => {
        const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 });
        el.dispatchEvent(e);
        return e.defaultPrevented;
      };
      return [at(document.querySelector('#ai-now')), at(document.querySelector('#d-key')), at(document.querySelector('#lp-src'))];
    });
    assert.deepEqual(menu, [true, false, false]);
    await page.closeAll();
  } finally {
    await h.stop();
  }
});

test('the text lookup: fallback, default, placeholders', async () => {
  const h = await startHarness();
  try {
    const page = await openPage(h);
    const r = await page.evaluate(() => [
      t('ai.key_has', { h: 'ab…yz' }),
      t('ai.dl_prog', { a: '1.0 GB', b: null }),
      t('no.such.key', null, 'built-in {x}'),
      t('no.such.key', { x: 5 }, 'built-in {x}'),
      t('no.such.key'),
      t('ai.key_has'),
      t('constructor'),
      t('no.such.key', {}, 'built-in {toString} {x}'),
      core.t === t,
      (() => {
        // Hydrate: a key in neither table keeps the built-in text, or shows the key.
        const box = document.createElement('div');
        box.innerHTML = '<span data-i18n="no.such">Có sẵn</span><span data-i18n="no.other"></span>' +
          '<button data-i18n="ai.dl"><svg class="ico"></svg>x</button><input data-i18n-placeholder="ai.key_ph">';
        core.hydrate(box);
        const [a, b, c, d] = box.children;
        return [a.textContent, b.textContent, c.textContent, c.firstChild.tagName.toLowerCase(), d.placeholder];
      })(),
    ]);
    assert.deepEqual(r, [
      'Đã lưu (ab…yz), dán khoá mới để thay',
      '1.0 GB / {b} · {s} MB/s · còn khoảng {m} phút',
      'built-in {x}',
      'built-in 5',
      'no.such.key',
      'Đã lưu ({h}), dán khoá mới để thay',
      'constructor',
      'built-in {toString} {x}',
      true,
      ['Có sẵn', 'no.other', 'Tải về', 'svg', 'Dán khoá vào đây'],
    ]);
    await page.closeAll();
  } finally {
    await h.stop();
  }
});

test('a toast replaced within 1.6 s stays 1.6 s from the second', async () => {
  const h = await startHarness();
  try {
    const page = await openPage(h);
    await page.clock.install();
    const state = () => page.$eval('#core-toast', (e) => [e.classList.contains('is-on'), e.textContent]);
    await page.evaluate(() => core.toast('một'));
    assert.deepEqual(await state(), [true, 'một']);
    await page.clock.runFor(1000);
    await page.evaluate(() => core.toast('hai'));
    await page.clock.runFor(1000);
    assert.deepEqual(await state(), [true, 'hai'], '2.0 s after the first, 1.0 s after the second');
    await page.clock.runFor(500);
    assert.deepEqual(await state(), [true, 'hai'], '1.5 s after the second');
    await page.clock.runFor(200);
    assert.deepEqual(await state(), [false, 'hai'], '1.7 s after the second');
    await page.closeAll();
  } finally {
    await h.stop();
  }
});

test('a settings hook that throws does not stop the others; changes made elsewhere arrive', async () => {
  const h = await startHarness();
  try {
    const page = await openPage(h);
    await page.evaluate(() => {
      window.__seen = [];
      core.onSettings(() => { throw new Error('hook fault'); });
      core.onSettings((s, prev) => window.__seen.push([s.accent, prev && prev.accent]));
    });
    await h.invoke('settings_set', { patch: { accent: 'rose' } });
    await waitFor(async () => (await page.evaluate(() => window.__seen.length)) === 1, 'second hook ran');
    assert.deepEqual(await page.evaluate(() => window.__seen), [['rose', 'auto']]);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.accent), 'rose');
    assert.ok(page.errors.some((e) => e.includes('hook fault')), 'the fault is reported on the console');
    await page.closeAll();
  } finally {
    await h.stop();
  }
});

test('events of another shape are ignored; the page keeps working', async () => {
  const h = await startHarness();
  try {
    const page = await openPage(h);
    await page.waitForTimeout(200);
    for (const odd of [null, 'dark', 3, [], ['x']]) {
      await h.emit('settings-changed', odd);
      await h.emit('nav', odd);
      await h.emit('ai-open', odd);
    }
    await h.emit('nav', { page: 'settings' });
    await h.emit('ai-open', { id: 'openai' });
    await h.invoke('settings_set', { patch: { accent: 'teal' } });
    await waitFor(async () => (await page.evaluate(() => document.documentElement.dataset.accent)) === 'teal', 'a real change after the odd ones');
    assert.equal(await page.evaluate(() => core.settings.accent), 'teal');
    assert.equal(await page.evaluate(() => core.current), 'home');
    assert.equal(await page.$eval('#ai-dlg', (d) => d.open), false);
    // The page still navigates and its controls still work.
    await page.click('[data-nav="settings"]');
    await page.click('#set-theme [data-v="light"]');
    await waitFor(async () => (await page.evaluate(() => document.documentElement.dataset.theme)) === 'light', 'theme after the odd events');
    assert.deepEqual(page.errors.filter((e) => !e.startsWith('settings change failed')), []);
    await page.closeAll();
  } finally {
    await h.stop();
  }
});

test('elements missing from the markup cost only their own part of the page', async () => {
  const h = await startHarness();
  try {
    // Served without the hero dot, the accent row, the pack progress bar, the dialog's
    // delete button and message, the data folder button and the toast.
    const gone = ['ai-dot', 'set-accent', 'lp-bar', 'd-clear', 'd-msg', 'core-toast', 'set-open-dir'];
    const page = await openPage(h, {
      html: (text) => gone.reduce((html, id) => html.replace(new RegExp('\\sid="' + id + '"'), ''), text),
    });
    for (const id of gone) assert.equal(await page.$('#' + id), null, id + ' is gone');
    await waitFor(async () => (await page.$$('#ai-grid .ai-tile')).length === 6, 'cards');
    // The dialog opens, saves and closes without its message line and delete button.
    await page.click('#ai-grid [data-id="gemini"] [data-a="edit"]');
    await page.fill('#d-key', 'AIza-missing-parts-000');
    await page.click('#d-save');
    await waitFor(async () => !(await page.$eval('#ai-dlg', (d) => d.open)), 'dialog closed after save');
    assert.equal((await h.invoke('ai_config')).default, 'gemini');
    await page.click('[data-nav="settings"]');
    await page.click('[data-font="1"]');
    await waitFor(async () => (await page.textContent('#set-font')) === '105%', 'font step');
    await h.emit('ai-pack', { done: 1, total: 2, speed: 1 });
    await page.click('[data-nav="local"]');
    await waitFor(async () => (await page.textContent('#lp-text')).includes('GB'), 'progress without a bar');
    assert.deepEqual(page.errors, []);
    await page.closeAll();
  } finally {
    await h.stop();
  }
});

test('a failed start-up still shows the window with the built-in texts and no handlers', async (t) => {
  for (const name of ['core_info', 'settings_get', 'i18n_get']) {
    await t.test(name, async () => {
      const h = await startHarness();
      try {
        const page = await openPage(h, { failing: [name] });
        await page.waitForTimeout(300);
        const log = await h.log();
        assert.equal(log.invoke.filter((n) => n === 'ui_ready').length, 1);
        assert.deepEqual(await visiblePages(page), []);
        assert.equal(await page.textContent('[data-nav="settings"] [data-i18n]'), 'Cài đặt');
        await page.click('[data-nav="about"]');
        await page.click('[data-win="min"]');
        await page.waitForTimeout(100);
        assert.deepEqual(await visiblePages(page), [], 'no navigation handler');
        assert.equal(((await h.log()).window || []).length, 0, 'no window-button handler');
        assert.ok(page.errors.some((e) => e.includes('start-up failed')), page.errors.join('\n'));
        await page.closeAll();
      } finally {
        await h.stop();
      }
    });
  }
});

test('a failed language load on a later change keeps the texts and skips the hooks; the look changes', async () => {
  const h = await startHarness();
  try {
    const page = await openPage(h);
    await page.click('[data-nav="settings"]');
    page.failing.add('i18n_get');
    await h.invoke('settings_set', { patch: { lang: 'en', accent: 'dire' } });
    await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === 'en', 'look of the new record');
    await page.waitForTimeout(200);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.accent), 'dire');
    assert.equal(await page.textContent('[data-nav="settings"] [data-i18n]'), 'Cài đặt', 'previous texts stay');
    assert.equal(await page.textContent('#set-lang .is-on'), 'Tiếng Việt', 'the settings hook did not run');
    assert.equal(await page.textContent('#set-accent-name'), 'Màu của app');
    // The next change loads its language again.
    page.failing.delete('i18n_get');
    await h.invoke('settings_set', { patch: { lang: 'vi' } });
    await h.invoke('settings_set', { patch: { lang: 'en' } });
    await waitFor(async () => (await page.textContent('#set-accent-name')) === 'Red', 'texts after the next change');
    assert.equal(await page.textContent('[data-nav="settings"] [data-i18n]'), 'Settings');
    await page.closeAll();
  } finally {
    await h.stop();
  }
});
