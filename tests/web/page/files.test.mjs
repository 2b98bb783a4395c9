// The files view against two real instances: this machine's page (A) and a
// second instance (B) as the other host. Dropped files, picker sends,
// offering and unoffering, the other host's list and downloads, and how the
// transfer list and sizes are drawn.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, pagesClosedAfterEach, screenshotPath, sleep, startServer, waitFor } from './harness.mjs';

let a;
let b;
let browser;

before(async () => {
  a = await startServer({ name: 'files-a', computerName: 'FILES-A' });
  b = await startServer({ name: 'files-b', computerName: 'FILES-B' });
  for (const s of [a, b]) installPicker(s);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await a?.stop();
  await b?.stop();
});

// Pages a failed test leaves open are closed before the next test starts.
const openPage = pagesClosedAfterEach(afterEach);

const sharedDir = (s) => path.join(s.dirs['home/Downloads'], 'VellHarbor_Files');
const target = () => `127.0.0.1:${b.port}`;

// The host's file dialog is zenity: a stand-in on the server's PATH answers
// with the paths written beside it, or cancels when there are none.
function installPicker(server) {
  const script = path.join(server.dirs.bin, 'zenity');
  fs.writeFileSync(script, '#!/bin/sh\n[ -s "$0.picks" ] || exit 1\nexec /bin/cat "$0.picks"\n', { mode: 0o755 });
}

function setPicks(server, paths) {
  fs.writeFileSync(path.join(server.dirs.bin, 'zenity.picks'), paths.length ? paths.join('\n') + '\n' : '');
}

// Deterministic contents, made the same way in the page and here.
function contents(size, seed) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 7 + seed) & 255;
  return bytes;
}

function writeShared(server, name, bytes) {
  fs.mkdirSync(sharedDir(server), { recursive: true });
  fs.writeFileSync(path.join(sharedDir(server), name), bytes);
}

// Every text the toast shows, in order, from the moment this is called.
async function watchToasts(page) {
  await page.evaluate(() => {
    window.__toasts = [];
    const t = document.getElementById('toast');
    new MutationObserver(() => window.__toasts.push(t.textContent)).observe(t, {
      childList: true,
      characterData: true,
      subtree: true,
    });
  });
  return {
    all: () => page.evaluate(() => window.__toasts.slice()),
    waitFor: (want) =>
      waitFor(() => page.evaluate((w) => window.__toasts.includes(w), want), `toast "${want}"`, 15000, 50),
  };
}

async function filesPage(width = 1280, height = 860) {
  const p = await openPage(browser, a.url, { width, height });
  await waitFor(() => p.page.evaluate(() => VH.state.lastStatus !== null), 'first status');
  await p.page.locator('#rail-files').click();
  return p;
}

// A drop of files made in the page, as the browser hands a real drop over.
async function dropFiles(page, files) {
  return page.evaluate((list) => {
    const dt = new DataTransfer();
    for (const f of list) {
      const bytes = new Uint8Array(f.size);
      for (let i = 0; i < f.size; i++) bytes[i] = (i * 7 + f.seed) & 255;
      dt.items.add(new File([bytes], f.name));
    }
    const zone = document.getElementById('files-drop');
    const init = { dataTransfer: dt, bubbles: true, cancelable: true };
    zone.dispatchEvent(new DragEvent('dragenter', init));
    const highlighted = zone.classList.contains('files-drop-over');
    zone.dispatchEvent(new DragEvent('drop', init));
    return { highlighted, after: zone.classList.contains('files-drop-over') };
  }, files);
}

const rowTexts = (page, sel) => page.locator(sel).evaluateAll((rows) => rows.map((r) => r.innerText.replace(/\s+/g, ' ').trim()));

