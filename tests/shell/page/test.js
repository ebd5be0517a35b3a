// Drives the shell from inside the page and records what it sees in the
// settings record (app.test), where a test reads it from settings.json.
(async () => {
  const B = window.__VONU_BRIDGE__;
  const out = document.getElementById('out');
  const record = { dataDir: null, inline: null, injected: null, violations: [], events: [], refused: {}, probes: {} };
  document.addEventListener('securitypolicyviolation', (e) => record.violations.push(e.effectiveDirective));
  let saving = Promise.resolve();
  const save = () => {
    saving = saving.then(() => B.invoke('settings_set', { patch: { app: { test: record } } })).catch(() => {});
    out.textContent = JSON.stringify(record, null, 2);
    return saving;
  };
  const rejection = (p) => p.then((v) => ['resolved', v], (e) => ['rejected', String(e)]);

  // The title bar moves the frameless window.
  document.querySelector('[data-drag-region]').addEventListener('mousedown', (e) => {
    if (e.button === 0) B.startDragging();
  });
  const info = await B.invoke('core_info');
  const flags = (info.startPage || '').split(',');
  if (flags.includes('passive')) return;  // touches nothing: setup alone is observed
  record.dataDir = info.dataDir;
  record.inline = window.__inlineRan === true;
  // A script made at run time is inline too: the policy blocks it as well.
  const injected = document.createElement('script');
  injected.textContent = 'window.__injectedRan = true;';
  document.body.appendChild(injected);
  await new Promise((r) => setTimeout(r, 50));
  record.injected = window.__injectedRan === true;
  // net:PORT: a second start with --provider=custom asks the custom server at PORT.
  const net = flags.find((f) => f.startsWith('net:'));
  const askCustom = async () => {
    const baseUrl = 'http://127.0.0.1:' + net.slice(4) + '/v1';
    await B.invoke('ai_config_set', { patch: { providers: { custom: { baseUrl, model: 'm1' } } } });
    record.aiTest = await rejection(B.invoke('ai_test', { provider: 'custom' }));
    save();
  };
  for (const ev of ['ai-open', 'nav', 'ai-pack']) {
    await B.listen(ev, (payload) => {
      record.events.push([ev, payload]);
      save();
      if (net && ev === 'ai-open' && payload === 'custom') saving = saving.then(askCustom);
      // The tray's settings entry: switch the language so the menu follows.
      if (ev === 'nav') saving = saving.then(() => B.invoke('settings_set', { patch: { lang: 'en' } }));
    });
  }
  record.refused.framework = await rejection(B.invoke('plugin:window|set_size', { width: 10, height: 10 }));
  record.refused.caseDiffers = await rejection(B.invoke('Core_info'));
  record.refused.missingArg = await rejection(B.invoke('ai_key_set', { provider: 'openai' }));
  if (flags.includes('ctt')) await B.invoke('settings_set', { patch: { close_to_tray: true } });
  if (flags.includes('key')) record.key = await rejection(B.invoke('ai_key_set', { provider: 'openai', key: '  sk-test-abcdef123456  ' }));
  if (flags.includes('autostart')) await B.invoke('settings_set', { patch: { autostart: true } });
  // Whether the page gets an animation frame before it asks to be shown,
  // once it has asked for its texts as the program's page does.
  if (flags.includes('frame')) {
    await B.invoke('i18n_get', { lang: 'vi' });
    record.frameBeforeShow = await Promise.race([
      new Promise((r) => requestAnimationFrame(() => r(true))),
      new Promise((r) => setTimeout(() => r(false), 1000)),
    ]);
  }
  if (flags.includes('opendir')) await B.invoke('open_data_dir');
  await save();
  if (!flags.includes('noready')) await B.invoke('ui_ready');

  const probe = flags.find((f) => f.startsWith('probe:'));
  if (probe) {
    const base = 'http://127.0.0.1:' + probe.slice(6);
    record.probes.fetch = await rejection(fetch(base + '/fetch').then((r) => r.status));
    const img = new Image();
    record.probes.image = await new Promise((res) => { img.onload = () => res('loaded'); img.onerror = () => res('error'); img.src = base + '/image.png'; });
    const frame = document.createElement('iframe');
    frame.src = base + '/frame';
    document.body.appendChild(frame);
    record.probes.popup = window.open(base + '/popup') === null ? 'blocked' : 'opened';
    await save();
    location.href = base + '/navigate';
    await new Promise((r) => setTimeout(r, 1500));
    record.probes.stillHere = location.origin;
    await save();
  }
})();
