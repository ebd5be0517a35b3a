/* The page's core: native calls, texts, look, page switch, toast and start-up.
   It knows nothing of the program's features; page scripts plug in through
   core.page(), core.onSettings() and the "i18n-changed" window event. */
(function () {
  'use strict';

  const bundle = { lang: 'vi', dict: {}, fallback: {}, languages: [] };
  const pages = new Map();
  const hooks = [];
  let toastTimer = null;
  const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const darkQuery = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;

  function bridge() {
    const b = window.__VONU_BRIDGE__;
    if (!b) throw new Error('native bridge missing');
    return b;
  }

  // One bridge operation as a promise; a missing bridge rejects with its text.
  function viaBridge(op, ...args) {
    try {
      return Promise.resolve(bridge()[op](...args));
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
  }

  const invoke = (name, args) => viaBridge('invoke', name, args || {});
  const listen = (event, handler) => viaBridge('listen', event, handler);

  // Own members only: "{constructor}" or the key "toString" must not reach
  // the prototype.
  function own(obj, name) {
    return obj && Object.prototype.hasOwnProperty.call(obj, name) ? obj[name] : undefined;
  }

  function fill(text, vars) {
    if (!vars) return text;
    return text.replace(/\{(\w+)\}/g, (whole, name) => {
      const v = own(vars, name);
      return v === null || v === undefined ? whole : String(v);
    });
  }

  function t(key, vars, def) {
    let text = own(bundle.dict, key);
    if (text === null || text === undefined) text = own(bundle.fallback, key);
    if (text !== null && text !== undefined) return fill(String(text), vars);
    if (def) return fill(def, vars);
    return key;
  }

  function hydrate(root) {
    const base = root || document;
    const marked = base.querySelectorAll('[data-i18n],[data-i18n-title],[data-i18n-placeholder]');
    for (const el of marked) {
      const key = el.getAttribute('data-i18n');
      if (key) {
        let icon = null;
        for (const c of el.children) {
          if (c.tagName.toLowerCase() === 'svg' && c.classList.contains('ico')) { icon = c; break; }
        }
        const text = t(key, null, el.textContent.trim());
        if (el.textContent !== text || (icon && el.firstChild !== icon)) {
          el.textContent = text;
          if (icon) el.insertBefore(icon, el.firstChild);
        }
      }
      const title = el.getAttribute('data-i18n-title');
      if (title) {
        const text = t(title);
        if (el.title !== text) el.title = text;
      }
      const ph = el.getAttribute('data-i18n-placeholder');
      if (ph) {
        const text = t(ph);
        if (el.placeholder !== text) el.placeholder = text;
      }
    }
  }

  function applyLook(s) {
    const root = document.documentElement;
    let theme = s.theme;
    if (theme === 'system') theme = darkQuery && darkQuery.matches ? 'dark' : 'light';
    root.setAttribute('data-theme', theme);
    root.setAttribute('data-accent', s.accent);
    const fs = Number(s.font_scale);
    root.style.setProperty('--fs', String(fs ? fs : 1));
    root.setAttribute('lang', s.lang);
  }

  // A command's reply can come before the "settings-changed" that loads the
  // new table, so whoever shows a text for a record waits here for its table.
  const textWaiters = [];
  let lastLoaded = null;  // the last language whose load ended, well or not

  function loadEnded(code) {
    lastLoaded = code;
    for (let i = textWaiters.length - 1; i >= 0; i--) {
      if (textWaiters[i].code === code) textWaiters.splice(i, 1)[0].resolve();
    }
  }

  // Resolves once the texts of language code are in, or its load failed (the
  // previous texts stay then); at once when nothing is pending for it.
  function textsFor(code) {
    if (typeof code !== 'string' || code === bundle.lang || code === lastLoaded) return Promise.resolve();
    return new Promise((resolve) => textWaiters.push({ code, resolve }));
  }

  async function loadLanguage(code) {
    try {
      const answer = await invoke('i18n_get', { lang: code });
      // Answers of two quick changes can cross: a table for a language that
      // is no longer the record's would replace the texts in force.
      if (core.settings && core.settings.lang !== code) return;
      if (!isRecord(answer)) throw new Error('i18n_get: unexpected answer');
      bundle.lang = answer.lang;
      bundle.dict = isRecord(answer.dict) ? answer.dict : {};
      bundle.fallback = isRecord(answer.fallback) ? answer.fallback : {};
      bundle.languages = Array.isArray(answer.languages) ? answer.languages.filter(isRecord) : [];
      hydrate(document);
      window.dispatchEvent(new CustomEvent('i18n-changed', { detail: answer.lang }));
    } finally {
      loadEnded(code);
    }
  }

  async function settingsChanged(s) {
    if (!isRecord(s)) throw new Error('settings: unexpected record');
    const prev = core.settings;
    core.settings = s;
    applyLook(s);
    if (!prev || prev.lang !== s.lang) await loadLanguage(s.lang);
    for (const hook of hooks) {
      try {
        hook(s, prev);
      } catch (e) {
        console.error('settings hook failed', e);
      }
    }
  }

  function go(id) {
    const target = document.querySelector('[data-page="' + CSS.escape(String(id)) + '"]');
    if (!target) return;
    for (const el of document.querySelectorAll('[data-page]')) el.hidden = el !== target;
    for (const el of document.querySelectorAll('[data-nav]')) {
      el.classList.toggle('is-on', el.getAttribute('data-nav') === id);
    }
    core.current = id;
    const rec = pages.get(id);
    if (rec && typeof rec.onShow === 'function') rec.onShow();
  }

  function toast(message) {
    const el = document.getElementById('core-toast');
    if (!el) return;
    el.textContent = message;
    el.classList.add('is-on');
    if (toastTimer) clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
      toastTimer = null;
      el.classList.remove('is-on');
    }, 1600);
  }

  function save(patch) {
    return invoke('settings_set', { patch: patch });
  }

  let readySent = false;
  function sendReady() {
    if (readySent) return;
    readySent = true;
    invoke('ui_ready').catch((e) => console.error('ui_ready failed', e));
  }

  function inField(target) {
    for (let el = target; el && el.nodeType === 1; el = el.parentElement) {
      const tag = el.tagName.toLowerCase();
      if (tag === 'input' || tag === 'textarea') return true;
    }
    return false;
  }

  function attachWindowFrame() {
    const drag = document.querySelector('[data-drag-region]');
    if (drag) {
      const call = (op) => viaBridge(op).catch((err) => console.error(op, err));
      drag.addEventListener('mousedown', (e) => {
        if (e.button !== 0 || e.detail > 1) return;
        call('startDragging');
      });
      drag.addEventListener('dblclick', () => call('toggleMaximize'));
    }
  }

  async function start(options) {
    const main = !(options && options.main === false);
    if (window.coreIconHydrate) window.coreIconHydrate(document);
    const [info, settings] = await Promise.all([invoke('core_info'), invoke('settings_get')]);
    if (!isRecord(info)) throw new Error('core_info: unexpected answer');
    core.info = info;
    document.title = info.name;
    const appName = document.getElementById('core-app-name');
    if (appName) appName.textContent = info.name;
    await settingsChanged(settings);
    await listen('settings-changed', (s) => {
      settingsChanged(s).catch((e) => console.error('settings change failed', e));
    });
    if (!main) return;
    await listen('nav', (id) => go(id));
    document.addEventListener('click', (e) => {
      const nav = e.target.closest ? e.target.closest('[data-nav]') : null;
      if (nav) {
        e.preventDefault();
        go(nav.getAttribute('data-nav'));
        return;
      }
      const win = e.target.closest ? e.target.closest('[data-win]') : null;
      if (win) invoke('win_action', { action: win.getAttribute('data-win') }).catch((err) => console.error(err));
    });
    attachWindowFrame();
    document.addEventListener('contextmenu', (e) => {
      if (!inField(e.target)) e.preventDefault();
    });
    document.addEventListener('keydown', (e) => {
      if (e.key === 'F5' || (e.ctrlKey && (e.key === 'r' || e.key === 'R'))) {
        e.preventDefault();
        e.stopPropagation();
      }
    }, true);
    let first = info.startPage;
    if (!first) {
      const link = document.querySelector('[data-nav]');
      first = link ? link.getAttribute('data-nav') : 'settings';
    }
    go(first);
    if (window.requestAnimationFrame) requestAnimationFrame(sendReady);
    setTimeout(sendReady, 150);
  }

  if (darkQuery) {
    const onScheme = () => { if (core.settings) applyLook(core.settings); };
    if (darkQuery.addEventListener) darkQuery.addEventListener('change', onScheme);
    else if (darkQuery.addListener) darkQuery.addListener(onScheme);
  }

  const core = {
    invoke,
    listen,
    t,
    hydrate,
    go,
    toast,
    textsFor,
    save,
    start,
    sendReady,
    page(id, rec) { pages.set(id, rec || {}); },
    onSettings(hook) { hooks.push(hook); },
    get i18n() { return bundle; },
    settings: null,
    info: null,
    current: null,
  };

  window.core = core;
  window.t = t;
})();