test('three dropped files go out one after another, each after the reply to the one before, and arrive whole', async () => {
  const { page, context, errors, dialogs } = await filesPage();
  const files = [
    { name: 'Báo cáo Q1.txt', size: 700, seed: 1 },
    { name: 'ảnh & ghi chú.bin', size: 1536, seed: 2 },
    { name: 'big.dat', size: 2621440, seed: 3 },
  ];
  // Each upload's arrival notes how many upload replies had been read to
  // their end by then. The first is held back a little so that a page that
  // sends them side by side is caught with its second request.
  const arrivals = [];
  let finished = 0;
  page.on('requestfinished', (r) => {
    if (new URL(r.url()).pathname === '/api/client/files/upload_browser') finished += 1;
  });
  let secondArrived;
  const second = new Promise((r) => (secondArrived = r));
  await page.route('**/api/client/files/upload_browser?*', async (route) => {
    const req = route.request();
    arrivals.push({ url: new URL(req.url()), type: req.headers()['content-type'], finishedBefore: finished });
    if (arrivals.length === 1) await Promise.race([second, sleep(1000)]);
    else secondArrived();
    await route.continue();
  });
  const toasts = await watchToasts(page);
  await page.locator('#files-target').fill(`  ${target()}  `);

  const drop = await dropFiles(page, files);
  assert.deepEqual(drop, { highlighted: true, after: false });
  await toasts.waitFor('Đã đưa big.dat vào hàng đợi truyền!');

  assert.deepEqual(
    arrivals.map((x) => x.finishedBefore),
    [0, 1, 2],
    'an upload went out before the reply to the one before it',
  );
  // target, pin and name in that order, form-encoded; the bytes as octet-stream.
  assert.deepEqual(
    arrivals.map((x) => x.url.search),
    [
      `?target=127.0.0.1%3A${b.port}&pin=&name=B%C3%A1o+c%C3%A1o+Q1.txt`,
      `?target=127.0.0.1%3A${b.port}&pin=&name=%E1%BA%A3nh+%26+ghi+ch%C3%BA.bin`,
      `?target=127.0.0.1%3A${b.port}&pin=&name=big.dat`,
    ],
  );
  assert.deepEqual(arrivals.map((x) => x.type), Array(3).fill('application/octet-stream'));
  assert.deepEqual(await toasts.all(), [
    'Đang gửi Báo cáo Q1.txt (700 B)...',
    'Đã đưa Báo cáo Q1.txt vào hàng đợi truyền!',
    'Đang gửi ảnh & ghi chú.bin (1.5 KB)...',
    'Đã đưa ảnh & ghi chú.bin vào hàng đợi truyền!',
    'Đang gửi big.dat (2.5 MB)...',
    'Đã đưa big.dat vào hàng đợi truyền!',
  ]);

  // They reach the other host byte for byte.
  for (const f of files) {
    const where = path.join(sharedDir(b), f.name);
    await waitFor(() => fs.existsSync(where) && fs.statSync(where).size === f.size, `${f.name} at the other host`);
    assert.ok(fs.readFileSync(where).equals(contents(f.size, f.seed)), `${f.name} arrived changed`);
  }

  // The transfer list, newest first, follows them to the end.
  await waitFor(async () => {
    const rows = await rowTexts(page, '#files-transfer-list .files-transfer');
    return rows.length === 3 && rows.every((r) => /Xong · \d+\.\d MB\/s$/.test(r));
  }, 'three finished transfer rows');
  const rows = await rowTexts(page, '#files-transfer-list .files-transfer');
  assert.deepEqual(
    rows.map((r) => r.replace(/ Xong · .*$/, '')),
    ['⬆ Gửi đi: big.dat', '⬆ Gửi đi: ảnh & ghi chú.bin', '⬆ Gửi đi: Báo cáo Q1.txt'],
  );
  const widths = await page.locator('#files-transfer-list .files-bar-fill').evaluateAll((bars) => bars.map((x) => x.style.width));
  assert.deepEqual(widths, ['100%', '100%', '100%']);
  assert.equal(await page.locator('#files-transfer-list .files-tone-ok').count(), 3);
  // The poll ends with the last running transfer.
  await waitFor(() => page.evaluate(() => VH.state.filePollTimer === null), 'the file poll to stop');

  assert.deepEqual(errors, []);
  assert.deepEqual(dialogs, []);
  await context.close();
});

