// The local control center against a real instance: the frame drawn from
// the status, the poll's pace and overlap guard, hosting started from the
// page, the live settings and rights each control sends, the recent list,
// the dock, and texts that must stay text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser,
  openPage,
  recordRequests,
  sendBeacon,
  sleep,
  startServer,
  waitFor,
} from './harness.mjs';

const HOSTILE_NAME = "');alert(1)//";
let server;
let browser;

before(async () => {
  server = await startServer({ name: 'local', computerName: 'PAGE<b>LOCAL</b>' });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const text = (page, sel) => page.locator(sel).innerText();
const toastText = (page) => page.locator('#toast').textContent();

async function expectToast(page, want) {
  await waitFor(async () => (await toastText(page)) === want, `toast "${want}"`, 10000, 50);
}

async function freshPage(opts) {
  const p = await openPage(browser, server.url, opts);
  await waitFor(() => p.page.evaluate(() => VH.state.lastStatus !== null), 'first status');
  return p;
}

test('the frame shows the version, machine name and pills from the status', async () => {
  const status = await server.status();
  const { page, context, errors } = await freshPage();
  const version = status.version;
  assert.equal(await text(page, '#top-version'), `v${version}`);
  assert.equal(await text(page, '#rail-version'), `v${version.split('.').slice(0, 2).join('.')}`);
  // The computer name is markup-like on purpose: it must arrive as text.
  assert.equal(await text(page, '#top-machine'), 'PAGE<b>LOCAL</b>');
  assert.equal(await page.locator('#top-machine b').count(), 0);
  assert.equal(await text(page, '#top-pads'), `Tay cầm: ${status.controllers.length}`);
  assert.equal(await text(page, '#top-vigem'), status.vigem_ready ? 'ViGEmBus OK' : 'Thiếu ViGEmBus');
  assert.equal(await page.locator('#frame').isVisible(), true);
  assert.equal(await page.locator('#guest').isVisible(), false);
  assert.equal(await text(page, '#code-text'), status.telemetry.vell_code || status.telemetry.short_code || '----');
  assert.deepEqual(errors, []);
  await context.close();
});

test('missing version and host name fall back to the built-in texts', async () => {
  const { page, context } = await openPage(browser, null);
  await page.route('**/api/status', async (route) => {
    const res = await route.fetch();
    const body = await res.json();
    delete body.version;
    delete body.hostname;
    await route.fulfill({ response: res, json: body });
  });
  await page.goto(server.url);
  await waitFor(() => page.evaluate(() => VH.state.lastStatus !== null), 'first status');
  assert.equal(await text(page, '#top-version'), 'v2.3.0');
  assert.equal(await text(page, '#rail-version'), 'v2.3');
  assert.equal(await text(page, '#top-machine'), 'VellHarbor-PC');
  assert.equal(await text(page, '#host-name'), 'Máy tính này');
  await context.close();
});

test('the status is asked about once a second and never twice at once', async () => {
  const { page, context } = await openPage(browser, null);
  // Replies held back 1500 ms: a poll that did not wait for the one before
  // would have two requests open.
  let open = 0;
  let most = 0;
  let count = 0;
  await page.route('**/api/status', async (route) => {
    count += 1;
    open += 1;
    most = Math.max(most, open);
    const res = await route.fetch();
    await sleep(count === 1 ? 0 : 1500);
    open -= 1;
    await route.fulfill({ response: res });
  });
  await page.goto(server.url);
  await waitFor(() => count >= 1, 'first status request');
  await sleep(5000);
  assert.equal(most, 1, 'two status requests were open at once');
  // With 1.5 s replies, a 1 s tick that skips while one runs asks at most
  // every other tick.
  assert.ok(count >= 2 && count <= 5, `status requests in 5 s with slow replies: ${count}`);
  await context.close();

  const fast = await openPage(browser, null);
  const seen = recordRequests(fast.page, '/api/status');
  await fast.page.goto(server.url);
  await waitFor(() => seen.length >= 1, 'first status request');
  const from = seen.length;
  await sleep(5000);
  const n = seen.length - from;
  assert.ok(n >= 4 && n <= 6, `status requests in 5 s: ${n}`);
  await fast.context.close();
});

test('sharing starts from the page with the whole configuration, and each control sends its live setting', async () => {
  const { page, context, errors } = await freshPage();
  const starts = recordRequests(page, '/api/host/start');
  const live = recordRequests(page, '/api/host/live_config');

  // Idle: moving the bitrate sends nothing; the next start carries it.
  // fill() on a range input raises input and change, as a release does.
  await page.locator('#bitrate').fill('33');
  assert.equal(await text(page, '#bitrate-label'), '33 Mbps');
  await page.locator('#fps-buttons [data-fps="90"]').click();
  await sleep(300);
  assert.equal(live.length, 0, 'live settings sent while idle');

  await page.locator('#host-start').click();
  await expectToast(page, 'Đã bật chia sẻ máy!');
  assert.equal(starts.length, 1);
  const body = starts[0].body;
  assert.deepEqual(Object.keys(body).sort(), [
    'allow_clipboard_sync', 'allow_file_share', 'allow_guest_gamepad', 'allow_guest_keyboard',
    'allow_guest_mouse', 'auto_bitrate', 'bitrate_kbps', 'display_id', 'enable_audio',
    'enable_internet_tunnel', 'exclusive_host_input', 'http_port', 'jpeg_444', 'pin',
    'prefer_h264', 'relay_room', 'relay_url', 'target_fps', 'target_height', 'target_width', 'udp_port',
  ]);
  assert.equal(body.udp_port, 9792);
  assert.equal(body.http_port, server.port);
  assert.equal(body.bitrate_kbps, 33000);
  assert.equal(body.target_fps, 90);
  assert.equal(body.target_width, 1920);
  assert.equal(body.target_height, 1080);
  assert.equal(body.prefer_h264, true);
  assert.equal(body.jpeg_444, false);
  assert.equal(body.exclusive_host_input, false);
  assert.equal(body.pin, '');
  assert.equal(body.relay_url, '');

  // Hosting for real: the engine says so, and the card shows its chips.
  await waitFor(async () => (await server.status()).telemetry.hosting === true, 'hosting');
  await waitFor(async () => (await text(page, '#host-state')) === 'Đang chia sẻ', 'card in hosting state');
  assert.equal(await page.locator('#host-stop').isVisible(), true);
  assert.equal(await page.locator('#host-start').isVisible(), false);
  const chips = await page.locator('#host-chips .chip').allInnerTexts();
  assert.equal(chips.length, 3);
  assert.match(chips[0], /^\d+ FPS$/);
  assert.match(chips[1], /^\d+\.\d ms$/);
  assert.match(chips[2], /^\d+ Mbps$/);

  const cases = [
    {
      what: 'mode "Làm Việc"',
      act: () => page.locator('#view-computers [data-mode="work"]').click(),
      body: { codec: 2, jpeg_444: true, request_keyframe: true },
      toast: 'Đã chuyển sang Làm Việc (4:4:4 sắc nét · 0 ms)',
      stored: (c) => c.jpeg_444 === true && c.prefer_h264 === false,
    },
    {
      what: 'codec "H.264 GPU" of the system view',
      act: async () => {
        await page.locator('#rail-system').click();
        await page.locator('#view-system [data-mode="game"]').click();
      },
      body: { codec: 1, jpeg_444: false, request_keyframe: true },
      toast: 'Đã chuyển sang Chơi Game (H.264 GPU · 0 ms)',
      stored: (c) => c.jpeg_444 === false && c.prefer_h264 === true,
    },
    {
      what: 'frame rate 120',
      act: async () => {
        await page.locator('#rail-computers').click();
        await page.locator('#fps-buttons [data-fps="120"]').click();
      },
      body: { target_fps: 120, request_keyframe: false },
      toast: 'Đã đổi tốc độ khung hình: 120 FPS',
      stored: (c) => c.target_fps === 120,
    },
    {
      what: 'bitrate preset 45',
      act: () => page.locator('#bitrate-presets button', { hasText: '45' }).click(),
      body: { bitrate_kbps: 45000, request_keyframe: false },
      toast: 'Đã đổi băng thông trực tiếp: 45 Mbps (0 ms)',
      stored: (c) => c.bitrate_kbps === 45000,
    },
    {
      what: 'bitrate slider released at 12',
      act: async () => {
        await page.locator('#bitrate').fill('12');
      },
      body: { bitrate_kbps: 12000, request_keyframe: false },
      toast: 'Đã đổi băng thông trực tiếp: 12 Mbps (0 ms)',
      stored: (c) => c.bitrate_kbps === 12000,
    },
    {
      what: 'display choice',
      act: async () => {
        await page.locator('#rail-system').click();
        await page.locator('#display-select').dispatchEvent('change');
      },
      body: { display_id: 0, request_keyframe: true },
      toast: 'Đã chuyển sang Màn hình #1 trực tiếp (0 ms)',
      stored: (c) => c.display_id === 0,
    },
  ];
  for (const c of cases) {
    const before = live.length;
    await c.act();
    await waitFor(() => live.length > before, `live setting of ${c.what}`, 10000, 50);
    assert.equal(live.length, before + 1, c.what);
    assert.deepEqual(live[before].body, c.body, c.what);
    await expectToast(page, c.toast);
    await waitFor(async () => c.stored((await server.status()).host_config), `stored ${c.what}`);
  }

  await page.locator('#rail-computers').click();
  await page.locator('#host-stop').click();
  await expectToast(page, 'Đã dừng chia sẻ máy');
  await waitFor(async () => (await text(page, '#host-state')) === 'Sẵn sàng chia sẻ', 'card idle again');
  assert.equal(await page.locator('#host-chips').isVisible(), false);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the rights bar, presets and input options post the rights and follow the host', async () => {
  const { page, context } = await freshPage();
  const posts = recordRequests(page, '/api/host/permissions');
  const cases = [
    {
      act: () => page.locator('#right-gamepad').click(),
      body: { gamepad: false, keyboard: true, mouse: true },
      toast: 'Tay cầm Khách: ĐÃ KHÓA',
      pill: ['#right-gamepad', '🎮 Tay cầm: KHÓA'],
    },
    {
      act: () => page.locator('#right-gamepad').click(),
      body: { gamepad: true, keyboard: true, mouse: true },
      toast: 'Tay cầm Khách: ĐÃ BẬT',
      pill: ['#right-gamepad', '🎮 Tay cầm: BẬT'],
    },
    {
      act: () => page.locator('#preset-coop').click(),
      body: { gamepad: true, keyboard: false, mouse: false },
      toast: 'Chế độ Co-Op: Khách chỉ dùng Tay cầm (Đã khóa Chuột & Phím)',
      pill: ['#right-mouse', '🖱️ Chuột: KHÓA'],
    },
    {
      act: () => page.locator('#preset-full').click(),
      body: { gamepad: true, keyboard: true, mouse: true },
      toast: 'Đã mở Toàn quyền điều khiển cho Khách (Tay cầm + Chuột + Phím)',
      pill: ['#right-keyboard', '⌨️ Bàn phím: BẬT'],
    },
    {
      act: async () => {
        await page.locator('#rail-system').click();
        await page.locator('label:has(#sw-exclusive)').click();
      },
      body: { gamepad: true, keyboard: true, mouse: true, exclusive_host_input: true, allow_clipboard_sync: true },
      toast: 'Đã lưu tùy chọn Exclusive Input & Clipboard Sync',
    },
  ];
  for (const c of cases) {
    const before = posts.length;
    await c.act();
    await waitFor(() => posts.length > before, 'permissions request', 10000, 50);
    assert.deepEqual(posts[before].body, c.body);
    await expectToast(page, c.toast);
    if (c.pill) assert.equal(await text(page, c.pill[0]), c.pill[1]);
  }
  const cfg = (await server.status()).host_config;
  assert.equal(cfg.exclusive_host_input, true);
  assert.equal(cfg.allow_guest_keyboard, true);

  // A change made elsewhere reaches the pills with the next status.
  await server.post('/api/host/permissions', { gamepad: true, keyboard: false, mouse: true, exclusive_host_input: false });
  await page.locator('#rail-computers').click();
  await waitFor(async () => (await text(page, '#right-keyboard')) === '⌨️ Bàn phím: KHÓA', 'pill follows the host');
  await waitFor(() => page.locator('#sw-exclusive').isChecked().then((on) => !on), 'exclusive switch follows');
  await server.post('/api/host/permissions', { gamepad: true, keyboard: true, mouse: true });
  await context.close();
});

test('a connected viewer gets a row whose chips and kick reach the host', async () => {
  await server.post('/api/host/start', { ...(await server.status()).host_config, http_port: server.port });
  await waitFor(async () => (await server.status()).telemetry.hosting === true, 'hosting');
  const { page, context } = await freshPage();
  // A viewer session over WebSocket from a second page: a peer like any other.
  const viewer = await openPage(browser, server.url + '?guest=1');
  await viewer.page.evaluate((port) => {
    window.__ws = new WebSocket(`ws://127.0.0.1:${port}/ws/stream?pin=`);
    window.__ws.binaryType = 'arraybuffer';
  }, server.port);
  const row = page.locator('#peer-rows .peer-row');
  await waitFor(async () => (await row.count()) === 1, 'a guest row');
  const id = Number(await row.getAttribute('data-peer'));
  assert.equal(await row.locator('b').innerText(), `Khách #${id}`);
  assert.match(await row.locator('span.muted').innerText(), /^WS · \d+\.\dms/);
  await waitFor(async () => (await text(page, '#guest-count')) === 'Khách: 1', 'guest count');

  const posts = recordRequests(page, '/api/host/permissions');
  await row.locator('[data-right="keyboard"]').click();
  await waitFor(() => posts.length === 1, 'peer permissions request', 10000, 50);
  assert.deepEqual(posts[0].body, { peer_id: id, gamepad: true, keyboard: false, mouse: true });
  await expectToast(page, `Đã cập nhật quyền Khách #${id}`);
  await waitFor(
    async () => (await server.status()).telemetry.active_peers.some((p) => p.peer_id === id && p.allow_keyboard === false),
    'peer right stored',
  );

  const kicks = recordRequests(page, '/api/host/kick_peer');
  await row.locator('button', { hasText: '✕ Ngắt' }).click();
  await waitFor(() => kicks.length === 1, 'kick request', 10000, 50);
  assert.deepEqual(kicks[0].body, { peer_id: id });
  await expectToast(page, `Đã ngắt kết nối Khách #${id}`);
  await waitFor(async () => (await row.count()) === 0, 'row gone');
  assert.equal(await page.locator('#peer-rows').isVisible(), false);

  await viewer.context.close();
  await server.post('/api/host/stop');
  await context.close();
});

test('the dock and the grid open the viewer and keep the recent list', async () => {
  const { page, context } = await freshPage();
  const launches = [];
  await page.route('**/api/client/launch_native', async (route) => {
    launches.push(JSON.parse(route.request().postData()));
    await route.fulfill({ json: { ok: true } });
  });

  // An empty target asks for one and sends nothing.
  await page.locator('#dock-connect').click();
  await expectToast(page, 'Hãy nhập Mã VellCode hoặc IP máy cần kết nối');
  assert.equal(launches.length, 0);

  // The window-mode choice is stored and used by the dock.
  await page.locator('#dock-window').click();
  assert.equal(await page.evaluate(() => localStorage.getItem('vellharbor_prefer_fullscreen_v21')), '0');
  for (let i = 1; i <= 9; i++) {
    await page.locator('#dock-target').fill(`  host-${i}.lan  `);
    await page.locator('#dock-pin').fill(i === 3 ? ' 77 ' : '');
    await page.locator('#dock-target').press('Enter');
    await waitFor(() => launches.length === i, `launch ${i}`, 10000, 50);
  }
  assert.deepEqual(launches[2], { target: 'host-3.lan', udp_port: 9792, pin: '77', fullscreen: false });
  await expectToast(page, 'Đang mở Native D3D11 Cửa sổ (<3ms)...');
  const storedRecent = () => page.evaluate(() => JSON.parse(localStorage.getItem('vellharbor_recent_computers_v1')));
  // Saved when the launch reply has been read.
  let recent = await waitFor(async () => {
    const list = await storedRecent();
    return list && list[0] && list[0].target === 'host-9.lan' && list;
  }, 'ninth entry saved');
  assert.deepEqual(
    recent.map((e) => e.target),
    ['host-9.lan', 'host-8.lan', 'host-7.lan', 'host-6.lan', 'host-5.lan', 'host-4.lan', 'host-3.lan', 'host-2.lan'],
  );
  assert.equal(recent.find((e) => e.target === 'host-3.lan').pinRequired, true);
  assert.equal(recent.find((e) => e.target === 'host-4.lan').pinRequired, false);

  // The same target in other letters moves to the front, written as typed now.
  await page.locator('#dock-full').click();
  await page.locator('#dock-target').fill('HOST-5.LAN');
  await page.locator('#dock-pin').fill('');
  await page.locator('#dock-connect').click();
  await waitFor(() => launches.length === 10, 'launch 10', 10000, 50);
  assert.equal(launches[9].fullscreen, true);
  recent = await waitFor(async () => {
    const list = await storedRecent();
    return list[0].target === 'HOST-5.LAN' && list;
  }, 'entry moved to the front');
  assert.equal(recent.length, 8);
  assert.equal(recent[0].target, 'HOST-5.LAN');
  assert.equal(recent.filter((e) => e.target.toLowerCase() === 'host-5.lan').length, 1);

  // The grid shows them; a card's buttons use port 9792 and the dock's PIN.
  await waitFor(async () => (await text(page, '#grid-count')) === '8 máy', 'count pill');
  const card = page.locator('.pc-card.recent[data-target="host-7.lan"]');
  await page.locator('#dock-pin').fill(' 55 ');
  await card.locator('button', { hasText: '❐ Cửa sổ' }).click();
  await waitFor(() => launches.length === 11, 'launch from the grid', 10000, 50);
  assert.deepEqual(launches[10], { target: 'host-7.lan', udp_port: 9792, pin: '55', fullscreen: false });
  await card.locator('.pc-remove').click();
  await waitFor(async () => (await page.locator('.pc-card.recent[data-target="host-7.lan"]').count()) === 0, 'removed');
  recent = await storedRecent();
  assert.equal(recent.some((e) => e.target === 'host-7.lan'), false);

  // A stored list that is not a list, or entries without a target, never stop the page.
  await page.evaluate(() => localStorage.setItem('vellharbor_recent_computers_v1', '{"a":1}'));
  await page.reload();
  await waitFor(async () => (await text(page, '#grid-count')) === '0 máy', 'empty grid');
  assert.equal(await page.locator('#grid-hint').isVisible(), true);
  await page.evaluate(() =>
    localStorage.setItem('vellharbor_recent_computers_v1', JSON.stringify([{ name: 'x' }, { target: 'ok.lan' }, 5])),
  );
  await page.reload();
  await waitFor(async () => (await text(page, '#grid-count')) === '1 máy', 'one valid entry');
  await context.close();
});

test('a LAN host heard by beacon gets its card, named as text, and hides the same recent entry', async () => {
  const { page, context, dialogs } = await freshPage();
  await page.evaluate(() =>
    localStorage.setItem(
      'vellharbor_recent_computers_v1',
      JSON.stringify([{ target: 'ABCD-EFGH', name: 'old', pinRequired: false, lastTs: 1 }, { target: 'other.lan', name: 'o', pinRequired: false, lastTs: 1 }]),
    ),
  );
  const beacon = () => sendBeacon({ hostname: HOSTILE_NAME, vell_code: 'abcd-efgh', pin_required: true, udp_port: 9800, version: '2.3.0' });
  await beacon();
  const card = page.locator('.pc-card:not(.recent)');
  await waitFor(async () => {
    await beacon();
    return (await card.count()) === 1;
  }, 'the LAN card', 15000, 500);
  assert.equal(await card.locator('.pc-name').innerText(), `${HOSTILE_NAME} 🔒`);
  assert.equal(await card.locator('.muted').first().innerText(), '127.0.0.1 · 1920×1080 · v2.3.0');
  assert.deepEqual(await card.locator('.pill').allInnerTexts(), ['LAN', 'abcd-efgh']);
  // The recent entry equal to its code (other case) is not shown twice.
  await waitFor(async () => (await page.locator('.pc-card.recent').count()) === 1, 'one recent card');
  assert.equal(await page.locator('.pc-card.recent').getAttribute('data-target'), 'other.lan');
  assert.equal(await text(page, '#grid-count'), '2 máy');

  const launches = [];
  await page.route('**/api/client/launch_native', async (route) => {
    launches.push(JSON.parse(route.request().postData()));
    await route.fulfill({ json: { ok: false, error: 'Không tìm thấy' } });
  });
  await card.locator('button', { hasText: '⛶ Toàn màn hình' }).click();
  await waitFor(() => launches.length === 1, 'launch', 10000, 50);
  assert.deepEqual(launches[0], { target: '127.0.0.1', udp_port: 9800, pin: '', fullscreen: true });
  await expectToast(page, 'Lỗi: Không tìm thấy');
  // Its folder button opens the file-transfer view on that address.
  await card.locator('button', { hasText: '📁' }).click();
  assert.equal(await page.evaluate(() => VH.state.currentView), 'files');
  assert.deepEqual(dialogs, []);
  await context.close();
});

test('code and invitation copies, and the unplug action through the route', async () => {
  const { page, context } = await freshPage();
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url.replace(/\/$/, '') });
  const status = await server.status();
  const tele = status.telemetry;
  await page.locator('#btn-copy-code').click();
  const code = tele.vell_code || tele.short_code || tele.local_ips[0];
  await expectToast(page, `Đã sao chép Mã VellCode: ${code}`);
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), code);

  await page.locator('#btn-invite').click();
  await expectToast(page, 'Đã sao chép Link mời mở App / tải bộ cài!');
  const lan = tele.local_ips[0] || '127.0.0.1';
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), tele.internet_url || `http://${lan}:${server.port}`);

  const unplugs = recordRequests(page, '/api/host/unplug_pads');
  await page.locator('#btn-unplug-stuck').click();
  await expectToast(page, 'Đã ngắt toàn bộ tay cầm ảo trên Host');
  assert.equal(unplugs.length, 1);
  await context.close();
});

