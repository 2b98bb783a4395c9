// Controller studio: the "pads" view. Live view of the pads the host's poller
// reads (through the /ws/controllers feed) and of the pads this browser reads
// through the Gamepad API, stick circularity, the remap profile editor, the
// virtual pad type and the rumble bench.
//
// The first half is pure logic with no DOM access; when this file is loaded
// outside a page (the node tests do that through `module`), only that half is
// exported and nothing else runs.
(function () {
  "use strict";

  // Every timing rule of the studio in one place.
  const RECONNECT_MS = 1200;
  const EDIT_HOLD_SLIDER_MS = 1800;
  const EDIT_HOLD_SAVE_MS = 900;
  const SAVED_BADGE_MS = 1500;
  const RATE_WINDOW_MS = 500;

  const MAX_PADS = 4;
  const STICK_FULL = 32767;
  const CLAIM_TRIGGER = 25;
  const CLAIM_STICK = 7500;
  const TRIGGER_LIGHT = 12;
  const CAP_TRAVEL = 17;

  const TRACE_SECTORS = 36;
  const TRACE_MIN_R = 0.12;
  const TRACE_CAP = 1.42;
  const TRAIL_STEP = 0.03;
  const TRAIL_POINTS = 90;
  const CIRC_SECTOR_MIN = 0.65;
  const CIRC_MIN_SECTORS = 6;

  // key, bit of the 17-bit mask, then the PlayStation, Xbox and Switch labels.
  const BUTTONS = [
    ["south", 0, "✕ Cross", "A", "B"],
    ["east", 1, "○ Circle", "B", "A"],
    ["west", 2, "□ Square", "X", "Y"],
    ["north", 3, "△ Triangle", "Y", "X"],
    ["lb", 4, "L1", "LB", "L"],
    ["rb", 5, "R1", "RB", "R"],
    ["back", 6, "Create", "View", "Minus (-)"],
    ["start", 7, "Options", "Menu", "Plus (+)"],
    ["ls", 8, "L3", "LS", "L3"],
    ["rs", 9, "R3", "RS", "R3"],
    ["guide", 10, "PS", "Xbox", "Home"],
    ["touchpad", 11, "Touchpad", "Share", "Capture"],
    ["mute", 12, "Mic Mute", "Mute", "Mute"],
    ["dpad_up", 13, "D-Up", "D-Up", "D-Up"],
    ["dpad_down", 14, "D-Down", "D-Down", "D-Down"],
    ["dpad_left", 15, "D-Left", "D-Left", "D-Left"],
    ["dpad_right", 16, "D-Right", "D-Right", "D-Right"],
  ].map(([key, bit, ps, xbox, sw]) => ({ key, bit, labels: { ps, xbox, switch: sw } }));

  // Standard-layout button index of the Gamepad API -> bit of the mask. Bit 12
  // (mute) has no standard button.
  const WEB_BUTTON_BITS = [
    [0, 0], [1, 1], [2, 2], [3, 3], [4, 4], [5, 5], [8, 6], [9, 7],
    [10, 8], [11, 9], [16, 10], [17, 11], [12, 13], [13, 14], [14, 15], [15, 16],
  ];

  // Pad kind from a Gamepad id: the first row with a matching word wins, so a
  // DualSense whose id also says "dualshock" stays a DualSense. "Wireless
  // Controller" is the DualShock 4's own product name, but Microsoft's pads
  // say it too ("Xbox Wireless Controller"), so it counts only after the
  // family names and vendor numbers have had their say.
  const KIND_WORDS = [
    [2, ["dualsense", "0ce6", "0df2"]],
    [1, ["dualshock", "05c4", "09cc"]],
    [3, ["nintendo", "switch", "057e", "2009"]],
    [0, ["xbox", "xinput", "045e"]],
    [1, ["wireless controller"]],
  ];
  const KIND_OTHER = 4;

  function kindFromId(id) {
    const text = String(id || "").toLowerCase();
    for (const [kind, words] of KIND_WORDS) {
      if (words.some((w) => text.includes(w))) return kind;
    }
    return KIND_OTHER;
  }

  function familyOfKind(kind) {
    if (kind === 1 || kind === 2) return "ps";
    if (kind === 3) return "switch";
    return "xbox";
  }

  function buttonLabel(key, family) {
    const row = BUTTONS.find((b) => b.key === key);
    return row ? row.labels[family] : String(key);
  }

  function defaultProfile() {
    return normaliseProfile({});
  }

  // The profile exactly as the page holds and sends it, whatever arrived.
  function normaliseProfile(raw) {
    const p = raw && typeof raw === "object" ? raw : {};
    const overrides = p.button_overrides;
    const perSlot = p.emulation_per_slot;
    const finite = (v) => typeof v === "number" && Number.isFinite(v);
    return {
      swap_ab: Boolean(p.swap_ab),
      swap_xy: Boolean(p.swap_xy),
      deadzone_pct: finite(p.deadzone_pct) ? p.deadzone_pct : 5,
      target_emulation: p.target_emulation === 1 ? 1 : 0,
      button_overrides:
        overrides && typeof overrides === "object" && !Array.isArray(overrides) ? { ...overrides } : {},
      outer_threshold_pct:
        finite(p.outer_threshold_pct) && p.outer_threshold_pct >= 85 && p.outer_threshold_pct <= 100
          ? p.outer_threshold_pct
          : 100,
      response_curve: [0, 1, 2].includes(p.response_curve) ? p.response_curve : 0,
      prefer_raw_hid: p.prefer_raw_hid !== false,
      emulation_per_slot:
        Array.isArray(perSlot) && perSlot.length >= 4
          ? perSlot.slice(0, 4).map((v) => (Number(v) ? 1 : 0))
          : [0, 0, 0, 0],
      allow_background_input: Boolean(p.allow_background_input),
    };
  }

  function axisToStick(v) {
    const n = Math.round((Number(v) || 0) * STICK_FULL);
    return Math.max(-32768, Math.min(32767, n));
  }

  function applyDeadzone(v, deadzonePct) {
    return Math.abs(v) < (STICK_FULL * deadzonePct) / 100 ? 0 : v;
  }

  const STANDARD_SUFFIX = /\s*\(\s*standard gamepad[^)]*\)\s*$/i;

  // One browser pad (a Gamepad-like object) as a pad entry, at its position
  // among the first four connected pads.
  function webPadEntry(gp, position, profile) {
    const buttons = gp.buttons || [];
    const axes = gp.axes || [];
    const pressed = (i) => {
      const b = buttons[i];
      return Boolean(b && (b.pressed || (typeof b === "number" && b > 0.5)));
    };
    const value = (i) => {
      const b = buttons[i];
      if (!b) return 0;
      return typeof b === "number" ? b : Number(b.value) || 0;
    };
    let mask = 0;
    for (const [index, bit] of WEB_BUTTON_BITS) if (pressed(index)) mask |= 1 << bit;
    const raw = [axisToStick(axes[0]), axisToStick(-axes[1]), axisToStick(axes[2]), axisToStick(-axes[3])];
    const dz = profile.deadzone_pct;
    const lt = Math.round(value(6) * 255);
    const rt = Math.round(value(7) * 255);
    const anyDown = buttons.some((b, i) => pressed(i));
    const claimed =
      anyDown ||
      lt > CLAIM_TRIGGER ||
      rt > CLAIM_TRIGGER ||
      Math.hypot(raw[0], raw[1]) > CLAIM_STICK ||
      Math.hypot(raw[2], raw[3]) > CLAIM_STICK;
    const idText = String(gp.id || "");
    const name = idText.replace(STANDARD_SUFFIX, "").trim() || "Web Gamepad #" + (position + 1);
    return {
      key: "web-" + position,
      web: true,
      position,
      slot: position,
      name,
      backend: "WebGamepad",
      vid: 0,
      pid: 0,
      kind: kindFromId(idText),
      target_emulation: profile.emulation_per_slot[position] || 0,
      raw_lx: raw[0],
      raw_ly: raw[1],
      raw_rx: raw[2],
      raw_ry: raw[3],
      poll_hz: 60,
      circularity_err_pct: 0,
      battery_pct: null,
      active_claimed: claimed,
      state: {
        buttons: mask,
        lx: applyDeadzone(raw[0], dz),
        ly: applyDeadzone(raw[1], dz),
        rx: applyDeadzone(raw[2], dz),
        ry: applyDeadzone(raw[3], dz),
        lt,
        rt,
      },
    };
  }

  // The first four connected pads of a getGamepads() list, in its order.
  function readWebPads(list, profile) {
    const pads = [];
    for (const gp of Array.from(list || [])) {
      if (!gp || gp.connected === false) continue;
      pads.push(webPadEntry(gp, pads.length, profile));
      if (pads.length === MAX_PADS) break;
    }
    return pads;
  }

  function feedPadEntry(row) {
    const r = row && typeof row === "object" ? row : {};
    const slot = Number.isInteger(r.slot) ? r.slot : 0;
    return { ...r, key: "nat-" + slot, web: false, slot, state: r.state && typeof r.state === "object" ? r.state : {} };
  }

  // The pads the studio shows for a source mode. In "auto" the browser's pads
  // fill the slots after the feed's: a browser pad at a position the feed
  // already covers is most likely the same physical pad seen twice.
  function mergePads(mode, feedRows, webPads) {
    const feed = (feedRows || []).map(feedPadEntry);
    if (mode === "native") return feed;
    if (mode === "web") return webPads.slice();
    if (feed.length === 0) return webPads.slice();
    const rest = webPads.filter((p) => p.position >= feed.length);
    return feed.concat(rest).slice(0, MAX_PADS);
  }

  function rawSticks(pad) {
    const s = pad.state || {};
    const pick = (rawKey, stateKey) => (typeof pad[rawKey] === "number" ? pad[rawKey] : Number(s[stateKey]) || 0);
    return [pick("raw_lx", "lx"), pick("raw_ly", "ly"), pick("raw_rx", "rx"), pick("raw_ry", "ry")];
  }

  function unitStick(v) {
    return Math.max(-1, Math.min(1, (Number(v) || 0) / STICK_FULL));
  }

  function newTrace() {
    return { sectors: new Array(TRACE_SECTORS).fill(0), trail: [] };
  }

  // One stick position (x, y in -1..1) into a trace: the outer edge reached
  // per 10-degree sector, and a trail thinned to visible steps.
  function pushTrace(trace, x, y) {
    const r = Math.hypot(x, y);
    if (r > TRACE_MIN_R) {
      let deg = (Math.atan2(y, x) * 180) / Math.PI;
      if (deg < 0) deg += 360;
      if (deg >= 360) deg -= 360;
      const sector = Math.min(TRACE_SECTORS - 1, Math.floor(deg / 10));
      trace.sectors[sector] = Math.min(TRACE_CAP, Math.max(trace.sectors[sector], r));
    }
    const last = trace.trail[trace.trail.length - 1];
    if (!last || Math.hypot(x - last[0], y - last[1]) > TRAIL_STEP) {
      trace.trail.push([x, y]);
      if (trace.trail.length > TRAIL_POINTS) trace.trail.shift();
    }
  }

  // Mean distance from the unit circle, in percent, over the sectors the stick
  // has really been pushed out in; null until enough of them exist.
  function traceError(trace) {
    const outer = trace.sectors.filter((v) => v > CIRC_SECTOR_MIN);
    if (outer.length < CIRC_MIN_SECTORS) return null;
    return outer.reduce((sum, v) => sum + Math.abs(v - 1) * 100, 0) / outer.length;
  }

  function circClass(err) {
    if (err <= 10) return "good";
    if (err <= 16) return "warn";
    return "bad";
  }

  // The first button row newly pressed since the previous mask, or null.
  function newlyPressedKey(mask, previous) {
    const fresh = (mask >>> 0) & ~(previous >>> 0);
    if (!fresh) return null;
    const row = BUTTONS.find((b) => fresh & (1 << b.bit));
    return row ? row.key : null;
  }

  function tabSignature(pads, selectedKey) {
    return pads.map((p) => [p.key, p.slot, p.name, p.key === selectedKey ? 1 : 0].join("\u0001")).join("\u0002");
  }

  function tabName(name) {
    const text = String(name || "");
    return text.length > 26 ? text.slice(0, 25) + "…" : text;
  }

  function hex4(n) {
    return (Number(n) >>> 0).toString(16).toUpperCase().padStart(4, "0").slice(-4);
  }

  const logic = {
    BUTTONS,
    kindFromId,
    familyOfKind,
    buttonLabel,
    normaliseProfile,
    webPadEntry,
    readWebPads,
    mergePads,
    newTrace,
    pushTrace,
    traceError,
    circClass,
    newlyPressedKey,
    tabName,
  };

  if (typeof module === "object" && module && module.exports) {
    module.exports = logic;
    return;
  }
  if (typeof document === "undefined" || !window.VH) return;

  // ---------------------------------------------------------------- the view

  const VH = window.VH;
  const $ = (id) => document.getElementById(id);
  const now = () => performance.now();

  const st = {
    socket: null,
    reconnectTimer: null,
    frameHandle: null,
    shown: false,
    sourceMode: "auto",
    selectedKey: null,
    feedPads: [],
    profile: defaultProfile(),
    profileTaken: false,
    editHoldUntil: 0,
    ticks: 0,
    windowStart: 0,
    lastTabSig: null,
    lastKind: null,
    matrixSig: null,
    traces: new Map(),
    remapKey: null,
    remapPrevMask: 0,
    webGamepads: [],
    lastPads: [],
    savedTimer: null,
  };

  function node(tag, cls, text) {
    const el = document.createElement(tag);
    if (cls) el.className = cls;
    if (text !== undefined && text !== null) el.textContent = String(text);
    return el;
  }

  function setText(el, text) {
    const t = String(text);
    if (el && el.textContent !== t) el.textContent = t;
  }

  function toast(text) {
    if (typeof VH.toast === "function") VH.toast(text);
  }

  // ---------------------------------------------------------------- socket

  // What the frame's unplug and reset actions reach through VH.feedSocket():
  // registered only while the socket is open; readyState mirrors a WebSocket's
  // so either way of asking works.
  const feedHandle = {
    get readyState() {
      return st.socket ? st.socket.readyState : 3;
    },
    isOpen: () => Boolean(st.socket && st.socket.readyState === WebSocket.OPEN),
    send(msg) {
      if (!feedHandle.isOpen()) return false;
      try {
        st.socket.send(typeof msg === "string" ? msg : JSON.stringify(msg));
        return true;
      } catch (_) {
        return false;
      }
    },
  };

  function registerFeed(on) {
    if (typeof VH.setFeedSocket === "function") VH.setFeedSocket(on ? feedHandle : null);
  }

  function setRatePill(text, live) {
    const pill = $("pads-rate");
    setText(pill, text);
    pill.classList.toggle("pads-pill-live", Boolean(live));
  }

  function openSocket() {
    if (!st.shown || VH.mode !== "local") return;
    if (st.socket && (st.socket.readyState === WebSocket.CONNECTING || st.socket.readyState === WebSocket.OPEN)) return;
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    let ws;
    try {
      ws = new WebSocket(scheme + "//" + location.host + "/ws/controllers");
    } catch (_) {
      scheduleReconnect();
      return;
    }
    st.socket = ws;
    ws.onopen = () => {
      setRatePill("WS 60Hz LIVE", true);
      st.ticks = 0;
      st.windowStart = now();
      registerFeed(true);
    };
    ws.onmessage = (ev) => onTick(ev.data);
    ws.onerror = () => setRatePill("WS Reconnecting", false);
    ws.onclose = () => {
      if (st.socket === ws) st.socket = null;
      registerFeed(false);
      setRatePill("WS Offline", false);
      scheduleReconnect();
    };
  }

  function scheduleReconnect() {
    if (!st.shown || st.reconnectTimer !== null) return;
    st.reconnectTimer = setTimeout(() => {
      st.reconnectTimer = null;
      openSocket();
    }, RECONNECT_MS);
  }

  function closeSocket() {
    if (st.reconnectTimer !== null) clearTimeout(st.reconnectTimer);
    st.reconnectTimer = null;
    const ws = st.socket;
    st.socket = null;
    registerFeed(false);
    if (ws) {
      ws.onopen = ws.onmessage = ws.onerror = ws.onclose = null;
      try {
        ws.close();
      } catch (_) {
        /* already closed */
      }
    }
    setRatePill("WS Offline", false);
  }

  // The tick handler only stores; drawing happens in the frame loop.
  function onTick(data) {
    let msg;
    try {
      msg = JSON.parse(data);
    } catch (_) {
      return;
    }
    if (!msg || typeof msg !== "object" || msg.type !== "controllers_tick") return;
    st.feedPads = Array.isArray(msg.controllers) ? msg.controllers : [];
    if (msg.profile && typeof msg.profile === "object" && (!st.profileTaken || now() > st.editHoldUntil)) {
      st.profile = normaliseProfile(msg.profile);
      st.profileTaken = true;
      fillForm();
    }
    st.ticks += 1;
    const t = now();
    const elapsed = t - st.windowStart;
    if (elapsed >= RATE_WINDOW_MS) {
      setRatePill("WS " + Math.round((st.ticks * 1000) / elapsed) + "Hz", true);
      st.ticks = 0;
      st.windowStart = t;
    }
  }

  // A command through the feed when it is open, else through its route.
  function sendCommand(message, path, body) {
    if (feedHandle.send(message)) return Promise.resolve();
    return VH.api("POST", path, body);
  }

  // ---------------------------------------------------------------- profile

  function fillForm() {
    const p = st.profile;
    $("pads-prefer-raw").checked = p.prefer_raw_hid;
    $("pads-background").checked = p.allow_background_input;
    $("pads-swap-ab").checked = p.swap_ab;
    $("pads-swap-xy").checked = p.swap_xy;
    $("pads-deadzone").value = String(p.deadzone_pct);
    $("pads-outer").value = String(p.outer_threshold_pct);
    drawSliderLabels();
    markCurve(p.response_curve);
  }

  function drawSliderLabels() {
    setText($("pads-deadzone-val"), st.profile.deadzone_pct + "%");
    setText($("pads-outer-val"), st.profile.outer_threshold_pct + "%");
  }

  function markCurve(curve) {
    for (const b of $("pads-curve").querySelectorAll("[data-curve]")) {
      b.classList.toggle("on", Number(b.dataset.curve) === curve);
    }
  }

  function readForm(curve) {
    const p = st.profile;
    p.prefer_raw_hid = $("pads-prefer-raw").checked;
    p.allow_background_input = $("pads-background").checked;
    p.swap_ab = $("pads-swap-ab").checked;
    p.swap_xy = $("pads-swap-xy").checked;
    p.deadzone_pct = Number($("pads-deadzone").value);
    p.outer_threshold_pct = Number($("pads-outer").value);
    if (curve !== undefined) p.response_curve = curve;
  }

  function saveProfile() {
    st.editHoldUntil = now() + EDIT_HOLD_SAVE_MS;
    const profile = normaliseProfile(st.profile);
    st.profile = profile;
    sendCommand({ type: "profile", profile }, "/api/controllers/profile", profile).then(
      showSaved,
      () => toast("Lỗi lưu cấu hình tay cầm")
    );
  }

  function showSaved() {
    const badge = $("pads-saved");
    badge.hidden = false;
    if (st.savedTimer !== null) clearTimeout(st.savedTimer);
    st.savedTimer = setTimeout(() => {
      st.savedTimer = null;
      badge.hidden = true;
    }, SAVED_BADGE_MS);
  }

  function selectedPad(pads) {
    return pads.find((p) => p.key === st.selectedKey) || null;
  }

  function currentSlot() {
    const pad = selectedPad(st.lastPads);
    return pad ? pad.slot : 0;
  }

  function setEmulation(emulation) {
    const slot = currentSlot();
    st.profile.emulation_per_slot[slot] = emulation;
    if (slot === 0) st.profile.target_emulation = emulation;
    st.editHoldUntil = now() + EDIT_HOLD_SAVE_MS;
    const text =
      emulation === 1
        ? "Slot " + (slot + 1) + ": PS4 DualShock 4 Virtual"
        : "Slot " + (slot + 1) + ": Xbox 360 Virtual (XInput)";
    sendCommand({ type: "emulation", slot, emulation }, "/api/controllers/emulation", { slot, emulation }).then(
      () => toast(text),
      () => toast("Lỗi đổi kiểu giả lập tay cầm")
    );
  }

  function rumble(large, small, ms) {
    const slot = currentSlot();
    const pad = selectedPad(st.lastPads);
    if (pad && pad.web) {
      const gp = st.webGamepads[pad.position];
      const actuator = gp && gp.vibrationActuator;
      if (actuator && typeof actuator.playEffect === "function") {
        try {
          const played = actuator.playEffect("dual-rumble", {
            duration: ms,
            strongMagnitude: large / 255,
            weakMagnitude: small / 255,
          });
          if (played && typeof played.catch === "function") played.catch(() => {});
        } catch (_) {
          /* a pad without that effect just stays still */
        }
      }
    }
    sendCommand(
      { type: "rumble", slot, large, small, ms },
      "/api/controllers/rumble_test",
      { slot, large_motor: large, small_motor: small, duration_ms: ms }
    ).then(
      () => toast("Đã gửi xung rung Slot " + (slot + 1) + " (L:" + large + " / R:" + small + ")"),
      () => toast("Lỗi gửi tín hiệu rung")
    );
  }

  function resetClaims() {
    if (typeof VH.resetClaims === "function") {
      VH.resetClaims();
      return;
    }
    const ok = () => toast("Đã xóa trạng thái nhận slot — bấm nút bất kỳ trên tay cầm để nhận lại");
    sendCommand({ type: "reset_claims" }, "/api/controllers/reset_claims").then(ok, () => {});
  }

  // ---------------------------------------------------------------- remap

  function armRemap(key) {
    const pad = selectedPad(st.lastPads);
    st.remapKey = key;
    st.remapPrevMask = pad ? Number(pad.state.buttons) >>> 0 : 0;
    const family = familyOfKind(st.lastKind);
    setText($("pads-banner-text"), "Bấm nút trên tay cầm để gán cho [" + buttonLabel(key, family) + "]... (ESC hủy)");
    $("pads-banner").hidden = false;
    markArmedKeycap();
  }

  function cancelRemap(withToast) {
    if (st.remapKey === null) return;
    st.remapKey = null;
    $("pads-banner").hidden = true;
    markArmedKeycap();
    if (withToast) toast("Đã hủy gán nút");
  }

  function markArmedKeycap() {
    for (const cap of $("pads-matrix").children) {
      cap.classList.toggle("armed", cap.dataset.key === st.remapKey);
    }
  }

  function remapStep(pad) {
    if (st.remapKey === null) return;
    const mask = pad ? Number(pad.state.buttons) >>> 0 : 0;
    const source = newlyPressedKey(mask, st.remapPrevMask);
    st.remapPrevMask = mask;
    if (source === null) return;
    const armed = st.remapKey;
    cancelRemap(false);
    const overrides = st.profile.button_overrides;
    if (source === armed) {
      delete overrides[armed];
      toast("Đã trả nút [" + armed + "] về mặc định");
    } else {
      overrides[source] = armed;
      toast("Đã gán: bấm [" + source + "] → phát [" + armed + "]");
    }
    saveProfile();
  }

  // ---------------------------------------------------------------- building

  function buildMatrix() {
    const matrix = $("pads-matrix");
    matrix.replaceChildren();
    for (const b of BUTTONS) {
      const cap = node("button", "pads-key");
      cap.type = "button";
      cap.dataset.key = b.key;
      cap.append(node("span", "pads-key-label", b.labels.xbox), node("span", "pads-key-name", b.key));
      const badge = node("span", "pads-key-badge");
      badge.hidden = true;
      cap.append(badge);
      cap.addEventListener("click", () => armRemap(b.key));
      matrix.append(cap);
    }
  }

  // Keycap labels, override badges and chips; redrawn only when the overrides
  // or the pad family change.
  function drawMatrix(family) {
    const overrides = st.profile.button_overrides;
    const sig = family + "\u0001" + JSON.stringify(overrides);
    if (sig === st.matrixSig) return;
    st.matrixSig = sig;
    for (const cap of $("pads-matrix").children) {
      const key = cap.dataset.key;
      setText(cap.querySelector(".pads-key-label"), buttonLabel(key, family));
      const badge = cap.querySelector(".pads-key-badge");
      const target = Object.prototype.hasOwnProperty.call(overrides, key) ? overrides[key] : null;
      badge.hidden = target === null;
      setText(badge, target === null ? "" : "→ " + buttonLabel(target, family));
    }
    const chips = $("pads-chips");
    chips.replaceChildren();
    for (const source of Object.keys(overrides)) {
      const chip = node("span", "pads-chip", buttonLabel(source, family) + " → " + buttonLabel(overrides[source], family));
      const x = node("button", "pads-chip-x", "×");
      x.type = "button";
      x.title = "Bỏ gán";
      x.addEventListener("click", () => {
        delete st.profile.button_overrides[source];
        saveProfile();
      });
      chip.append(x);
      chips.append(chip);
    }
  }

  function drawTabs(pads) {
    const sig = tabSignature(pads, st.selectedKey);
    if (sig === st.lastTabSig) return;
    st.lastTabSig = sig;
    const bar = $("pads-tabs");
    bar.replaceChildren();
    if (pads.length === 0) {
      bar.append(node("span", "pads-tabs-empty", "Chưa phát hiện tay cầm — gắn USB hoặc kết nối Bluetooth rồi bấm 1 nút bất kỳ"));
      return;
    }
    for (const pad of pads) {
      const tab = node("button", "pads-tab" + (pad.key === st.selectedKey ? " on" : ""));
      tab.type = "button";
      tab.dataset.key = pad.key;
      tab.append(node("b", null, "P" + (pad.slot + 1)), node("span", null, tabName(pad.name)));
      tab.addEventListener("click", () => {
        st.selectedKey = pad.key;
        st.lastTabSig = null;
      });
      bar.append(tab);
    }
  }

  const FACE_COLOURS = {
    ps: { south: "#7aa7ff", east: "#ff6b81", west: "#f58fd0", north: "#4fd1a1" },
    xbox: { south: "#4ade80", east: "#fb7185", west: "#60a5fa", north: "#facc15" },
    switch: { south: "#e2e8f0", east: "#e2e8f0", west: "#e2e8f0", north: "#e2e8f0" },
  };

  function relabelArtwork(kind) {
    const family = familyOfKind(kind);
    const L = (id, text) => setText($("pads-art-" + id + "-label"), text);
    const face = {
      ps: { south: "✕", east: "○", west: "□", north: "△" },
      xbox: { south: "A", east: "B", west: "X", north: "Y" },
      switch: { south: "B", east: "A", west: "Y", north: "X" },
    }[family];
    for (const k of ["south", "east", "west", "north"]) {
      L(k, face[k]);
      $("pads-art-" + k).style.setProperty("--face", FACE_COLOURS[family][k]);
    }
    const touch = $("pads-art-touchpad");
    touch.classList.toggle("dim", family === "xbox");
    if (family === "ps") {
      L("lt", "L2"); L("rt", "R2"); L("lb", "L1"); L("rb", "R1");
      L("back", kind === 2 ? "Create" : "Share");
      L("start", "Options"); L("guide", "PS"); L("touchpad", "Touchpad");
      L("ls", "L3"); L("rs", "R3");
    } else if (family === "switch") {
      L("lt", "ZL"); L("rt", "ZR"); L("lb", "L"); L("rb", "R");
      L("back", "−"); L("start", "+"); L("guide", "Home"); L("touchpad", "Capture");
      L("ls", "L3"); L("rs", "R3");
    } else {
      L("lt", "LT"); L("rt", "RT"); L("lb", "LB"); L("rb", "RB");
      L("back", "View"); L("start", "Menu"); L("guide", "Xbox"); L("touchpad", "Share");
      L("ls", "LS"); L("rs", "RS");
    }
    // An SVG element has no hidden property; the attribute is what the style reads.
    $("pads-art-mute").toggleAttribute("hidden", kind !== 2);
    const trig = { ps: ["L2", "R2"], switch: ["ZL", "ZR"], xbox: ["LT", "RT"] }[family];
    setText($("pads-lt-name"), trig[0]);
    setText($("pads-rt-name"), trig[1]);
  }

  // ---------------------------------------------------------------- drawing

  function drawTrigger(side, value) {
    const v = Math.max(0, Math.min(255, Number(value) || 0));
    $("pads-" + side + "-bar").style.width = ((v / 255) * 100).toFixed(1) + "%";
    setText($("pads-" + side + "-val"), v + " · " + Math.round((v / 255) * 100) + "%");
    $("pads-art-" + side).classList.toggle("on", v > TRIGGER_LIGHT);
  }

  function drawButtons(mask) {
    for (const b of BUTTONS) {
      const on = (mask & (1 << b.bit)) !== 0;
      const part = $("pads-art-" + b.key);
      if (part) part.classList.toggle("on", on);
    }
    for (const cap of $("pads-matrix").children) {
      const row = BUTTONS.find((b) => b.key === cap.dataset.key);
      cap.classList.toggle("on", (mask & (1 << row.bit)) !== 0);
    }
  }

  // The cap and its label travel together toward the output value.
  function moveCap(stick, cx, cy, x, y) {
    const cap = $("pads-art-" + stick.charAt(0) + "cap");
    const label = $("pads-art-" + stick + "-label");
    const nx = cx + x * CAP_TRAVEL;
    const ny = cy - y * CAP_TRAVEL;
    const set = (el, name, v) => {
      const text = v.toFixed(1);
      if (el.getAttribute(name) !== text) el.setAttribute(name, text);
    };
    set(cap, "cx", nx);
    set(cap, "cy", ny);
    set(label, "x", nx);
    set(label, "y", ny + 4);
  }

  function traceFor(key) {
    let t = st.traces.get(key);
    if (!t) {
      t = { left: newTrace(), right: newTrace() };
      st.traces.set(key, t);
    }
    return t;
  }

  function fitCanvas(canvas) {
    const dpr = Math.min(2, window.devicePixelRatio || 1);
    const side = Math.max(80, Math.round(canvas.clientWidth || 200));
    const px = Math.round(side * dpr);
    if (canvas.width !== px || canvas.height !== px) {
      canvas.width = px;
      canvas.height = px;
    }
    return px;
  }

  function drawPlot(canvas, trace, raw, out) {
    const size = fitCanvas(canvas);
    const ctx = canvas.getContext("2d");
    if (!ctx) return;
    const c = size / 2;
    const R = 0.41 * size;
    const X = (x) => c + x * R;
    const Y = (y) => c - y * R;
    const lw = size / 240;
    ctx.clearRect(0, 0, size, size);

    ctx.lineWidth = lw;
    ctx.strokeStyle = "rgba(148,163,184,0.18)";
    for (const f of [0.25, 0.5, 0.75]) {
      ctx.beginPath();
      ctx.arc(c, c, f * R, 0, Math.PI * 2);
      ctx.stroke();
    }
    ctx.beginPath();
    ctx.moveTo(c - R * 1.15, c);
    ctx.lineTo(c + R * 1.15, c);
    ctx.moveTo(c, c - R * 1.15);
    ctx.lineTo(c, c + R * 1.15);
    ctx.stroke();

    const dz = st.profile.deadzone_pct;
    if (dz > 0) {
      ctx.fillStyle = "rgba(244,63,94,0.16)";
      ctx.beginPath();
      ctx.arc(c, c, R * Math.min(0.45, dz / 100), 0, Math.PI * 2);
      ctx.fill();
    }
    const outer = st.profile.outer_threshold_pct;
    if (outer < 100) {
      ctx.save();
      ctx.setLineDash([4 * lw, 4 * lw]);
      ctx.strokeStyle = "rgba(251,191,36,0.7)";
      ctx.beginPath();
      ctx.arc(c, c, (R * outer) / 100, 0, Math.PI * 2);
      ctx.stroke();
      ctx.restore();
    }

    if (trace.sectors.filter((v) => v > 0.15).length >= 2) {
      ctx.fillStyle = "rgba(59,130,246,0.16)";
      ctx.strokeStyle = "rgba(96,165,250,0.8)";
      ctx.beginPath();
      trace.sectors.forEach((v, s) => {
        const a = ((s * 10 + 5) * Math.PI) / 180;
        const r = Math.min(1.16, v);
        const px = X(Math.cos(a) * r);
        const py = Y(Math.sin(a) * r);
        if (s === 0) ctx.moveTo(px, py);
        else ctx.lineTo(px, py);
      });
      ctx.closePath();
      ctx.fill();
      ctx.stroke();
    }

    if (trace.trail.length > 1) {
      ctx.strokeStyle = "rgba(34,211,238,0.45)";
      ctx.beginPath();
      trace.trail.forEach(([x, y], i) => (i === 0 ? ctx.moveTo(X(x), Y(y)) : ctx.lineTo(X(x), Y(y))));
      ctx.stroke();
    }

    ctx.strokeStyle = "rgba(226,232,240,0.55)";
    ctx.lineWidth = 1.5 * lw;
    ctx.beginPath();
    ctx.arc(c, c, R, 0, Math.PI * 2);
    ctx.stroke();

    ctx.strokeStyle = "rgba(251,191,36,0.85)";
    ctx.beginPath();
    ctx.moveTo(c, c);
    ctx.lineTo(X(raw[0]), Y(raw[1]));
    ctx.stroke();
    ctx.fillStyle = "#fbbf24";
    ctx.beginPath();
    ctx.arc(X(raw[0]), Y(raw[1]), 3.5 * lw, 0, Math.PI * 2);
    ctx.fill();

    ctx.strokeStyle = "rgba(34,211,238,0.9)";
    ctx.beginPath();
    ctx.moveTo(c, c);
    ctx.lineTo(X(out[0]), Y(out[1]));
    ctx.stroke();
    ctx.fillStyle = "rgba(34,211,238,0.25)";
    ctx.beginPath();
    ctx.arc(X(out[0]), Y(out[1]), 9 * lw, 0, Math.PI * 2);
    ctx.fill();
    ctx.fillStyle = "#22d3ee";
    ctx.beginPath();
    ctx.arc(X(out[0]), Y(out[1]), 4.5 * lw, 0, Math.PI * 2);
    ctx.fill();
  }

  function drawCircPill(el, err, fallback) {
    el.classList.remove("good", "warn", "bad");
    if (err !== null) {
      setText(el, "Sai số tròn: " + err.toFixed(1) + "%");
      el.classList.add(circClass(err));
    } else if (fallback !== null) {
      setText(el, "Sai số tròn: " + fallback.toFixed(1) + "%");
      el.classList.add(circClass(fallback));
    } else {
      setText(el, "Xoay vòng để đo");
    }
  }

  function fmt3(v) {
    return v.toFixed(3);
  }

  function drawSticks(pad) {
    const trace = pad ? traceFor(pad.key) : { left: newTrace(), right: newTrace() };
    const rawV = pad ? rawSticks(pad).map(unitStick) : [0, 0, 0, 0];
    const s = pad ? pad.state : {};
    const outV = pad ? [s.lx, s.ly, s.rx, s.ry].map(unitStick) : [0, 0, 0, 0];
    if (pad) {
      pushTrace(trace.left, rawV[0], rawV[1]);
      pushTrace(trace.right, rawV[2], rawV[3]);
    }
    drawPlot($("pads-plot-left"), trace.left, [rawV[0], rawV[1]], [outV[0], outV[1]]);
    drawPlot($("pads-plot-right"), trace.right, [rawV[2], rawV[3]], [outV[2], outV[3]]);
    setText($("pads-nums-left"), "raw " + fmt3(rawV[0]) + ", " + fmt3(rawV[1]) + " · out " + fmt3(outV[0]) + ", " + fmt3(outV[1]));
    setText($("pads-nums-right"), "raw " + fmt3(rawV[2]) + ", " + fmt3(rawV[3]) + " · out " + fmt3(outV[2]) + ", " + fmt3(outV[3]));
    moveCap("ls", 112, 112, outV[0], outV[1]);
    moveCap("rs", 250, 164, outV[2], outV[3]);

    const leftErr = pad ? traceError(trace.left) : null;
    const rightErr = pad ? traceError(trace.right) : null;
    const own = pad && Number(pad.circularity_err_pct) > 0 ? Number(pad.circularity_err_pct) : null;
    drawCircPill($("pads-circ-left"), leftErr, own);
    drawCircPill($("pads-circ-right"), rightErr, null);
  }

  function drawHeader(pad) {
    const vidpid = $("pads-vidpid");
    const battery = $("pads-battery");
    const claim = $("pads-claim");
    if (!pad) {
      setText($("pads-title"), "Chưa gắn tay cầm vật lý");
      setText($("pads-backend"), "Chờ thiết bị");
      setText(claim, "Chưa nhận");
      claim.classList.remove("pads-pill-good");
      setText($("pads-hz"), "-- Hz");
      vidpid.hidden = true;
      battery.hidden = true;
      return;
    }
    setText($("pads-title"), pad.name || "Controller #" + (pad.slot + 1));
    const vid = Number(pad.vid) || 0;
    const pid = Number(pad.pid) || 0;
    vidpid.hidden = vid === 0 && pid === 0;
    setText(vidpid, hex4(vid) + ":" + hex4(pid));
    setText($("pads-backend"), pad.backend || "HID");
    setText(claim, pad.active_claimed ? "Đã nhận Slot" : "Chờ bấm nút");
    claim.classList.toggle("pads-pill-good", Boolean(pad.active_claimed));
    const hz = Number(pad.poll_hz);
    setText($("pads-hz"), hz > 1 ? Math.round(hz) + " Hz · " + (1000 / hz).toFixed(1) + " ms" : "Live");
    const b = pad.battery_pct;
    battery.hidden = typeof b !== "number";
    if (typeof b === "number") {
      setText(battery, "Pin " + b + "%");
      battery.classList.toggle("pads-pill-warn", b <= 20);
    }
  }

  function drawSlotPanels(pad) {
    const slot = pad ? pad.slot : 0;
    setText($("pads-emu-slot"), "Slot " + (slot + 1));
    setText($("pads-rumble-slot"), "Slot " + (slot + 1));
    const emu =
      pad && typeof pad.target_emulation === "number" ? pad.target_emulation : st.profile.emulation_per_slot[slot];
    for (const b of $("pads-emu").querySelectorAll("[data-emulation]")) {
      b.classList.toggle("on", Number(b.dataset.emulation) === emu);
    }
  }

  function frame() {
    st.frameHandle = null;
    if (!st.shown) return;
    drawFrame();
    st.frameHandle = requestAnimationFrame(frame);
  }

  function drawFrame() {
    let list = [];
    try {
      list = navigator.getGamepads ? navigator.getGamepads() : [];
    } catch (_) {
      list = [];
    }
    st.webGamepads = Array.from(list || []).filter((gp) => gp && gp.connected !== false).slice(0, MAX_PADS);
    const webPads = readWebPads(st.webGamepads, st.profile);
    const pads = mergePads(st.sourceMode, st.feedPads, webPads);
    if (!pads.some((p) => p.key === st.selectedKey)) st.selectedKey = pads.length ? pads[0].key : null;
    st.lastPads = pads;
    drawTabs(pads);
    const pad = selectedPad(pads);

    remapStep(pad);

    // A row without a whole-number kind counts as "other": NaN would never
    // equal the last kind and relabel the artwork on every frame.
    const padKind = pad && Number.isInteger(pad.kind) ? pad.kind : KIND_OTHER;
    const kind = pad ? padKind : st.lastKind === null ? 0 : st.lastKind;
    if (kind !== st.lastKind) {
      st.lastKind = kind;
      relabelArtwork(kind);
    }
    const family = familyOfKind(kind);
    drawMatrix(family);
    drawHeader(pad);
    drawSlotPanels(pad);
    const s = pad ? pad.state : {};
    drawTrigger("lt", pad ? s.lt : 0);
    drawTrigger("rt", pad ? s.rt : 0);
    const mask = pad ? Number(s.buttons) >>> 0 : 0;
    drawButtons(mask);
    drawSticks(pad);
  }

  // ---------------------------------------------------------------- start, stop

  function start() {
    if (VH.mode !== "local") return;
    fillForm();
    st.shown = true;
    st.lastTabSig = null;
    openSocket();
    if (st.frameHandle === null) st.frameHandle = requestAnimationFrame(frame);
  }

  function stop() {
    if (!st.shown) return;
    st.shown = false;
    cancelRemap(false);
    if (st.frameHandle !== null) cancelAnimationFrame(st.frameHandle);
    st.frameHandle = null;
    closeSocket();
  }

  function wire() {
    for (const b of $("pads-source").querySelectorAll("[data-source]")) {
      b.addEventListener("click", () => {
        st.sourceMode = b.dataset.source;
        st.lastTabSig = null;
        for (const o of $("pads-source").querySelectorAll("[data-source]")) o.classList.toggle("on", o === b);
      });
    }
    for (const id of ["pads-prefer-raw", "pads-background", "pads-swap-ab", "pads-swap-xy"]) {
      $(id).addEventListener("change", () => {
        readForm();
        saveProfile();
      });
    }
    for (const [id, field] of [
      ["pads-deadzone", "deadzone_pct"],
      ["pads-outer", "outer_threshold_pct"],
    ]) {
      const slider = $(id);
      slider.addEventListener("input", () => {
        st.editHoldUntil = now() + EDIT_HOLD_SLIDER_MS;
        st.profile[field] = Number(slider.value);
        drawSliderLabels();
      });
      slider.addEventListener("change", () => {
        readForm();
        saveProfile();
      });
    }
    for (const b of $("pads-curve").querySelectorAll("[data-curve]")) {
      b.addEventListener("click", () => {
        const curve = Number(b.dataset.curve);
        markCurve(curve);
        readForm(curve);
        saveProfile();
      });
    }
    for (const b of $("pads-emu").querySelectorAll("[data-emulation]")) {
      b.addEventListener("click", () => setEmulation(Number(b.dataset.emulation)));
    }
    const heavy = $("pads-heavy");
    const fine = $("pads-fine");
    const drawMotorLabels = () => {
      setText($("pads-heavy-val"), heavy.value + " / 255");
      setText($("pads-fine-val"), fine.value + " / 255");
    };
    heavy.addEventListener("input", drawMotorLabels);
    fine.addEventListener("input", drawMotorLabels);
    $("pads-rumble-heavy").addEventListener("click", () => rumble(Number(heavy.value) || 200, 0, 340));
    $("pads-rumble-fine").addEventListener("click", () => rumble(0, Number(fine.value) || 180, 340));
    $("pads-rumble-dual").addEventListener("click", () =>
      rumble(Number(heavy.value) || 200, Number(fine.value) || 160, 420)
    );
    $("pads-remap-reset").addEventListener("click", () => {
      st.profile.button_overrides = {};
      saveProfile();
      toast("Đã đặt lại toàn bộ nút về mặc định");
    });
    $("pads-banner-cancel").addEventListener("click", () => cancelRemap(false));
    document.addEventListener("keydown", (ev) => {
      if (ev.key === "Escape" && st.remapKey !== null) {
        ev.preventDefault();
        cancelRemap(true);
      }
    });
    $("pads-reset-trace").addEventListener("click", () => {
      if (st.selectedKey !== null) st.traces.delete(st.selectedKey);
      else st.traces.clear();
      toast("Đã xóa vết đo độ tròn cần analog");
    });
    $("pads-reset-claims").addEventListener("click", resetClaims);
  }

  let built = false;
  function buildOnce() {
    if (built) return;
    built = true;
    buildMatrix();
    wire();
    fillForm();
  }
  if (typeof VH.onLocalStart === "function") VH.onLocalStart(buildOnce);
  else buildOnce();
  VH.onViewShown("pads", () => {
    buildOnce();
    start();
  });
  VH.onViewShown("*", (view) => {
    if (view !== "pads") stop();
  });
  VH.onStatus((status) => {
    const shown = VH.state && VH.state.currentView === "pads";
    if (!shown && status && status.profile && typeof status.profile === "object") {
      st.profile = normaliseProfile(status.profile);
    }
  });
})();
