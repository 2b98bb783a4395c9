// Shared pieces of the page tests: the built program in server mode with
// private folders, Debian's chromium through playwright-core, pages in local
// mode (http://127.0.0.1:P/) or guest mode (http://127.0.0.2:P/, where the
// administrator routes answer 403), a loopback stand-in for the update
// service, LAN beacons, and screenshots kept with the test output.
//
// Meant to run inside scripts/test-env.sh (loopback-only network, Xvfb,
// PulseAudio); the CTest entry sets the VH_* variables below.

import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import dgram from 'node:dgram';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const need = (name) => {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set: run the page tests through ctest (web_page_tests)`);
  return v;
};

export const exe = need('VH_APP_EXECUTABLE');
const nodeDir = need('VH_PAGE_NODE_DIR');
export const outputDir = process.env.VH_PAGE_OUTPUT || path.join(os.tmpdir(), 'vh-page-output');
const chromiumPath = process.env.VH_CHROMIUM || '/usr/bin/chromium';

let playwright;
try {
  playwright = createRequire(path.join(nodeDir, 'package.json'))('playwright-core');
} catch (e) {
  throw new Error(`playwright-core is not installed in ${nodeDir} (configure runs npm ci): ${e.message}`);
}
export const { chromium } = playwright;

export const LAN_DISCOVERY_PORT = 9791;
export const HOST_UDP_PORT = 9792;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls fn until it returns a truthy value; throws with `what` after limitMs.
export async function waitFor(fn, what, limitMs = 15000, stepMs = 100) {
  const end = Date.now() + limitMs;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(stepMs);
  }
}

// A TCP port nobody listens on right now (the system's choice).
export async function freePort(host = '127.0.0.1') {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, host, () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// Plain HTTP server on loopback; handler(req, res, body) answers. The default
// answers 404, which the program's updater takes as "no update here".
export async function startHttpStandIn(handler) {
  const requests = [];
  const srv = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      if (handler) {
        handler(req, res, body);
      } else {
        res.writeHead(404);
        res.end();
      }
    });
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  const { port } = srv.address();
  return {
    port,
    url: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((r) => srv.close(() => r())),
  };
}

// One run of the executable in its control-center server mode (no tray, no
// window) with private folders. Options:
//   name         label for its log file in the output folder
//   computerName COMPUTERNAME (the host name the routes and beacons report)
//   env          extra environment variables
//   args         extra arguments
//   updateUrl    the update service (default: a 404 stand-in of its own)
export async function startServer(opts = {}) {
  const name = opts.name || 'server';
  const root = tempDir(`vh-page-${name}-`);
  const dirs = {};
  for (const d of ['appdata', 'local', 'home', 'home/Desktop', 'home/Downloads', 'runtime', 'bin']) {
    dirs[d] = path.join(root, d);
    fs.mkdirSync(dirs[d], { recursive: true, mode: 0o700 });
  }
  let ownUpdate = null;
  let updateUrl = opts.updateUrl;
  if (!updateUrl) {
    ownUpdate = await startHttpStandIn();
    updateUrl = ownUpdate.url;
  }
  // Services on the Internet are stood in for by a loopback port that refuses.
  const refused = await freePort();
  const port = await freePort();
  const env = {
    APPDATA: dirs.appdata,
    LOCALAPPDATA: dirs.local,
    HOME: dirs.home,
    USERPROFILE: dirs.home,
    XDG_DESKTOP_DIR: dirs['home/Desktop'],
    XDG_DOWNLOAD_DIR: dirs['home/Downloads'],
    XDG_RUNTIME_DIR: dirs.runtime,
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(dirs.runtime, 'no-bus')}`,
    PATH: dirs.bin,
    DISPLAY: process.env.DISPLAY || '',
    PULSE_SERVER: process.env.PULSE_SERVER || '',
    COMPUTERNAME: opts.computerName ?? 'PAGE-TEST-PC',
    VELLHARBOR_UPDATE_URL: updateUrl,
    VELLHARBOR_UPDATE_BACKUP_URL: updateUrl,
    VELLHARBOR_STUN_SERVER_1: `127.0.0.1:${refused}`,
    VELLHARBOR_STUN_SERVER_2: `127.0.0.1:${refused}`,
    VELLHARBOR_MQTT_BROKER: `127.0.0.1:${refused}`,
    VELLHARBOR_NTFY_URL: `http://127.0.0.1:${refused}`,
    ...(opts.env || {}),
  };
  fs.mkdirSync(outputDir, { recursive: true });
  const logPath = path.join(outputDir, `${name}.log`);
  const log = fs.openSync(logPath, 'w');
  const child = spawn(exe, ['--no-ui', '--port', String(port), ...(opts.args || [])], {
    env,
    stdio: ['ignore', log, log],
  });
  fs.closeSync(log);
  let exited = null;
  child.on('exit', (code, signal) => {
    exited = { code, signal };
  });
  const url = `http://127.0.0.1:${port}/`;
  await waitFor(
    async () => {
      if (exited) throw new Error(`${name} ended early (${JSON.stringify(exited)}); see ${logPath}`);
      const res = await fetch(`http://127.0.0.1:${port}/api/guest_info`);
      return res.ok;
    },
    `${name} to answer on port ${port}`,
    20000,
  );
  return {
    name,
    port,
    url,
    guestUrl: `http://127.0.0.2:${port}/`,
    dirs,
    env,
    logPath,
    child,
    updateStandIn: ownUpdate,
    // JSON of an administrator route, asked from loopback like the page.
    async status() {
      const res = await fetch(`http://127.0.0.1:${port}/api/status`);
      return res.json();
    },
    async post(route, body) {
      const res = await fetch(`http://127.0.0.1:${port}${route}`, {
        method: 'POST',
        headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return res.json();
    },
    async stop() {
      if (!exited) {
        child.kill('SIGINT');
        const end = Date.now() + 8000;
        while (!exited && Date.now() < end) await sleep(50);
        if (!exited) child.kill('SIGKILL');
        while (!exited) await sleep(20);
      }
      if (ownUpdate) await ownUpdate.close();
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    // Root in a namespace: Chromium's own sandbox needs user namespaces it
    // cannot make there. No GPU on these machines.
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run', '--disable-extensions'],
  });
}

// A page in its own context, watched for what must never happen: script
// errors, dialogs (an alert means some text ran as script) and requests that
// leave the loopback range. `gamepads` is the list navigator.getGamepads()
// returns (plain objects; null entries allowed). Returns { page, context,
// errors, dialogs, outside }.
export async function openPage(browser, url, opts = {}) {
  const context = await browser.newContext({
    viewport: { width: opts.width || 1280, height: opts.height || 800 },
    locale: 'vi-VN',
  });
  await context.addInitScript((pads) => {
    const list = Array.isArray(pads) ? pads : [];
    Object.defineProperty(Navigator.prototype, 'getGamepads', {
      configurable: true,
      value: function getGamepads() {
        return (window.__vhTestGamepads || list).slice();
      },
    });
  }, opts.gamepads || []);
  const page = await context.newPage();
  const errors = [];
  const dialogs = [];
  const outside = [];
  page.on('pageerror', (e) => errors.push(String(e && e.stack ? e.stack : e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(`console: ${m.text()}`);
  });
  page.on('dialog', (d) => {
    dialogs.push(`${d.type()}: ${d.message()}`);
    d.dismiss().catch(() => {});
  });
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (['http:', 'https:', 'ws:', 'wss:'].includes(u.protocol) && !/^127\./.test(u.hostname)) outside.push(r.url());
  });
  if (url) await page.goto(url, { waitUntil: 'load' });
  return { page, context, errors, dialogs, outside };
}

