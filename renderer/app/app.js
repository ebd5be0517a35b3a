/* The program's pages: the shared AI providers with their dialog, and the
   on-device model with its pack download. */
(function () {
  'use strict';

  const $ = (id) => document.getElementById(id);
  const errText = (e) => (e && e.message ? e.message : String(e));

  function setText(el, text) {
    if (el && el.textContent !== text) el.textContent = text;
  }
  function setClass(el, cls, state) {
    if (el && el.classList.contains(cls) !== state) el.classList.toggle(cls, state);
  }
  function setHidden(el, hidden) {
    if (el && el.hidden !== hidden) el.hidden = hidden;
  }
  // An element missing from the markup loses only its own part of the page.
  function on(id, type, handler) {
    const el = $(id);
    if (el) el.addEventListener(type, handler);
  }
  const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

  /* ---------- Providers ---------- */

  const LOOK = {
    anthropic: ['star', 'c-amber'],
    openai: ['chat', 'c-green'],
    gemini: ['star', 'c-blue'],
    openrouter: ['cloud', 'c-violet'],
    custom: ['server', 'c-slate'],
    local: ['chip', 'c-teal'],
  };
  // Own members only: an id such as "constructor" must not reach the prototype.
  const look = (id) => (Object.prototype.hasOwnProperty.call(LOOK, id) ? LOOK[id] : LOOK.custom);

  let list = { default: null, providers: [] };
  const cards = new Map();
  let dlgProvider = null;

  function displayName(p) {
    if (p.id === 'local') return core.t('ai.p_local');
    if (p.id === 'custom') return core.t('ai.p_custom');
    return p.name;
  }

  function badge(el, id, extra) {
    if (!el) return;
    const [icon, colour] = look(id);
    el.className = 'gv-ic ' + colour + (extra ? ' ' + extra : '');
    el.innerHTML = coreIcons.svg(icon);
  }

  function makeCard(id) {
    const card = document.createElement('div');
    card.className = 'gv-tile ai-tile';
    card.setAttribute('data-id', id);
    card.innerHTML =
      '<div class="flex items-center gap-3">' +
      '<span class="gv-ic"></span>' +
      '<div class="flex-1 min-w-0"><div class="font-medium truncate" data-k="name"></div>' +
      '<div class="text-sm text-muted truncate" data-k="model"></div></div>' +
      '<span class="gv-pill shrink-0" data-k="st"></span></div>' +
      '<div class="text-sm text-muted" data-k="use"></div>' +
      '<div class="flex items-center gap-2 mt-auto pt-1">' +
      '<button type="button" class="gv-btn gv-btn-sm flex-1" data-a="use"></button>' +
      '<button type="button" class="gv-btn gv-btn-sm" data-a="edit"></button></div>';
    badge(card.querySelector('.gv-ic'), id);
    const rec = {
      el: card,
      use: card.querySelector('[data-a="use"]'),
      edit: card.querySelector('[data-a="edit"]'),
      name: card.querySelector('[data-k="name"]'),
      model: card.querySelector('[data-k="model"]'),
      st: card.querySelector('[data-k="st"]'),
      useText: card.querySelector('[data-k="use"]'),
    };
    cards.set(id, rec);
    return rec;
  }

  function inUse() {
    const d = list.default;
    if (!d) return null;
    return list.providers.find((p) => p.id === d) || null;
  }

  function draw() {
    const current = inUse();
    const rank = (p) => (current && p.id === current.id ? 0 : p.ready ? 1 : 2);
    const ordered = list.providers.map((p, i) => [p, i]).sort((a, b) => rank(a[0]) - rank(b[0]) || a[1] - b[1]);
    const grid = $('ai-grid');
    if (grid) ordered.forEach(([p], i) => {
      const c = cards.get(p.id) || makeCard(p.id);
      const sel = !!current && p.id === current.id;
      setText(c.name, displayName(p));
      setText(c.model, p.model || '');
      setText(c.st, core.t(sel ? 'ai.st_on' : p.ready ? 'ai.st_ready' : 'ai.st_none'));
      setClass(c.st, 'is-ok', sel);
      setText(c.useText, core.t('ai.use_' + p.id));
      setText(c.use, core.t(sel ? 'ai.in_use' : 'ai.use'));
      const enabled = !sel && !!p.ready;
      if (c.use.disabled === enabled) c.use.disabled = !enabled;
      setClass(c.use, 'gv-btn-primary', enabled);
      setText(c.edit, core.t(p.id === 'local' ? 'ai.manage' : p.ready ? 'ai.edit' : 'ai.declare'));
      setClass(c.el, 'is-sel', sel);
      setClass(c.el, 'off', !p.ready);
      if (grid.children[i] !== c.el) grid.insertBefore(c.el, grid.children[i] || null);
    });
    setText($('ai-now'), current ? displayName(current) : core.t('ai.none'));
    setText($('ai-now-model'), current && current.model ? current.model : core.t('ai.none_sub'));
    const ok = !!current && !!current.ready;
    setText($('ai-tag'), core.t(ok ? 'ai.tag_ok' : 'ai.tag_no'));
    setClass($('ai-dot'), 'is-on', ok);
  }

  function store(answer) {
    if (isRecord(answer) && Array.isArray(answer.providers)) {
      list = { default: answer.default, providers: answer.providers.filter((p) => isRecord(p) && typeof p.id === 'string') };
    }
    draw();
  }

  function reload() {
    return core.invoke('ai_config').then(store, (e) => core.toast(errText(e)));
  }

  function entry(id) {
    return list.providers.find((p) => p.id === id) || null;
  }

  function dlgOpen() {
    const d = $('ai-dlg');
    return !!(d && d.open);
  }

  function setValue(id, value) {
    const el = $(id);
    if (el) el.value = value;
  }
  const fieldText = (id) => ($(id) ? $(id).value.trim() : '');

  function showMsg(text, ok) {
    const m = $('d-msg');
    setText(m, text);
    setClass(m, 'text-ok', ok);
    setClass(m, 'text-bad', !ok);
    setHidden(m, !text);
  }

  function keyPlaceholder(p) {
    return p.hasKey ? core.t('ai.key_has', { h: p.keyHint || '••••' }) : core.t('ai.key_ph');
  }

  function keyState(p) {
    const key = $('d-key');
    if (key) {
      key.value = '';
      key.placeholder = keyPlaceholder(p);
    }
    setHidden($('d-clear'), !p.hasKey);
  }

  function openDialog(id) {
    if (id === 'local') {
      core.go('local');
      return;
    }
    const p = entry(id);
    if (!p) return;
    dlgProvider = p;
    badge($('d-ic'), p.id);
    setText($('d-name'), displayName(p));
    setText($('d-use'), core.t('ai.use_' + p.id));
    const custom = p.id === 'custom';
    setHidden($('d-url-w'), !custom);
    setValue('d-url', custom ? p.baseUrl || '' : '');
    keyState(p);
    setValue('d-model', p.model || '');
    showMsg('', true);
    const d = $('ai-dlg');
    if (!d) return;
    if (!d.open) d.showModal();
    const target = $(custom && !p.baseUrl ? 'd-url' : 'd-key');
    if (target) target.focus();
  }

  async function saveDialog() {
    const p = dlgProvider;
    const key = fieldText('d-key');
    const fields = { model: fieldText('d-model') };
    if (p.id === 'custom') fields.baseUrl = fieldText('d-url');
    await core.invoke('ai_config_set', { patch: { providers: { [p.id]: fields } } });
    if (key) await core.invoke('ai_key_set', { provider: p.id, key: key });
    store(await core.invoke('ai_config'));
    const fresh = entry(p.id);
    if (!inUse() && fresh && fresh.ready) {
      store(await core.invoke('ai_config_set', { patch: { default: p.id } }));
    }
    const latest = entry(p.id) || p;
    dlgProvider = latest;
    keyState(latest);
  }

  function closeDialog() {
    const d = $('ai-dlg');
    if (d && d.open) d.close();
  }

  function initProviders() {
    on('ai-grid', 'click', (e) => {
      const btn = e.target.closest('[data-a]');
      const card = e.target.closest('[data-id]');
      if (!btn || !card || btn.disabled) return;
      const id = card.getAttribute('data-id');
      if (btn.getAttribute('data-a') === 'edit') {
        openDialog(id);
        return;
      }
      core.invoke('ai_config_set', { patch: { default: id } }).then(
        (answer) => {
          store(answer);
          core.toast(core.t('ai.saved'));
        },
        (err) => core.toast(errText(err)));
    });

    on('d-form', 'submit', (e) => {
      e.preventDefault();
      if (!dlgProvider) return;
      saveDialog().then(
        () => {
          closeDialog();
          core.toast(core.t('ai.saved'));
        },
        (err) => showMsg(errText(err), false));
    });

    on('d-test', 'click', async (e) => {
      if (!dlgProvider) return;
      const b = e.currentTarget;
      b.disabled = true;
      showMsg(core.t('ai.testing'), true);
      try {
        await saveDialog();
        await core.invoke('ai_test', { provider: dlgProvider.id });
        showMsg(core.t('ai.test_ok'), true);
      } catch (err) {
        showMsg(errText(err), false);
      } finally {
        b.disabled = false;
      }
    });

    on('d-clear', 'click', () => {
      if (!dlgProvider) return;
      const id = dlgProvider.id;
      core.invoke('ai_key_set', { provider: id, key: '' }).then(
        (answer) => {
          store(answer);
          openDialog(id);
        },
        (err) => showMsg(errText(err), false));
    });

    on('d-close', 'click', closeDialog);

    core.page('home', { onShow: reload });

    window.addEventListener('focus', () => {
      if (core.current === 'home' && !dlgOpen()) reload();
    });

    window.addEventListener('i18n-changed', () => {
      draw();
      if (dlgOpen() && dlgProvider) {
        setText($('d-name'), displayName(dlgProvider));
        setText($('d-use'), core.t('ai.use_' + dlgProvider.id));
        const key = $('d-key');
        const ph = keyPlaceholder(dlgProvider);
        if (key && key.placeholder !== ph) key.placeholder = ph;
      }
    });

    const openFor = (id) => {
      if (typeof id !== 'string') return;
      if (id === 'local') {
        core.go('local');
        return;
      }
      core.go('home');
      reload().then(() => openDialog(id));
    };
    core.listen('ai-open', openFor).catch((e) => console.error('listen ai-open failed', e));

    // The start provider is asked for once, after start-up has finished.
    const timer = setInterval(() => {
      if (!core.info || !core.settings) return;
      clearInterval(timer);
      core.invoke('ai_start_provider').catch(() => null).then((id) => {
        if (typeof id === 'string' && id) {
          reload().then(() => openDialog(id));
        }
      });
    }, 150);
  }

  /* ---------- On-device model ---------- */

  let busy = false;
  const GB = 1073741824;
  const size = (bytes) => (Number(bytes) / GB).toFixed(1) + ' GB';

  function setBusy(state) {
    busy = state;
    setHidden($('lp-stop'), !state);
    setHidden($('lp-prog'), !state);
    setHidden($('lp-go'), state);
    const src = $('lp-src');
    if (src) src.disabled = state;
  }

  function setBar(width) {
    const bar = $('lp-bar');
    if (bar) bar.style.width = width;
  }

  function statusLoad() {
    return core.invoke('pack_status').then((answer) => {
      const st = isRecord(answer) ? answer : {};
      const local = isRecord(st.local) ? st.local : {};
      const installed = !!local.ready;
      const pill = $('lp-st');
      setText(pill, core.t(installed ? 'ai.l_ready' : 'ai.l_none'));
      setClass(pill, 'is-ok', installed);
      const vram = Number(st.vramMb) || 0;
      setText($('lp-gpu'), vram ? String(st.gpu || '') + ' · ' + size(vram * 1048576) : core.t('ai.no_gpu'));
      setText($('lp-advice'), core.t(vram >= 7500 ? 'ai.adv_ok' : 'ai.adv_slow'));
      setText($('lp-dir'), String(local.dir || st.dir || ''));
      setHidden($('lp-get'), installed && !st.busy);
      const src = $('lp-src');
      if (src && !src.value) {
        const app = (core.settings && core.settings.app) || {};
        const saved = app.packSource;
        if (typeof saved === 'string') src.value = saved;
      }
      if (!!st.busy !== busy) setBusy(!!st.busy);
    }, (e) => core.toast(errText(e)));
  }

  function onPack(ev) {
    if (!isRecord(ev)) return;
    if (ev.end) {
      setBusy(false);
      statusLoad();
      reload();
      core.toast(ev.ok ? core.t('ai.dl_ok') : String(ev.error || ''));
      return;
    }
    if (!busy) setBusy(true);
    if (ev.step === 'unzip') {
      setText($('lp-text'), core.t('ai.unzip'));
      return;
    }
    const done = Number(ev.done) || 0;
    const total = Number(ev.total) || 0;
    const speed = Number(ev.speed) || 0;
    const pct = total > 0 ? (done / total) * 100 : 0;
    setBar(pct.toFixed(1) + '%');
    const minutes = speed > 0 ? Math.ceil((total - done) / speed / 60) : 0;
    setText($('lp-text'), core.t('ai.dl_prog', {
      a: size(done),
      b: size(total),
      s: (speed / 1048576).toFixed(1),
      m: minutes,
    }));
  }

  function initLocal() {
    on('lp-go', 'click', () => {
      const source = fieldText('lp-src');
      core.invoke('pack_start', { source: source }).then(() => {
        core.save({ app: { packSource: source } }).catch((e) => console.error('saving the source failed', e));
        setText($('lp-text'), core.t('ai.checking'));
        setBar('0%');
        setBusy(true);
      }, (e) => core.toast(errText(e)));
    });
    on('lp-stop', 'click', () => {
      core.invoke('pack_cancel').catch((e) => core.toast(errText(e)));
    });
    core.page('local', { onShow: statusLoad });
    window.addEventListener('i18n-changed', () => {
      if (core.current === 'local') statusLoad();
    });
    core.listen('ai-pack', onPack).catch((e) => console.error('listen ai-pack failed', e));
  }

  initProviders();
  initLocal();
})();
