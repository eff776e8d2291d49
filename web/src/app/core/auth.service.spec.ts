import { Component } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { ActivatedRouteSnapshot, provideRouter, Router, RouterStateSnapshot, UrlTree } from '@angular/router';
import { deferred, FakeIpc, settle } from '../../testing/fake-ipc';
import { authGuard } from './auth.guard';
import { AuthService } from './auth.service';
import { DetectedOfficeService } from './detected-office.service';
import { SHELL_IPC } from './shell-ipc';

@Component({ selector: 'ql-blank', template: '' })
class BlankComponent {}

async function setUp(ipc: FakeIpc): Promise<{ auth: AuthService; router: Router }> {
  TestBed.configureTestingModule({
    providers: [
      { provide: SHELL_IPC, useValue: ipc },
      provideRouter([
        { path: 'login', component: BlankComponent },
        { path: 'dashboard', component: BlankComponent },
      ]),
    ],
  });
  const auth = TestBed.inject(AuthService);
  await settle();
  return { auth, router: TestBed.inject(Router) };
}

function fakeIpc(): FakeIpc {
  return new FakeIpc()
    .answer('is_authenticated', () => false)
    .answer('get_detected_office', () => ({ uuid: 'u1', name: 'Berlin' }))
    .answer('start_oauth', () => null)
    .answer('logout', () => null);
}

describe('AuthService', () => {
  it('starts idle without error and follows its three events in order', async () => {
    const ipc = fakeIpc();
    const { auth } = await setUp(ipc);
    expect(auth.state()).toEqual({ status: 'idle', error: null });
    const events = ipc.calls.filter((c) => c.cmd === 'plugin:event|listen').map((c) => c.args['event']);
    // The office service subscribes only after its first answer.
    expect(events).toEqual(['auth-completed', 'auth-error', 'auth-state-changed', 'detected-office-changed']);
  });

  const sessionRows: { name: string; answer: () => unknown; state: object; result: boolean }[] = [
    { name: 'true', answer: () => true, state: { status: 'authenticated' }, result: true },
    { name: 'false', answer: () => false, state: { status: 'idle', error: null }, result: false },
    {
      name: 'rejected',
      answer: () => Promise.reject('Secret service unavailable'),
      state: { status: 'idle', error: null },
      result: false,
    },
  ];
  for (const row of sessionRows) {
    it(`checkSession answered ${row.name}`, async () => {
      const ipc = fakeIpc().answer('is_authenticated', row.answer);
      const { auth } = await setUp(ipc);
      auth.state.set({ status: 'idle', error: 'old error' });
      await expect(auth.checkSession()).resolves.toBe(row.result);
      expect(auth.state()).toEqual(row.state);
    });
  }

  it('startOAuth waits in authenticating and sends the provider', async () => {
    const ipc = fakeIpc();
    const pending = deferred<null>();
    ipc.answer('start_oauth', () => pending.promise);
    const { auth } = await setUp(ipc);
    auth.state.set({ status: 'idle', error: 'earlier failure' });
    const started = auth.startOAuth('microsoft');
    expect(auth.authenticating()).toBe(true);
    expect(auth.authError()).toBeNull();
    pending.resolve(null);
    await started;
    expect(auth.state()).toEqual({ status: 'authenticating' });
    expect(ipc.calls.find((c) => c.cmd === 'start_oauth')!.args).toEqual({ provider: 'microsoft' });
  });

  it.each([
    ['a text', 'Failed to open browser: no handler', 'Failed to open browser: no handler'],
    ['an error object', new Error('boom'), 'boom'],
  ])('start_oauth rejected with %s shows the text', async (_kind, rejection, text) => {
    const ipc = fakeIpc().answer('start_oauth', () => Promise.reject(rejection));
    const { auth } = await setUp(ipc);
    await auth.startOAuth('google');
    expect(auth.state()).toEqual({ status: 'idle', error: text });
    expect(auth.authError()).toBe(text);
  });

  it('cancelAuth returns to idle without any native call', async () => {
    const ipc = fakeIpc();
    const { auth } = await setUp(ipc);
    auth.state.set({ status: 'authenticating' });
    const before = ipc.calls.length;
    auth.cancelAuth();
    expect(auth.state()).toEqual({ status: 'idle', error: null });
    expect(ipc.calls.length).toBe(before);
  });

  it('auth-completed signs in and opens the dashboard; auth-error and auth-state-changed sign out in place', async () => {
    const ipc = fakeIpc();
    const { auth, router } = await setUp(ipc);
    await router.navigateByUrl('/login');
    auth.cancelAuth();
    ipc.emit('auth-completed', null);
    await settle();
    expect(auth.authenticated()).toBe(true);
    expect(router.url).toBe('/dashboard');

    ipc.emit('auth-error', 'Missing \'code\' parameter in auth callback URL');
    expect(auth.state()).toEqual({ status: 'idle', error: "Missing 'code' parameter in auth callback URL" });
    expect(router.url).toBe('/dashboard');

    auth.state.set({ status: 'authenticated' });
    ipc.emit('auth-state-changed', false);
    await settle();
    expect(auth.state()).toEqual({ status: 'idle', error: null });
    expect(router.url).toBe('/dashboard');
  });

  it('logout signs out, clears the office and opens the sign-in screen', async () => {
    const ipc = fakeIpc();
    const { auth, router } = await setUp(ipc);
    const office = TestBed.inject(DetectedOfficeService);
    expect(office.office()).toEqual({ uuid: 'u1', name: 'Berlin' });
    auth.state.set({ status: 'authenticated' });
    await auth.logout();
    expect(auth.state()).toEqual({ status: 'idle', error: null });
    expect(office.office()).toBeNull();
    expect(router.url).toBe('/login');
  });

  it('a rejected logout still signs out, then passes the rejection on', async () => {
    const ipc = fakeIpc().answer('logout', () => Promise.reject('Failed to delete refresh token'));
    const { auth, router } = await setUp(ipc);
    auth.state.set({ status: 'authenticated' });
    await expect(auth.logout()).rejects.toBe('Failed to delete refresh token');
    expect(auth.state()).toEqual({ status: 'idle', error: null });
    expect(TestBed.inject(DetectedOfficeService).office()).toBeNull();
    expect(router.url).toBe('/login');
  });

  it('a late answer overwrites what the user did meanwhile', async () => {
    const ipc = fakeIpc();
    const pending = deferred<null>();
    ipc.answer('start_oauth', () => pending.promise);
    const { auth } = await setUp(ipc);
    const started = auth.startOAuth('google');
    auth.cancelAuth();
    pending.reject('Failed to open browser');
    await started;
    expect(auth.state()).toEqual({ status: 'idle', error: 'Failed to open browser' });
  });
});

