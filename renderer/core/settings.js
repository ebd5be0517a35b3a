/* Settings and About pages: every control sends a one-field patch at once and
   redraws only from the record that comes back through "settings-changed". */
(function () {
  'use strict';

  const BRAND = '#06b6d4';
  const ACCENTS = [
    ['auto', BRAND, null],
    ['amber', '#f59e0b', '#b45309'],
    ['indigo', '#6366f1', '#4f46e5'],
    ['teal', '#14b8a6', '#0f766e'],
    ['sapphire', '#3b82f6', '#1d4ed8'],
    ['radiant', '#22c55e', '#15803d'],
    ['arcane', '#a855f7', '#7e22ce'],
    ['dire', '#ef4444', '#b91c1c'],
    ['rose', '#ec4899', '#be185d'],
  ];

  let built = false;
  const $ = (id) => document.getElementById(id);

  function setText(el, text) {
    if (el && el.textContent !== text) el.textContent = text;
  }

  // The toast speaks the language of the record the patch produced: after a
  // change of language, the new table's text, once that table is in.
  function patch(p) {
    core.save(p).then(
      (record) => core.textsFor(record && record.lang).then(() => core.toast(core.t('core.set.saved'))),
      (e) => console.error('settings_set failed', e));
  }

  // A control missing from the markup only loses its own row.
  function on(id, type, handler) {
    const el = $(id);
    if (el) el.addEventListener(type, handler);
  }

  function build() {
    built = true;
    const row = $('set-accent');
    for (const [key, c1, c2] of row ? ACCENTS : []) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'core-swatch';
      b.setAttribute('data-v', key);
      b.style.setProperty('--sw', c1);
      if (key === 'auto') b.classList.add('is-auto');
      else b.style.setProperty('--sw2', c2);
      b.title = core.t('core.accent.' + key);
      row.appendChild(b);
    }
    const lang = $('set-lang');
    for (const l of lang ? core.i18n.languages : []) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'gv-seg-item';
      b.setAttribute('data-v', String(l.code));
      b.textContent = String(l.name);
      lang.appendChild(b);
    }
    const info = core.info || {};
    setText($('set-data-dir'), String(info.dataDir || ''));
    setText($('about-name'), String(info.name || ''));
    setText($('about-version'), String(info.version || ''));

    const pick = (id, field) => {
      on(id, 'click', (e) => {
        const item = e.target.closest('[data-v]');
        if (!item || !e.currentTarget.contains(item)) return;
        patch({ [field]: item.getAttribute('data-v') });
      });
    };
    pick('set-theme', 'theme');
    pick('set-accent', 'accent');
    pick('set-lang', 'lang');

    for (const b of document.querySelectorAll('[data-page="settings"] [data-font]')) {
      b.addEventListener('click', () => {
        const cur = Number(core.settings && core.settings.font_scale) || 1;
        const step = Number(b.getAttribute('data-font'));
        patch({ font_scale: Math.round((cur + 0.05 * step) * 100) / 100 });
      });
    }
    for (const box of document.querySelectorAll('[data-page="settings"] input[data-set]')) {
      box.addEventListener('change', () => patch({ [box.getAttribute('data-set')]: box.checked }));
    }
    on('set-open-dir', 'click', () => {
      core.invoke('open_data_dir').catch((e) => console.error('open_data_dir failed', e));
    });
    on('about-quit', 'click', () => {
      core.invoke('quit_app').catch((e) => console.error('quit_app failed', e));
    });
  }

  function items(containerId) {
    const box = $(containerId);
    return box ? box.querySelectorAll('[data-v]') : [];
  }

  function mark(containerId, value) {
    for (const el of items(containerId)) {
      el.classList.toggle('is-on', el.getAttribute('data-v') === value);
    }
  }

  function draw() {
    const s = core.settings;
    if (!s || !built) return;
    mark('set-theme', s.theme);
    mark('set-accent', s.accent);
    mark('set-lang', s.lang);
    for (const b of items('set-accent')) {
      const tip = core.t('core.accent.' + b.getAttribute('data-v'));
      if (b.title !== tip) b.title = tip;
    }
    setText($('set-accent-name'), core.t('core.accent.' + s.accent));
    setText($('set-font'), Math.round(Number(s.font_scale) * 100) + '%');
    for (const box of document.querySelectorAll('[data-page="settings"] input[data-set]')) {
      const on = s[box.getAttribute('data-set')] === true;
      if (box.checked !== on) box.checked = on;
    }
  }

  core.onSettings(() => {
    if (!built) build();
    draw();
  });
  window.addEventListener('i18n-changed', () => {
    if (core.settings) draw();
  });
})();
