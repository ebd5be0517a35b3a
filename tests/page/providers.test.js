// The providers page and its dialog against the real commands, the real
// keyring and the fake provider server.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startHarness, startProvider, openPage, closeBrowser, waitFor, shot } = require('./lib');

test.after(closeBrowser);

const OK_ANSWER = { status: 200, body: { id: 'x', object: 'chat.completion', choices: [{ index: 0, message: { role: 'assistant', content: 'OK' }, finish_reason: 'stop' }] } };
const BAD_ANSWER = { status: 401, body: { error: { message: 'Incorrect API key provided', type: 'invalid_request_error' } } };

const cardIds = (page) => page.$$eval('#ai-grid .ai-tile', (els) => els.map((e) => e.dataset.id));
const card = (page, id) => page.$eval(`#ai-grid [data-id="${id}"]`, (c) => ({
  sel: c.classList.contains('is-sel'),
  off: c.classList.contains('off'),
  name: c.querySelector('[data-k="name"]').textContent,
  model: c.querySelector('[data-k="model"]').textContent,
  st: c.querySelector('[data-k="st"]').textContent,
  stOk: c.querySelector('[data-k="st"]').classList.contains('is-ok'),
  use: c.querySelector('[data-a="use"]').textContent,
  useDisabled: c.querySelector('[data-a="use"]').disabled,
  usePrimary: c.querySelector('[data-a="use"]').classList.contains('gv-btn-primary'),
  edit: c.querySelector('[data-a="edit"]').textContent,
}));
const msg = (page) => page.$eval('#d-msg', (m) => ({ hidden: m.hidden, text: m.textContent, ok: m.classList.contains('text-ok'), bad: m.classList.contains('text-bad') }));

async function openCustom(page) {
  await page.click('#ai-grid [data-id="custom"] [data-a="edit"]');
  await waitFor(() => page.$eval('#ai-dlg', (d) => d.open), 'dialog open');
}

test('setting up "custom" through the dialog makes it the one in use; Save and test connects', async () => {
  const fake = await startProvider(OK_ANSWER);
  const h = await startHarness();
  try {
    const page = await openPage(h);
    await waitFor(async () => (await cardIds(page)).length === 6, 'cards');
    await openCustom(page);
    assert.equal(await page.textContent('#d-name'), 'Địa chỉ riêng');
    assert.equal(await page.textContent('#d-use'), 'Máy chủ kiểu OpenAI của riêng anh');
    assert.equal(await page.$eval('#d-url-w', (e) => e.hidden), false);
    assert.equal(await page.$eval('#d-clear', (e) => e.hidden), true);
    assert.equal(await page.getAttribute('#d-key', 'placeholder'), 'Dán khoá vào đây');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'd-url', 'no address yet: the cursor is in the address field');
    await shot(page, 'dialog-dark');

    await page.fill('#d-url', '  ' + fake.root + '/v1  ');
    await page.fill('#d-key', '  sk-test-1234567890abcd  ');
    await page.fill('#d-model', 'local-model');
    const callsBefore = (await h.log()).invoke.length;
    await page.click('#d-test');
    await waitFor(async () => (await msg(page)).text === 'Kết nối được.', 'test result');
    // Address and model first, then the key, then the list, then the default, then the test.
    assert.deepEqual((await h.log()).invoke.slice(callsBefore),
      ['ai_config_set', 'ai_key_set', 'ai_config', 'ai_config_set', 'ai_test']);
    assert.deepEqual(await msg(page), { hidden: false, text: 'Kết nối được.', ok: true, bad: false });
    assert.equal(await page.$eval('#d-test', (b) => b.disabled), false);
    assert.equal(await page.$eval('#ai-dlg', (d) => d.open), true, 'the dialog stays open');

    const list = await h.invoke('ai_config');
    assert.equal(list.default, 'custom');
    const custom = list.providers.find((p) => p.id === 'custom');
    assert.equal(custom.baseUrl, fake.root + '/v1');
    assert.equal(custom.model, 'local-model');
    assert.equal(custom.hasKey, true);
    // The key field is emptied and tells that a key is stored.
    assert.equal(await page.inputValue('#d-key'), '');
    assert.equal(await page.getAttribute('#d-key', 'placeholder'), `Đã lưu (${custom.keyHint || '••••'}), dán khoá mới để thay`);
    assert.equal(await page.$eval('#d-clear', (e) => e.hidden), false);

    await page.keyboard.press('Escape');
    await waitFor(async () => !(await page.$eval('#ai-dlg', (d) => d.open)), 'dialog closed');
    assert.equal((await cardIds(page))[0], 'custom');
    const c = await card(page, 'custom');
    assert.deepEqual([c.sel, c.off, c.st, c.stOk, c.use, c.useDisabled, c.usePrimary, c.edit, c.model],
      [true, false, 'Đang dùng', true, 'Đang dùng', true, false, 'Sửa', 'local-model']);
    assert.equal(await page.textContent('#ai-now'), 'Địa chỉ riêng');
    assert.equal(await page.textContent('#ai-now-model'), 'local-model');
    assert.equal(await page.textContent('#ai-tag'), 'Sẵn sàng');
    assert.equal(await page.$eval('#ai-dot', (e) => e.classList.contains('is-on')), true);
    await shot(page, 'providers-in-use-dark');

    // Reopening with an address puts the cursor in the key field.
    await openCustom(page);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'd-key');
    assert.equal(await page.inputValue('#d-url'), fake.root + '/v1');
    await page.click('#d-close');
    assert.deepEqual(page.errors, []);
    await page.closeAll();
  } finally {
    await h.stop();
    await fake.stop();
  }
});

