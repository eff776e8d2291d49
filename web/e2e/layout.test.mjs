// Layout against a fake shell: long values stay inside their cards, glyphs keep their sizes,
// the word mark lines up with the card, and native time stamps read as local HH:mm.
import assert from 'node:assert/strict';
import { it } from 'node:test';
import { pageWithFakeShell } from './fake-bridge.mjs';
import { activityEntry, monitor, network, screenshotPath, signedInAnswers, signedOutAnswers } from './fixtures.mjs';
import { useBrowser } from './harness.mjs';

const env = useBrowser();

async function open(answers, path = '/index.html') {
  const page = await pageWithFakeShell(env.context, answers);
  page.setDefaultTimeout(10000);
  await page.goto(env.url + path);
  return page;
}

const bssids = Array.from({ length: 8 }, (_, i) => `a4:91:b1:3c:7e:${String(i).padStart(2, '0')}`);
const longReason =
  'Backend returned 503 Service Unavailable: upstream_connect_error_or_disconnect/reset_before_headers/retried_and_the_latest_reset_reason_connection_termination';

function longAnswers() {
  const wifi = {
    interfaceName: 'wlx00e04c0a1b2c3d4e5f',
    interfaceKind: 'wifi',
    isDefault: true,
    isVpn: true,
    gatewayIp: 'fe80::1ff:fe23:4567:890a%wlx00e04c0a1b2c3d4e5f',
    gatewayMac: 'a4:91:b1:3c:7e:02',
    subnets: ['192.168.100.0/24', '10.200.300.0/22', 'fd12:3456:789a:bcde:f012:3456:789a:bcde/64'],
    ssid: 'W'.repeat(32),
    bssid: bssids.join(','),
  };
  return {
    ...signedInAnswers(),
    get_detected_office: { ok: { uuid: 'o-1', name: 'Headquarters_Building_North_Wing_Floor_Twelve_East' } },
    get_monitor_info: {
      ok: [monitor('m1', 'WWWWWWWWWWWWW', { serialNumber: 'SN0123456789ABCDEF0123456789ABCDEF' })],
    },
    get_network_info: { ok: network([wifi], { error: `Could_not_resolve_gateway_hardware_address_${'x'.repeat(80)}` }) },
    get_activity_log: {
      ok: [activityEntry(0, ['NetworkChanged'], { state: 'failed', reason: longReason }, 1)],
    },
  };
}

// Every text line of every value, as drawn, against the inner box of its row box or card.
function overflowsIn(selector) {
  const inner = (el) => {
    const r = el.getBoundingClientRect();
    const s = getComputedStyle(el);
    const px = (v) => parseFloat(v) || 0;
    return {
      left: r.left + px(s.borderLeftWidth) + px(s.paddingLeft),
      right: r.right - px(s.borderRightWidth) - px(s.paddingRight),
    };
  };
  const out = [];
  for (const card of document.querySelectorAll(selector)) {
    const walker = document.createTreeWalker(card, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent.trim()) continue;
      const box = inner(node.parentElement.closest('.row-box') ?? card);
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const line of range.getClientRects()) {
        if (line.left < box.left - 0.5 || line.right > box.right + 0.5)
          out.push(`${node.textContent.slice(0, 40)}: ${line.left}..${line.right} outside ${box.left}..${box.right}`);
      }
    }
  }
  return out;
}

it('long unbroken values wrap inside their column and never leave the card', async () => {
  const page = await open(longAnswers());
  await page.getByText('W'.repeat(32)).waitFor();
  await page.getByText('WWWWWWWWWWWWW', { exact: true }).waitFor();
  await page.getByText('Headquarters_Building_North_Wing_Floor_Twelve_East').waitFor();
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: screenshotPath('long-values'), fullPage: true });
  for (const card of ['ql-presence-card', 'ql-monitor-card', 'ql-network-card']) {
    assert.deepEqual(await page.evaluate(overflowsIn, card), [], card);
  }
  // Each value stays in its own half: it starts at least 80 px after its label's half ends.
  const gaps = await page.evaluate(() =>
    [...document.querySelectorAll('.detail-row')].map((row) => {
      const [label, value] = row.children;
      return value.getBoundingClientRect().left - label.getBoundingClientRect().right;
    }),
  );
  assert.ok(gaps.length > 0);
  for (const gap of gaps) assert.ok(gap >= 79.5, `gap ${gap}`);

  await page.getByRole('button', { name: 'Activity' }).click();
  const reason = page.getByText(longReason);
  await reason.waitFor();
  // The reason keeps to one line inside its item, cut with an ellipsis.
  const cut = await reason.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const item = el.closest('li').getBoundingClientRect();
    return {
      inside: r.left >= item.left + 16 && r.right <= item.right - 16,
      lines: el.getClientRects().length,
      cut: el.scrollWidth > el.clientWidth,
      overflow: getComputedStyle(el).textOverflow,
    };
  });
  assert.deepEqual(cut, { inside: true, lines: 1, cut: true, overflow: 'ellipsis' });
  await page.close();
});

