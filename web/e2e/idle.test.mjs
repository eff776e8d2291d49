// An idle screen draws nothing: once its fonts are in and its transitions have ended, no
// animation runs. The sign-in spinner turns only while a sign-in is being waited for.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { emit, pageWithFakeShell } from './fake-bridge.mjs';
import { activityEntry, signedInAnswers, signedOutAnswers } from './fixtures.mjs';
import { useBrowser } from './harness.mjs';

const env = useBrowser();

async function open(answers, path) {
  const page = await pageWithFakeShell(env.context, answers);
  page.setDefaultTimeout(10000);
  await page.goto(env.url + path);
  return page;
}

/** Waits for the fonts and for every finite animation; gives the animations still running. */
function settledAnimations(page) {
  return page.evaluate(async () => {
    await document.fonts.ready;
    const finite = document
      .getAnimations()
      .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity);
    await Promise.all(finite.map((a) => a.finished.catch(() => undefined)));
    return document
      .getAnimations()
      .filter((a) => a.playState === 'running' || a.playState === 'pending')
      .map((a) => ({
        kind: a.constructor.name,
        name: a.animationName ?? a.transitionProperty ?? '',
        iterations: a.effect?.getComputedTiming().iterations,
        target: a.effect?.target?.getAttribute?.('role') ?? a.effect?.target?.tagName ?? null,
      }));
  });
}

const screens = [
  {
    name: 'dashboard with an office, a monitor and a network',
    answers: () => ({ ...signedInAnswers(), get_detected_office: { ok: { uuid: 'o-1', name: 'Lisbon' } } }),
    path: '/index.html',
    shown: 'Connected networks',
  },
  {
    name: 'dashboard with errors in every card',
    answers: () => ({
      ...signedInAnswers(),
      get_monitor_info: { err: 'Not initialized' },
      get_network_info: { err: 'Not initialized' },
    }),
    path: '/index.html',
    shown: 'Detected monitors',
  },
  {
    name: 'activity screen with an open payload',
    answers: () => ({
      ...signedInAnswers(),
      get_activity_log: {
        ok: [
          activityEntry(0, ['NetworkChanged'], { state: 'queued' }, 3),
          activityEntry(1, ['MonitorChanged'], { state: 'failed', reason: 'Network error' }, 1),
        ],
      },
    }),
    path: '/activity',
    shown: 'Activity',
    act: (page) => page.getByRole('button', { name: 'Show payload' }).first().click(),
  },
  {
    name: 'sign-in screen',
    answers: signedOutAnswers,
    path: '/index.html',
    shown: 'Welcome to quillora Vumo',
  },
];

describe('idle screens run no animation', () => {
  for (const screen of screens) {
    it(screen.name, async () => {
      const page = await open(screen.answers(), screen.path);
      await page.getByRole('heading', { name: screen.shown }).waitFor();
      if (screen.act) await screen.act(page);
      assert.deepEqual(await settledAnimations(page), []);
      // A hover starts a colour transition; it ends and leaves nothing running.
      await page.locator('button').first().hover();
      assert.deepEqual(await settledAnimations(page), []);
      await page.mouse.move(0, 0);
      assert.deepEqual(await settledAnimations(page), []);
      await page.close();
    });
  }
});

describe('the sign-in spinner', () => {
  it('turns while the browser sign-in is awaited and stops when it ends', async () => {
    const page = await open(signedOutAnswers(), '/index.html');
    await page.getByRole('button', { name: 'Continue with Google' }).click();
    await page.getByRole('status', { name: 'Waiting for browser sign-in' }).waitFor();
    const waiting = await settledAnimations(page);
    assert.equal(waiting.length, 1);
    assert.equal(waiting[0].iterations, Infinity);
    assert.equal(waiting[0].target, 'status');

    await emit(page, 'auth-error', 'Auth failed: access_denied');
    await page.getByText('Auth failed: access_denied').waitFor();
    assert.deepEqual(await settledAnimations(page), []);

    await page.getByRole('button', { name: 'Continue with Google' }).click();
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.getByRole('button', { name: 'Continue with Google' }).waitFor();
    assert.deepEqual(await settledAnimations(page), []);
    await page.close();
  });
});