test('a failing test shows the native error text; the save before it is kept', async () => {
  const fake = await startProvider(BAD_ANSWER);
  const h = await startHarness();
  try {
    const page = await openPage(h);
    await waitFor(async () => (await cardIds(page)).length === 6, 'cards');
    await openCustom(page);
    await page.fill('#d-url', fake.root + '/v1');
    await page.fill('#d-key', 'sk-wrong-key-000000');
    await page.fill('#d-model', 'm1');
    await page.click('#d-test');
    await waitFor(async () => (await msg(page)).bad, 'error shown');
    let native = null;
    try {
      await h.invoke('ai_test', { provider: 'custom' });
    } catch (e) {
      native = e.message;
    }
    assert.ok(native, 'the command itself fails');
    const m = await msg(page);
    assert.deepEqual(m, { hidden: false, text: native, ok: false, bad: true });
    assert.doesNotMatch(m.text, /sk-wrong-key-000000/, 'the key is never shown');
    assert.equal(await page.$eval('#ai-dlg', (d) => d.open), true);
    await shot(page, 'dialog-error-dark');

    // A refused save keeps the dialog open with the fields as typed.
    await page.fill('#d-url', 'not an address');
    await page.click('#d-save');
    await waitFor(async () => (await msg(page)).bad && (await msg(page)).text !== native, 'save error');
    assert.equal(await page.$eval('#ai-dlg', (d) => d.open), true);
    assert.equal(await page.inputValue('#d-url'), 'not an address');
    await page.closeAll();
  } finally {
    await h.stop();
    await fake.stop();
  }
});

