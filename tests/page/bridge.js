// The page tests' stand-in for the bridge the window injects at document
// start: calls and events go to the harness over HTTP on the page's origin.
(() => {
  'use strict';
  if (window.top !== window || window.__VONU_BRIDGE__) return;
  const listeners = new Map();
  let nextId = 1;
  let after = 0;
  let polling = false;

  async function post(path, body) {
    const res = await fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    if (!res.ok) throw new Error(path + ': HTTP ' + res.status);
    return res.json();
  }

  function deliver(event, payloadText) {
    const set = listeners.get(event);
    if (!set) return;
    const payload = JSON.parse(payloadText);
    for (const h of Array.from(set.values())) {
      try { h(payload); } catch (e) { console.error(e); }
    }
  }

  async function poll() {
    if (polling) return;
    polling = true;
    for (;;) {
      try {
        const res = await fetch('/events?after=' + after, { cache: 'no-store' });
        const list = await res.json();
        for (const e of list) {
          after = Math.max(after, e.seq);
          deliver(e.event, e.payload);
        }
      } catch (e) {
        await new Promise((r) => setTimeout(r, 200));
      }
    }
  }

  // Events emitted before the page subscribed are not replayed: start from
  // the sequence the harness holds now.
  const ready = fetch('/events?after=-1', { cache: 'no-store' }).then((r) => r.json()).then((list) => {
    for (const e of list) after = Math.max(after, e.seq);
  }).catch(() => {});

  const bridge = Object.freeze({
    invoke: (name, args) => post('/invoke', { name: String(name), args: args === undefined ? {} : args }).then((r) => {
      if (r.ok) return r.value === undefined ? null : JSON.parse(r.value);
      throw r.error;
    }),
    listen: (event, handler) => {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Map());
      const id = nextId++;
      listeners.get(name).set(id, handler);
      ready.then(poll);
      return Promise.resolve(() => { const s = listeners.get(name); if (s) s.delete(id); });
    },
    startDragging: () => post('/window', { op: 'drag' }),
    toggleMaximize: () => post('/window', { op: 'toggle_maximize' }),
  });
  Object.defineProperty(window, '__VONU_BRIDGE__', { value: bridge, enumerable: false, configurable: false, writable: false });
})();
