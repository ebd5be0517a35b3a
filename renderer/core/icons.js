/* Line icons on a 24 grid: no fill, stroke in the text colour, width 1.8,
   round caps and joins. Parts of class "f" are filled shapes that icon
   badges tint; elsewhere they stay outlines. */
(function () {
  'use strict';

  const paths = {
    home: '<path d="M3.5 10.5 12 3.8l8.5 6.7"/><path d="M5.5 9v10.2c0 .5.4.8.8.8H10v-5.5h4V20h3.7c.4 0 .8-.3.8-.8V9"/>',
    settings: '<circle cx="12" cy="12" r="3"/><path d="M12 2.8v2.4M12 18.8v2.4M2.8 12h2.4M18.8 12h2.4M5.5 5.5l1.7 1.7M16.8 16.8l1.7 1.7M5.5 18.5l1.7-1.7M16.8 7.2l1.7-1.7"/><circle cx="12" cy="12" r="6.6"/>',
    info: '<circle cx="12" cy="12" r="9"/><path d="M12 11v5.5"/><path d="M12 7.6v.1"/>',
    search: '<circle cx="10.8" cy="10.8" r="6.3"/><path d="m15.5 15.5 5 5"/>',
    edit: '<path d="M4 20h4.2L19.3 8.9a2.1 2.1 0 0 0 0-3L18.1 4.7a2.1 2.1 0 0 0-3 0L4 15.8Z"/><path d="m13.5 6.3 4.2 4.2"/>',
    trash: '<path d="M4 6.5h16"/><path d="M9.5 6.5V4.8c0-.5.4-.8.8-.8h3.4c.4 0 .8.3.8.8v1.7"/><path d="M6.2 6.5 7 19.2c.1.9.8 1.8 1.8 1.8h6.4c1 0 1.7-.9 1.8-1.8l.8-12.7"/><path d="M10 10.5v6.5M14 10.5v6.5"/>',
    pin: '<path d="M12 21s-6.5-6.2-6.5-11.2a6.5 6.5 0 0 1 13 0C18.5 14.8 12 21 12 21Z"/><circle cx="12" cy="9.8" r="2.4"/>',
    copy: '<rect x="8.5" y="8.5" width="11.5" height="11.5" rx="2.2"/><path d="M15.5 5.8V5.2c0-.7-.5-1.2-1.2-1.2H5.2C4.5 4 4 4.5 4 5.2v9.1c0 .7.5 1.2 1.2 1.2h.6"/>',
    min: '<path d="M5 12h14"/>',
    grid: '<rect x="4" y="4" width="6.5" height="6.5" rx="1.5"/><rect x="13.5" y="4" width="6.5" height="6.5" rx="1.5"/><rect x="4" y="13.5" width="6.5" height="6.5" rx="1.5"/><rect x="13.5" y="13.5" width="6.5" height="6.5" rx="1.5"/>',
    paste: '<path d="M9 4.5H6.8C6 4.5 5.5 5 5.5 5.8v13.4c0 .8.5 1.3 1.3 1.3h10.4c.8 0 1.3-.5 1.3-1.3V5.8c0-.8-.5-1.3-1.3-1.3H15"/><rect x="9" y="3" width="6" height="3.2" rx="1"/><path d="M9 11h6M9 15h4"/>',
    eye: '<path d="M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12Z"/><circle cx="12" cy="12" r="3"/>',
    palette: '<path d="M12 3.5a8.5 8.5 0 0 0 0 17c1.2 0 1.8-.8 1.8-1.7 0-1.4-1.2-1.6-1.2-2.8 0-.9.7-1.5 1.6-1.5h2.3a4 4 0 0 0 4-4c0-4-3.8-7-8.5-7Z"/><path d="M7.6 11.3v.1M9.8 7.6v.1M14.3 7.6v.1M16.6 11v.1"/>',
    ontop: '<rect x="4" y="9" width="11" height="11" rx="2"/><path d="M9 5.2V5c0-.6.4-1 1-1h9c.6 0 1 .4 1 1v9c0 .6-.4 1-1 1h-.2"/><path d="M12.8 11.2 17 7M14 7h3v3"/>',
    note: '<path d="M5 5.2C5 4.5 5.5 4 6.2 4h11.6c.7 0 1.2.5 1.2 1.2V15l-5 5H6.2c-.7 0-1.2-.5-1.2-1.2Z"/><path d="M14 20v-3.8c0-.7.5-1.2 1.2-1.2H19"/><path d="M8.5 8.5h7M8.5 12h4.5"/>',
    power: '<path d="M12 3.5v8"/><path d="M7.2 6.5a7.5 7.5 0 1 0 9.6 0"/>',
    coffee: '<path d="M4.5 9h12v5.5a5 5 0 0 1-5 5h-2a5 5 0 0 1-5-5Z"/><path d="M16.5 10.5h1.3a2.5 2.5 0 0 1 0 5h-1.6"/><path d="M8.5 3.5v2.5M12.5 3.5v2.5"/>',
    crop: '<path d="M6.5 3v12.8c0 1 .7 1.7 1.7 1.7H21"/><path d="M3 6.5h12.8c1 0 1.7.7 1.7 1.7V21"/>',
    lock: '<rect x="4.8" y="10.5" width="14.4" height="10" rx="2.2"/><path d="M8 10.5V7.8a4 4 0 0 1 8 0v2.7"/><path d="M12 14.5v2"/>',
    ruler: '<path d="m3.6 15.9 12.3-12.3 4.5 4.5L8.1 20.4Z"/><path d="m7.4 12.1 2 2M10.2 9.3l1.6 1.6M13 6.5l2 2"/>',
    scan: '<path d="M4 8.5V6.2C4 5 5 4 6.2 4h2.3M15.5 4h2.3C19 4 20 5 20 6.2v2.3M20 15.5v2.3c0 1.2-1 2.2-2.2 2.2h-2.3M8.5 20H6.2C5 20 4 19 4 17.8v-2.3"/><path d="M7.5 12h9"/>',
    widget: '<rect x="4" y="4" width="7" height="7" rx="1.8"/><rect x="4" y="13" width="7" height="7" rx="1.8"/><rect x="13" y="13" width="7" height="7" rx="1.8"/><path d="m14.2 7.5 2.3-2.3 2.3 2.3-2.3 2.3Z"/>',
    chip: '<rect x="6" y="6" width="12" height="12" rx="2.2"/><rect x="9.5" y="9.5" width="5" height="5" rx="1"/><path d="M9.5 3v3M14.5 3v3M9.5 18v3M14.5 18v3M3 9.5h3M3 14.5h3M18 9.5h3M18 14.5h3"/>',
    pulse: '<path d="M3 12h4l2.5-6.5 5 13L17 12h4"/>',
    check: '<path d="m4.5 12.5 4.8 4.8 10.2-10.6"/>',
    rocket: '<path d="M14.5 4.5c2.6-1 4.8-1 5.5-.5.5.7.5 2.9-.5 5.5-1 2.6-3.4 5.3-6.5 7.3l-5.3-5.3c2-3.1 4.2-6 6.8-7Z"/><circle cx="15.3" cy="8.7" r="1.6"/><path d="M8.2 11.2 5 10.6l2.7-2.8 3.4.1M12.8 15.8l.6 3.2 2.8-2.7-.1-3.4"/><path d="M6.5 15.5c-1.7.5-2.5 2-2.5 4.5 2.5 0 4-.8 4.5-2.5"/>',
    cloud: '<path d="M7 18.5h10.2a4.3 4.3 0 0 0 .4-8.6A6 6 0 0 0 6.2 10.6 4 4 0 0 0 7 18.5Z"/>',
    puzzle: '<path d="M5 8.5c0-.8.7-1.5 1.5-1.5H9a2.5 2.5 0 0 1 5 0h2.5c.8 0 1.5.7 1.5 1.5V11a2.5 2.5 0 0 1 0 5v2.5c0 .8-.7 1.5-1.5 1.5H14a2.5 2.5 0 0 0-5 0H6.5c-.8 0-1.5-.7-1.5-1.5Z"/>',
    bar: '<path d="M4 20h16"/><path d="M7 16.5V11M12 16.5V6M17 16.5v-8"/>',
    max: '<rect x="5" y="5" width="14" height="14" rx="1.5"/>',
    close: '<path d="m6 6 12 12M18 6 6 18"/>',
    download: '<path d="M12 4v11"/><path d="m7.5 10.5 4.5 4.5 4.5-4.5"/><path d="M5 19.5h14"/>',
    pause: '<rect x="6.5" y="5" width="3.5" height="14" rx="1"/><rect x="14" y="5" width="3.5" height="14" rx="1"/>',
    play: '<path d="M7.5 5.2v13.6c0 .8.9 1.3 1.6.8l10.1-6.8c.6-.4.6-1.2 0-1.6L9.1 4.4c-.7-.5-1.6 0-1.6.8Z"/>',
    folder: '<path d="M3.5 7.2c0-.9.7-1.7 1.7-1.7h4.1l2 2.2h7.5c.9 0 1.7.7 1.7 1.7v8.4c0 .9-.8 1.7-1.7 1.7H5.2c-1 0-1.7-.8-1.7-1.7Z"/>',
    file: '<path d="M13.5 3.5H7.2c-.9 0-1.7.8-1.7 1.7v13.6c0 .9.8 1.7 1.7 1.7h9.6c.9 0 1.7-.8 1.7-1.7V8.5Z"/><path d="M13.5 3.5v5h5"/>',
    link: '<path d="M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1"/><path d="M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1"/>',
    refresh: '<path d="M19.5 12a7.5 7.5 0 1 1-2.2-5.3"/><path d="M19.5 4v4.5H15"/>',
    monitor: '<rect x="3" y="4.5" width="18" height="12" rx="2"/><path d="M9 20h6M12 16.5V20"/>',
    plug: '<path d="M9 3.5V7M15 3.5V7"/><path d="M6.5 7h11v3.5a5.5 5.5 0 0 1-11 0Z"/><path d="M12 16v4.5"/>',
    shield: '<path d="M12 3.2 5 5.8v5.4c0 4.4 3 8.2 7 9.6 4-1.4 7-5.2 7-9.6V5.8Z"/><path d="m9 12 2.2 2.2L15.5 10"/>',
    unlink: '<path d="m14.5 9.5 4.2-4.2M9.5 14.5l-4.2 4.2"/><path d="M16 12.5 18.7 10a3.6 3.6 0 0 0-5.1-5.1L11 7.5M8 11.5 5.3 14a3.6 3.6 0 0 0 5.1 5.1L13 16.5"/><path d="M3.5 8h2.5M8 3.5V6M20.5 16H18M16 20.5V18"/>',
    film: '<rect x="3.5" y="4.5" width="17" height="15" rx="2"/><rect class="f" x="8" y="4.5" width="8" height="15"/><path d="M8 4.5v15M16 4.5v15M3.5 9.5H8M3.5 14.5H8M16 9.5h4.5M16 14.5h4.5"/>',
    music: '<path d="M9 17.5V5.5l10.5-2v12"/><circle class="f" cx="6.5" cy="17.5" r="2.5"/><circle class="f" cx="17" cy="15.5" r="2.5"/><path d="M9 9.5 19.5 7.5"/>',
    image: '<rect x="3.5" y="4.5" width="17" height="15" rx="2"/><circle class="f" cx="9" cy="9.5" r="1.8"/><path class="f" d="m3.5 17 5-5 4 4 2.5-2.5 5.5 5.5v.3c0 .6-.4 1.2-1 1.2H5c-.8 0-1.5-.7-1.5-1.5Z"/>',
    box: '<path d="M12 3 4 7v10l8 4 8-4V7Z"/><path class="f" d="M4 7l8 4 8-4-8-4Z"/><path d="M12 11v10M4 7l8 4 8-4"/>',
    zip: '<path d="M6.2 3.5h11.6c.9 0 1.7.8 1.7 1.7v13.6c0 .9-.8 1.7-1.7 1.7H6.2c-.9 0-1.7-.8-1.7-1.7V5.2c0-.9.8-1.7 1.7-1.7Z"/><path d="M12 3.5v1.5M12 7v1.5M12 10.5V12"/><rect class="f" x="10" y="13.5" width="4" height="4.5" rx="1"/>',
    magnet: '<path d="M5 4.5h4v7a3 3 0 0 0 6 0v-7h4v7a7 7 0 0 1-14 0Z"/><path class="f" d="M5 4.5h4V8H5ZM15 4.5h4V8h-4Z"/>',
    game: '<path d="M7.5 7h9a4.5 4.5 0 0 1 4.4 5.5l-.8 3.7a2.3 2.3 0 0 1-3.9 1L14.5 15h-5l-1.7 2.2a2.3 2.3 0 0 1-3.9-1l-.8-3.7A4.5 4.5 0 0 1 7.5 7Z"/><path class="f" d="M7.5 7h9a4.5 4.5 0 0 1 4.4 5.5l-.8 3.7a2.3 2.3 0 0 1-3.9 1L14.5 15h-5l-1.7 2.2a2.3 2.3 0 0 1-3.9-1l-.8-3.7A4.5 4.5 0 0 1 7.5 7Z"/><path d="M8 9.8v3M6.5 11.3h3M15.5 10.3v.1M17.5 12.3v.1"/>',
    laptop: '<rect x="5" y="5" width="14" height="10" rx="1.5"/><rect class="f" x="5" y="5" width="14" height="10" rx="1.5"/><path d="M2.5 18.5h19"/><path d="M4 15h16l1.5 3.5h-19Z"/>',
    desktop: '<rect x="3" y="4" width="18" height="12.5" rx="2"/><rect class="f" x="3" y="4" width="18" height="12.5" rx="2"/><path d="M8.5 20.5h7M12 16.5v4"/>',
    server: '<rect x="4" y="4" width="16" height="6.5" rx="1.8"/><rect x="4" y="13.5" width="16" height="6.5" rx="1.8"/><rect class="f" x="4" y="4" width="16" height="6.5" rx="1.8"/><path d="M7.5 7.2h.1M7.5 16.7h.1M11 7.2h5M11 16.7h5"/>',
    users: '<circle cx="9" cy="8" r="3.5"/><circle class="f" cx="9" cy="8" r="3.5"/><path d="M2.8 19.5a6.2 6.2 0 0 1 12.4 0"/><path d="M15.5 4.8a3.3 3.3 0 0 1 0 6.4M17.5 13.6a6 6 0 0 1 3.7 5.9"/>',
    key: '<circle cx="8" cy="15.5" r="4.5"/><circle class="f" cx="8" cy="15.5" r="4.5"/><path d="m11.3 12.3 8.2-8.3M16.5 7l2.8 2.8M14.2 9.3l1.8 1.8"/>',
    wifi: '<path d="M2.8 9a13 13 0 0 1 18.4 0"/><path d="M5.8 12.2a8.6 8.6 0 0 1 12.4 0"/><path d="M8.9 15.3a4.3 4.3 0 0 1 6.2 0"/><path d="M12 19v.1"/>',
    enter: '<path d="M13.5 4h4.8c.9 0 1.7.8 1.7 1.7v12.6c0 .9-.8 1.7-1.7 1.7h-4.8"/><path d="M3.5 12h11"/><path d="m10.5 8 4 4-4 4"/>',
    exit: '<path d="M10.5 4H5.7C4.8 4 4 4.8 4 5.7v12.6c0 .9.8 1.7 1.7 1.7h4.8"/><path d="M9 12h11"/><path d="m16 8 4 4-4 4"/>',
    more: '<path d="M5.5 12h.1M12 12h.1M18.5 12h.1"/>',
    star: '<path class="f" d="M12 3c.7 4.8 2.6 7.6 8.5 9-5.9 1.4-7.8 4.2-8.5 9-.7-4.8-2.6-7.6-8.5-9 5.9-1.4 7.8-4.2 8.5-9Z"/><path d="M12 3c.7 4.8 2.6 7.6 8.5 9-5.9 1.4-7.8 4.2-8.5 9-.7-4.8-2.6-7.6-8.5-9 5.9-1.4 7.8-4.2 8.5-9Z"/>',
    clock: '<circle class="f" cx="12" cy="12" r="8.5"/><circle cx="12" cy="12" r="8.5"/><path d="M12 7.5V12l3 2"/>',
    chat: '<path class="f" d="M4 6.2C4 5 5 4 6.2 4h11.6C19 4 20 5 20 6.2v8.1c0 1.2-1 2.2-2.2 2.2H11l-4.5 3.5v-3.5h-.3C5 16.5 4 15.5 4 14.3Z"/><path d="M4 6.2C4 5 5 4 6.2 4h11.6C19 4 20 5 20 6.2v8.1c0 1.2-1 2.2-2.2 2.2H11l-4.5 3.5v-3.5h-.3C5 16.5 4 15.5 4 14.3Z"/><path d="M8.5 9h7M8.5 12.2h4.5"/>',
    keyboard: '<rect class="f" x="2.5" y="6" width="19" height="12" rx="2"/><rect x="2.5" y="6" width="19" height="12" rx="2"/><path d="M6 9.5h.1M9.3 9.5h.1M12.6 9.5h.1M15.9 9.5h.1M18 9.5h.1M6.5 12.5h.1M10 12.5h.1M13.5 12.5h.1M17.3 12.5h.1M8 15h8"/>',
    grip: '<path d="M9 6h.1M15 6h.1M9 12h.1M15 12h.1M9 18h.1M15 18h.1"/>',
    fold: '<path d="m7 9.5 5 5 5-5"/>',
    unfold: '<path d="m7 14.5 5-5 5 5"/>',
    upload: '<path d="M12 15.5V4.5"/><path d="m7.5 9 4.5-4.5L16.5 9"/><path d="M5 19.5h14"/>',
  };

  function svg(name, size) {
    const cls = 'ico ' + (size || 'w-4 h-4');
    const body = Object.prototype.hasOwnProperty.call(paths, name) ? paths[name] : '';
    return '<svg class="' + cls + '" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8"' +
      ' stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' + body + '</svg>';
  }

  function hydrateIcons(root) {
    const base = root || document;
    for (const el of base.querySelectorAll('i[data-icon]')) {
      const size = el.closest('.core-winbtn') ? 'w-3.5 h-3.5' : undefined;
      const tpl = document.createElement('template');
      tpl.innerHTML = svg(el.getAttribute('data-icon'), size);
      el.replaceWith(tpl.content.firstChild);
    }
  }

  window.coreIcons = { svg, paths };
  window.coreIconHydrate = hydrateIcons;
})();