// A file dragged in from the desktop, as the browser itself delivers it
// (trusted events, whose default action on a drop the page did not take is
// to open the file in place of the page), let go at the centre of `selector`.
async function dragFromDesktop(page, file, selector) {
  const box = await page.locator(selector).boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  const cdp = await page.context().newCDPSession(page);
  const data = { items: [], files: [file], dragOperationsMask: 1 }; // copy
  for (const type of ['dragEnter', 'dragOver', 'drop']) await cdp.send('Input.dispatchDragEvent', { type, x, y, data });
  await cdp.detach();
}

test('a file let go outside the drop zone is neither opened nor sent, on the local and the guest page; on the zone it is sent', async () => {
  const dir = fs.mkdtempSync(path.join(a.dirs.home, 'drag-'));
  const file = path.join(dir, 'kéo vào.txt');
  const bytes = contents(3000, 5);
  fs.writeFileSync(file, bytes);
  const { page, context, errors } = await filesPage();
  await page.locator('#files-target').fill(target());
  const uploads = [];
  page.on('request', (r) => {
    if (new URL(r.url()).pathname === '/api/client/files/upload_browser') uploads.push(r.url());
  });
  // Chromium opens a file dropped where the page did not take it in a tab
  // of its own (an app window: a window of its own).
  const opened = [];
  context.on('page', (p) => opened.push(p));
  const outside = [
    { view: 'files', at: '#files-local-list' },
    { view: 'files', at: '#files-target' },
    { view: 'files', at: '#rail-computers' },
    { view: 'computers', at: '#view-computers' },
  ];
  for (const c of outside) {
    await page.locator(`#rail-${c.view}`).click();
    await dragFromDesktop(page, file, c.at);
    // Opening the file would have begun by now.
    await sleep(300);
    assert.deepEqual(opened.map((p) => p.url()), [], `a drop on ${c.at} (${c.view}) opened the file`);
    assert.equal(page.url(), a.url, `a drop on ${c.at} (${c.view}) navigated away`);
    assert.equal(await page.evaluate(() => typeof VH), 'object', `the page was replaced after a drop on ${c.at}`);
  }
  assert.deepEqual(uploads, [], 'a drop outside the zone sent something');

  // The zone itself takes the same drag and sends the file.
  await page.locator('#rail-files').click();
  await dragFromDesktop(page, file, '#files-drop');
  const where = path.join(sharedDir(b), 'kéo vào.txt');
  await waitFor(() => fs.existsSync(where) && fs.statSync(where).size === bytes.length, 'the dropped file at the other host');
  assert.ok(fs.readFileSync(where).equals(bytes));
  assert.equal(uploads.length, 1);
  assert.equal(page.url(), a.url);

  // The guest page has no drop zone at all: it keeps its place too.
  await page.goto(a.guestUrl);
  await page.waitForSelector('#guest:not([hidden])');
  await dragFromDesktop(page, file, '#guest');
  await sleep(300);
  assert.deepEqual(opened.map((p) => p.url()), [], 'a drop on the guest page opened the file');
  assert.equal(page.url(), a.guestUrl);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a drop or a picker send without a target asks for one and sends nothing', async () => {
  const { page, context } = await filesPage();
  const sent = [];
  page.on('request', (r) => {
    const p = new URL(r.url()).pathname;
    if (p.startsWith('/api/client/files/')) sent.push(p);
  });
  const toasts = await watchToasts(page);
  await page.locator('#files-target').fill('   ');
  await dropFiles(page, [{ name: 'x.txt', size: 3, seed: 0 }]);
  await toasts.waitFor('Hãy nhập Mã VellCode hoặc IP máy nhận trước khi kéo thả tệp!');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'files-target');
  await page.locator('#files-pin').focus();
  await page.locator('#files-send-pick').click();
  await waitFor(async () => (await toasts.all()).length === 2, 'the picker toast');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'files-target');
  await page.locator('#files-list-remote').click();
  await toasts.waitFor('Hãy nhập Mã VellCode hoặc IP máy kia');
  assert.deepEqual(sent, []);
  await context.close();
});

