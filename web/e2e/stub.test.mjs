// Outside the shell: the browser stub fills every screen and no event ever arrives.
import assert from 'node:assert/strict';
import { it } from 'node:test';
import { statusTags } from './fixtures.mjs';
import { useBrowser } from './harness.mjs';

const env = useBrowser();

async function open(path) {
  const page = await env.context.newPage();
  page.setDefaultTimeout(10000);
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e));
  await page.goto(env.url + path);
  return page;
}

for (const path of ['/index.html', '/', '/no/such/route']) {
  it(`${path} opens the dashboard filled with the samples`, async () => {
    const page = await open(path);
    await page.waitForURL('**/dashboard');
    await page.getByText('Berlin HQ').waitFor();
    await page.getByText('DELL U2723QE').waitFor();
    await page.getByText('Public IP').waitFor();
    await page.getByText('Resolving…').waitFor();
    assert.equal(await page.getByText('VPN', { exact: true }).count(), 1);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}

it('the activity, settings and sign-in screens show their content', async () => {
  const page = await open('/activity');
  await page.getByRole('heading', { name: 'Activity' }).waitFor();
  assert.equal(await page.locator('li').count(), 4);
  assert.deepEqual(await statusTags(page), ['Failed', 'Queued', 'Sent', 'Sent']);

  await page.goto(env.url + '/settings');
  await page.getByText('Sensor configuration will appear here.').waitFor();
  await page.getByRole('button', { name: 'Log out' }).waitFor();

  await page.goto(env.url + '/login');
  await page.getByRole('button', { name: 'Continue with Google' }).click();
  await page.getByRole('button', { name: 'Cancel' }).waitFor();
  await page.getByRole('button', { name: 'Cancel' }).click();
  await page.getByRole('button', { name: 'Continue with Google' }).waitFor();
  await page.close();
});

it('after Log out the logo leads back to the dashboard, since the stub reports a session', async () => {
  const page = await open('/index.html');
  await page.getByRole('button', { name: 'Log out' }).click();
  await page.waitForURL('**/login');
  await page.getByRole('link', { name: 'Go to dashboard' }).click();
  await page.waitForURL('**/dashboard');
  await page.getByText('DELL U2723QE').waitFor();
  // Log out emptied the office and the stub sends no event that would bring it back.
  await page.getByText('No office detected').waitFor();
  await page.close();
});

it('first paint uses the inline tokens before the stylesheet arrives', async () => {
  const page = await env.context.newPage();
  await page.route('**/styles-*.css', () => undefined); // never answered
  await page.goto(env.url + '/index.html', { waitUntil: 'domcontentloaded' });
  const look = await page.evaluate(() => {
    const s = getComputedStyle(document.body);
    return { bg: s.backgroundColor, color: s.color, font: s.fontFamily };
  });
  assert.deepEqual(look.bg, 'rgb(245, 246, 253)');
  assert.deepEqual(look.color, 'rgb(51, 65, 85)');
  assert.match(look.font, /^"Source Sans 3"/);
  await page.close();
});

it('the tooltip bubble shows on hover and keyboard focus and never catches the pointer', async () => {
  const page = await open('/index.html');
  const button = page.getByRole('button', { name: 'Activity' });
  await button.waitFor();
  const bubble = () =>
    button.evaluate((el) => {
      const s = getComputedStyle(el, '::after');
      return { content: s.content, opacity: s.opacity, pointer: s.pointerEvents };
    });
  const hidden = await bubble();
  assert.equal(hidden.content, '"Activity"');
  assert.equal(hidden.opacity, '0');
  assert.equal(hidden.pointer, 'none');
  await button.hover();
  await page.waitForFunction(
    (el) => getComputedStyle(el, '::after').opacity === '1',
    await button.elementHandle(),
  );
  await page.mouse.move(0, 0);
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  await page.waitForFunction(
    (el) => document.activeElement === el && getComputedStyle(el, '::after').opacity === '1',
    await button.elementHandle(),
  );
  await page.close();
});