test('guest=1 on the machine itself shows the guest page', async () => {
  const { page, context } = await openPage(browser, server.url + '?guest=1');
  await waitFor(() => page.locator('#guest').isVisible(), 'guest card');
  assert.equal(await page.locator('#frame').isVisible(), false);
  assert.equal(await page.evaluate(() => VH.mode), 'guest');
  await context.close();
});

test('a start that fails tells why', async () => {
  const { page, context } = await freshPage();
  // The host's UDP port held by someone else: the engine's own error text.
  const dgram = await import('node:dgram');
  const holder = dgram.createSocket('udp4');
  await new Promise((r) => holder.bind(9792, '0.0.0.0', r));
  try {
    await page.locator('#host-start').click();
    await waitFor(async () => (await toastText(page)).startsWith('Lỗi bật Host: Failed binding UDP port 9792'), 'failure toast', 8000, 50);
  } finally {
    holder.close();
  }
  await server.post('/api/host/stop');
  // No service at all.
  await page.route('**/api/host/start', (route) => route.abort());
  await page.locator('#host-start').click();
  await expectToast(page, 'Không kết nối được dịch vụ VellHarbor cục bộ');
  await context.close();
});

test('a new code is asked for and shown', async () => {
  const { page, context } = await freshPage();
  const before = (await server.status()).telemetry;
  await page.locator('#btn-regen-code').click();
  await waitFor(async () => (await toastText(page)).startsWith('Đã tạo mã VellCode mới: '), 'toast', 8000, 50);
  const after = (await server.status()).telemetry;
  assert.notEqual(after.short_code, before.short_code);
  assert.equal(await toastText(page), 'Đã tạo mã VellCode mới: ' + (after.vell_code || after.short_code));
  await waitFor(async () => (await text(page, '#code-text')) === (after.vell_code || after.short_code), 'new code shown');
  await context.close();
});