test('deleting a key; an empty key field keeps the stored key; a second ready provider does not take over', async () => {
  const h = await startHarness();
  try {
    const page = await openPage(h);
    await waitFor(async () => (await cardIds(page)).length === 6, 'cards');
    // Anthropic becomes ready by its key alone and is the first one set up.
    await page.click('#ai-grid [data-id="anthropic"] [data-a="edit"]');
    assert.equal(await page.$eval('#d-url-w', (e) => e.hidden), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'd-key');
    await page.fill('#d-key', 'sk-ant-abcdefghijklmnop');
    await page.click('#d-save');
    await waitFor(async () => !(await page.$eval('#ai-dlg', (d) => d.open)), 'dialog closed after save');
    await waitFor(async () => (await page.textContent('#core-toast')) === 'Đã lưu, các app dùng ngay', 'saved toast');
    assert.equal((await h.invoke('ai_config')).default, 'anthropic');

    // OpenAI set up second stays merely ready.
    await page.click('#ai-grid [data-id="openai"] [data-a="edit"]');
    await page.fill('#d-key', 'sk-openai-abcdefghijkl');
    await page.click('#d-save');
    await waitFor(async () => (await card(page, 'openai')).st === 'Sẵn sàng', 'openai ready');
    assert.equal((await h.invoke('ai_config')).default, 'anthropic');
    assert.deepEqual((await cardIds(page)).slice(0, 2), ['anthropic', 'openai']);
    const o = await card(page, 'openai');
    assert.deepEqual([o.sel, o.use, o.useDisabled, o.usePrimary, o.edit], [false, 'Dùng', false, true, 'Sửa']);

    // Saving with only blanks in the key field keeps the key.
    await page.click('#ai-grid [data-id="anthropic"] [data-a="edit"]');
    await page.fill('#d-key', '   ');
    await page.fill('#d-model', 'claude-test');
    await page.click('#d-save');
    await waitFor(async () => (await card(page, 'anthropic')).model === 'claude-test', 'model saved');
    let a = (await h.invoke('ai_config')).providers.find((p) => p.id === 'anthropic');
    assert.equal(a.hasKey, true);

    // Delete the key in the dialog.
    await page.click('#ai-grid [data-id="anthropic"] [data-a="edit"]');
    assert.equal(await page.$eval('#d-clear', (e) => e.hidden), false);
    await page.click('#d-clear');
    await waitFor(() => page.$eval('#d-clear', (e) => e.hidden), 'delete button hidden');
    assert.equal(await page.getAttribute('#d-key', 'placeholder'), 'Dán khoá vào đây');
    assert.equal(await page.$eval('#ai-dlg', (d) => d.open), true);
    a = (await h.invoke('ai_config')).providers.find((p) => p.id === 'anthropic');
    assert.equal(a.hasKey, false);
    await page.click('#d-close');

    // In use but no longer ready: first, selected and greyed; the hero says not ready.
    assert.equal((await cardIds(page))[0], 'anthropic');
    const c = await card(page, 'anthropic');
    assert.deepEqual([c.sel, c.off, c.st, c.useDisabled, c.usePrimary, c.edit], [true, true, 'Đang dùng', true, false, 'Khai báo']);
    assert.equal(await page.textContent('#ai-tag'), 'Chưa sẵn sàng');

    // "Use" on the ready one makes it the default.
    await page.click('#ai-grid [data-id="openai"] [data-a="use"]');
    await waitFor(async () => (await card(page, 'openai')).sel, 'openai in use');
    assert.equal((await h.invoke('ai_config')).default, 'openai');
    assert.equal((await cardIds(page))[0], 'openai');
    await page.closeAll();
  } finally {
    await h.stop();
  }
});

test('"ai-open" opens the dialog; "edit" on the on-device card opens its page', async () => {
  const h = await startHarness();
  try {
    const page = await openPage(h);
    await waitFor(async () => (await cardIds(page)).length === 6, 'cards');
    await page.click('[data-nav="settings"]');
    await h.emit('ai-open', 'gemini');
    await waitFor(() => page.$eval('#ai-dlg', (d) => d.open), 'dialog from ai-open');
    assert.equal(await page.evaluate(() => core.current), 'home');
    assert.equal(await page.textContent('#d-name'), 'Gemini');
    await page.click('#d-close');
    await page.click('#ai-grid [data-id="local"] [data-a="edit"]');
    assert.equal(await page.evaluate(() => core.current), 'local');
    assert.equal(await page.$eval('#ai-dlg', (d) => d.open), false);
    await h.emit('ai-open', 'local');
    await page.click('[data-nav="about"]');
    await h.emit('ai-open', 'local');
    await waitFor(async () => (await page.evaluate(() => core.current)) === 'local', 'ai-open local');
    await page.closeAll();
  } finally {
    await h.stop();
  }
});

test('a start provider on the command line opens its dialog after start-up', async () => {
  const h = await startHarness({ args: ['--provider=openrouter'] });
  try {
    const page = await openPage(h);
    await waitFor(() => page.$eval('#ai-dlg', (d) => d.open), 'dialog of the start provider');
    assert.equal(await page.textContent('#d-name'), 'OpenRouter');
    await page.closeAll();
  } finally {
    await h.stop();
  }
});

test('the page reloads the list when the window gains the focus, unless the dialog is open', async () => {
  const h = await startHarness();
  try {
    const page = await openPage(h);
    await waitFor(async () => (await cardIds(page)).length === 6, 'cards');
    const reloads = async () => (await h.log()).invoke.filter((n) => n === 'ai_config').length;
    const before = await reloads();
    // Another program changed the settings meanwhile.
    await h.invoke('ai_key_set', { provider: 'gemini', key: 'AIza-test-key-0000000' });
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitFor(async () => (await card(page, 'gemini')).st === 'Sẵn sàng', 'reloaded on focus');
    assert.equal(await reloads(), before + 1);
    // A reload that brings nothing new writes nothing into the page.
    await page.evaluate(() => {
      window.__mutations = 0;
      new MutationObserver((list) => { window.__mutations += list.length; })
        .observe(document.querySelector('main'), { subtree: true, childList: true, characterData: true, attributes: true });
    });
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitFor(async () => (await reloads()) === before + 2, 'second focus reload');
    await page.waitForTimeout(150);
    assert.equal(await page.evaluate(() => window.__mutations), 0);
    await page.click('#ai-grid [data-id="openai"] [data-a="edit"]');
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.click('#d-close');
    await page.click('[data-nav="settings"]');
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.waitForTimeout(200);
    assert.equal(await reloads(), before + 2, 'no reload with the dialog open or on another page');
    await page.closeAll();
  } finally {
    await h.stop();
  }
});