// An openPage whose pages are closed after each test (register it with the
// test file's afterEach), so that a page a failed test leaves open does not
// hang or disturb the tests after it.
export function pagesClosedAfterEach(afterEach) {
  const open = [];
  afterEach(async () => {
    for (const context of open.splice(0)) await context.close().catch(() => {});
  });
  return async (...args) => {
    const p = await openPage(...args);
    open.push(p.context);
    return p;
  };
}

export function screenshotPath(name) {
  const dir = path.join(outputDir, 'screenshots');
  fs.mkdirSync(dir, { recursive: true });
  return path.join(dir, `${name}.png`);
}

// One LAN beacon datagram, as a host announces itself, sent to the
// discovery listener on loopback. Fields left out take a plain host's values.
export async function sendBeacon(fields = {}) {
  const record = {
    hostname: 'BEACON-PC',
    ip: '127.0.0.1',
    http_port: 9790,
    udp_port: HOST_UDP_PORT,
    gpu_name: 'Test GPU',
    width: 1920,
    height: 1080,
    pin_required: false,
    vell_code: '',
    version: '2.3.0',
    last_seen_ms: 0,
    ...fields,
  };
  const sock = dgram.createSocket('udp4');
  await new Promise((resolve, reject) =>
    sock.send(Buffer.from(JSON.stringify(record)), LAN_DISCOVERY_PORT, '127.0.0.1', (e) => (e ? reject(e) : resolve())),
  );
  sock.close();
}

// Requests of the page to `route` (path without query), with their JSON bodies.
export function recordRequests(page, route) {
  const seen = [];
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (u.pathname !== route) return;
    let body;
    try {
      body = r.postData() ? JSON.parse(r.postData()) : undefined;
    } catch (_) {
      body = r.postData();
    }
    seen.push({ method: r.method(), body, at: Date.now() });
  });
  return seen;
}
