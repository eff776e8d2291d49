// The dashboard at a desktop text scale of 125 % and 150 %: the 800 x 600 main window shows the
// page zoomed, 640 or 533 CSS px wide. In Chromium and in WebKitGTK (the main window's engine),
// values wrap only between their parts (between words, after the dot or colon of an address),
// a part breaks inside only when it is longer than the line, and common values stay whole.
import assert from 'node:assert/strict';
import { it } from 'node:test';
import { fakeBridgeScript, pageWithFakeShell } from './fake-bridge.mjs';
import { ethernet, network, screenshotPath, signedInAnswers } from './fixtures.mjs';
import { useBrowser } from './harness.mjs';
import { inWebKit } from './webkit.mjs';

const env = useBrowser();

const whole = ['Stand-in Office', '10.77.0.1', '0a:38:e8:ba:ec:e6', '10.77.0.0/24'];
const answers = {
  ...signedInAnswers(),
  get_detected_office: { ok: { uuid: 'o-1', name: 'Stand-in Office' } },
  get_network_info: {
    ok: network([
      { ...ethernet('enp0s31f6', '10.77.0.1'), gatewayMac: '0a:38:e8:ba:ec:e6', subnets: ['10.77.0.0/24'] },
      {
        interfaceName: 'wlp0s20f3',
        interfaceKind: 'wifi',
        isDefault: false,
        isVpn: false,
        gatewayIp: 'fe80::1ff:fe23:4567:890a%wlp0s20f3',
        gatewayMac: 'a4:91:b1:3c:7e:02',
        subnets: ['192.168.100.0/24', 'fd12:3456:789a:bcde::/64'],
        ssid: 'W'.repeat(32),
        bssid: 'a4:91:b1:3c:7e:00,a4:91:b1:3c:7e:01',
      },
    ]),
  },
};

// In the page: each value's text, its lines as drawn, its box, and the unbroken width of each of
// its parts. A part ends after a blank or hyphen, after a run of dots, colons or commas, and
// before a slash or percent sign.
async function valueLayout(waitFor) {
  const deadline = Date.now() + 20000;
  while (!document.body?.innerText.includes(waitFor)) {
    if (Date.now() > deadline) throw new Error(`"${waitFor}" never showed`);
    await new Promise((r) => setTimeout(r, 50));
  }
  await document.fonts.ready;
  const rows = [];
  for (const row of document.querySelectorAll('.detail-row')) {
    const value = row.lastElementChild;
    const box = value.getBoundingClientRect();
    const lines = [];
    let top = null;
    const walker = document.createTreeWalker(value, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.length; i++) {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const r = range.getBoundingClientRect();
        if (lines.length === 0 || (r.height > 0 && r.top > top + r.height / 2)) {
          lines.push({ text: '', left: r.left, right: r.right });
          top = r.top;
        }
        const line = lines[lines.length - 1];
        line.text += node.data[i];
        if (r.width > 0) {
          line.left = Math.min(line.left, r.left);
          line.right = Math.max(line.right, r.right);
        }
      }
    }
    const probe = document.createElement('span');
    probe.style.cssText = 'position:absolute;visibility:hidden;white-space:pre';
    probe.style.font = getComputedStyle(value).font;
    document.body.append(probe);
    const width = (text) => {
      probe.textContent = text;
      return probe.getBoundingClientRect().width;
    };
    const text = value.textContent;
    const parts = text.split(/(?<=[\s\-.:,])(?![\s.:,])|(?=[/%])/).map((part) => ({ part, width: width(part) }));
    const unbroken = width(text);
    probe.remove();
    rows.push({
      label: row.firstElementChild.textContent.trim(),
      text,
      width: box.width,
      lines: lines.map((l) => l.text),
      outside: lines.filter((l) => l.left < box.left - 0.5 || l.right > box.right + 0.5).map((l) => l.text),
      parts,
      unbroken,
    });
  }
  return { innerWidth, rows };
}

// What is wrong with one value's lines, as texts.
function faults({ label, text, width, lines, outside, parts, unbroken }) {
  const out = [];
  const where = `${label} "${lines.join(' / ')}" in ${width.toFixed(1)} px`;
  if (lines.join('') !== text) out.push(`${where}: lines do not add up to "${text}"`);
  if (outside.length > 0) out.push(`${where}: ${outside.join(', ')} outside the value's box`);
  if (unbroken <= width - 0.5 && lines.length > 1) out.push(`${where}: wraps though it fits`);
  let at = 0;
  const ends = new Map(); // end offset of each part -> the part
  for (const p of parts) ends.set((at += p.part.length), p);
  at = 0;
  for (const line of lines.slice(0, -1)) {
    at += line.length;
    if (ends.has(at) || /\s/.test(text[at])) continue;
    const inside = [...ends].find(([end]) => end > at)[1];
    if (inside.width <= width + 0.5)
      out.push(`${where}: breaks inside "${inside.part}" (${inside.width.toFixed(1)} px), which fits the line`);
  }
  return out;
}

function check(layout, scale) {
  assert.equal(layout.innerWidth, Math.round(800 / scale), 'the page is not zoomed to the text scale');
  const values = new Map(layout.rows.map((r) => [r.text, r]));
  for (const text of whole) assert.equal(values.get(text)?.lines.length, 1, `"${text}" is not on one line`);
  // The long SSID breaks inside, because it is longer than its line.
  assert.ok(values.get('W'.repeat(32)).lines.length > 1);
  assert.deepEqual(layout.rows.flatMap(faults), []);
}

const engines = {
  chromium: async (scale) => {
    const page = await pageWithFakeShell(env.context, answers);
    // The zoomed page's CSS viewport.
    await page.setViewportSize({ width: Math.round(800 / scale), height: Math.round(600 / scale) });
    await page.goto(env.url + '/index.html');
    const layout = await page.evaluate(valueLayout, whole[0]);
    await page.screenshot({ path: screenshotPath(`text-scale-${scale * 100}`), fullPage: true });
    await page.close();
    return layout;
  },
  webkit: (scale) =>
    inWebKit({
      url: env.url + '/index.html',
      initScript: fakeBridgeScript(answers),
      body: `return (${valueLayout})(${JSON.stringify(whole[0])});`,
      textScale: scale,
    }),
};

for (const [engine, layoutAt] of Object.entries(engines)) {
  for (const scale of [1.25, 1.5]) {
    it(`${engine}, text at ${scale * 100} %: values wrap only between their parts and short ones stay whole`, async () => {
      check(await layoutAt(scale), scale);
    });
  }
}