test('failed commands: the error text in the toast or the dialog, and what was stored stays', async () => {
  const h = await startHarness({ args: ['--provider=gemini'] });
  try {
    const page = await openPage(h, { failing: ['ai_start_provider'] });
    await waitFor(async () => (await cardIds(page)).length === 6, 'cards');
    await page.waitForTimeout(400);
    assert.equal(await page.$eval('#ai-dlg', (d) => d.open), false, 'a failed start provider counts as none');

    // A key that cannot be stored: the model saved before it stays.
    page.failing.add('ai_key_set');
    await page.click('#ai-grid [data-id="openai"] [data-a="edit"]');
    await page.fill('#d-key', 'sk-openai-abcdefghijkl');
    await page.fill('#d-model', 'gpt-kept');
    await page.click('#d-save');
    await waitFor(async () => (await msg(page)).text === 'injected failure', 'dialog error');
    assert.deepEqual(await msg(page), { hidden: false, text: 'injected failure', ok: false, bad: true });
    assert.equal(await page.$eval('#ai-dlg', (d) => d.open), true);
    assert.equal(await page.inputValue('#d-key'), 'sk-openai-abcdefghijkl', 'fields as typed');
    assert.equal((await h.invoke('ai_config')).providers.find((p) => p.id === 'openai').model, 'gpt-kept');
    await page.click('#d-close');

    // A reload that fails before "ai-open" still opens the dialog from the held list.
    page.failing.add('ai_config');
    await h.emit('ai-open', 'anthropic');
    await waitFor(() => page.$eval('#ai-dlg', (d) => d.open), 'dialog from the held list');
    assert.equal(await page.textContent('#d-name'), 'Claude');
    assert.equal(await page.textContent('#core-toast'), 'injected failure');
    await page.click('#d-close');

    // "Use" refused: a toast with the text, nothing else changes.
    page.failing.clear();
    await h.invoke('ai_key_set', { provider: 'gemini', key: 'AIza-test-key-0000000' });
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitFor(async () => !(await card(page, 'gemini')).useDisabled, 'gemini ready');
    page.failing.add('ai_config_set');
    await page.evaluate(() => document.getElementById('core-toast').textContent = '');
    await page.click('#ai-grid [data-id="gemini"] [data-a="use"]');
    await waitFor(async () => (await page.textContent('#core-toast')) === 'injected failure', 'use refused');
    assert.equal((await card(page, 'gemini')).sel, false);
    assert.ok(!(await h.invoke('ai_config')).default, 'no provider in use');
    await page.closeAll();
  } finally {
    await h.stop();
  }
});

test('a provider list with unknown ids: they look as "custom", entries of another shape are skipped', async () => {
  const h = await startHarness();
  try {
    const page = await openPage(h);
    await waitFor(async () => (await cardIds(page)).length === 6, 'cards');
    const odd = { default: 'toString', providers: [
      { id: 'toString', name: 'T', ready: true },
      { id: 'constructor', name: 'C' },
      { id: '__proto__', name: 'P', ready: true },
      null, 7, { id: 5 },
    ] };
    await page.route('**/invoke', async (route) => {
      if (JSON.parse(route.request().postData() || '{}').name !== 'ai_config') return route.continue();
      await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, value: JSON.stringify(odd) }) });
    });
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitFor(async () => (await cardIds(page)).slice(0, 3).join() === 'toString,__proto__,constructor', 'the odd cards ranked first');
    const badges = await page.$$eval('#ai-grid .ai-tile', (els) => els.slice(0, 3).map((c) => c.querySelector('.gv-ic').className));
    assert.deepEqual(badges, ['gv-ic c-slate', 'gv-ic c-slate', 'gv-ic c-slate']);
    assert.equal((await card(page, 'toString')).sel, true);
    assert.equal(await page.textContent('#ai-now'), 'T');
    assert.deepEqual(page.errors, []);
    await page.closeAll();
  } finally {
    await h.stop();
  }
});