test('the toast shows the newest text and hides 2400 ms after it', async () => {
  const { page, context } = await openPage(browser, null);
  await page.clock.install();
  await page.goto(server.url);
  // The installed clock runs along with real time until paused.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  await page.evaluate(() => VH.toast('một'));
  await page.clock.runFor(1000);
  await page.evaluate(() => VH.toast('hai'));
  assert.equal(await toastText(page), 'hai');
  await page.clock.runFor(2399);
  assert.equal(await page.locator('#toast.show').count(), 1, 'hidden before 2400 ms after the newest toast');
  await page.clock.runFor(2);
  assert.equal(await page.locator('#toast.show').count(), 0, 'still shown 2400 ms after the newest toast');
  await context.close();
});

test('copying without the asynchronous clipboard goes through a text area, and a refusal says so', async () => {
  const cases = [
    { refuse: false, toast: null },
    { refuse: true, toast: 'Không thể sao chép tự động' },
  ];
  for (const c of cases) {
    const { page, context } = await openPage(browser, null);
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url.replace(/\/$/, '') });
    await page.addInitScript((refuse) => {
      window.__clipboard = navigator.clipboard;
      Object.defineProperty(Navigator.prototype, 'clipboard', { configurable: true, get: () => undefined });
      if (refuse) document.execCommand = () => false;
    }, c.refuse);
    await page.goto(server.url);
    await waitFor(() => page.evaluate(() => VH.state.lastStatus !== null), 'first status');
    await page.evaluate(() => window.__clipboard.writeText('before'));
    const tele = (await server.status()).telemetry;
    const code = tele.vell_code || tele.short_code || tele.local_ips[0];
    await page.locator('#btn-copy-code').click();
    await expectToast(page, c.toast || `Đã sao chép Mã VellCode: ${code}`);
    assert.equal(await page.evaluate(() => window.__clipboard.readText()), c.refuse ? 'before' : code);
    assert.equal(await page.locator('textarea.copy-scratch').count(), 0, 'the text area is left behind');
    await context.close();
  }
});

