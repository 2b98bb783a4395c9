// The frame's layout at the widths around its two breakpoints (880 and
// 640 px), in both modes: nothing wider than the window, the regions side by
// side without overlapping, the rail turned into a top bar on narrow windows.
// Screenshots of each go to the test output's screenshots folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, screenshotPath, sendBeacon, startServer, waitFor } from './harness.mjs';

let server;
let browser;

before(async () => {
  server = await startServer({ name: 'layout', computerName: 'VELLHARBOR-LAYOUT-WORKSTATION' });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const WIDTHS = [1280, 860, 600];

// Boxes of the named elements, and every element wider than the window.
function measure() {
  const box = (sel) => {
    const n = document.querySelector(sel);
    if (!n || n.offsetParent === null) return null;
    const r = n.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  };
  const vw = document.documentElement.clientWidth;
  const wide = [];
  for (const n of document.querySelectorAll('body *')) {
    if (n.offsetParent === null || n.closest('.sprite') || n.closest('.table-wrap')) continue;
    const r = n.getBoundingClientRect();
    if (r.width > 0 && (r.right > vw + 0.5 || r.left < -0.5)) wide.push(`${n.tagName}#${n.id}.${n.className}`);
  }
  const columns = (sel) => {
    const n = document.querySelector(sel);
    return n ? getComputedStyle(n).gridTemplateColumns.split(' ').length : 0;
  };
  return {
    vw,
    scrollWidth: document.scrollingElement.scrollWidth,
    rail: box('#rail'),
    top: box('.topbar'),
    work: box('#workspace'),
    dock: box('#dock'),
    dockTarget: box('#dock-target'),
    dockConnect: box('#dock-connect'),
    guestCard: box('.guest-card'),
    grid2Columns: columns('#view-computers .grid2'),
    wide,
  };
}

const overlaps = (a, b) => a && b && a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;

test('local mode at 1280, 860 and 600 px', async () => {
  // A LAN host and recent entries so the grid has cards to lay out.
  const { page, context, errors } = await openPage(browser, null);
  await page.goto(server.url);
  await page.evaluate(() =>
    localStorage.setItem(
      'vellharbor_recent_computers_v1',
      JSON.stringify([
        { target: 'a-very-long-target-name-without-breaks.example.lan', name: 'Phòng khách', pinRequired: true, lastTs: 1 },
        { target: '192.168.1.20', name: '192.168.1.20', pinRequired: false, lastTs: 1 },
      ]),
    ),
  );
  await page.reload();
  await waitFor(async () => {
    await sendBeacon({ hostname: 'GAMING-RIG', vell_code: 'WXYZ-2345', gpu_name: 'Radeon RX 7900 XTX' });
    return (await page.locator('.pc-card').count()) === 3;
  }, 'three cards', 15000, 500);
  for (const width of WIDTHS) {
    await page.setViewportSize({ width, height: 900 });
    for (const view of ['computers', 'system']) {
      await page.locator(`#rail-${view}`).click();
      await page.waitForTimeout(150);
      const m = await page.evaluate(measure);
      const label = `${view} at ${width}px`;
      assert.ok(m.scrollWidth <= m.vw, `${label}: page scrolls sideways (${m.scrollWidth} > ${m.vw})`);
      assert.deepEqual(m.wide, [], `${label}: elements past the window's edge`);
      for (const [a, b] of [['rail', 'top'], ['rail', 'work'], ['rail', 'dock'], ['top', 'work'], ['work', 'dock']]) {
        assert.ok(!overlaps(m[a], m[b]), `${label}: ${a} overlaps ${b}`);
      }
      if (width >= 640) {
        assert.equal(Math.round(m.rail.width), 76, `${label}: rail width`);
        assert.ok(m.rail.height >= m.work.height, `${label}: rail runs down the side`);
      } else {
        assert.ok(Math.abs(m.rail.width - m.vw) < 1, `${label}: rail spans the top`);
        assert.ok(m.rail.bottom <= m.top.top + 0.5, `${label}: rail above the top bar`);
      }
      if (view === 'computers') {
        assert.equal(m.grid2Columns, width >= 880 ? 2 : 1, `${label}: columns`);
        // Under 880 px the dock wraps: the target takes a line of its own.
        if (width < 880) assert.ok(m.dockConnect.top >= m.dockTarget.bottom, `${label}: dock wraps`);
        else assert.ok(Math.abs(m.dockConnect.top - m.dockTarget.top) < 8, `${label}: dock on one line`);
      }
      await page.screenshot({ path: screenshotPath(`local-${view}-${width}`), fullPage: true });
    }
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('guest mode at 1280, 860 and 600 px', async () => {
  const { page, context, errors } = await openPage(browser, server.guestUrl);
  await waitFor(() => page.locator('#guest').isVisible(), 'guest card');
  await waitFor(async () => (await page.locator('#g-name').innerText()) !== 'VellHarbor Host', 'card filled');
  for (const width of WIDTHS) {
    await page.setViewportSize({ width, height: 800 });
    await page.waitForTimeout(100);
    const m = await page.evaluate(measure);
    assert.ok(m.scrollWidth <= m.vw, `guest at ${width}px scrolls sideways`);
    assert.deepEqual(m.wide, [], `guest at ${width}px: elements past the window's edge`);
    assert.ok(m.guestCard.left >= 0 && m.guestCard.right <= m.vw, `guest card inside the window at ${width}px`);
    await page.screenshot({ path: screenshotPath(`guest-${width}`), fullPage: true });
  }
  assert.deepEqual(errors, []);
  await context.close();
});
