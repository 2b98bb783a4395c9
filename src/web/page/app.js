// The control-center page's frame: mode choice, navigation, the status poll,
// the computers view, the host panel and diagnostics of the system view, the
// connect dock and the guest page. It defines window.VH, the one surface that
// the studio, files and update scripts use.
//
// Every text that comes from the server reaches the document through
// textContent or DOM nodes built by VH.el, never as markup.
(function () {
  'use strict';

  const RECENT_KEY = 'vellharbor_recent_computers_v1';
  const FULLSCREEN_KEY = 'vellharbor_prefer_fullscreen_v21';
  const RECENT_MAX = 8;
  const VIEWER_UDP_PORT = 9792;
  const DEFAULT_HTTP_PORT = 9790;
  const STATUS_PERIOD_MS = 1000;
  const TOAST_MS = 2400;
  const FRAME_RATES = [30, 60, 90, 120, 144];
  const RESOLUTIONS = ['1920x1080', '2560x1440', '1600x900', '1280x720'];
  const BITRATE_PRESETS = [15, 25, 45, 70];
  const VIEWS = ['computers', 'files', 'pads', 'system'];

  const $ = (id) => document.getElementById(id);

  const state = {
    currentView: 'computers',
    lastStatus: null,
    statusInFlight: false,
    preferFullscreen: true,
    updateCandidate: null,
    guestInfo: null,
    filePollTimer: null,
    hostPrefs: { mode: 'game', fps: 60, mbps: 25 },
    guestRights: { gamepad: true, keyboard: true, mouse: true, exclusive: false, clipboard: true },
    settingsSynced: false,
    statusTimer: null,
  };

  const statusListeners = [];
  const viewListeners = [];
  const localStartHooks = [];
  let feedSocket = null;
  let filesOpener = null;

  // ---- small helpers shared with the other scripts ----

  // Builds an element; text only ever goes in as textContent.
  function el(tag, opts, ...children) {
    const node = document.createElement(tag);
    const o = opts || {};
    if (o.class) node.className = o.class;
    if (o.id) node.id = o.id;
    if (o.text !== undefined && o.text !== null) node.textContent = String(o.text);
    if (o.attrs) {
      for (const [k, v] of Object.entries(o.attrs)) {
        if (v === false || v === null || v === undefined) continue;
        node.setAttribute(k, v === true ? '' : String(v));
      }
    }
    if (o.on) {
      for (const [k, fn] of Object.entries(o.on)) node.addEventListener(k, fn);
    }
    for (const child of children) {
      if (child === null || child === undefined || child === false) continue;
      node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
  }

  // JSON request; the reply is parsed as JSON, {} when it is not JSON.
  // Rejects only when the request itself fails.
  async function api(method, path, body) {
    const init = { method, cache: 'no-store' };
    if (body !== undefined) {
      init.headers = { 'Content-Type': 'application/json' };
      init.body = JSON.stringify(body);
    }
    const res = await fetch(path, init);
    const text = await res.text();
    let data = {};
    try {
      const parsed = JSON.parse(text);
      if (parsed && typeof parsed === 'object') data = parsed;
    } catch (_) {
      data = {};
    }
    Object.defineProperty(data, '_httpOk', { value: res.ok, enumerable: false });
    return data;
  }

  let toastTimer = null;
  function toast(text) {
    const t = $('toast');
    t.textContent = String(text);
    t.classList.add('show');
    if (toastTimer) clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
      t.classList.remove('show');
      toastTimer = null;
    }, TOAST_MS);
  }

  // Resolves true when copied. The page may be opened over plain HTTP from
  // another machine, where the asynchronous clipboard does not exist, hence
  // the text-area fallback.
  async function copyText(text) {
    const value = String(text);
    if (navigator.clipboard && window.isSecureContext) {
      try {
        await navigator.clipboard.writeText(value);
        return true;
      } catch (_) {
        // fall through to the old way
      }
    }
    let ok = false;
    const area = el('textarea', { class: 'copy-scratch', attrs: { readonly: true, 'aria-hidden': 'true' } });
    area.value = value;
    document.body.append(area);
    try {
      area.select();
      ok = document.execCommand('copy');
    } catch (_) {
      ok = false;
    }
    area.remove();
    if (!ok) toast('Không thể sao chép tự động');
    return ok;
  }

  function fmtBytes(n) {
    const v = Number(n) || 0;
    if (v < 1024) return `${v} B`;
    if (v < 1048576) return `${(v / 1024).toFixed(1)} KB`;
    if (v < 1073741824) return `${(v / 1048576).toFixed(1)} MB`;
    return `${(v / 1073741824).toFixed(2)} GB`;
  }

  function serverPort() {
    const p = parseInt(location.port, 10);
    return Number.isFinite(p) && p > 0 ? p : DEFAULT_HTTP_PORT;
  }

  const str = (v) => (typeof v === 'string' ? v : '');
  const arr = (v) => (Array.isArray(v) ? v : []);
  const obj = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : {});

  // ---- browser storage ----

  function loadRecent() {
    try {
      const parsed = JSON.parse(localStorage.getItem(RECENT_KEY) || '[]');
      if (!Array.isArray(parsed)) return [];
      return parsed.filter((e) => e && typeof e.target === 'string');
    } catch (_) {
      return [];
    }
  }

  function storeRecent(list) {
    try {
      localStorage.setItem(RECENT_KEY, JSON.stringify(list));
    } catch (_) {
      // storage full or refused: the list stays unsaved
    }
  }

  function saveRecent(target, name, pinRequired) {
    const t = String(target || '').trim();
    if (!t) return;
    const lower = t.toLowerCase();
    const list = loadRecent().filter((e) => e.target.toLowerCase() !== lower);
    list.unshift({ target: t, name: name ? String(name) : t, pinRequired: !!pinRequired, lastTs: Date.now() });
    storeRecent(list.slice(0, RECENT_MAX));
    drawComputers();
  }

  function removeRecent(target) {
    storeRecent(loadRecent().filter((e) => e.target !== target));
    drawComputers();
  }

  function loadPreferFullscreen() {
    try {
      return localStorage.getItem(FULLSCREEN_KEY) !== '0';
    } catch (_) {
      return true;
    }
  }

  function setPreferFullscreen(on) {
    state.preferFullscreen = !!on;
    try {
      localStorage.setItem(FULLSCREEN_KEY, on ? '1' : '0');
    } catch (_) {
      // not saved; the choice holds for this page
    }
    drawDockMode();
  }

  // ---- views ----

  function showView(name) {
    const view = VIEWS.includes(name) ? name : 'computers';
    state.currentView = view;
    for (const v of VIEWS) {
      const section = $(`view-${v}`);
      if (section) section.hidden = v !== view;
      const btn = $(`rail-${v}`);
      if (btn) btn.classList.toggle('active', v === view);
    }
    if (view === 'system') drawDiagnostics(state.lastStatus);
    for (const l of viewListeners) {
      if (l.name === view || l.name === '*') {
        try {
          l.fn(view);
        } catch (e) {
          console.error(e);
        }
      }
    }
  }

  // fn(view) runs each time `name` is shown; '*' runs for every view (the
  // studio uses it to stop itself when another view is chosen).
  function onViewShown(name, fn) {
    viewListeners.push({ name, fn });
  }

  function onStatus(fn) {
    statusListeners.push(fn);
  }

  function setRailDot(name, on) {
    const dot = $(`rail-dot-${name}`);
    if (dot) dot.hidden = !on;
  }

  function setBadge(id, n) {
    const b = $(id);
    if (!b) return;
    b.hidden = !(n > 0);
    b.textContent = n > 0 ? String(n) : '';
  }

  // ---- stubs filled in below ----
  function drawComputers() {}
  function drawDiagnostics() {}
  function drawDockMode() {}

  // ---- status poll ----

  async function refreshStatus() {
    if (state.statusInFlight) return;
    state.statusInFlight = true;
    let status = null;
    try {
      const res = await fetch('/api/status', { cache: 'no-store' });
      if (res.ok) status = await res.json();
    } catch (_) {
      status = null;
    } finally {
      state.statusInFlight = false;
    }
    if (!status || typeof status !== 'object') return;
    state.lastStatus = status;
    drawStatus(status);
    for (const fn of statusListeners) {
      try {
        fn(status);
      } catch (e) {
        console.error(e);
      }
    }
  }

  function drawStatus(status) {
    const version = str(status.version) || '2.3.0';
    $('top-version').textContent = `v${version}`;
    $('rail-version').textContent = `v${version.split('.').slice(0, 2).join('.')}`;
    $('top-machine').textContent = str(status.hostname) || 'VellHarbor-PC';
  }

  // ---- start-up ----

  function chooseMode() {
    const params = new URLSearchParams(location.search);
    if (params.get('guest') === '1') return 'guest';
    const host = location.hostname.toLowerCase();
    return host === '127.0.0.1' || host === 'localhost' || host === '[::1]' || host === '::1' ? 'local' : 'guest';
  }

  function startLocal() {
    document.body.classList.add('mode-local');
    state.preferFullscreen = loadPreferFullscreen();
    for (const btn of document.querySelectorAll('.rail-btn')) {
      btn.addEventListener('click', () => showView(btn.dataset.view));
    }
    $('top-pads').addEventListener('click', () => showView('pads'));
    for (const fn of localStartHooks) {
      try {
        fn();
      } catch (e) {
        console.error(e);
      }
    }
    drawComputers();
    refreshStatus();
    state.statusTimer = setInterval(refreshStatus, STATUS_PERIOD_MS);
  }

  function startGuest() {
    document.body.classList.add('mode-guest');
    $('frame').hidden = true;
    $('guest').hidden = false;
  }

  function start() {
    VH.mode = chooseMode();
    if (VH.mode === 'guest') startGuest();
    else startLocal();
  }

  window.VH = {
    mode: 'local',
    state,
    api,
    toast,
    copyText,
    el,
    fmtBytes,
    serverPort,
    refreshStatus,
    onStatus,
    showView,
    onViewShown,
    setRailDot,
    loadRecent,
    saveRecent,
    removeRecent,
    // fn() runs once during local start-up, before the first status request
    // (the studio builds its matrix there, the files view arms its drop zone,
    // the update card schedules its silent check).
    onLocalStart: (fn) => localStartHooks.push(fn),
    feedSocket: () => feedSocket,
    setFeedSocket: (s) => {
      feedSocket = s;
    },
    // The files view registers how it opens itself on a target and PIN.
    setFilesOpener: (fn) => {
      filesOpener = fn;
    },
    openFiles: (target, pin) => {
      if (filesOpener) filesOpener(target, pin);
      else showView('files');
    },
    openNative: () => {},
    unplugPads: () => {},
    resetClaims: () => {},
    start,
  };
})();