test('the system view draws the diagnostics, connections and displays from the status', async () => {
  const { page, context } = await freshPage();
  await page.locator('#rail-system').click();
  assert.equal(await page.locator('#view-system').isVisible(), true);
  assert.equal(await page.locator('#view-computers').isVisible(), false);
  assert.equal(await page.locator('#rail-system.active').count(), 1);
  const status = await page.evaluate(() => VH.state.lastStatus);
  const tele = status.telemetry;
  const cells = await page.locator('#diag-grid .diag-cell').evaluateAll((ns) =>
    ns.map((n) => [n.children[0].textContent, n.children[1].textContent]),
  );
  const lanVpn = [...tele.local_ips, ...tele.vpn_ips];
  let tunnel = tele.tunnel_status || 'idle';
  if (tele.stun_public_addr) tunnel += ` · STUN ${tele.stun_public_addr}`;
  if (tele.tunnel_error) tunnel += ` · ${tele.tunnel_error}`;
  const grouped = (n) => page.evaluate((v) => v.toLocaleString(), n);
  assert.deepEqual(cells, [
    ['ViGEmBus Driver', status.vigem_ready ? 'Sẵn sàng (Xbox 360 + DS4)' : 'Chưa cài đặt / Không phản hồi'],
    ['HidHide Chống Nhân Đôi', status.hidhide_available ? 'Đã phát hiện HidHide' : 'Chưa cài (Dùng Raw HID ưu tiên)'],
    ['Capture Backend', tele.capture_backend || 'Chờ bật Host (WGC Zero-Copy / DXGI)'],
    ['GPU Encoder', tele.encoder_name || 'Chờ bật Host'],
    ['SDL_GameControllerDB', `${await grouped(status.sdl_db_entries)} tay cầm hỗ trợ`],
    ['Internet Tunnel & STUN', tunnel],
    ['Mạng LAN / VPN', lanVpn.length ? lanVpn.join(' · ') : '127.0.0.1'],
    ['Lưu lượng khung hình', `${await grouped(tele.frames_sent)} frames · ${await grouped(tele.audio_packets_sent)} audio pkts`],
  ]);
  assert.equal(await text(page, '#conn-summary'), `0 phiên · 0 tay cầm ảo`);
  assert.equal(
    await text(page, '#conn-body'),
    `Chưa có khách đang kết nối. Tổng WS: ${tele.ws_clients} · UDP: ${tele.udp_clients}.`,
  );
  assert.equal(await text(page, '#disp-summary'), `${status.displays.length} màn hình`);
  const rows = await page.locator('#disp-body tbody tr').evaluateAll((rs) => rs.map((r) => [...r.cells].map((c) => c.textContent)));
  assert.deepEqual(
    rows,
    status.displays.map((d) => [`${d.id + 1}${d.is_primary ? ' ★' : ''}`, d.monitor_name, `${d.width}×${d.height}`, d.gpu_name]),
  );
  const options = await page.locator('#display-select option').allTextContents();
  assert.deepEqual(options, status.displays.map((d) => `#${d.id + 1} ${d.monitor_name} (${d.width}×${d.height} · ${d.gpu_name})`));

  await page.locator('#rail-computers').click();
  await page.locator('#btn-open-files').click();
  assert.equal(await page.evaluate(() => VH.state.currentView), 'files');
  assert.equal(await page.locator('#view-files').isVisible(), true);
  await page.evaluate(() => VH.showView('nowhere'));
  assert.equal(await page.evaluate(() => VH.state.currentView), 'computers');
  await context.close();
});

