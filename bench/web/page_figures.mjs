// Figures of the control-center page in Debian's chromium against the built
// program: time from navigation to the first status drawn, the page's
// main-thread busy time while it polls, and its JavaScript heap after a long
// stretch of polling (garbage collected before each reading).
//
// Run inside the test environment, with the variables the page tests use:
//   VH_APP_EXECUTABLE=build/src/app/vellharbor \
//   VH_PAGE_NODE_DIR=build/tests/web/page/node \
//   scripts/test-env.sh node bench/web/page_figures.mjs [--loads N] [--cpu-s S] [--heap-min M]
import { launchBrowser, openPage, sleep, startServer, waitFor } from '../../tests/web/page/harness.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const LOADS = arg('--loads', 20);
const CPU_S = arg('--cpu-s', 60);
const HEAP_MIN = arg('--heap-min', 10);

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];

// Notes the first animation frame at which the page holds a drawn status.
const FIRST_DRAW = () => {
  const tick = () => {
    if (window.VH && window.VH.state && window.VH.state.lastStatus) {
      window.__firstStatusDrawn = performance.now();
      return;
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
};

const server = await startServer({ name: 'bench-page' });
const browser = await launchBrowser();
try {
  // 1. navigation to first status drawn, fresh context each time
  const firsts = [];
  const loads = [];
  for (let i = 0; i < LOADS; i++) {
    const { page, context } = await openPage(browser, null);
    await page.addInitScript(FIRST_DRAW);
    await page.goto(server.url, { waitUntil: 'load' });
    const t = await waitFor(() => page.evaluate(() => window.__firstStatusDrawn), 'first status drawn');
    const load = await page.evaluate(() => performance.getEntriesByType('navigation')[0].loadEventEnd);
    firsts.push(t);
    loads.push(load);
    await context.close();
  }
  firsts.sort((a, b) => a - b);
  loads.sort((a, b) => a - b);
  console.log(
    `navigation to first status drawn over ${LOADS} loads: p50 ${pct(firsts, 50).toFixed(1)} ms, p90 ${pct(firsts, 90).toFixed(1)} ms, max ${firsts[firsts.length - 1].toFixed(1)} ms (load event p50 ${pct(loads, 50).toFixed(1)} ms)`,
  );

  // 2. and 3. one page left polling while the machine hosts
  await server.post('/api/host/start', { ...(await server.status()).host_config, http_port: server.port });
  await waitFor(async () => (await server.status()).telemetry.hosting === true, 'hosting');
  const { page, context } = await openPage(browser, server.url);
  await waitFor(() => page.evaluate(() => window.VH.state.lastStatus !== null), 'first status');
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const heap = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    const { usedSize, totalSize } = await cdp.send('Runtime.getHeapUsage');
    const nodes = (await metrics()).Nodes;
    return { usedSize, totalSize, nodes };
  };
  await sleep(3000);
  const heapStart = await heap();

  // Whole-process CPU time of the renderers (all threads: script, style,
  // compositing, network glue), as the browser reports it.
  const browserCdp = await browser.newBrowserCDPSession();
  const rendererCpu = async () =>
    (await browserCdp.send('SystemInfo.getProcessInfo')).processInfo
      .filter((p) => p.type === 'renderer')
      .reduce((sum, p) => sum + p.cpuTime, 0);
  const m0 = await metrics();
  const r0 = await rendererCpu();
  const wall0 = Date.now();
  await sleep(CPU_S * 1000);
  const m1 = await metrics();
  const r1 = await rendererCpu();
  const wall = (Date.now() - wall0) / 1000;
  const task = m1.TaskDuration - m0.TaskDuration;
  const script = m1.ScriptDuration - m0.ScriptDuration;
  const layout = m1.LayoutDuration - m0.LayoutDuration + (m1.RecalcStyleDuration - m0.RecalcStyleDuration);
  console.log(
    `main thread over ${wall.toFixed(0)} s of polling while hosting: busy ${(task * 1000).toFixed(0)} ms (${((task / wall) * 100).toFixed(2)} %), script ${(script * 1000).toFixed(0)} ms, style+layout ${(layout * 1000).toFixed(0)} ms; renderer process CPU ${((r1 - r0) * 1000).toFixed(0)} ms (${(((r1 - r0) / wall) * 100).toFixed(2)} % of one core)`,
  );

  // A reading each minute shows whether the heap levels off or keeps rising.
  const kb = (n) => (n / 1024).toFixed(0);
  const series = [kb(heapStart.usedSize)];
  const t0 = Date.now() - (CPU_S + 3) * 1000;
  let heapEnd = heapStart;
  for (let minute = Math.ceil((CPU_S + 3) / 60); minute <= HEAP_MIN; minute++) {
    const wait = t0 + minute * 60000 - Date.now();
    if (wait > 0) await sleep(wait);
    heapEnd = await heap();
    series.push(kb(heapEnd.usedSize));
  }
  const minutes = (Date.now() - t0) / 60000;
  console.log(`JS heap used after GC, KiB, at start then each minute: ${series.join(' ')}`);
  console.log(
    `JS heap used after GC: ${kb(heapStart.usedSize)} KiB at start, ${kb(heapEnd.usedSize)} KiB after ${minutes.toFixed(1)} min (${heapEnd.usedSize >= heapStart.usedSize ? '+' : ''}${kb(heapEnd.usedSize - heapStart.usedSize)} KiB); DOM nodes ${heapStart.nodes} -> ${heapEnd.nodes}`,
  );
  await context.close();
  await server.post('/api/host/stop');
} finally {
  await browser.close();
  await server.stop();
}