test('the picker sends its files to the other host and the poll follows them', async () => {
  const dir = fs.mkdtempSync(path.join(a.dirs.home, 'pick-'));
  const picked = [
    ['picked one.txt', contents(5000, 9)],
    ['picked two.txt', contents(12, 4)],
  ];
  for (const [name, bytes] of picked) fs.writeFileSync(path.join(dir, name), bytes);
  setPicks(a, picked.map(([name]) => path.join(dir, name)));
  const { page, context } = await filesPage();
  const toasts = await watchToasts(page);
  await page.locator('#files-target').fill(target());
  await page.locator('#files-pin').fill('  ');
  const posts = [];
  page.on('request', (r) => {
    if (new URL(r.url()).pathname === '/api/client/files/send_pick') posts.push(JSON.parse(r.postData()));
  });
  // A click on the drop zone picks as the button does.
  await page.locator('#files-drop').click();
  await toasts.waitFor(`Đang gửi 2 tệp sang ${target()}...`);
  assert.deepEqual(posts, [{ target: target(), pin: '' }]);
  for (const [name, bytes] of picked) {
    const where = path.join(sharedDir(b), name);
    await waitFor(() => fs.existsSync(where) && fs.statSync(where).size === bytes.length, `${name} at the other host`);
    assert.ok(fs.readFileSync(where).equals(bytes));
  }
  await waitFor(async () => {
    const rows = await rowTexts(page, '#files-transfer-list .files-transfer');
    return rows[0]?.startsWith('⬆ Gửi đi: picked two.txt') && rows[0].includes('Xong');
  }, 'the second picked file finished in the list');

  // A cancelled dialog queues nothing and says nothing.
  setPicks(a, []);
  const before = (await toasts.all()).length;
  const reply = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/client/files/send_pick');
  await page.locator('#files-send-pick').click();
  assert.deepEqual(await (await reply).json(), { ok: true, queued: 0 });
  await sleep(100);
  assert.equal((await toasts.all()).length, before);
  await context.close();
});

test('offering a file of this machine and taking it back', async () => {
  const dir = fs.mkdtempSync(path.join(a.dirs.home, 'stage-'));
  const file = path.join(dir, 'offered.iso');
  fs.writeFileSync(file, contents(3 * 1048576 + 1, 5));
  setPicks(a, [file]);
  const { page, context } = await filesPage();
  const toasts = await watchToasts(page);
  await page.locator('#files-stage').click();
  await toasts.waitFor('Đã thêm 1 tệp vào kho chia sẻ (0-copy)!');
  const row = page.locator('#files-local-list .files-row', { hasText: 'offered.iso' });
  assert.equal(await row.locator('.files-size').innerText(), '3.0 MB');
  assert.equal(await row.locator('.files-badge').innerText(), 'Chia sẻ (0-copy)');
  assert.equal(await row.locator('button').innerText(), 'Gỡ chia sẻ');
  await waitFor(async () => (await page.locator('#rail-badge-files').innerText()) === '1', 'the offered-file badge');

  // Picking the same file again adds nothing: no toast, one row.
  const reply = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/files/stage_pick');
  await page.locator('#files-stage').click();
  assert.equal((await (await reply).json()).added, 0);
  await sleep(100);
  assert.equal((await toasts.all()).filter((t) => t.startsWith('Đã thêm')).length, 1);
  assert.equal(await page.locator('#files-local-list .files-row', { hasText: 'offered.iso' }).count(), 1);

  await row.locator('button').click();
  await toasts.waitFor('Đã gỡ tệp khỏi danh sách chia sẻ');
  assert.equal(await page.locator('#files-local-list .files-row', { hasText: 'offered.iso' }).count(), 0);
  setPicks(a, []);
  await context.close();
});

