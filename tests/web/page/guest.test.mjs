// The guest page, opened through an address that is not the machine's own
// loopback name: the landing card, the native-viewer link, the installer
// link and the shared-file list, with and without a PIN, and names from
// outside that must stay text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, openPage, recordRequests, sleep, startServer, waitFor } from './harness.mjs';

const HOSTILE_FILE = '<img src=x onerror=alert(1)>';
const HOSTILE_HOST = '<img src=y onerror=alert(2)>';
let server;
let browser;
let sharedDir;

before(async () => {
  server = await startServer({ name: 'guest', computerName: HOSTILE_HOST });
  browser = await launchBrowser();
  sharedDir = (await server.status()).shared_dir;
  fs.mkdirSync(sharedDir, { recursive: true });
  fs.writeFileSync(path.join(sharedDir, HOSTILE_FILE), 'hello');
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const text = (page, sel) => page.locator(sel).innerText();

// Records the vellharbor:// navigations the page asks for (the browser has
// no handler for them, so the page itself stays where it is).
function launchLinks(page) {
  const links = [];
  page.on('request', (r) => {
    if (r.url().startsWith('vellharbor:')) links.push(r.url());
  });
  return links;
}

async function config(overrides) {
  const cfg = (await server.status()).host_config;
  return { ...cfg, http_port: server.port, ...overrides };
}

test('without a PIN the card shows, the frame hides and the shared list loads at once', async () => {
  const info = await (await fetch(`http://127.0.0.1:${server.port}/api/guest_info`)).json();
  assert.equal(info.allow_file_share, true);
  assert.equal(info.pin_required, false);
  const { page, context, errors, dialogs } = await openPage(browser, server.guestUrl);
  assert.equal(await page.evaluate(() => VH.mode), 'guest');
  await waitFor(() => page.locator('#guest').isVisible(), 'guest card');
  assert.equal(await page.locator('#frame').isVisible(), false);
  await waitFor(async () => (await text(page, '#g-name')) === HOSTILE_HOST, 'host name as text');
  assert.equal(await text(page, '#g-meta'), 'Chủ máy chưa bật chế độ chia sẻ màn hình');
  assert.equal(await page.locator('#g-pin-box').isVisible(), false);
  assert.equal(await page.locator('#g-code-box').isVisible(), info.short_code !== '');

  const row = page.locator('#g-file-list .g-file');
  await waitFor(async () => (await row.count()) === 1, 'the shared file, without a click');
  assert.equal(await row.locator('.g-file-name').innerText(), HOSTILE_FILE);
  assert.equal(await row.locator('.muted').innerText(), '5 B');
  const href = await row.locator('a').getAttribute('href');
  assert.match(href, /^\/api\/files\/download\/[^?]+$/);
  assert.equal(await page.evaluate((h) => fetch(h).then((r) => r.text()), href), 'hello');
  assert.equal(await page.locator('img').count(), 0);
  assert.deepEqual(dialogs, []);

  // The installer link, and the administrator routes refused from here.
  assert.equal(await page.locator('#g-setup').getAttribute('href'), '/api/update/setup');
  assert.equal(await page.evaluate(() => fetch('/api/status').then((r) => r.status)), 403);
  assert.deepEqual(errors.filter((e) => !/403/.test(e)), []);

  // The launch link: the short code, else this page's host and port.
  const links = launchLinks(page);
  await page.locator('#g-launch').click();
  await waitFor(() => links.length === 1, 'launch navigation', 10000, 50);
  const target = info.short_code || `127.0.0.2:${server.port}`;
  assert.equal(links[0], `vellharbor://connect/${encodeURIComponent(target)}?fullscreen=1`);
  assert.equal(await page.locator('#toast').textContent(), 'Đang mở ứng dụng VellHarbor Native...');

  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.guestUrl.replace(/\/$/, '') });
  await page.locator('#g-copy').click();
  await waitFor(async () => (await page.locator('#toast').textContent()) === `Đã sao chép Mã VellCode: ${target}`, 'copy toast');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), target);
  await context.close();
});

