// The controller studio in a real Chromium against the real program in server
// mode. Only what this machine has no hardware for is stood in: the browser's
// pads (navigator.getGamepads, by init script) and the host's physical pads,
// which are added to the real feed's ticks on their way to the page.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openPage, screenshotPath, startServer, waitFor } from "./harness.mjs";

let server;
let browser;

before(async () => {
  server = await startServer({ name: "studio" });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const FEED = /\/ws\/controllers$/;

// Browser pads as the Gamepad API gives them, handed to the harness's
// getGamepads stand-in; each pad's "dual-rumble" effects land in
// window.__rumbles.
function browserPadsScript(pads) {
  window.__rumbles = [];
  window.__vhTestGamepads = pads.map((p, index) => ({
      id: p.id,
      index,
      connected: true,
      mapping: "standard",
      axes: p.axes || [0, 0, 0, 0],
      buttons: Array.from({ length: 17 }, (_, i) => ({
        pressed: (p.pressed || []).includes(i),
        value: (p.pressed || []).includes(i) ? 1 : 0,
      })),
      vibrationActuator: {
        playEffect(type, params) {
          window.__rumbles.push({ pad: index, type, ...params });
          return Promise.resolve("complete");
        },
      },
    }));
}

function feedRow(slot, changes = {}) {
  const { buttons = 0, ...rest } = changes;
  return {
    slot,
    name: `Feed Pad ${slot + 1}`,
    backend: "RawHID-USB",
    vid: 0x054c,
    pid: 0x09cc,
    kind: 1,
    target_emulation: 0,
    state: { slot, device_kind: 1, target_emulation: 0, buttons, lx: 0, ly: 0, rx: 0, ry: 0, lt: 0, rt: 0 },
    raw_lx: 0,
    raw_ly: 0,
    raw_rx: 0,
    raw_ry: 0,
    poll_hz: 250,
    circularity_err_pct: 0,
    battery_pct: null,
    is_bluetooth: false,
    active_claimed: true,
    ...rest,
  };
}

// The real feed, with the test's pads put into every tick. Page commands are
// recorded and passed on to the program, so their effect is the program's.
async function feedWithPads(page, rows) {
  const feed = { rows, sent: [], ticks: 0, routes: [] };
  await page.routeWebSocket(FEED, (ws) => {
    feed.routes.push(ws);
    const real = ws.connectToServer();
    ws.onMessage((m) => {
      feed.sent.push(JSON.parse(m));
      real.send(m);
    });
    real.onMessage((m) => {
      const tick = JSON.parse(m);
      tick.controllers = feed.rows();
      feed.ticks += 1;
      ws.send(JSON.stringify(tick));
    });
  });
  return feed;
}

// A feed that the test alone speaks for: nothing reaches the program.
async function scriptedFeed(page) {
  const feed = { sent: [], routes: [] };
  await page.routeWebSocket(FEED, (ws) => {
    feed.routes.push(ws);
    ws.onMessage((m) => feed.sent.push(JSON.parse(m)));
  });
  feed.tick = (controllers, profile) =>
    feed.routes.at(-1).send(JSON.stringify({ type: "controllers_tick", controllers, profile }));
  return feed;
}

const until = (what, check) => waitFor(check, what, 10000, 20);

// A page in its own context with the given browser pads, not yet loaded, so
// the test can put its feed double and clock in place first.
async function studioPage(pads, width = 1280) {
  const opened = await openPage(browser, null, { width, height: 900 });
  await opened.page.addInitScript(browserPadsScript, pads);
  return opened;
}

async function openPads(page) {
  await page.goto(server.url);
  await page.click("#rail-pads");
  await page.waitForSelector("#view-pads:not([hidden])");
}

// Nothing ran as script, failed, or left the machine.
function assertClean(opened) {
  assert.deepEqual(opened.errors, []);
  assert.deepEqual(opened.dialogs, []);
  assert.deepEqual(opened.outside, []);
}

const tabKeys = (page) => page.$$eval("#pads-tabs .pads-tab", (tabs) => tabs.map((t) => t.dataset.key));
const toastText = (page) => page.textContent("#toast");

async function controllersStatus() {
  const r = await fetch(`http://127.0.0.1:${server.port}/api/controllers`);
  assert.equal(r.status, 200);
  return r.json();
}

async function saveProfileOnServer(profile) {
  assert.deepEqual(await server.post("/api/controllers/profile", profile), { ok: true });
}

test("auto mode shows the feed pad and the browser pads after it; each source alone", async () => {
  const opened = await studioPage([
    { id: "Wireless Controller (STANDARD GAMEPAD Vendor: 054c Product: 05c4)" },
    { id: "DualSense DualShock Edition (STANDARD GAMEPAD Vendor: 054c Product: 0ce6)" },
  ]);
  const { page, context } = opened;
  await feedWithPads(page, () => [feedRow(0, { kind: 0, name: "Feed Pad" })]);
  await openPads(page);

  await until("two tabs", async () => (await tabKeys(page)).length === 2);
  assert.deepEqual(await tabKeys(page), ["nat-0", "web-1"]);
  assert.match(await page.textContent("#pads-tabs"), /P1Feed PadP2DualSense DualShock Editi…/);

  // The feed pad (kind 0) draws as Xbox; the second browser pad is a
  // DualSense even though its id also says DualShock.
  assert.equal(await page.textContent("#pads-title"), "Feed Pad");
  assert.equal(await page.textContent("#pads-art-back-label"), "View");
  await page.click('#pads-tabs [data-key="web-1"]');
  await until("DualSense artwork", async () => (await page.textContent("#pads-art-back-label")) === "Create");
  assert.equal(await page.textContent("#pads-lt-name"), "L2");
  assert.equal(await page.isVisible("#pads-art-mute"), true);
  assert.equal(await page.textContent('#pads-matrix [data-key="south"] .pads-key-label'), "✕ Cross");
  assert.equal(await page.textContent("#pads-backend"), "WebGamepad");

  await page.click('#pads-source [data-source="web"]');
  await until("browser tabs", async () => (await tabKeys(page)).join() === "web-0,web-1");
  await page.click('#pads-tabs [data-key="web-0"]');
  await until("DualShock 4 artwork", async () => (await page.textContent("#pads-art-back-label")) === "Share");
  assert.equal(await page.isVisible("#pads-art-mute"), false);

  await page.click('#pads-source [data-source="native"]');
  await until("feed tab", async () => (await tabKeys(page)).join() === "nat-0");
  assertClean(opened);
  await context.close();
});

test("browser pads are drawn by the family their id names: Xbox pads as Xbox, Sony's Wireless Controller as a DualShock 4", async () => {
  const cases = [
    { id: "Xbox Wireless Controller (STANDARD GAMEPAD Vendor: 045e Product: 0b13)", name: "Xbox Wireless Controller", back: "View", lt: "LT", south: "A" },
    { id: "045e-0b13-Xbox Wireless Controller", name: "045e-0b13-Xbox Wireless Controller", back: "View", lt: "LT", south: "A" },
    { id: "Wireless Controller (STANDARD GAMEPAD Vendor: 054c Product: 05c4)", name: "Wireless Controller", back: "Share", lt: "L2", south: "✕ Cross" },
    { id: "Sony Wireless Controller", name: "Sony Wireless Controller", back: "Share", lt: "L2", south: "✕ Cross" },
  ];
  const opened = await studioPage(cases.map((c) => ({ id: c.id })));
  const { page, context } = opened;
  await scriptedFeed(page);
  await openPads(page);
  await page.click('#pads-source [data-source="web"]');
  await until("four browser tabs", async () => (await tabKeys(page)).length === cases.length);
  for (const [position, c] of cases.entries()) {
    await page.click(`#pads-tabs [data-key="web-${position}"]`);
    await until(`${c.id}: selected`, async () => (await page.textContent("#pads-title")) === c.name);
    await until(`${c.id}: its artwork`, async () => (await page.textContent("#pads-art-back-label")) === c.back);
    assert.equal(await page.textContent("#pads-lt-name"), c.lt, c.id);
    assert.equal(await page.textContent('#pads-matrix [data-key="south"] .pads-key-label'), c.south, c.id);
  }
  assertClean(opened);
  await context.close();
});

test("remap capture takes only a press that starts after arming, and saves through the feed", async () => {
  await saveProfileOnServer({});
  const opened = await studioPage([]);
  const { page, context } = opened;
  let buttons = 1 << 0; // south held from the start
  const feed = await feedWithPads(page, () => [feedRow(0, { buttons })]);
  await openPads(page);
  await until("feed pad", async () => (await tabKeys(page)).join() === "nat-0");

  await page.click('#pads-matrix [data-key="north"]');
  assert.equal(await page.textContent("#pads-banner-text"), "Bấm nút trên tay cầm để gán cho [△ Triangle]... (ESC hủy)");
  const ticksAtArm = feed.ticks;
  await until("ticks after arming", async () => feed.ticks >= ticksAtArm + 20);
  assert.equal(await page.isVisible("#pads-banner"), true, "the held button did not end the capture");
  assert.deepEqual(feed.sent.filter((m) => m.type === "profile"), []);

  buttons = (1 << 0) | (1 << 1); // east pressed while south stays down
  const saved = await until("a profile command", async () => feed.sent.find((m) => m.type === "profile"));
  assert.deepEqual(saved.profile.button_overrides, { east: "north" });
  assert.equal(saved.profile.outer_threshold_pct, 100);
  assert.equal(await page.isVisible("#pads-banner"), false);
  assert.equal(await toastText(page), "Đã gán: bấm [east] → phát [north]");
  await until("the program's stored override", async () => {
    const status = await controllersStatus();
    return JSON.stringify(status.profile.button_overrides) === '{"east":"north"}';
  });
  await until("the keycap badge", async () => (await page.textContent('#pads-matrix [data-key="east"] .pads-key-badge')) === "→ △ Triangle");
  assert.equal(await page.textContent("#pads-chips"), "○ Circle → △ Triangle×");

  // Arming east and pressing east again puts it back to itself.
  buttons = 0;
  await until("buttons released", async () => (await page.$$("#pads-matrix .pads-key.on")).length === 0);
  await page.click('#pads-matrix [data-key="east"]');
  const before = feed.sent.length;
  buttons = 1 << 1;
  const cleared = await until("a second profile command", async () =>
    feed.sent.slice(before).find((m) => m.type === "profile")
  );
  assert.deepEqual(cleared.profile.button_overrides, {});
  assert.equal(await toastText(page), "Đã trả nút [east] về mặc định");

  // Escape cancels an armed capture without saving.
  await page.click('#pads-matrix [data-key="west"]');
  await page.keyboard.press("Escape");
  assert.equal(await page.isVisible("#pads-banner"), false);
  assert.equal(await toastText(page), "Đã hủy gán nút");
  assertClean(opened);
  await context.close();
});

test("a tick half a second after a save keeps the edit; one a second after brings back the stored profile", async () => {
  const opened = await studioPage([]);
  const { page, context } = opened;
  await page.clock.install();
  const feed = await scriptedFeed(page);
  await page.goto(server.url);
  await page.waitForFunction(() => window.VH && window.VH.state.lastStatus);
  // From here the page's clock moves only when the test moves it.
  await page.clock.pauseAt(Date.now() + 60000);
  await page.click("#rail-pads");
  await until("the feed socket", async () => feed.routes.length === 1);
  await until("the open pill", async () => (await page.textContent("#pads-rate")) === "WS 60Hz LIVE");

  // The host's stored profile, as a tick brings it: odd values normalised.
  const stored = { deadzone_pct: 12, outer_threshold_pct: 80, emulation_per_slot: [1, 1, 0], swap_ab: false };
  feed.tick([], stored);
  await until("the form filled from the tick", async () => (await page.textContent("#pads-deadzone-val")) === "12%");
  assert.equal(await page.textContent("#pads-outer-val"), "100%");

  await page.check("#pads-swap-ab");
  const saved = await until("the saved profile", async () => feed.sent.find((m) => m.type === "profile"));
  assert.equal(saved.profile.swap_ab, true);
  assert.equal(saved.profile.deadzone_pct, 12);
  assert.equal(saved.profile.outer_threshold_pct, 100);
  assert.deepEqual(saved.profile.emulation_per_slot, [0, 0, 0, 0]);

  // The rate pill changes inside the tick handler once 500 ms have passed
  // since its window began, which tells the test the tick was handled.
  await page.clock.runFor(500);
  feed.tick([], stored);
  await until("the tick at 0.5 s", async () => (await page.textContent("#pads-rate")) === "WS 4Hz");
  assert.equal(await page.isChecked("#pads-swap-ab"), true, "the edit holds");

  await page.clock.runFor(500);
  feed.tick([], stored);
  await until("the tick at 1 s", async () => (await page.textContent("#pads-rate")) === "WS 2Hz");
  assert.equal(await page.isChecked("#pads-swap-ab"), false, "the stored profile is back");
  assertClean(opened);
  await context.close();
});

test("the feed reconnects 1200 ms after it closes; commands fall back to the routes meanwhile", async () => {
  const opened = await studioPage([{ id: "Xbox 360 Controller (XInput STANDARD GAMEPAD)" }]);
  const { page, context } = opened;
  await page.clock.install();
  const feed = await scriptedFeed(page);
  await page.goto(server.url);
  await page.waitForFunction(() => window.VH && window.VH.state.lastStatus);
  await page.clock.pauseAt(Date.now() + 60000);
  await page.click("#rail-pads");
  await until("the feed socket", async () => feed.routes.length === 1);
  await until("the open pill", async () => (await page.textContent("#pads-rate")) === "WS 60Hz LIVE");

  // Open: the rumble goes through the socket, and the browser pad plays it.
  await page.clock.runFor(20);
  await until("the browser pad's tab", async () => (await tabKeys(page)).join() === "web-0");
  await page.click("#pads-rumble-dual");
  const pulse = await until("a rumble command", async () => feed.sent.find((m) => m.type === "rumble"));
  assert.deepEqual(pulse, { type: "rumble", slot: 0, large: 210, small: 160, ms: 420 });
  assert.deepEqual(await page.evaluate(() => window.__rumbles), [
    { pad: 0, type: "dual-rumble", duration: 420, strongMagnitude: 210 / 255, weakMagnitude: 160 / 255 },
  ]);
  assert.equal(await toastText(page), "Đã gửi xung rung Slot 1 (L:210 / R:160)");
  // The frame's slot-claim reset reaches the open socket too.
  await page.click("#pads-reset-claims");
  await until("a reset_claims command", async () => feed.sent.some((m) => m.type === "reset_claims"));

  await feed.routes[0].close();
  await until("the offline pill", async () => (await page.textContent("#pads-rate")) === "WS Offline");

  // Closed: the same commands go to the program's routes.
  const [request] = await Promise.all([
    page.waitForRequest((r) => r.url().endsWith("/api/controllers/rumble_test")),
    page.click("#pads-rumble-heavy"),
  ]);
  assert.deepEqual(request.postDataJSON(), { slot: 0, large_motor: 210, small_motor: 0, duration_ms: 340 });
  assert.equal((await request.response()).status(), 200);
  const [save] = await Promise.all([
    page.waitForRequest((r) => r.url().endsWith("/api/controllers/profile")),
    page.click('#pads-curve [data-curve="2"]'),
  ]);
  assert.equal(save.postDataJSON().response_curve, 2);
  await until("the program's stored curve", async () => (await controllersStatus()).profile.response_curve === 2);
  const [emulation] = await Promise.all([
    page.waitForRequest((r) => r.url().endsWith("/api/controllers/emulation")),
    page.click('#pads-emu [data-emulation="1"]'),
  ]);
  assert.deepEqual(emulation.postDataJSON(), { slot: 0, emulation: 1 });
  await until("the emulation toast", async () => (await toastText(page)) === "Slot 1: PS4 DualShock 4 Virtual");
  await until("the program's slot emulation", async () => (await controllersStatus()).profile.emulation_per_slot[0] === 1);
  const [reset] = await Promise.all([
    page.waitForRequest((r) => r.url().endsWith("/api/controllers/reset_claims")),
    page.click("#pads-reset-claims"),
  ]);
  assert.equal((await reset.response()).status(), 200);

  await page.clock.runFor(1199);
  assert.equal(feed.routes.length, 1, "no new socket before 1200 ms");
  await page.clock.runFor(1);
  await until("the new socket", async () => feed.routes.length === 2);
  await until("the open pill again", async () => (await page.textContent("#pads-rate")) === "WS 60Hz LIVE");

  // Leaving the view closes the socket and opens no other.
  await page.click("#rail-computers");
  await page.clock.runFor(5000);
  assert.equal(feed.routes.length, 2);
  assertClean(opened);
  await context.close();
  await saveProfileOnServer({});
});

test("a slider being moved holds off the feed's profile for 1800 ms and sends nothing until released", async () => {
  const opened = await studioPage([]);
  const { page, context } = opened;
  await page.clock.install();
  const feed = await scriptedFeed(page);
  await page.goto(server.url);
  await page.waitForFunction(() => window.VH && window.VH.state.lastStatus);
  await page.clock.pauseAt(Date.now() + 60000);
  await page.click("#rail-pads");
  await until("the open pill", async () => (await page.textContent("#pads-rate")) === "WS 60Hz LIVE");
  const stored = { deadzone_pct: 12 };
  feed.tick([], stored);
  await until("the form filled from the tick", async () => (await page.textContent("#pads-deadzone-val")) === "12%");

  // Dragging: input events only, as a pointer moving the thumb sends them.
  await page.$eval("#pads-deadzone", (el) => {
    el.value = "20";
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
  assert.equal(await page.textContent("#pads-deadzone-val"), "20%");

  await page.clock.runFor(1000);
  feed.tick([], stored);
  await until("the tick at 1 s", async () => (await page.textContent("#pads-rate")) === "WS 2Hz");
  assert.equal(await page.textContent("#pads-deadzone-val"), "20%", "the moving slider wins");
  assert.deepEqual(feed.sent, [], "nothing is sent while the slider moves");

  await page.clock.runFor(900);
  feed.tick([], stored);
  await until("the tick at 1.9 s", async () => (await page.textContent("#pads-rate")) === "WS 1Hz");
  assert.equal(await page.textContent("#pads-deadzone-val"), "12%", "past the hold the feed's profile is back");

  // Releasing saves the whole form.
  await page.$eval("#pads-deadzone", (el) => {
    el.value = "25";
    el.dispatchEvent(new Event("input", { bubbles: true }));
    el.dispatchEvent(new Event("change", { bubbles: true }));
  });
  const saved = await until("the saved profile", async () => feed.sent.find((m) => m.type === "profile"));
  assert.equal(saved.profile.deadzone_pct, 25);
  assert.equal(await page.isVisible("#pads-saved"), true);
  await page.clock.runFor(1500);
  await until("the saved badge to go", async () => !(await page.isVisible("#pads-saved")));
  assertClean(opened);
  await context.close();
});

test("the deadzone slider holds every value the program stores, and a save sends it back unchanged", async () => {
  const opened = await studioPage([]);
  const { page, context } = opened;
  await page.clock.install();
  const feed = await scriptedFeed(page);
  await page.goto(server.url);
  await page.waitForFunction(() => window.VH && window.VH.state.lastStatus);
  await page.clock.pauseAt(Date.now() + 60000);
  await page.click("#rail-pads");
  await until("the open pill", async () => (await page.textContent("#pads-rate")) === "WS 60Hz LIVE");

  // The ends of what the profile route stores (0..255), and the 90 a user
  // met behind a slider that stopped at 30.
  for (const stored of [0, 30, 90, 255]) {
    await page.clock.runFor(1000); // past the hold of the save before
    const sentBefore = feed.sent.length;
    feed.tick([], { deadzone_pct: stored, swap_ab: false });
    await until(`the form filled with ${stored}`, async () => (await page.textContent("#pads-deadzone-val")) === `${stored}%`);
    assert.equal(await page.inputValue("#pads-deadzone"), String(stored), "the thumb stands at the stored value");

    // A change elsewhere in the form saves the whole form: the stored
    // deadzone goes back as it came.
    await page.check("#pads-swap-ab");
    const saved = await until(`the save after ${stored}`, async () => feed.sent.slice(sentBefore).find((m) => m.type === "profile"));
    assert.equal(saved.profile.deadzone_pct, stored);
    assert.equal(saved.profile.swap_ab, true);
    assert.equal(await page.textContent("#pads-deadzone-val"), `${stored}%`);
  }
  assertClean(opened);
  await context.close();
});

test("entering the view fills the form from the last status; while shown, statuses leave it alone", async () => {
  await saveProfileOnServer({ deadzone_pct: 17, outer_threshold_pct: 92, swap_xy: true, response_curve: 1 });
  const opened = await studioPage([]);
  const { page, context } = opened;
  await scriptedFeed(page); // open, but silent: no tick brings a profile
  await page.goto(server.url);
  await page.waitForFunction(() => window.VH && window.VH.state.lastStatus && window.VH.state.lastStatus.profile);
  await page.click("#rail-pads");
  await until("the open pill", async () => (await page.textContent("#pads-rate")) === "WS 60Hz LIVE");
  assert.equal(await page.textContent("#pads-deadzone-val"), "17%");
  assert.equal(await page.textContent("#pads-outer-val"), "92%");
  assert.equal(await page.isChecked("#pads-swap-xy"), true);
  assert.equal(await page.getAttribute('#pads-curve [data-curve="1"]', "class"), "pads-seg-btn on");

  // While the view is shown only the feed speaks for the profile: a status
  // carrying another one changes nothing.
  await saveProfileOnServer({ deadzone_pct: 23, button_overrides: { south: "east" } });
  await page.waitForFunction(() => window.VH.state.lastStatus.profile.deadzone_pct === 23);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal(await page.textContent("#pads-chips"), "");
  assert.equal(await page.textContent("#pads-deadzone-val"), "17%");
  assertClean(opened);
  await context.close();
  await saveProfileOnServer({});
});

test("a browser stick turned full circle is measured, and the trace resets", async () => {
  const opened = await studioPage([{ id: "Xbox 360 Controller (XInput STANDARD GAMEPAD)" }]);
  const { page, context } = opened;
  await scriptedFeed(page);
  await openPads(page);
  await until("the browser pad", async () => (await tabKeys(page)).join() === "web-0");
  assert.equal(await page.textContent("#pads-circ-left"), "Xoay vòng để đo");
  // A stick whose gate reaches 0.92 all round: 8 % short of the circle.
  for (let s = 0; s < 36; s += 1) {
    const a = ((s * 10 + 5) * Math.PI) / 180;
    const x = 0.92 * Math.cos(a);
    const y = 0.92 * Math.sin(a);
    await page.evaluate(([ax, ay]) => {
      window.__vhTestGamepads[0].axes = [ax, -ay, 0, 0];
    }, [x, y]);
    const shown = `raw ${(Math.round(x * 32767) / 32767).toFixed(3)}, ${(Math.round(y * 32767) / 32767).toFixed(3)}`;
    await until(`the stick at sector ${s}`, async () => (await page.textContent("#pads-nums-left")).startsWith(shown));
  }
  assert.equal(await page.textContent("#pads-circ-left"), "Sai số tròn: 8.0%");
  assert.equal(await page.getAttribute("#pads-circ-left", "class"), "pads-pill good");
  assert.equal(await page.textContent("#pads-circ-right"), "Xoay vòng để đo");

  await page.click("#pads-reset-trace");
  await until("the reset trace", async () => (await page.textContent("#pads-circ-left")) === "Xoay vòng để đo");
  assert.equal(await toastText(page), "Đã xóa vết đo độ tròn cần analog");
  assertClean(opened);
  await context.close();
});

test("pads view at three widths", async () => {
  for (const width of [1280, 860, 600]) {
    const opened = await studioPage([{ id: "DualSense Wireless Controller", axes: [0.6, -0.4, 0, 0], pressed: [0, 5] }], width);
    const { page, context } = opened;
    await feedWithPads(page, () => [
      feedRow(0, { name: "Feed Pad", battery_pct: 15, raw_lx: 21000, raw_ly: 9000, state: { buttons: 2, lx: 20000, ly: 8000, rx: 0, ry: 0, lt: 120, rt: 0 } }),
    ]);
    await openPads(page);
    await until("tabs", async () => (await tabKeys(page)).length === 1);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await page.screenshot({ path: screenshotPath(`studio-${width}`) });
    // The workspace scrolls inside the frame: the whole view needs a window
    // tall enough for it.
    const tall = await page.evaluate(() => document.getElementById("view-pads").scrollHeight + 400);
    await page.setViewportSize({ width, height: tall });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await page.screenshot({ path: screenshotPath(`studio-${width}-whole`) });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.equal(overflow, 0, `no sideways scrolling at ${width} px`);
    assertClean(opened);
    await context.close();
  }
});