test("the other host's list: sizes by the size rule, where each file lies, and names kept as text", async () => {
  // Sparse files stand in for the large sizes.
  const sizes = [
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [1073741823, '1024.0 MB'],
    [1073741824, '1.00 GB'],
    [2684354560, '2.50 GB'],
  ];
  fs.mkdirSync(sharedDir(b), { recursive: true });
  for (const [size] of sizes) {
    const where = path.join(sharedDir(b), `size-${size}.bin`);
    fs.writeFileSync(where, '');
    fs.truncateSync(where, size);
  }
  const hostile = '<img src=x onerror=alert(1)>.txt';
  writeShared(b, hostile, contents(10, 0));
  // A file B offers from its own place.
  const stagedDir = fs.mkdtempSync(path.join(b.dirs.home, 'stage-'));
  fs.writeFileSync(path.join(stagedDir, 'direct.txt'), contents(2048, 1));
  setPicks(b, [path.join(stagedDir, 'direct.txt')]);
  assert.equal((await b.post('/api/files/stage_pick')).added, 1);

  const { page, context, dialogs } = await filesPage();
  const toasts = await watchToasts(page);
  await page.locator('#files-target').fill(target());
  // Enter in the PIN field lists as the button does.
  await page.locator('#files-pin').press('Enter');
  await toasts.waitFor(`Đang đọc danh sách file từ ${target()}...`);
  await waitFor(() => page.locator('#files-remote').isVisible(), 'the remote panel');
  assert.equal(await page.locator('#files-endpoint').innerText(), `127.0.0.1:${b.port}`);
  const sizeOf = (name) =>
    page.locator('#files-remote-list .files-row', { has: page.locator('.files-name', { hasText: name }) }).locator('.files-size');
  for (const [size, shown] of sizes) {
    assert.equal(await sizeOf(`size-${size}.bin`).innerText(), `${shown} · Trong kho nhận`, `size ${size}`);
  }
  assert.equal(await sizeOf('direct.txt').innerText(), '2.0 KB · Chia sẻ trực tiếp');
  const names = await page.locator('#files-remote-list .files-name').allInnerTexts();
  assert.ok(names.includes(hostile));
  assert.equal(await page.locator('#files-remote-list img').count(), 0);
  assert.deepEqual(dialogs, []);
  await context.close();
  setPicks(b, []);
  for (const [size] of sizes) fs.rmSync(path.join(sharedDir(b), `size-${size}.bin`));
  fs.rmSync(path.join(sharedDir(b), hostile));
});