test('the form is filled from the host settings once per page load', async () => {
  // What the host holds before the page opens: a start with a PIN and a
  // resolution of the list, then live settings.
  const cfg = (await server.status()).host_config;
  await server.post('/api/host/start', { ...cfg, http_port: server.port, pin: '2468', target_width: 1280, target_height: 720, auto_bitrate: false, enable_audio: false, enable_internet_tunnel: false });
  await server.post('/api/host/stop');
  const cases = [
    { live: { target_fps: 144, bitrate_kbps: 70000, codec: 2, jpeg_444: true }, fps: 144, mbps: '70 Mbps', mode: 'work' },
    { live: { target_fps: 30, bitrate_kbps: 2000, codec: 1, jpeg_444: false }, fps: 30, mbps: '5 Mbps', mode: 'game' },
    { live: { bitrate_kbps: 100000 }, fps: 30, mbps: '80 Mbps', mode: 'game' },
  ];
  for (const c of cases) {
    await server.post('/api/host/live_config', c.live);
    const { page, context } = await freshPage();
    const label = JSON.stringify(c.live);
    assert.equal(await page.locator('#fps-buttons .seg-btn.active').innerText(), String(c.fps), label);
    assert.equal(await text(page, '#bitrate-label'), c.mbps, label);
    assert.equal(await page.locator('#view-computers .seg-btn.active[data-mode]').getAttribute('data-mode'), c.mode, label);
    assert.equal(await page.locator('#host-pin').inputValue(), '2468');
    assert.equal(await page.locator('#resolution').inputValue(), '1280x720');
    assert.equal(await page.locator('#sw-auto-bitrate').isChecked(), false);
    assert.equal(await page.locator('#sw-audio').isChecked(), false);
    assert.equal(await page.locator('#sw-tunnel').isChecked(), false);
    assert.equal(await page.locator('#sys-sw-tunnel').isChecked(), false);
    assert.equal(await page.locator('#sw-file-share').isChecked(), true);

    // Later statuses leave the form alone.
    await page.locator('#host-pin').fill('');
    await server.post('/api/host/live_config', { target_fps: 60, bitrate_kbps: 40000 });
    await waitFor(() => page.evaluate(() => VH.state.lastStatus.host_config.target_fps === 60), 'next status');
    await waitFor(() => page.evaluate(() => VH.state.lastStatus.host_config.bitrate_kbps === 40000), 'next status');
    assert.equal(await page.locator('#fps-buttons .seg-btn.active').innerText(), String(c.fps), label);
    assert.equal(await text(page, '#bitrate-label'), c.mbps, label);
    assert.equal(await page.locator('#host-pin').inputValue(), '');
    await context.close();
    await server.post('/api/host/live_config', c.live);
  }
  await server.post('/api/host/start', { ...cfg, http_port: server.port, pin: '' });
  await server.post('/api/host/stop');
});

