// The real flows against a fake shell bridge injected before the page's scripts.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { callCount, callsOf, emit, pageWithFakeShell, setAnswer } from './fake-bridge.mjs';
import {
  activityEntry,
  ethernet,
  monitor,
  network,
  screenshotPath,
  signedInAnswers,
  signedOutAnswers,
  statusTags,
} from './fixtures.mjs';
import { useBrowser } from './harness.mjs';

const env = useBrowser();

async function open(answers, path = '/index.html') {
  const page = await pageWithFakeShell(env.context, answers);
  page.setDefaultTimeout(10000);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  page.errors = errors;
  await page.goto(env.url + path);
  return page;
}

const pathOf = (page) => new URL(page.url()).pathname;

describe('signed out', () => {
  it('starts on the sign-in screen with the compact header after asking is_authenticated twice', async () => {
    const page = await open(signedOutAnswers());
    await page.getByRole('heading', { name: 'Welcome to quillora Vumo' }).waitFor();
    await page.waitForURL('**/login');
    assert.equal(await callCount(page, 'is_authenticated'), 2);
    assert.equal(await page.getByRole('link', { name: 'Go to dashboard' }).count(), 1);
    assert.equal(await page.getByRole('button', { name: 'Activity' }).count(), 0);
    assert.equal(await page.getByRole('button', { name: 'Log out' }).count(), 0);
    await page.getByRole('button', { name: 'Continue with Google' }).waitFor();
    await page.getByRole('button', { name: 'Log-in with Microsoft' }).waitFor();
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: screenshotPath('sign-in'), fullPage: true });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('a started sign-in waits; auth-error shows its text and brings the buttons back', async () => {
    const page = await open(signedOutAnswers());
    await page.getByRole('button', { name: 'Continue with Google' }).click();
    await page.getByRole('status', { name: 'Waiting for browser sign-in' }).waitFor();
    await page.getByText('Waiting for browser sign-in...').waitFor();
    assert.deepEqual(await callsOf(page, 'start_oauth'), [{ provider: 'google' }]);

    await emit(page, 'auth-error', 'Auth failed: access_denied');
    await page.getByText('Auth failed: access_denied').waitFor();
    await page.getByRole('button', { name: 'Continue with Google' }).waitFor();
    assert.equal(await page.getByRole('status').count(), 0);
    assert.equal(pathOf(page), '/login');
    await page.close();
  });

  it('a rejected start_oauth shows its text; Cancel returns without a native call', async () => {
    const answers = { ...signedOutAnswers(), start_oauth: { err: 'Failed to open the browser' } };
    const page = await open(answers);
    await page.getByRole('button', { name: 'Log-in with Microsoft' }).click();
    await page.getByText('Failed to open the browser').waitFor();

    await setAnswer(page, 'start_oauth', { ok: null });
    await page.getByRole('button', { name: 'Continue with Google' }).click();
    await page.getByRole('button', { name: 'Cancel' }).waitFor();
    assert.equal(await page.getByText('Failed to open the browser').count(), 0);
    const before = (await page.evaluate(() => window.__fake.calls.length));
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.getByRole('button', { name: 'Continue with Google' }).waitFor();
    assert.equal(await page.evaluate(() => window.__fake.calls.length), before);
    await page.close();
  });

  it('the logo on the sign-in screen runs the guard, which clears a waiting sign-in', async () => {
    const page = await open(signedOutAnswers());
    await page.getByRole('button', { name: 'Continue with Google' }).click();
    await page.getByRole('status', { name: 'Waiting for browser sign-in' }).waitFor();
    await page.getByRole('link', { name: 'Go to dashboard' }).click();
    await page.getByRole('button', { name: 'Continue with Google' }).waitFor();
    assert.equal(await callCount(page, 'is_authenticated'), 3);
    assert.equal(pathOf(page), '/login');
    await page.close();
  });

  it('auth-completed opens the dashboard with the full header', async () => {
    const page = await open(signedOutAnswers());
    await page.getByRole('heading', { name: 'Welcome to quillora Vumo' }).waitFor();
    await emit(page, 'auth-completed', null);
    await page.waitForURL('**/dashboard');
    await page.getByRole('button', { name: 'Log out' }).waitFor();
    await page.getByText('DELL P2422H').waitFor();
    await page.getByText('enp3s0').waitFor();
    await page.close();
  });
});