test('downloads from the other host land in the shared folder; one the host no longer offers ends in the list as an error; six rows at most', async () => {
  const names = ['dl-1.txt', 'dl-2.txt', 'dl-3.txt', 'dl-4.txt', 'dl-5.txt', 'dl-6.txt'];
  names.forEach((n, i) => writeShared(b, n, contents(4000 + i, 20 + i)));
  writeShared(b, 'gone.txt', contents(10, 1));
  const { page, context, errors } = await filesPage();
  const toasts = await watchToasts(page);
  await page.locator('#files-target').fill(target());
  await page.locator('#files-list-remote').click();
  const remoteRow = (name) =>
    page.locator('#files-remote-list .files-row', { has: page.locator('.files-name', { hasText: name, exact: true }) });
  await waitFor(async () => (await remoteRow('gone.txt').count()) === 1, 'the remote list');

  const posts = [];
  page.on('request', (r) => {
    if (new URL(r.url()).pathname === '/api/client/files/download_remote') posts.push(JSON.parse(r.postData()));
  });
  await remoteRow('dl-1.txt').locator('button').click();
  await toasts.waitFor('Đang tải dl-1.txt -> Downloads\\VellHarbor_Files...');
  const id1 = await remoteRow('dl-1.txt').getAttribute('data-id');
  assert.deepEqual(posts[0], { target: target(), pin: '', file_id: id1, file_name: 'dl-1.txt' });
  const landed = path.join(sharedDir(a), 'dl-1.txt');
  await waitFor(() => fs.existsSync(landed) && fs.statSync(landed).size === 4000, 'dl-1.txt here');
  assert.ok(fs.readFileSync(landed).equals(contents(4000, 20)));

  // The received copy is listed here and its link serves the same bytes.
  const local = page.locator('#files-local-list .files-row', { hasText: 'dl-1.txt' });
  await waitFor(async () => (await local.count()) === 1, 'the received file in the local list');
  assert.equal(await local.locator('.files-badge').innerText(), 'Đã nhận');
  const link = local.locator('a');
  assert.equal(await link.innerText(), 'Tải bản sao');
  const href = await link.getAttribute('href');
  assert.match(href, /^\/api\/files\/download\/box_[0-9a-f]+$/);
  const served = await page.evaluate(async (u) => Array.from(new Uint8Array(await (await fetch(u)).arrayBuffer())), href);
  assert.ok(Buffer.from(served).equals(contents(4000, 20)));

  // Gone before the download: accepted, then an error row.
  fs.rmSync(path.join(sharedDir(b), 'gone.txt'));
  await remoteRow('gone.txt').locator('button').click();
  await waitFor(async () => {
    const rows = await rowTexts(page, '#files-transfer-list .files-transfer');
    return rows[0] === '⬇ Nhận về: gone.txt Lỗi: Tải file lỗi HTTP 404';
  }, 'the failed download row');
  assert.equal(await page.locator('#files-transfer-list .files-transfer').first().getAttribute('class'), 'files-transfer files-tone-bad');

  for (const n of names.slice(1)) {
    await remoteRow(n).locator('button').click();
    await toasts.waitFor(`Đang tải ${n} -> Downloads\\VellHarbor_Files...`);
    await waitFor(() => fs.existsSync(path.join(sharedDir(a), n)), `${n} here`);
  }
  // The server keeps more than six; the page shows its newest six, in its order.
  const state = await (await fetch(`${a.url}api/files/local_state`)).json();
  assert.ok(state.transfers.length > 6, `only ${state.transfers.length} transfers`);
  await waitFor(async () => {
    const rows = await rowTexts(page, '#files-transfer-list .files-transfer');
    return rows.length === 6 && rows[0].startsWith('⬇ Nhận về: dl-6.txt') && rows[0].includes('Xong');
  }, 'six rows, the newest first');
  const fresh = await (await fetch(`${a.url}api/files/local_state`)).json();
  const rows = await rowTexts(page, '#files-transfer-list .files-name');
  assert.deepEqual(
    rows,
    fresh.transfers.slice(0, 6).map((t) => (t.direction === 'upload' ? '⬆ Gửi đi: ' : '⬇ Nhận về: ') + t.name),
  );
  assert.deepEqual(errors, []);
  await context.close();
});