test('unplug and slot-claim reset go through the feed socket when it takes them, else through the routes', async () => {
  const cases = [
    { button: '#btn-unplug-all', message: { type: 'unplug_host_pads' }, route: '/api/host/unplug_pads', toast: 'Đã ngắt toàn bộ tay cầm ảo trên Host' },
    {
      button: '#btn-reset-claims',
      message: { type: 'reset_claims' },
      route: '/api/controllers/reset_claims',
      toast: 'Đã xóa trạng thái nhận slot — bấm nút bất kỳ trên tay cầm để nhận lại',
    },
  ];
  for (const c of cases) {
    for (const socketTakes of [true, false, null]) {
      const { page, context } = await freshPage();
      const posts = recordRequests(page, c.route);
      // null: no socket at all; false: a socket that is not open.
      await page.evaluate((takes) => {
        window.__sent = [];
        if (takes !== null) {
          VH.setFeedSocket({
            send: (m) => {
              window.__sent.push(m);
              return takes;
            },
          });
        }
      }, socketTakes);
      await page.locator('#rail-system').click();
      await page.locator(c.button).click();
      await expectToast(page, c.toast);
      const sent = await page.evaluate(() => window.__sent);
      const label = `${c.button} with socket ${socketTakes}`;
      assert.deepEqual(sent, socketTakes === null ? [] : [c.message], label);
      assert.equal(posts.length, socketTakes === true ? 0 : 1, label);
      await context.close();
    }
  }
});