it('a long unbroken sign-in error wraps inside the sign-in card', async () => {
  const error = `Failed to open https://accounts.quillora.example/authorize?state=${'q'.repeat(120)}`;
  const page = await open({ ...signedOutAnswers(), start_oauth: { err: error } }, '/login');
  await page.getByRole('button', { name: 'Continue with Google' }).click();
  await page.getByText(error).waitFor();
  await page.evaluate(() => document.fonts.ready);
  assert.deepEqual(await page.evaluate(overflowsIn, 'ql-login > section'), []);
  await page.close();
});

it('glyphs draw at the sizes of their places, whatever the surrounding text size', async () => {
  const page = await open(signedInAnswers());
  await page.getByText('DELL P2422H').waitFor();
  const size = (selector) =>
    page.evaluate((s) => [...document.querySelectorAll(s)].map((el) => getComputedStyle(el).fontSize), selector);
  const all = (values, px) => values.length > 0 && values.every((v) => v === px);
  assert.ok(all(await size('ql-app-header .fa-list'), '16px'));
  assert.ok(all(await size('ql-dashboard i.fa'), '16px'), String(await size('ql-dashboard i.fa')));

  await page.getByRole('button', { name: 'Activity' }).click();
  await page.getByRole('heading', { name: 'Activity' }).waitFor();
  const toggle = page.getByRole('button', { name: 'Show payload' });
  const rows = [
    ['ql-app-header .fa-arrow-left', '14px'],
    ['ql-activity .tag .fa', '12px'],
    ['ql-activity .fa-clock-o', '12px'],
    ['ql-activity button .fa-angle-right', '14px'],
  ];
  for (const [selector, px] of rows) assert.ok(all(await size(selector), px), `${selector}: ${await size(selector)}`);
  await toggle.click();
  await page.locator('ql-activity button .fa-angle-down').waitFor();
  assert.ok(all(await size('ql-activity button .fa-angle-down'), '14px'));
  const box = await page.locator('ql-activity button .fa-angle-down').boundingBox();
  assert.ok(box.height >= 14, `angle box ${box.height}`);
  await page.close();
});

it('the word mark ink starts at the card edge', async () => {
  const page = await open(signedInAnswers());
  await page.getByText('DELL P2422H').waitFor();
  const edges = await page.evaluate(async () => {
    const img = document.querySelector('ql-app-header img');
    await img.decode();
    const r = img.getBoundingClientRect();
    const card = document.querySelector('ql-dashboard > *').getBoundingClientRect();
    return { ink: r.left + (161 / 1197) * r.width, card: card.left, width: r.width };
  });
  assert.equal(edges.width, 178);
  assert.ok(Math.abs(edges.ink - edges.card) < 0.5, JSON.stringify(edges));
  await page.close();
});

it('capture times with 6 and 9 fraction digits show as local HH:mm, never rounded up', async () => {
  const entry = (id, capturedAt) => ({ ...activityEntry(id, ['MonitorChanged'], { state: 'sent' }, 0), capturedAt });
  const page = await pageWithFakeShell(env.context, {
    ...signedInAnswers(),
    get_activity_log: {
      ok: [
        entry(0, '2026-03-04T10:20:30.001500Z'),
        entry(1, '2026-03-04T23:59:59.999999999Z'),
        entry(2, '2026-03-04T18:29:59.999999Z'),
        entry(3, '2026-03-04T18:30:00.000000001Z'),
      ],
    },
  });
  page.setDefaultTimeout(10000);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setTimezoneOverride', { timezoneId: 'Asia/Kolkata' }); // UTC+05:30
  await page.goto(env.url + '/activity');
  await page.getByRole('heading', { name: 'Activity' }).waitFor();
  const times = await page.locator('ql-activity li .fa-clock-o').evaluateAll((els) =>
    els.map((el) => el.parentElement.textContent.trim()),
  );
  // Newest first: the list shows the log reversed.
  assert.deepEqual(times, ['00:00', '23:59', '05:29', '15:50']);
  await page.close();
});