test('with a PIN the list waits for it, and the launch link carries it', async () => {
  await server.post('/api/host/start', await config({ pin: '4321' }));
  await waitFor(async () => (await server.status()).telemetry.hosting === true, 'hosting');
  const info = await (await fetch(`http://127.0.0.1:${server.port}/api/guest_info`)).json();
  assert.equal(info.pin_required, true);

  const { page, context, dialogs } = await openPage(browser, null);
  const lists = recordRequests(page, '/api/files/list');
  const links = launchLinks(page);
  await page.goto(server.guestUrl);
  await waitFor(() => page.locator('#g-pin-box').isVisible(), 'PIN field');
  assert.equal(
    await text(page, '#g-meta'),
    `${info.width}×${info.height} · ${info.encoder || 'H.264 GPU'} · Native D3D11 (<3ms) & 100% Tay cầm`,
  );
  assert.equal(await page.locator('#g-files-box').isVisible(), true);
  await sleep(500);
  assert.equal(lists.length, 0, 'the list was asked for without the PIN');

  const cases = [
    { pin: '', msg: 'Nhập đúng mã PIN ở trên rồi bấm "Tải danh sách".', rows: 0 },
    { pin: '99', msg: 'Nhập đúng mã PIN ở trên rồi bấm "Tải danh sách".', rows: 0 },
    { pin: ' 4321 ', msg: '', rows: 1 },
  ];
  for (const c of cases) {
    await page.locator('#g-pin').fill(c.pin);
    const before = lists.length;
    await page.locator('#g-files-load').click();
    await waitFor(() => lists.length > before, 'list request', 10000, 50);
    await waitFor(async () => (await page.locator('#g-file-list .g-file').count()) === c.rows, `rows for PIN "${c.pin}"`);
    await waitFor(async () => (await page.locator('#g-files-msg').textContent()) === c.msg, `message for PIN "${c.pin}"`);
  }
  const href = await page.locator('#g-file-list a').getAttribute('href');
  assert.match(href, /\?pin=4321$/);
  assert.equal(await page.evaluate((h) => fetch(h).then((r) => r.text()), href), 'hello');

  // Enter in the PIN field launches too; the switch picks the window mode.
  await page.locator('label:has(#g-fullscreen)').click();
  await page.locator('#g-pin').fill(' 4321 ');
  await page.locator('#g-pin').press('Enter');
  await waitFor(() => links.length === 1, 'launch navigation', 10000, 50);
  const target = info.short_code || `127.0.0.2:${server.port}`;
  assert.equal(links[0], `vellharbor://connect/${encodeURIComponent(target)}?fullscreen=0&pin=4321`);
  assert.equal(await page.locator('img').count(), 0);
  assert.deepEqual(dialogs, []);
  await context.close();
  await server.post('/api/host/stop');
});

test('without file sharing the file box stays hidden', async () => {
  await server.post('/api/host/start', await config({ pin: '', allow_file_share: false }));
  await waitFor(async () => (await server.status()).host_config.allow_file_share === false, 'sharing off');
  const { page, context } = await openPage(browser, null);
  const lists = recordRequests(page, '/api/files/list');
  await page.goto(server.guestUrl);
  await waitFor(async () => (await text(page, '#g-name')) === HOSTILE_HOST, 'card filled');
  assert.equal(await page.locator('#g-files-box').isVisible(), false);
  await sleep(300);
  assert.equal(lists.length, 0);
  await context.close();
  await server.post('/api/host/stop');
  await server.post('/api/host/start', await config({ pin: '', allow_file_share: true }));
  await server.post('/api/host/stop');
});

test('the same names stay text in the local control center', async () => {
  const { page, context, dialogs } = await openPage(browser, server.url);
  await waitFor(() => page.evaluate(() => VH.state.lastStatus !== null), 'first status');
  assert.equal(await text(page, '#top-machine'), HOSTILE_HOST);
  assert.equal(await text(page, '#host-name'), HOSTILE_HOST);
  const offered = (await server.status()).hosted_files_count;
  assert.ok(offered >= 1);
  await waitFor(async () => (await text(page, '#rail-badge-files')) === String(offered), 'offered-file badge');
  for (const view of ['files', 'system', 'computers']) {
    await page.locator(`#rail-${view}`).click();
    await sleep(700);
  }
  assert.equal(await page.locator('img').count(), 0);
  assert.deepEqual(dialogs, []);
  await context.close();
});
