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

  const isHosting = () => !!(state.lastStatus && obj(state.lastStatus.telemetry).hosting === true);
  const focused = (node) => document.activeElement === node;
  const clampMbps = (v) => {
    const n = Number(v);
    if (!Number.isFinite(n)) return 25;
    return Math.min(80, Math.max(5, Math.round(n)));
  };
  // Redraws a region only when what it shows has changed, so that a poll
  // every second does not rebuild (and drop the clicks or focus of) a region
  // that looks the same.
  const drawn = new Map();
  function changed(key, value) {
    const sig = JSON.stringify(value);
    if (drawn.get(key) === sig) return false;
    drawn.set(key, sig);
    return true;
  }
  const setText = (id, text) => {
    const node = $(id);
    if (node && node.textContent !== text) node.textContent = text;
  };
  const fixed1 = (v) => (Number(v) || 0).toFixed(1);
  const grouped = (v) => (Number(v) || 0).toLocaleString();

  // ---- status poll ----

  let refreshAgain = false;
  async function refreshStatus() {
    if (state.statusInFlight) {
      // An action asked for fresh data while the poll runs: one more request
      // right after it, never two at once.
      refreshAgain = true;
      return;
    }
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
    if (status && typeof status === 'object' && !Array.isArray(status)) {
      state.lastStatus = status;
      try {
        drawStatus(status);
      } catch (e) {
        console.error(e);
      }
      for (const fn of statusListeners) {
        try {
          fn(status);
        } catch (e) {
          console.error(e);
        }
      }
    }
    if (refreshAgain) {
      refreshAgain = false;
      refreshStatus();
    }
  }

  function drawStatus(status) {
    const tele = obj(status.telemetry);
    const cfg = obj(status.host_config);
    const displays = arr(status.displays);
    const hosting = tele.hosting === true;

    // 1. version and machine
    const version = str(status.version) || '2.3.0';
    setText('top-version', `v${version}`);
    setText('rail-version', `v${version.split('.').slice(0, 2).join('.')}`);
    setText('top-machine', str(status.hostname) || 'VellHarbor-PC');

    // 2. offered files
    setBadge('rail-badge-files', Number(status.hosted_files_count) || 0);

    // 3. pills of the top bar
    const first = obj(displays[0]);
    let encoder = str(tele.encoder_name) || str(first.gpu_name).slice(0, 26) || 'GPU Ready';
    if (hosting && str(tele.capture_backend)) encoder = `${tele.capture_backend} · ${encoder}`;
    setText('top-encoder', encoder);
    $('top-encoder').classList.toggle('lit', hosting);
    const vigem = status.vigem_ready === true;
    setText('top-vigem', vigem ? 'ViGEmBus OK' : 'Thiếu ViGEmBus');
    $('top-vigem').classList.toggle('pill-green', vigem);
    $('top-vigem').classList.toggle('pill-amber', !vigem);
    const pads = arr(status.controllers).length;
    setText('top-pads', `Tay cầm: ${pads}`);
    setBadge('rail-badge-pads', pads);

    // 4. the form, once per page life
    if (!state.settingsSynced && typeof cfg.target_fps === 'number') fillFormOnce(cfg);

    // 6. display list
    drawDisplayList(displays, cfg);

    // 7. host card
    setText('host-name', str(status.hostname) || 'Máy tính này');
    let meta = 'Sẵn sàng chia sẻ 60–144 FPS';
    if (displays.length > 0) {
      meta = `${first.width}×${first.height} · ${str(first.gpu_name)}`;
      if (displays.length > 1) meta += ` (+${displays.length - 1} màn hình)`;
    }
    setText('host-meta', meta);
    setText('host-state', hosting ? 'Đang chia sẻ' : 'Sẵn sàng chia sẻ');
    $('host-state').classList.toggle('on', hosting);
    $('host-card').classList.toggle('hosting', hosting);
    $('brand-dot').classList.toggle('on', hosting);
    $('host-start').hidden = hosting;
    $('host-stop').hidden = !hosting;
    const chips = $('host-chips');
    chips.hidden = !hosting;
    if (hosting) {
      const mbps = Math.round((Number(tele.bitrate_kbps) || Number(cfg.bitrate_kbps) || 25000) / 1000);
      const texts = [`${(Number(tele.fps) || 0).toFixed(0)} FPS`, `${fixed1(tele.encode_ms)} ms`, `${mbps} Mbps`];
      if (changed('chips', texts)) chips.replaceChildren(...texts.map((t) => el('span', { class: 'chip', text: t })));
    }

    // 8. code strip
    const code = str(tele.vell_code) || str(tele.short_code) || '----';
    setText('code-text', code);
    const optim = str(tele.optim_summary);
    $('optim-pill').hidden = !optim;
    if (optim) setText('optim-pill', `⚡ ${optim}`);
    const lan = arr(tele.local_ips).map(String);
    const vpn = arr(tele.vpn_ips).map(String);
    let badge;
    let hint;
    if (hosting) {
      if (cfg.jpeg_444 !== undefined || cfg.prefer_h264 !== undefined) {
        const mode = cfg.jpeg_444 === true || cfg.prefer_h264 === false ? 'work' : 'game';
        if (mode !== state.hostPrefs.mode) {
          state.hostPrefs.mode = mode;
          drawMode();
        }
      }
      const tunnel = str(tele.tunnel_status);
      badge = tunnel === 'ready' ? 'Internet + LAN Sẵn Sàng' : tunnel === 'starting' ? 'Đang mở Internet...' : 'Chế độ LAN / VPN';
      if (vpn.length > 0) {
        hint = 'Tự chọn đường nhanh nhất: ' + vpn.join(' · ');
        if (lan.length > 0) hint += ' · LAN: ' + lan.join(', ');
      } else if (lan.length > 0) {
        hint = `IP LAN: ${lan.join(', ')} (máy cùng mạng tự vào 0ms, khác mạng tự qua Internet)`;
      } else {
        hint = 'Chế độ cục bộ';
      }
    } else {
      badge = 'Sẵn sàng phát';
      hint = `Bấm "Bật Chia Sẻ Máy Này" để bạn bè vào bằng mã ${code}`;
      if (lan.length > 0) hint += ' · LAN: ' + lan.join(', ');
    }
    setText('tunnel-badge', badge);
    $('tunnel-badge').classList.toggle('pill-green', hosting && str(tele.tunnel_status) === 'ready');
    setText('net-hint', hint);

    // 9. guest rights, guests, virtual pads
    drawRights(cfg, tele);

    // 10. the grid, and the diagnostics when shown
    drawComputers();
    if (state.currentView === 'system') drawDiagnostics(status);
  }

  function fillFormOnce(cfg) {
    state.settingsSynced = true;
    state.hostPrefs.mode = cfg.jpeg_444 === true || cfg.prefer_h264 === false ? 'work' : 'game';
    state.hostPrefs.fps = cfg.target_fps;
    state.hostPrefs.mbps =
      typeof cfg.bitrate_kbps === 'number' ? clampMbps(cfg.bitrate_kbps / 1000) : clampMbps(25);
    drawMode();
    drawFps();
    drawBitrate();
    $('sw-auto-bitrate').checked = cfg.auto_bitrate !== false;
    $('sw-audio').checked = cfg.enable_audio !== false;
    $('sw-file-share').checked = cfg.allow_file_share !== false;
    $('sw-clipboard').checked = cfg.allow_clipboard_sync !== false;
    $('sw-exclusive').checked = cfg.exclusive_host_input === true;
    const res = `${cfg.target_width}x${cfg.target_height}`;
    if (RESOLUTIONS.includes(res)) $('resolution').value = res;
    const pin = str(cfg.pin);
    if (pin && !$('host-pin').value) $('host-pin').value = pin;
    for (const sw of document.querySelectorAll('.sw-tunnel')) sw.checked = cfg.enable_internet_tunnel !== false;
  }

  function drawDisplayList(displays, cfg) {
    const select = $('display-select');
    if (select.options.length === 0 && displays.length > 0) {
      for (const d of displays) {
        const dd = obj(d);
        const id = Number(dd.id) || 0;
        select.append(
          el('option', {
            text: `#${id + 1} ${str(dd.monitor_name)} (${dd.width}×${dd.height} · ${str(dd.gpu_name)})`,
            attrs: { value: String(id) },
          }),
        );
      }
    }
    if (typeof cfg.display_id === 'number' && !focused(select)) {
      const want = String(cfg.display_id);
      if ([...select.options].some((o) => o.value === want) && select.value !== want) select.value = want;
    }
  }

  // ---- host controls ----

  function drawMode() {
    for (const b of document.querySelectorAll('[data-mode]')) {
      b.classList.toggle('active', b.dataset.mode === state.hostPrefs.mode);
    }
  }

  function drawFps() {
    for (const b of $('fps-buttons').children) {
      b.classList.toggle('active', Number(b.dataset.fps) === state.hostPrefs.fps);
    }
  }

  function drawBitrate() {
    $('bitrate').value = String(state.hostPrefs.mbps);
    setText('bitrate-label', `${state.hostPrefs.mbps} Mbps`);
  }

  async function liveConfig(body) {
    return api('POST', '/api/host/live_config', body);
  }

  async function chooseMode(mode) {
    state.hostPrefs.mode = mode === 'work' ? 'work' : 'game';
    drawMode();
    const work = state.hostPrefs.mode === 'work';
    if (!isHosting()) {
      toast(work ? 'Đã chọn cấu hình Làm Việc 4:4:4' : 'Đã chọn cấu hình Chơi Game H.264 GPU');
      return;
    }
    try {
      await liveConfig({ codec: work ? 2 : 1, jpeg_444: work, request_keyframe: true });
      toast(work ? 'Đã chuyển sang Làm Việc (4:4:4 sắc nét · 0 ms)' : 'Đã chuyển sang Chơi Game (H.264 GPU · 0 ms)');
      refreshStatus();
    } catch (_) {
      toast('Lỗi áp dụng chế độ trực tiếp');
    }
  }

  async function chooseFps(fps) {
    state.hostPrefs.fps = fps;
    drawFps();
    if (!isHosting()) return;
    try {
      await liveConfig({ target_fps: fps, request_keyframe: false });
      toast(`Đã đổi tốc độ khung hình: ${fps} FPS`);
    } catch (_) {
      // no failure text for this action
    }
  }

  async function chooseBitrate(value) {
    const mbps = clampMbps(value);
    state.hostPrefs.mbps = mbps;
    drawBitrate();
    if (!isHosting()) return;
    try {
      await liveConfig({ bitrate_kbps: mbps * 1000, request_keyframe: false });
      toast(`Đã đổi băng thông trực tiếp: ${mbps} Mbps (0 ms)`);
    } catch (_) {
      // no failure text for this action
    }
  }

  async function chooseDisplay() {
    if (!isHosting()) return;
    const id = Math.max(0, parseInt($('display-select').value, 10) || 0);
    try {
      await liveConfig({ display_id: id, request_keyframe: true });
      toast(`Đã chuyển sang Màn hình #${id + 1} trực tiếp (0 ms)`);
    } catch (_) {
      // no failure text for this action
    }
  }

  // A switch that cannot be read counts as its default.
  const switchOn = (id, fallback) => {
    const node = $(id);
    return node && typeof node.checked === 'boolean' ? node.checked : fallback;
  };

  function startBody() {
    const displayId = parseInt($('display-select').value, 10);
    const m = /^(\d+)x(\d+)$/.exec($('resolution').value || '');
    const prefs = state.hostPrefs;
    const rights = state.guestRights;
    return {
      display_id: Number.isFinite(displayId) && displayId >= 0 ? displayId : 0,
      target_width: m ? Number(m[1]) : 1920,
      target_height: m ? Number(m[2]) : 1080,
      target_fps: prefs.fps,
      bitrate_kbps: prefs.mbps * 1000,
      auto_bitrate: switchOn('sw-auto-bitrate', true),
      prefer_h264: prefs.mode === 'game',
      jpeg_444: prefs.mode === 'work',
      enable_audio: switchOn('sw-audio', true),
      enable_internet_tunnel: switchOn('sw-tunnel', true),
      allow_file_share: switchOn('sw-file-share', true),
      allow_guest_gamepad: rights.gamepad,
      allow_guest_keyboard: rights.keyboard,
      allow_guest_mouse: rights.mouse,
      exclusive_host_input: switchOn('sw-exclusive', false),
      allow_clipboard_sync: switchOn('sw-clipboard', true),
      pin: ($('host-pin').value || '').trim(),
      // The page's own port: an instance started with --port is invited there.
      http_port: serverPort(),
      udp_port: VIEWER_UDP_PORT,
      relay_url: '',
      relay_room: '',
    };
  }

  async function startHosting() {
    try {
      const reply = await api('POST', '/api/host/start', startBody());
      if (reply.ok === true) toast('Đã bật chia sẻ máy!');
      else toast('Lỗi bật Host: ' + (str(reply.error) || 'Không xác định'));
    } catch (_) {
      toast('Không kết nối được dịch vụ VellHarbor cục bộ');
    }
    refreshStatus();
  }

  async function stopHosting() {
    try {
      await api('POST', '/api/host/stop');
      toast('Đã dừng chia sẻ máy');
    } catch (_) {
      toast('Lỗi dừng chia sẻ máy');
    }
    refreshStatus();
  }

  // ---- guest rights ----

  const RIGHTS = [
    { key: 'gamepad', label: 'Tay cầm', icon: '🎮', cfg: 'allow_guest_gamepad', peer: 'allow_gamepad' },
    { key: 'keyboard', label: 'Bàn phím', icon: '⌨️', cfg: 'allow_guest_keyboard', peer: 'allow_keyboard' },
    { key: 'mouse', label: 'Chuột', icon: '🖱️', cfg: 'allow_guest_mouse', peer: 'allow_mouse' },
  ];

  function drawRightPills() {
    for (const r of RIGHTS) {
      const on = state.guestRights[r.key];
      const pill = $(`right-${r.key}`);
      setText(pill.id, `${r.icon} ${r.label}: ${on ? 'BẬT' : 'KHÓA'}`);
      pill.classList.toggle('on', on);
    }
  }

  function drawRights(cfg, tele) {
    for (const r of RIGHTS) state.guestRights[r.key] = cfg[r.cfg] !== false;
    drawRightPills();
    const exclusive = $('sw-exclusive');
    const clipboard = $('sw-clipboard');
    if (!focused(exclusive) && cfg.exclusive_host_input !== undefined) exclusive.checked = cfg.exclusive_host_input === true;
    if (!focused(clipboard) && cfg.allow_clipboard_sync !== undefined) clipboard.checked = cfg.allow_clipboard_sync !== false;
    state.guestRights.exclusive = exclusive.checked;
    state.guestRights.clipboard = clipboard.checked;

    const guests = (Number(tele.udp_clients) || 0) + (Number(tele.ws_clients) || 0);
    setText('guest-count', `Khách: ${guests}`);
    $('guest-count').classList.toggle('lit', guests > 0);

    const vpads = virtualPads(tele);
    if (changed('vpads', vpads)) {
      $('vpads').replaceChildren(...vpadPills(vpads));
    }

    const peers = arr(tele.active_peers).map(obj);
    const rows = $('peer-rows');
    rows.hidden = peers.length === 0;
    if (changed('peers', peers)) rows.replaceChildren(...peers.map(peerRow));
  }

  function virtualPads(tele) {
    const slots = arr(tele.active_vigem_slots);
    return (slots.length > 0 ? slots : arr(tele.active_virtual_pads)).map(String);
  }

  function vpadPills(vpads) {
    if (vpads.length === 0) return [el('span', { class: 'muted small', text: 'Chưa có tay cầm ảo đang gắn' })];
    return vpads.map((v) => el('span', { class: 'pill pill-cyan', text: v }));
  }

  const padSlots = (p) => arr(p.pad_slots).map((s) => `P${Number(s) + 1}`);

  function peerRow(p) {
    const id = p.peer_id;
    let line = `${str(p.transport) || 'WS'} · ${fixed1(p.rtt_ms)}ms`;
    const slots = padSlots(p);
    if (slots.length > 0) line += ' · ' + slots.join(', ');
    const chips = RIGHTS.map((r) => {
      const on = p[r.peer] !== false;
      return el('button', {
        class: `chip chip-btn${on ? ' on' : ''}`,
        text: `${r.icon} ${r.label}`,
        attrs: { type: 'button', 'data-right': r.key },
        on: { click: () => setPeerRights(p, r.key) },
      });
    });
    return el(
      'div',
      { class: 'peer-row', attrs: { 'data-peer': String(id) } },
      el('b', { text: `Khách #${id}` }),
      el('span', { class: 'muted small', text: line }),
      el('span', { class: 'peer-chips' }, ...chips),
      el('button', { class: 'btn btn-small btn-danger', text: '✕ Ngắt', attrs: { type: 'button' }, on: { click: () => kickPeer(id) } }),
    );
  }

  async function postRights(body, okText) {
    try {
      const reply = await api('POST', '/api/host/permissions', body);
      if (reply.ok === true) {
        toast(okText);
        refreshStatus();
      }
    } catch (_) {
      toast('Lỗi cập nhật quyền điều khiển Khách');
    }
  }

  function flipRight(key) {
    const r = RIGHTS.find((x) => x.key === key);
    state.guestRights[key] = !state.guestRights[key];
    drawRightPills();
    const g = state.guestRights;
    postRights(
      { gamepad: g.gamepad, keyboard: g.keyboard, mouse: g.mouse },
      `${r.label} Khách: ${g[key] ? 'ĐÃ BẬT' : 'ĐÃ KHÓA'}`,
    );
  }

  function presetRights(gamepad, keyboard, mouse, okText) {
    Object.assign(state.guestRights, { gamepad, keyboard, mouse });
    drawRightPills();
    postRights({ gamepad, keyboard, mouse }, okText);
  }

  function saveInputOptions() {
    const g = state.guestRights;
    postRights(
      {
        gamepad: g.gamepad,
        keyboard: g.keyboard,
        mouse: g.mouse,
        exclusive_host_input: $('sw-exclusive').checked,
        allow_clipboard_sync: $('sw-clipboard').checked,
      },
      'Đã lưu tùy chọn Exclusive Input & Clipboard Sync',
    );
  }

  async function setPeerRights(p, key) {
    const body = {
      peer_id: p.peer_id,
      gamepad: p.allow_gamepad !== false,
      keyboard: p.allow_keyboard !== false,
      mouse: p.allow_mouse !== false,
    };
    body[key] = !body[key];
    try {
      const reply = await api('POST', '/api/host/permissions', body);
      if (reply.ok === true) {
        toast(`Đã cập nhật quyền Khách #${p.peer_id}`);
        refreshStatus();
      }
    } catch (_) {
      toast('Lỗi cập nhật quyền cho khách');
    }
  }

  async function kickPeer(id) {
    try {
      const reply = await api('POST', '/api/host/kick_peer', { peer_id: id });
      if (reply.ok === true) {
        toast(`Đã ngắt kết nối Khách #${id}`);
        refreshStatus();
      }
    } catch (_) {
      toast('Lỗi ngắt kết nối khách');
    }
  }

  // The studio's feed socket carries these when it is open; otherwise the
  // routes do the same.
  async function viaFeedOrPost(message, path, okText) {
    const socket = feedSocket;
    let sent = false;
    if (socket && typeof socket.send === 'function') {
      try {
        sent = socket.send(message) === true;
      } catch (_) {
        sent = false;
      }
    }
    if (!sent) {
      try {
        await api('POST', path);
      } catch (_) {
        return;
      }
    }
    toast(okText);
    refreshStatus();
  }

  const unplugPads = () =>
    viaFeedOrPost({ type: 'unplug_host_pads' }, '/api/host/unplug_pads', 'Đã ngắt toàn bộ tay cầm ảo trên Host');
  const resetClaims = () =>
    viaFeedOrPost(
      { type: 'reset_claims' },
      '/api/controllers/reset_claims',
      'Đã xóa trạng thái nhận slot — bấm nút bất kỳ trên tay cầm để nhận lại',
    );

  // ---- code and links ----

  async function copyCode() {
    const tele = obj(state.lastStatus && state.lastStatus.telemetry);
    const code = str(tele.vell_code) || str(tele.short_code) || str(arr(tele.local_ips)[0]);
    if (!code) return;
    if (await copyText(code)) toast(`Đã sao chép Mã VellCode: ${code}`);
  }

  async function regenerateCode() {
    try {
      const reply = await api('POST', '/api/host/regenerate_code');
      if (reply.ok === true) {
        toast('Đã tạo mã VellCode mới: ' + (str(reply.vell_code) || str(reply.short_code)));
        refreshStatus();
      }
    } catch (_) {
      // no failure text for this action
    }
  }

  async function copyInvite() {
    const tele = obj(state.lastStatus && state.lastStatus.telemetry);
    const link = str(tele.internet_url) || `http://${str(arr(tele.local_ips)[0]) || '127.0.0.1'}:${serverPort()}`;
    if (await copyText(link)) toast('Đã sao chép Link mời mở App / tải bộ cài!');
  }

  // ---- computers ----

  function drawComputers() {
    const status = state.lastStatus || {};
    const hosts = arr(status.discovered_hosts).map(obj).filter((h) => str(h.ip));
    const known = new Set();
    for (const h of hosts) {
      known.add(str(h.ip).toLowerCase());
      if (str(h.vell_code)) known.add(str(h.vell_code).toLowerCase());
    }
    const recent = loadRecent().filter((e) => !known.has(e.target.toLowerCase()));
    const shown = {
      hosts: hosts.map((h) => [h.hostname, h.ip, h.udp_port, h.pin_required, h.width, h.height, h.version, h.gpu_name, h.vell_code]),
      recent: recent.map((e) => [e.target, e.name, e.pinRequired]),
    };
    if (!changed('computers', shown)) return;
    const cards = [...hosts.map(hostCard), ...recent.map(recentCard)];
    setText('grid-count', `${cards.length} máy`);
    $('computer-grid').hidden = cards.length === 0;
    $('grid-hint').hidden = cards.length > 0;
    $('computer-grid').replaceChildren(...cards);
  }

  function modeButtons(open) {
    return [
      el('button', { class: 'btn btn-small btn-primary', text: '⛶ Toàn màn hình', attrs: { type: 'button' }, on: { click: () => open(true) } }),
      el('button', { class: 'btn btn-small', text: '❐ Cửa sổ', attrs: { type: 'button' }, on: { click: () => open(false) } }),
    ];
  }

  function hostCard(h) {
    const ip = str(h.ip);
    const name = str(h.hostname) || ip;
    let line = `${ip} · ${h.width}×${h.height}`;
    if (str(h.version)) line += ` · v${h.version}`;
    const port = Number(h.udp_port) > 0 ? Number(h.udp_port) : VIEWER_UDP_PORT;
    const pills = [el('span', { class: 'pill pill-green', text: 'LAN' })];
    if (str(h.vell_code)) pills.push(el('span', { class: 'pill pill-cyan', text: str(h.vell_code) }));
    return el(
      'div',
      { class: 'pc-card', attrs: { 'data-target': ip } },
      el('div', { class: 'pc-name', text: name + (h.pin_required === true ? ' 🔒' : '') }),
      el('div', { class: 'muted small', text: line }),
      el('div', { class: 'muted small', text: str(h.gpu_name) || 'LAN Host' }),
      el('div', { class: 'pc-pills' }, ...pills),
      el(
        'div',
        { class: 'pc-actions' },
        ...modeButtons((full) => openNative(ip, port, '', name, full)),
        el('button', { class: 'btn btn-small', text: '📁', attrs: { type: 'button', title: 'Truyền File' }, on: { click: () => VH.openFiles(ip, '') } }),
      ),
    );
  }

  function recentCard(e) {
    const dockPin = () => ($('dock-pin').value || '').trim();
    return el(
      'div',
      { class: 'pc-card recent', attrs: { 'data-target': e.target } },
      el(
        'div',
        { class: 'pc-name' },
        el('span', { text: (str(e.name) || e.target) + (e.pinRequired ? ' 🔒' : '') }),
        el('button', { class: 'pc-remove', text: '×', attrs: { type: 'button', title: 'Xóa' }, on: { click: () => removeRecent(e.target) } }),
      ),
      el('div', { class: 'muted small', text: e.target }),
      el('div', { class: 'pc-pills' }, el('span', { class: 'pill', text: 'Gần đây' })),
      el(
        'div',
        { class: 'pc-actions' },
        ...modeButtons((full) => openNative(e.target, VIEWER_UDP_PORT, dockPin(), e.name, full)),
        el('button', { class: 'btn btn-small', text: '📁', attrs: { type: 'button', title: 'Truyền File' }, on: { click: () => VH.openFiles(e.target, dockPin()) } }),
      ),
    );
  }

  async function openNative(target, udpPort, pin, name, fullscreen) {
    const t = String(target || '').trim();
    if (!t) {
      toast('Hãy nhập Mã VellCode hoặc IP máy cần kết nối');
      return;
    }
    const p = String(pin || '').trim();
    const full = typeof fullscreen === 'boolean' ? fullscreen : state.preferFullscreen;
    try {
      const reply = await api('POST', '/api/client/launch_native', {
        target: t,
        udp_port: Number(udpPort) > 0 ? Number(udpPort) : VIEWER_UDP_PORT,
        pin: p,
        fullscreen: full,
      });
      if (reply.ok === true) {
        saveRecent(t, name || t, p !== '');
        toast(full ? 'Đang mở Native D3D11 Toàn màn hình (<3ms)...' : 'Đang mở Native D3D11 Cửa sổ (<3ms)...');
      } else {
        toast('Lỗi: ' + (str(reply.error) || 'Không thể mở Native Client'));
      }
    } catch (_) {
      toast('Không thể mở Native Client (kiểm tra dịch vụ VellHarbor)');
    }
  }

  function drawDockMode() {
    $('dock-full').classList.toggle('active', state.preferFullscreen);
    $('dock-window').classList.toggle('active', !state.preferFullscreen);
  }

  function dockConnect() {
    openNative($('dock-target').value, VIEWER_UDP_PORT, $('dock-pin').value, undefined, state.preferFullscreen);
  }

  // ---- diagnostics ----

  function drawDiagnostics(status) {
    if (!status) return;
    const tele = obj(status.telemetry);
    const displays = arr(status.displays).map(obj);
    let tunnel = str(tele.tunnel_status) || 'idle';
    if (str(tele.stun_public_addr)) tunnel += ` · STUN ${tele.stun_public_addr}`;
    if (str(tele.tunnel_error)) tunnel += ` · ${tele.tunnel_error}`;
    const addrs = [...arr(tele.local_ips), ...arr(tele.vpn_ips)].map(String);
    const cells = [
      ['ViGEmBus Driver', status.vigem_ready === true ? 'Sẵn sàng (Xbox 360 + DS4)' : 'Chưa cài đặt / Không phản hồi'],
      ['HidHide Chống Nhân Đôi', status.hidhide_available === true ? 'Đã phát hiện HidHide' : 'Chưa cài (Dùng Raw HID ưu tiên)'],
      ['Capture Backend', str(tele.capture_backend) || 'Chờ bật Host (WGC Zero-Copy / DXGI)'],
      ['GPU Encoder', str(tele.encoder_name) || 'Chờ bật Host'],
      ['SDL_GameControllerDB', `${grouped(status.sdl_db_entries)} tay cầm hỗ trợ`],
      ['Internet Tunnel & STUN', tunnel],
      ['Mạng LAN / VPN', addrs.length > 0 ? addrs.join(' · ') : '127.0.0.1'],
      ['Lưu lượng khung hình', `${grouped(tele.frames_sent)} frames · ${grouped(tele.audio_packets_sent)} audio pkts`],
    ];
    if (changed('diag', cells)) {
      $('diag-grid').replaceChildren(
        ...cells.map(([k, v]) => el('div', { class: 'diag-cell' }, el('span', { class: 'muted small', text: k }), el('b', { text: v }))),
      );
    }

    const peers = arr(tele.active_peers).map(obj);
    const vpads = virtualPads(tele);
    setText('conn-summary', `${peers.length} phiên · ${vpads.length} tay cầm ảo`);
    if (changed('conn', [peers, vpads, tele.ws_clients, tele.udp_clients])) {
      $('conn-vpads').replaceChildren(...vpadPills(vpads));
      if (peers.length === 0) {
        $('conn-body').replaceChildren(
          el('div', {
            class: 'muted small',
            text: `Chưa có khách đang kết nối. Tổng WS: ${Number(tele.ws_clients) || 0} · UDP: ${Number(tele.udp_clients) || 0}.`,
          }),
        );
      } else {
        const onOff = (v) => (v !== false ? 'BẬT' : 'KHÓA');
        $('conn-body').replaceChildren(
          table(
            ['ID', 'Kết nối', 'RTT', 'Tay cầm', 'Bàn phím', 'Chuột', 'Slot'],
            peers.map((p) => [
              `#${p.peer_id}`,
              str(p.transport) || 'WS',
              `${fixed1(p.rtt_ms)} ms`,
              onOff(p.allow_gamepad),
              onOff(p.allow_keyboard),
              onOff(p.allow_mouse),
              padSlots(p).join(', ') || '—',
            ]),
          ),
        );
      }
    }

    setText('disp-summary', `${displays.length} màn hình`);
    if (changed('displays', displays)) {
      $('disp-body').replaceChildren(
        displays.length === 0
          ? el('div', { class: 'muted small', text: 'Không tìm thấy màn hình DXGI.' })
          : table(
              ['#', 'Màn hình', 'Độ phân giải', 'GPU'],
              displays.map((d) => [
                `${(Number(d.id) || 0) + 1}${d.is_primary === true ? ' ★' : ''}`,
                str(d.monitor_name),
                `${d.width}×${d.height}`,
                str(d.gpu_name),
              ]),
            ),
      );
    }
  }

  function table(head, rows) {
    return el(
      'div',
      { class: 'table-wrap' },
      el(
        'table',
        { class: 'table' },
        el('thead', {}, el('tr', {}, ...head.map((h) => el('th', { text: h })))),
        el('tbody', {}, ...rows.map((r) => el('tr', {}, ...r.map((c) => el('td', { text: c }))))),
      ),
    );
  }

  // ---- guest page ----

  function guestTarget() {
    return str(state.guestInfo && state.guestInfo.short_code) || location.host;
  }

  async function loadGuestInfo() {
    let info;
    try {
      const res = await fetch('/api/guest_info', { cache: 'no-store' });
      if (!res.ok) return;
      info = await res.json();
    } catch (_) {
      return;
    }
    if (!info || typeof info !== 'object') return;
    state.guestInfo = info;
    setText('g-name', str(info.hostname) || 'VellHarbor Host');
    setText(
      'g-meta',
      info.hosting === true
        ? `${info.width}×${info.height} · ${str(info.encoder) || 'H.264 GPU'} · Native D3D11 (<3ms) & 100% Tay cầm`
        : 'Chủ máy chưa bật chế độ chia sẻ màn hình',
    );
    const code = str(info.short_code);
    $('g-code-box').hidden = !code;
    setText('g-code', code);
    $('g-pin-box').hidden = info.pin_required !== true;
    $('g-files-box').hidden = info.allow_file_share !== true;
    if (info.allow_file_share === true && info.pin_required !== true) loadGuestFiles();
  }

  function guestPinQuery() {
    const pin = ($('g-pin').value || '').trim();
    return pin ? `?pin=${encodeURIComponent(pin)}` : '';
  }

  async function loadGuestFiles() {
    const msg = $('g-files-msg');
    const list = $('g-file-list');
    const query = guestPinQuery();
    let reply;
    try {
      const res = await fetch('/api/files/list' + query, { cache: 'no-store' });
      if (!res.ok) {
        msg.textContent = 'Nhập đúng mã PIN ở trên rồi bấm "Tải danh sách".';
        list.replaceChildren();
        return;
      }
      reply = await res.json();
    } catch (_) {
      msg.textContent = 'Không thể tải danh sách file.';
      return;
    }
    const files = arr(reply && reply.files).map(obj);
    if (files.length === 0) {
      msg.textContent = 'Chưa có tệp nào được chia sẻ.';
      list.replaceChildren();
      return;
    }
    msg.textContent = '';
    list.replaceChildren(
      ...files.map((f) =>
        el(
          'div',
          { class: 'g-file' },
          el('span', { class: 'g-file-name', text: str(f.name) }),
          el('span', { class: 'muted small', text: fmtBytes(f.size) }),
          el('a', {
            class: 'btn btn-small',
            text: '⬇ Tải về',
            attrs: { href: `/api/files/download/${encodeURIComponent(String(f.id))}${query}`, download: str(f.name) || true },
          }),
        ),
      ),
    );
  }

  async function guestCopyCode() {
    const code = guestTarget();
    if (await copyText(code)) toast(`Đã sao chép Mã VellCode: ${code}`);
  }

  function guestLaunch() {
    const query = new URLSearchParams();
    query.set('fullscreen', $('g-fullscreen').checked ? '1' : '0');
    const pin = ($('g-pin').value || '').trim();
    if (pin) query.set('pin', pin);
    const link = `vellharbor://connect/${encodeURIComponent(guestTarget())}?${query.toString()}`;
    toast('Đang mở ứng dụng VellHarbor Native...');
    location.href = link;
  }

  // ---- start-up ----

  function pickPageMode() {
    const params = new URLSearchParams(location.search);
    if (params.get('guest') === '1') return 'guest';
    const host = location.hostname.toLowerCase();
    return host === '127.0.0.1' || host === 'localhost' || host === '[::1]' ? 'local' : 'guest';
  }

  const onClick = (id, fn) => $(id).addEventListener('click', fn);
  const onEnter = (id, fn) =>
    $(id).addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        fn();
      }
    });

  function wireLocal() {
    for (const btn of document.querySelectorAll('.rail-btn')) {
      btn.addEventListener('click', () => showView(btn.dataset.view));
    }
    onClick('top-pads', () => showView('pads'));

    for (const b of document.querySelectorAll('[data-mode]')) {
      b.addEventListener('click', () => chooseMode(b.dataset.mode));
    }
    $('fps-buttons').replaceChildren(
      ...FRAME_RATES.map((fps) =>
        el('button', {
          class: 'seg-btn',
          text: String(fps),
          attrs: { type: 'button', 'data-fps': String(fps) },
          on: { click: () => chooseFps(fps) },
        }),
      ),
    );
    const slider = $('bitrate');
    slider.addEventListener('input', () => setText('bitrate-label', `${slider.value} Mbps`));
    slider.addEventListener('change', () => chooseBitrate(slider.value));
    $('bitrate-presets').replaceChildren(
      ...BITRATE_PRESETS.map((mbps) =>
        el('button', {
          class: 'btn btn-small',
          text: `${mbps}`,
          attrs: { type: 'button', title: `${mbps} Mbps` },
          on: { click: () => chooseBitrate(mbps) },
        }),
      ),
    );
    $('resolution').replaceChildren(...RESOLUTIONS.map((r) => el('option', { text: r.replace('x', '×'), attrs: { value: r } })));
    $('resolution').value = RESOLUTIONS[0];
    $('display-select').addEventListener('change', chooseDisplay);
    // The two Internet switches are one setting.
    for (const sw of document.querySelectorAll('.sw-tunnel')) {
      sw.addEventListener('change', () => {
        for (const other of document.querySelectorAll('.sw-tunnel')) other.checked = sw.checked;
      });
    }
    onClick('host-start', startHosting);
    onClick('host-stop', stopHosting);

    for (const r of RIGHTS) onClick(`right-${r.key}`, () => flipRight(r.key));
    onClick('preset-coop', () =>
      presetRights(true, false, false, 'Chế độ Co-Op: Khách chỉ dùng Tay cầm (Đã khóa Chuột & Phím)'),
    );
    onClick('preset-full', () =>
      presetRights(true, true, true, 'Đã mở Toàn quyền điều khiển cho Khách (Tay cầm + Chuột + Phím)'),
    );
    $('sw-exclusive').addEventListener('change', saveInputOptions);
    $('sw-clipboard').addEventListener('change', saveInputOptions);
    onClick('btn-unplug-stuck', unplugPads);
    onClick('btn-unplug-all', unplugPads);
    onClick('btn-reset-claims', resetClaims);

    onClick('btn-copy-code', copyCode);
    onClick('btn-regen-code', regenerateCode);
    onClick('btn-invite', copyInvite);
    onClick('btn-open-files', () => showView('files'));

    onClick('dock-full', () => setPreferFullscreen(true));
    onClick('dock-window', () => setPreferFullscreen(false));
    onClick('dock-connect', dockConnect);
    onEnter('dock-target', dockConnect);
    onEnter('dock-pin', dockConnect);

    drawMode();
    drawFps();
    drawBitrate();
  }

  function startLocal() {
    document.body.classList.add('mode-local');
    wireLocal();
    state.preferFullscreen = loadPreferFullscreen();
    drawDockMode();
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
    onClick('g-copy', guestCopyCode);
    onClick('g-launch', guestLaunch);
    onEnter('g-pin', guestLaunch);
    onClick('g-files-load', loadGuestFiles);
    loadGuestInfo();
  }

  // A file let go anywhere but on the files view's drop zone would be opened
  // by the browser in place of the page (or in a window of its own). Outside
  // the zone the page takes such a drag itself and refuses it; drags of text
  // keep the browser's own handling (a field still takes dropped text).
  function refuseStrayFileDrops() {
    const carriesFiles = (e) => !!e.dataTransfer && Array.from(e.dataTransfer.types || []).includes('Files');
    for (const type of ['dragover', 'drop']) {
      document.addEventListener(type, (e) => {
        if (e.defaultPrevented || !carriesFiles(e)) return; // the drop zone took it
        e.preventDefault();
        e.dataTransfer.dropEffect = 'none';
      });
    }
  }

  function start() {
    refuseStrayFileDrops();
    VH.mode = pickPageMode();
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
    openNative,
    unplugPads,
    resetClaims,
    start,
  };
})();