test('transfer rows: percentages, unknown totals, texts and colours; the poll runs only while one runs', async () => {
  const { page, context } = await openPage(browser, null);
  let transfers = [];
  const polls = [];
  await page.route('**/api/files/local_state', async (route) => {
    polls.push(Date.now());
    const res = await route.fetch();
    const body = await res.json();
    await route.fulfill({ response: res, json: { ...body, transfers } });
  });
  const t = (o) => ({ id: 1, name: 'f', direction: 'download', done_bytes: 0, total_bytes: 0, speed_mbps: 0, state: 'running', error: '', saved_path: '', ...o });
  const cases = [
    [t({ name: 'r0', state: 'running', total_bytes: 0, done_bytes: 5, speed_mbps: 1.25 }), '⬇ Nhận về: r0', '0% · 1.3 MB/s', '0%', 'run'],
    [t({ name: 'd0', state: 'done', total_bytes: 0, done_bytes: 0, speed_mbps: 0 }), '⬇ Nhận về: d0', 'Xong · 0.0 MB/s', '100%', 'ok'],
    [t({ name: 'half', direction: 'upload', total_bytes: 200, done_bytes: 99, speed_mbps: 3 }), '⬆ Gửi đi: half', '50% · 3.0 MB/s', '50%', 'run'],
    [t({ name: 'over', total_bytes: 100, done_bytes: 250, speed_mbps: 2.04 }), '⬇ Nhận về: over', '100% · 2.0 MB/s', '100%', 'run'],
    [t({ name: 'e1', state: 'error', error: 'Tải file lỗi HTTP 404', total_bytes: 10, done_bytes: 3 }), '⬇ Nhận về: e1', 'Lỗi: Tải file lỗi HTTP 404', '30%', 'bad'],
    [t({ name: 'e2', state: 'error', error: '' }), '⬇ Nhận về: e2', 'Lỗi: Thất bại', '0%', 'bad'],
  ];
  // Twenty kept by the server, six drawn.
  const filler = Array.from({ length: 14 }, (_, i) => t({ name: `old-${i}`, state: 'done', total_bytes: 1, done_bytes: 1 }));
  transfers = [...cases.map((c) => c[0]), ...filler];
  await page.goto(a.url);
  await waitFor(() => page.evaluate(() => VH.state.lastStatus !== null), 'first status');
  await page.locator('#rail-files').click();
  await waitFor(async () => (await page.locator('#files-transfer-list .files-transfer').count()) === 6, 'six rows');
  const drawn = await page.locator('#files-transfer-list .files-transfer').evaluateAll((rows) =>
    rows.map((r) => [
      r.querySelector('.files-name').textContent,
      r.querySelector('.files-transfer-state').textContent,
      r.querySelector('.files-bar-fill').style.width,
      r.className.replace('files-transfer files-tone-', ''),
    ]),
  );
  assert.deepEqual(drawn, cases.map((c) => c.slice(1)));

  // Running transfers keep the poll going; it stops at the first reply without one.
  await waitFor(() => page.evaluate(() => VH.state.filePollTimer !== null), 'the file poll');
  const seen = polls.length;
  await waitFor(() => polls.length >= seen + 2, 'two more polls');
  transfers = [t({ name: 'r0', state: 'done', total_bytes: 0, done_bytes: 5, speed_mbps: 1.25 })];
  await waitFor(() => page.evaluate(() => VH.state.filePollTimer === null), 'the poll to stop');
  assert.deepEqual(await rowTexts(page, '#files-transfer-list .files-transfer'), ['⬇ Nhận về: r0 Xong · 1.3 MB/s']);
  // Without transfers the list hides.
  transfers = [];
  await page.locator('#files-refresh').click();
  await waitFor(() => page.locator('#files-transfers').isHidden(), 'the hidden transfer list');
  await context.close();
});

test('each action that fails ends in its own toast: the server\'s refusal with its text, a failed request with the action\'s words', async () => {
  const { page, context } = await filesPage();
  const toasts = await watchToasts(page);
  const unknown = 'ZZZZ-ZZZZ';
  const reply = (p) => page.waitForResponse((r) => new URL(r.url()).pathname === p).then((r) => r.json());

  // Refused by the server: an unknown code cannot be resolved.
  const dir = fs.mkdtempSync(path.join(a.dirs.home, 'fail-'));
  fs.writeFileSync(path.join(dir, 'one.txt'), 'x');
  setPicks(a, [path.join(dir, 'one.txt')]);
  await page.locator('#files-target').fill(unknown);
  const refusals = [
    ['/api/client/files/send_pick', () => page.locator('#files-send-pick').click(), 'Lỗi gửi file: '],
    ['/api/client/files/upload_browser', () => dropFiles(page, [{ name: 'x.txt', size: 3, seed: 0 }]), 'Lỗi gửi tệp: '],
    ['/api/client/files/remote_list', () => page.locator('#files-list-remote').click(), 'Lỗi: '],
  ];
  for (const [route, act, prefix] of refusals) {
    const answer = reply(route);
    await act();
    const body = await answer;
    assert.equal(body.ok, false, route);
    assert.ok(body.error, route);
    await toasts.waitFor(prefix + body.error);
  }
  // A download takes the fields as they are at the click.
  writeShared(b, 'later.txt', 'y');
  await page.locator('#files-target').fill(target());
  await page.locator('#files-list-remote').click();
  const row = page.locator('#files-remote-list .files-row', { has: page.locator('.files-name', { hasText: 'later.txt', exact: true }) });
  await waitFor(async () => (await row.count()) === 1, 'the remote row');
  await page.locator('#files-target').fill(unknown);
  const answer = reply('/api/client/files/download_remote');
  await row.locator('button').click();
  const body = await answer;
  assert.equal(body.ok, false);
  await toasts.waitFor('Lỗi tải tệp: ' + body.error);

  // Requests that fail outright.
  await page.locator('#files-target').fill(target());
  const failures = [
    ['/api/files/stage_pick', () => page.locator('#files-stage').click(), 'Lỗi mở hộp thoại chọn tệp'],
    ['/api/files/open_folder', () => page.locator('#files-open').click(), 'Không mở được thư mục chia sẻ'],
    ['/api/client/files/send_pick', () => page.locator('#files-send-pick').click(), 'Lỗi gửi tệp sang máy chủ từ xa'],
    ['/api/client/files/upload_browser', () => dropFiles(page, [{ name: 'y.txt', size: 3, seed: 0 }]), 'Lỗi kết nối khi truyền tệp y.txt'],
    ['/api/client/files/remote_list', () => page.locator('#files-list-remote').click(), 'Không kết nối được tới kho file của máy kia'],
    ['/api/client/files/download_remote', () => row.locator('button').click(), 'Lỗi kết nối khi tải tệp'],
  ];
  for (const [route, act, toast] of failures) {
    const refuse = (r) => r.abort();
    await page.route(`**${route}*`, refuse);
    await act();
    await toasts.waitFor(toast);
    await page.unroute(`**${route}*`, refuse);
  }
  setPicks(a, []);
  fs.rmSync(path.join(sharedDir(b), 'later.txt'));
  await context.close();
});