describe('signed in', () => {
  it('starts on the dashboard after one is_authenticated and redraws every card on its events', async () => {
    const page = await open(signedInAnswers());
    await page.waitForURL('**/dashboard');
    await page.getByText('DELL P2422H').waitFor();
    assert.equal(await callCount(page, 'is_authenticated'), 1);
    assert.equal(await callCount(page, 'get_activity_log'), 0);
    await page.getByText('No office detected').waitFor();

    await emit(page, 'detected-office-changed', { uuid: 'o-1', name: 'Lisbon Riverside' });
    await page.getByText('Lisbon Riverside').waitFor();

    await emit(page, 'network-updated', network([ethernet('enp0s31f6', '172.16.4.1')], { error: 'Could not resolve gateway hardware address for 172.16.4.1' }));
    await page.getByText('enp0s31f6').waitFor();
    await page.getByText('Could not resolve gateway hardware address for 172.16.4.1').waitFor();
    assert.equal(await page.getByText('enp3s0').count(), 0);

    await emit(page, 'monitors-updated', [monitor('m2', 'LG 27UL850'), monitor('m3', '', { deviceString: '', serialNumber: '', productCode: '', unrecognized: true })]);
    await page.getByText('LG 27UL850').waitFor();
    await page.getByText('Unknown', { exact: true }).waitFor();
    assert.equal(await page.getByText('DELL P2422H').count(), 0);
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: screenshotPath('dashboard'), fullPage: true });

    await emit(page, 'monitors-error', 'Display enumeration failed');
    await page.getByText('Display enumeration failed').waitFor();
    assert.equal(await page.getByText('LG 27UL850').count(), 0);

    await emit(page, 'network-error', 'Route table unreadable');
    await page.getByText('Route table unreadable').waitFor();

    await emit(page, 'detected-office-changed', null);
    await page.getByText('No office detected').waitFor();
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('the activity screen lists the log and refetches it on activity-log-updated', async () => {
    const page = await open(signedInAnswers());
    await page.getByRole('button', { name: 'Activity' }).click();
    await page.waitForURL('**/activity');
    await page.getByRole('link', { name: 'Dashboard' }).waitFor();
    await page.getByRole('heading', { name: 'Activity' }).waitFor();
    assert.equal(await page.locator('li').count(), 1);
    assert.equal(await callCount(page, 'get_activity_log'), 1);

    await setAnswer(page, 'get_activity_log', {
      ok: [
        activityEntry(0, ['NetworkChanged', 'MonitorChanged'], { state: 'sent' }, 5),
        activityEntry(1, ['NetworkChanged'], { state: 'failed', reason: 'Backend returned 502 Bad Gateway' }, 3),
        activityEntry(2, ['MonitorChanged'], { state: 'queued' }, 1),
      ],
    });
    await emit(page, 'activity-log-updated', null);
    await page.getByText('Backend returned 502 Bad Gateway').waitFor();
    assert.equal(await callCount(page, 'get_activity_log'), 2);
    assert.deepEqual(await statusTags(page), ['Queued', 'Failed', 'Sent']);

    await page.getByRole('button', { name: 'Show payload' }).nth(2).click();
    await page.locator('pre').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Show payload' }).nth(2).getAttribute('aria-expanded'), 'true');
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: screenshotPath('activity'), fullPage: true });

    // Leaving and coming back: fresh cards ask again, every payload starts hidden.
    await page.getByRole('link', { name: 'Dashboard' }).click();
    await page.waitForURL('**/dashboard');
    await page.getByText('DELL P2422H').waitFor();
    assert.equal(await callCount(page, 'get_monitor_info'), 2);
    assert.equal(await callCount(page, 'get_network_info'), 2);
    await page.getByRole('button', { name: 'Activity' }).click();
    await page.getByText('Backend returned 502 Bad Gateway').waitFor();
    assert.equal(await page.locator('pre').count(), 0);

    await setAnswer(page, 'get_activity_log', { ok: [] });
    await emit(page, 'activity-log-updated', null);
    await page.getByText('No activity recorded yet.').waitFor();
    await page.close();
  });

  for (const row of [
    { name: 'logout returns to /login', answer: { ok: null }, consoleError: false },
    { name: 'a rejected logout still returns to /login and is logged', answer: { err: 'Failed to delete the refresh token' }, consoleError: true },
  ]) {
    it(row.name, async () => {
      const page = await open({ ...signedInAnswers(), logout: row.answer });
      const logged = [];
      page.on('console', (m) => m.type() === 'error' && logged.push(m.text()));
      await page.getByRole('button', { name: 'Log out' }).click();
      await page.waitForURL('**/login');
      await page.getByRole('heading', { name: 'Welcome to quillora Vumo' }).waitFor();
      assert.equal(await callCount(page, 'logout'), 1);
      assert.equal(await page.getByRole('button', { name: 'Log out' }).count(), 0);
      assert.equal(logged.some((t) => t.includes('Logout encountered an error')), row.consoleError);
      await page.close();
    });
  }
});
