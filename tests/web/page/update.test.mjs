// The update card against a real instance: the check that runs by itself
// after load, the check from the buttons, installing an offer, the
// auto-update switch and the install link.
//
// An install must never really run here (it would replace the executable
// under test), so every page's POST /api/update/apply is answered by the test
// itself and only recorded. Offers come from real sources where they can be
// made safely (a LAN peer's manifest, an installer in Downloads); the maker's
// endpoint over HTTPS is doubled in the check reply, since the program's own
// background updater would install a real offer of that kind.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  launchBrowser,
  pagesClosedAfterEach,
  screenshotPath,
  sendBeacon,
  startHttpStandIn,
  startServer,
  waitFor,
} from './harness.mjs';

let browser;
let server;

before(async () => {
  browser = await launchBrowser();
  server = await startServer({ name: 'update' });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// Pages a failed test leaves open are closed before the next test starts.
const openPage = pagesClosedAfterEach(afterEach);

const APPLY_TEXT = '⬆ Tự Động Update & Khởi Động Lại';

const cloudOffer = (o = {}) => ({
  version: '2.4.0',
  source_label: 'Cloudflare (vellharbor.pages.dev)',
  source_kind: 'cloud',
  tls: true,
  host: 'vellharbor.pages.dev',
  port: 443,
  path: '/api/update/binary',
  local_file: '',
  expected_sha256: 'ab'.repeat(32),
  size_bytes: 123456,
  notes: 'Bản 2.4.0: nhanh hơn',
  ...o,
});

const isPath = (p) => (r) => new URL(r.url()).pathname === p;

// The page with its update routes watched before it loads. `offer` (or a
// function of the real reply) replaces the check's candidate; without it the
// real reply passes. Installs are answered with `applyReply`, or fail
// outright when it is 'abort'.
async function updatePage(opts = {}) {
  const s = opts.server || server;
  const p = await openPage(browser, null, { width: opts.width || 1280, height: opts.height || 860 });
  const checks = [];
  const applies = [];
  await p.page.route('**/api/update/check', async (route) => {
    const body = JSON.parse(route.request().postData());
    const res = await route.fetch();
    let reply = await res.json();
    if (opts.check) reply = opts.check(reply);
    checks.push({ body, reply });
    await route.fulfill({ response: res, json: reply });
  });
  await p.page.route('**/api/update/apply', async (route) => {
    applies.push(JSON.parse(route.request().postData()));
    if (opts.applyReply === 'abort') await route.abort();
    else await route.fulfill({ json: opts.applyReply || { ok: false, error: 'không được cài trong phép thử' } });
  });
  await p.context.addInitScript(() => {
    window.__toasts = [];
    document.addEventListener('DOMContentLoaded', () => {
      const t = document.getElementById('toast');
      new MutationObserver(() => window.__toasts.push(t.textContent)).observe(t, { childList: true, characterData: true, subtree: true });
    });
  });
  await p.page.goto(s.url);
  return { ...p, checks, applies, toasts: () => p.page.evaluate(() => window.__toasts.slice()) };
}

const offering = (candidate, o = {}) => (reply) => ({ ...reply, available: true, candidate, ...o });

// Every request the page made before this one has been seen once this
// marker request is.
async function settle(page) {
  const marker = page.waitForRequest((r) => r.url().endsWith('/api/guest_info?settle'));
  await page.evaluate(() => fetch('/api/guest_info?settle'));
  await marker;
}

async function expectMarked(page, version, label) {
  assert.equal(await page.locator('#upd-headline').innerText(), `Có phiên bản mới v${version} (${label})`);
  // The card may sit in a hidden view: its own parts' hidden flags tell.
  assert.equal(await page.locator('#upd-apply').evaluate((x) => x.hidden), false);
  assert.equal(await page.locator('#rail-dot-system').evaluate((x) => x.hidden), false);
  assert.equal(await page.locator('#upd-top-btn').innerText(), `⬆ Update v${version}`);
  assert.equal(await page.locator('#upd-top-btn').evaluate((b) => b.classList.contains('lit')), true);
  assert.equal(await page.locator('#upd-card').evaluate((c) => c.classList.contains('upd-has-offer')), true);
}

test('the check after load installs an offer of the maker\'s endpoint over HTTPS when not hosting, sends it back unchanged and reloads', async () => {
  const offer = cloudOffer();
  const p = await updatePage({ check: offering(offer), applyReply: { ok: true, restarting: true, path: '/x/vellharbor' } });
  await waitFor(() => p.applies.length === 1, 'the install request');
  assert.equal(p.checks.length, 1);
  assert.deepEqual(p.checks[0].body, { custom_target: '', recent_targets: [] });
  assert.deepEqual(p.applies[0], { candidate: offer });
  await expectMarked(p.page, '2.4.0', 'Cloudflare (vellharbor.pages.dev)');
  assert.equal(await p.page.locator('#upd-status').innerText(), 'Bản 2.4.0: nhanh hơn');
  await waitFor(async () => (await p.page.locator('#upd-apply').innerText()) === 'Đang khởi động lại...', 'the restarting text');
  assert.equal(await p.page.locator('#upd-apply').isDisabled(), true);
  // Silent: the check button never changed, and the found-update toast of a
  // check by hand did not show.
  assert.equal(await p.page.locator('#upd-check').innerText(), 'Kiểm tra Cập nhật');
  assert.deepEqual(await p.toasts(), [
    'Phát hiện bản mới v2.4.0 trên Cloudflare — đang tự động cập nhật...',
    'Cập nhật thành công! VellHarbor đang tự khởi động lại sang bản mới...',
  ]);
  // Then the page reloads onto the restarted server.
  await p.page.waitForEvent('load', { timeout: 10000 });
  assert.deepEqual(p.errors, []);
  await p.context.close();
});

test('the check after load never installs on its own an offer from a LAN peer, an installer on disk, plain HTTP or a typed address', async () => {
  const cases = [
    {
      what: 'a LAN peer heard by beacon (real check)',
      async setup() {
        const peer = await startHttpStandIn((req, res) => {
          if (req.url !== '/api/update/manifest') {
            res.writeHead(404);
            res.end();
            return;
          }
          res.writeHead(200, { 'content-type': 'application/json' });
          res.end(JSON.stringify({ exe_sha256: 'cd'.repeat(32), exe_size: 999, has_setup: false, hostname: 'PEER-PC', notes: 'Bản của máy LAN', version: '2.4.0' }));
        });
        // The shared instance: only one listener hears a beacon on this machine.
        const s = server;
        await waitFor(async () => {
          await sendBeacon({ hostname: 'PEER-PC', ip: '127.0.0.1', http_port: peer.port });
          return (await s.status()).discovered_hosts.some((h) => h.http_port === peer.port || h.hostname === 'PEER-PC');
        }, 'the peer in the LAN list', 15000, 300);
        return { server: s, done: () => peer.close() };
      },
      label: 'PEER-PC (127.0.0.1)',
      kind: 'peer',
      notes: 'Bản của máy LAN',
    },
    {
      what: 'an installer in Downloads, without a hash (real check)',
      async setup() {
        const s = await startServer({ name: 'update-setup' });
        fs.writeFileSync(path.join(s.dirs['home/Downloads'], 'VellHarbor-Setup-v2.4.0-x64.run'), 'not really an installer');
        return { server: s, done: () => s.stop() };
      },
      label: 'Tệp cục bộ (VellHarbor-Setup-v2.4.0-x64.run)',
      kind: 'local_setup',
    },
    {
      what: 'the maker\'s endpoint over plain HTTP (doubled)',
      check: offering(cloudOffer({ tls: false, port: 80 })),
      label: 'Cloudflare (vellharbor.pages.dev)',
      kind: 'cloud',
    },
    {
      what: 'a typed address over HTTPS, its label markup-like (doubled)',
      check: offering(cloudOffer({ source_kind: 'url', source_label: '<img src=x onerror=alert(1)>', notes: '' }), { message: 'Có bản mới <b>v2.4.0</b>' }),
      label: '<img src=x onerror=alert(1)>',
      kind: 'url',
      status: 'Có bản mới <b>v2.4.0</b>',
    },
  ];
  for (const c of cases) {
    const env = c.setup ? await c.setup() : { server, done: async () => {} };
    try {
      const p = await updatePage({ server: env.server, check: c.check });
      await waitFor(async () => (await p.page.locator('#upd-headline').innerText()).startsWith('Có phiên bản mới'), `${c.what}: the offer shown`);
      await settle(p.page);
      assert.equal(p.applies.length, 0, `${c.what}: installed without a click`);
      const candidate = p.checks[0].reply.candidate;
      assert.equal(candidate.source_kind, c.kind, c.what);
      await expectMarked(p.page, '2.4.0', c.label);
      if (c.notes || c.status) assert.equal(await p.page.locator('#upd-status').innerText(), c.status || c.notes, c.what);
      assert.equal(await p.page.locator('#upd-card img, #upd-card b').count(), 0, c.what);
      assert.deepEqual(p.dialogs, [], c.what);
      assert.ok(!(await p.toasts()).some((t) => t.startsWith('Phát hiện')), `${c.what}: the unattended-install toast`);
      // A click installs it, the offer sent back as it came.
      await p.page.locator('#rail-system').click();
      await p.page.locator('#upd-apply').click();
      await waitFor(() => p.applies.length === 1, `${c.what}: the install request`);
      assert.deepEqual(p.applies[0], { candidate }, c.what);
      await waitFor(async () => (await p.toasts()).includes('Lỗi cập nhật: không được cài trong phép thử'), `${c.what}: the failure toast`);
      await waitFor(async () => !(await p.page.locator('#upd-apply').isDisabled()), `${c.what}: the button back`);
      assert.equal(await p.page.locator('#upd-apply').innerText(), APPLY_TEXT, c.what);
      await p.context.close();
    } finally {
      await env.done();
    }
  }
});

test('the check after load only marks the card while hosting, or when automatic updates are off', async () => {
  const cases = [
    { what: 'hosting', hosting: true, check: offering(cloudOffer()) },
    { what: 'automatic updates off', hosting: false, check: offering(cloudOffer(), { auto_update_enabled: false }) },
  ];
  for (const c of cases) {
    if (c.hosting) {
      await server.post('/api/host/start', { ...(await server.status()).host_config, http_port: server.port });
      await waitFor(async () => (await server.status()).telemetry.hosting === true, 'hosting');
    }
    const p = await updatePage({ check: c.check });
    try {
      await waitFor(() => p.checks.length === 1, `${c.what}: the check`);
      await waitFor(async () => (await p.page.locator('#upd-headline').innerText()).startsWith('Có phiên bản mới'), `${c.what}: the offer shown`);
      await settle(p.page);
      assert.equal(p.applies.length, 0, `${c.what}: installed`);
      await expectMarked(p.page, '2.4.0', 'Cloudflare (vellharbor.pages.dev)');
      assert.deepEqual(await p.toasts(), [], c.what);
    } finally {
      await p.context.close();
      if (c.hosting) {
        await server.post('/api/host/stop');
        await waitFor(async () => (await server.status()).telemetry.hosting === false, 'hosting stopped');
      }
    }
  }
});

test('a check by hand: the button waits, the body carries the custom source and four recent targets, the outcome is told', async () => {
  let mode = 'real';
  let release;
  const p = await updatePage({
    check: (reply) => (mode === 'offer' ? offering(cloudOffer({ source_kind: 'peer', tls: false, source_label: 'PEER' }))(reply) : reply),
  });
  await waitFor(() => p.checks.length === 1, 'the check after load');
  await p.page.evaluate(() =>
    localStorage.setItem(
      'vellharbor_recent_computers_v1',
      JSON.stringify(['a', 'b', 'c', 'd', 'e', 'f'].map((t) => ({ target: `host-${t}`, name: t, pinRequired: false, lastTs: 1 }))),
    ),
  );
  // Held until the button has been looked at.
  const hold = async (route) => {
    await new Promise((r) => (release = r));
    await route.fallback();
  };
  await p.page.route('**/api/update/check', hold);
  await p.page.locator('#rail-system').click();
  await p.page.locator('#upd-custom').fill('  127.0.0.1:1  ');
  await p.page.locator('#upd-check').click();
  await waitFor(() => release, 'the held check');
  assert.equal(await p.page.locator('#upd-check').innerText(), 'Đang kiểm tra...');
  assert.equal(await p.page.locator('#upd-check').isDisabled(), true);
  release();
  await waitFor(() => p.checks.length === 2, 'the check by hand');
  assert.deepEqual(p.checks[1].body, { custom_target: '127.0.0.1:1', recent_targets: ['host-a', 'host-b', 'host-c', 'host-d'] });
  const message = p.checks[1].reply.message;
  await waitFor(async () => (await p.toasts()).includes(message), `the no-update toast "${message}" (seen: ${JSON.stringify(await p.toasts())})`);
  assert.equal(await p.page.locator('#upd-status').innerText(), message);
  assert.equal(await p.page.locator('#upd-apply').isVisible(), false);
  assert.equal(await p.page.locator('#rail-dot-system').evaluate((x) => x.hidden), true);
  assert.equal(await p.page.locator('#upd-top-btn').innerText(), '⬆ Tự Update');
  assert.equal(await p.page.locator('#upd-check').innerText(), 'Kiểm tra Cập nhật');
  assert.equal(await p.page.locator('#upd-check').isDisabled(), false);
  await p.page.unroute('**/api/update/check', hold);

  // Enter in the custom field checks too; an offer found by hand is never installed by itself.
  mode = 'offer';
  const seen = p.checks.length;
  await p.page.locator('#upd-custom').press('Enter');
  await waitFor(async () => (await p.toasts()).includes('Tìm thấy VellHarbor v2.4.0! Bấm Tự Động Update ngay.'), 'the found toast');
  assert.equal(p.checks.length, seen + 1);
  await settle(p.page);
  assert.equal(p.applies.length, 0);
  await expectMarked(p.page, '2.4.0', 'PEER');

  // The top bar's button shows the system view and checks.
  await p.page.locator('#rail-files').click();
  await p.page.locator('#upd-top-btn').click();
  await waitFor(() => p.checks.length === seen + 2, 'the check from the top bar');
  assert.equal(await p.page.evaluate(() => VH.state.currentView), 'system');
  await p.context.close();
});

test('failed checks: a request that fails is told, a reply that is not successful changes nothing', async () => {
  const p = await updatePage({ check: offering(cloudOffer({ source_kind: 'peer', tls: false, source_label: 'PEER' })) });
  await waitFor(async () => (await p.page.locator('#upd-headline').innerText()).startsWith('Có phiên bản mới'), 'the offer');
  await p.page.locator('#rail-system').click();
  const cases = [
    { what: 'refused', answer: (route) => route.abort(), toast: 'Lỗi kiểm tra cập nhật' },
    { what: 'server error', answer: (route) => route.fulfill({ status: 500, body: '' }), toast: null },
  ];
  for (const c of cases) {
    await p.page.route('**/api/update/check', c.answer);
    const before = await p.toasts();
    const done = p.page.waitForEvent('requestfailed', { predicate: isPath('/api/update/check') }).catch(() => null);
    const answered = p.page.waitForResponse(isPath('/api/update/check')).catch(() => null);
    await p.page.locator('#upd-check').click();
    await Promise.race([done, answered]);
    await waitFor(async () => (await p.page.locator('#upd-check').innerText()) === 'Kiểm tra Cập nhật', `${c.what}: the button back`);
    const after = await p.toasts();
    assert.deepEqual(after.slice(before.length), c.toast ? [c.toast] : [], c.what);
    // The offer found before stays.
    await expectMarked(p.page, '2.4.0', 'PEER');
    await p.page.unroute('**/api/update/check', c.answer);
  }
  await p.context.close();
});

test('the status poll leaves the headline a check or an install put on the card', async () => {
  const peerOffer = offering(cloudOffer({ source_kind: 'peer', tls: false, source_label: 'PEER' }));
  const cases = [
    { what: 'a check that found nothing', check: (r) => ({ ...r, any_source_answered: true }), install: false, headline: 'Đang ở bản mới nhất v2.3.0' },
    { what: 'a check no place answered', check: (r) => ({ ...r, any_source_answered: false }), install: false, headline: 'Kiểm tra cập nhật thất bại' },
    { what: 'an offer found', check: peerOffer, install: false, headline: 'Có phiên bản mới v2.4.0 (PEER)' },
    { what: 'an install under way', check: peerOffer, install: true, headline: 'Có phiên bản mới v2.4.0 (PEER)' },
  ];
  for (const c of cases) {
    const p = await updatePage({ check: c.check });
    // Before any check the poll names the running version.
    await waitFor(() => p.page.evaluate(() => VH.state.lastStatus !== null), `${c.what}: first status`);
    assert.equal(await p.page.locator('#upd-headline').innerText(), 'Đang dùng VellHarbor 2.3.0', c.what);
    await waitFor(() => p.checks.length === 1, `${c.what}: the check after load`);
    await waitFor(async () => (await p.page.locator('#upd-headline').innerText()) === c.headline, `${c.what}: the check's headline`);
    if (c.install) {
      // The download and hash check take their time: the install is held.
      await p.page.route('**/api/update/apply', () => {});
      await p.page.locator('#rail-system').click();
      await p.page.locator('#upd-apply').click();
      await waitFor(async () => (await p.page.locator('#upd-apply').innerText()) === 'Đang tải & xác thực SHA-256...', `${c.what}: the install under way`);
    }
    // Two polls answered after the headline was set, each drawn.
    for (let i = 0; i < 2; i++) await p.page.waitForResponse(isPath('/api/status'));
    await p.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await p.page.locator('#upd-headline').innerText(), c.headline, `${c.what}: after the polls`);
    await p.context.close();
  }
});

test('an install that fails outright reloads onto the restarted server; one without an offer is refused by the page', async () => {
  const p = await updatePage({ check: offering(cloudOffer({ source_kind: 'peer', tls: false, source_label: 'PEER' })), applyReply: 'abort' });
  await p.page.locator('#rail-system').click();
  // Before any offer exists.
  await p.page.locator('#upd-apply').dispatchEvent('click');
  await waitFor(async () => (await p.toasts()).includes('Chưa có bản cập nhật khả dụng'), 'the no-offer toast');
  assert.equal(p.applies.length, 0);
  await waitFor(() => p.page.locator('#upd-apply').isVisible(), 'the apply button');
  await p.page.locator('#upd-apply').click();
  await waitFor(async () => (await p.toasts()).includes('Đang khởi động lại VellHarbor bản mới...'), 'the restarting toast');
  assert.equal(p.applies.length, 1);
  await p.page.waitForEvent('load', { timeout: 10000 });
  await p.context.close();
});

test('the auto-update switch saves the preference and follows the status', async () => {
  const prefsFile = path.join(server.dirs.appdata, 'VellHarbor', 'updater_prefs.json');
  const p = await updatePage();
  await waitFor(() => p.page.evaluate(() => VH.state.lastStatus !== null), 'first status');
  await p.page.locator('#rail-system').click();
  const toggle = p.page.locator('#upd-auto');
  assert.equal(await toggle.isChecked(), true);
  const posts = [];
  p.page.on('request', (r) => {
    if (isPath('/api/update/prefs')(r)) posts.push(JSON.parse(r.postData()));
  });
  const cases = [
    [false, 'Đã TẮT tự động cập nhật ngầm (chỉ cập nhật khi bấm tay)'],
    [true, 'Đã BẬT tự động cập nhật ngầm từ Cloudflare khi mở app'],
  ];
  for (const [on, toast] of cases) {
    await p.page.locator('.upd-switch').click();
    await waitFor(async () => (await p.toasts()).at(-1) === toast, `toast "${toast}"`);
    assert.deepEqual(posts.at(-1), { auto_update_on_startup: on });
    assert.equal(fs.readFileSync(prefsFile, 'utf8'), `{\n  "auto_update_on_startup": ${on}\n}`);
  }
  // Saved elsewhere: the switch follows the next status while it has no focus.
  await p.page.locator('#upd-custom').focus();
  await server.post('/api/update/prefs', { auto_update_on_startup: false });
  await waitFor(async () => !(await toggle.isChecked()), 'the switch off from the status');
  await server.post('/api/update/prefs', { auto_update_on_startup: true });
  await waitFor(() => toggle.isChecked(), 'the switch on from the status');

  await p.page.route('**/api/update/prefs', (route) => route.abort());
  await p.page.locator('.upd-switch').click();
  await waitFor(async () => (await p.toasts()).at(-1) === 'Lỗi lưu tùy chọn Tự Update', 'the failure toast');
  await p.context.close();
});

test('the install link is the status\'s update address, else the built-in one, with /setup', async () => {
  const cases = [
    { what: 'from the status', status: (s) => s, want: (s) => `${s.cloud_update_url}/setup` },
    { what: 'built in', status: (s) => ({ ...s, cloud_update_url: undefined }), want: () => 'https://vellharbor.pages.dev/setup' },
  ];
  for (const c of cases) {
    const real = await server.status();
    const p = await openPage(browser, null);
    await p.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url.replace(/\/$/, '') });
    await p.page.route('**/api/status', async (route) => {
      const res = await route.fetch();
      await route.fulfill({ response: res, json: c.status(await res.json()) });
    });
    await p.page.goto(server.url);
    await waitFor(() => p.page.evaluate(() => VH.state.lastStatus !== null), 'first status');
    await p.page.locator('#rail-system').click();
    await p.page.locator('#upd-copy').click();
    const link = c.want(real);
    await waitFor(async () => (await p.page.locator('#toast').textContent()) === `Đã sao chép link tải bộ cài Cloudflare: ${link}`, `${c.what}: toast`);
    assert.equal(await p.page.evaluate(() => navigator.clipboard.readText()), link, c.what);
    await p.context.close();
  }
});

test('screenshots of the update card with an offer at three widths', async () => {
  for (const [width, height] of [[1280, 860], [860, 1000], [600, 1100]]) {
    const p = await updatePage({
      width,
      height,
      check: offering(cloudOffer({ source_kind: 'peer', tls: false, source_label: 'PEER-PC (192.168.1.20)', notes: 'Bản 2.4.0: tay cầm DualSense Edge, truyền file nhanh hơn, sửa lỗi âm thanh' })),
    });
    await p.page.locator('#rail-system').click();
    await waitFor(async () => (await p.page.locator('#upd-headline').innerText()).startsWith('Có phiên bản mới'), 'the offer');
    const overflow = await p.page.evaluate(() => {
      const card = document.getElementById('upd-card');
      return card.scrollWidth - card.clientWidth;
    });
    assert.ok(overflow <= 0, `the card is ${overflow}px too wide at ${width}px`);
    await p.page.screenshot({ path: screenshotPath(`update-${width}`), fullPage: true });
    await p.context.close();
  }
});
