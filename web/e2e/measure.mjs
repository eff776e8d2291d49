// Reports the initial JavaScript and CSS of the build (raw and Brotli) and the time from
// navigation to the first rendered screen in Chromium. Run after "npx ng build".
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser } from './browser.mjs';
import { pageWithFakeShell } from './fake-bridge.mjs';
import { BUILD_DIR, signedOutAnswers } from './fixtures.mjs';
import { startServer } from './server.mjs';

const RUNS = Number(process.env.QL_MEASURE_RUNS ?? 15);

function initialFiles() {
  const html = readFileSync(join(BUILD_DIR, 'index.html'), 'utf8');
  const js = new Set();
  for (const m of html.matchAll(/<(?:script[^>]*src|link[^>]*rel="modulepreload"[^>]*href)="([^"]+\.js)"/g)) js.add(m[1]);
  const css = new Set([...html.matchAll(/<link[^>]*rel="stylesheet"[^>]*href="([^"]+\.css)"/g)].map((m) => m[1]));
  return { js: [...js], css: [...css], html };
}

function sizes(files) {
  let raw = 0;
  let brotli = 0;
  for (const f of files) {
    const path = join(BUILD_DIR, f);
    raw += readFileSync(path).length;
    brotli += execFileSync('brotli', ['-c', '-q', '11', path]).length;
  }
  return { raw, brotli };
}

// Records when the first screen's element is in the document and has been painted.
function watchFirstScreen() {
  const seen = () => document.querySelector('ql-root ql-dashboard, ql-root ql-login');
  const observer = new MutationObserver(() => {
    if (!seen()) return;
    observer.disconnect();
    requestAnimationFrame(() => setTimeout(() => (window.__firstScreen = performance.now()), 0));
  });
  observer.observe(document, { childList: true, subtree: true });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function timeFirstScreen(context, url, makePage) {
  const times = [];
  const scripting = [];
  const threadCpu = [];
  for (let i = 0; i < RUNS; i++) {
    const page = await makePage(context);
    await page.addInitScript(watchFirstScreen);
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const metric = async (name) =>
      (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === name).value;
    const cpuBefore = await metric('ThreadTime');
    await page.goto(url);
    await page.waitForFunction(() => window.__firstScreen !== undefined);
    times.push(await page.evaluate(() => window.__firstScreen));
    scripting.push(1000 * (await metric('ScriptDuration')));
    threadCpu.push(1000 * ((await metric('ThreadTime')) - cpuBefore));
    await page.close();
  }
  return { first: times[0], median: median(times), max: Math.max(...times), script: median(scripting), cpu: median(threadCpu) };
}

// The same measure for a page with nothing in it: what this machine gives at best right now.
async function timeEmptyPage(context) {
  const html = '<!doctype html><title>x</title><script type="module">window.__ran = performance.now()</script>';
  const times = [];
  const cpu = [];
  for (let i = 0; i < RUNS; i++) {
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const thread = async () =>
      (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value;
    const before = await thread();
    await page.goto(`data:text/html,${encodeURIComponent(html)}`);
    await page.waitForFunction(() => window.__ran !== undefined);
    times.push(await page.evaluate(() => window.__ran));
    cpu.push(1000 * ((await thread()) - before));
    await page.close();
  }
  return { time: median(times), cpu: median(cpu) };
}

const kB = (n) => `${(n / 1000).toFixed(2)} kB`;
const ms = (n) => `${n.toFixed(1)} ms`;

const files = initialFiles();
const js = sizes(files.js);
const css = sizes(files.css);
const html = sizes(['index.html']);
console.log(`initial JS  (${files.js.length} files): ${kB(js.raw)} raw, ${kB(js.brotli)} brotli`);
console.log(`initial CSS (${files.css.length} file):  ${kB(css.raw)} raw, ${kB(css.brotli)} brotli`);
console.log(`index.html:               ${kB(html.raw)} raw, ${kB(html.brotli)} brotli`);

const server = await startServer(BUILD_DIR);
const browser = await launchBrowser();
try {
  const empty = await timeEmptyPage(browser.context);
  console.log(`reference, an empty page: its module script runs at ${ms(empty.time)} (median), main-thread CPU ${ms(empty.cpu)}`);
  const stub = await timeFirstScreen(browser.context, `${server.url}/index.html`, (c) => c.newPage());
  console.log(`first screen, stub dashboard:   first load ${ms(stub.first)}, median ${ms(stub.median)}, max ${ms(stub.max)} (${RUNS} runs; script ${ms(stub.script)}, main-thread CPU ${ms(stub.cpu)})`);
  const shell = await timeFirstScreen(browser.context, `${server.url}/index.html`, (c) =>
    pageWithFakeShell(c, signedOutAnswers()),
  );
  console.log(`first screen, shell sign-in:    first load ${ms(shell.first)}, median ${ms(shell.median)}, max ${ms(shell.max)} (${RUNS} runs; script ${ms(shell.script)}, main-thread CPU ${ms(shell.cpu)})`);
  const [load] = (await import('node:os')).loadavg();
  console.log(`machine load average while measuring: ${load.toFixed(1)} on ${(await import('node:os')).cpus().length} cores`);
} finally {
  await browser.close();
  await server.close();
}