describe('authGuard', () => {
  const run = () =>
    TestBed.runInInjectionContext(() =>
      authGuard({} as ActivatedRouteSnapshot, {} as RouterStateSnapshot),
    ) as Promise<boolean | UrlTree>;

  it('allows at once when already signed in, without asking the native side', async () => {
    const ipc = fakeIpc();
    const { auth } = await setUp(ipc);
    auth.state.set({ status: 'authenticated' });
    const before = ipc.count('is_authenticated');
    await expect(run()).resolves.toBe(true);
    expect(ipc.count('is_authenticated')).toBe(before);
  });

  it('asks again and allows when a session is stored', async () => {
    const ipc = fakeIpc().answer('is_authenticated', () => true);
    const { auth } = await setUp(ipc);
    auth.state.set({ status: 'idle', error: null });
    await expect(run()).resolves.toBe(true);
    expect(auth.authenticated()).toBe(true);
  });

  it.each([
    ['false', () => false],
    ['a rejection', () => Promise.reject('locked')],
  ])('redirects to /login when the answer is %s', async (_name, answer) => {
    const ipc = fakeIpc().answer('is_authenticated', answer);
    const { auth } = await setUp(ipc);
    auth.state.set({ status: 'authenticating' });
    const result = await run();
    expect(result instanceof UrlTree && result.toString()).toBe('/login');
    expect(auth.state()).toEqual({ status: 'idle', error: null });
  });
});