test('"Mở Thư Mục" opens the shared folder with the desktop\'s opener, the toast naming it by its fixed text', async () => {
  const record = path.join(a.dirs.home, 'opened.txt');
  fs.writeFileSync(path.join(a.dirs.bin, 'xdg-open'), `#!/bin/sh\nprintf '%s' "$1" > '${record}'\n`, { mode: 0o755 });
  const { page, context } = await filesPage();
  const toasts = await watchToasts(page);
  await page.locator('#files-open').click();
  await toasts.waitFor('Đã mở thư mục Downloads\\VellHarbor_Files');
  await waitFor(() => fs.existsSync(record), 'the opener to run');
  assert.equal(fs.readFileSync(record, 'utf8'), sharedDir(a));
  assert.equal(await page.locator('#files-folder').innerText(), sharedDir(a));
  await context.close();
});

test('the computer grid opens the files view on a target and lists it', async () => {
  const { page, context } = await openPage(browser, a.url);
  await waitFor(() => page.evaluate(() => VH.state.lastStatus !== null), 'first status');
  const listed = page.waitForRequest((r) => new URL(r.url()).pathname === '/api/client/files/remote_list');
  await page.evaluate((t) => VH.openFiles(t, ''), target());
  assert.deepEqual(JSON.parse((await listed).postData()), { target: target(), pin: '' });
  assert.equal(await page.evaluate(() => VH.state.currentView), 'files');
  assert.equal(await page.locator('#files-target').inputValue(), target());
  await waitFor(() => page.locator('#files-remote').isVisible(), 'the remote panel');
  await context.close();
});

test('screenshots of the files view at three widths', async () => {
  for (const [width, height] of [[1280, 900], [860, 1100], [600, 1300]]) {
    const { page, context, errors } = await filesPage(width, height);
    await page.locator('#files-target').fill(target());
    await page.locator('#files-list-remote').click();
    await waitFor(() => page.locator('#files-remote').isVisible(), 'the remote panel');
    await waitFor(async () => (await page.locator('#files-transfer-list .files-transfer').count()) > 0, 'transfer rows');
    // Nothing of the view may stick out sideways.
    const overflow = await page.evaluate(() => {
      const view = document.getElementById('view-files');
      return view.scrollWidth - view.clientWidth;
    });
    assert.ok(overflow <= 0, `the files view is ${overflow}px too wide at ${width}px`);
    await page.evaluate(() => document.getElementById('workspace').scrollTo(0, 0));
    await page.screenshot({ path: screenshotPath(`files-${width}`), fullPage: true });
    assert.deepEqual(errors, []);
    await context.close();
  }
});
