import { computed, inject, Injectable, signal } from '@angular/core';
import { Router } from '@angular/router';
import { errorText } from './error-text';
import { DetectedOfficeService } from './detected-office.service';
import { ShellBridgeService } from './shell-bridge.service';

export type SignInState =
  | { status: 'idle'; error: string | null }
  | { status: 'authenticating' }
  | { status: 'authenticated' };

export type Provider = 'google' | 'microsoft';

const idle: SignInState = { status: 'idle', error: null };

/** The page's sign-in state; follows the native sign-in events. */
@Injectable({ providedIn: 'root' })
export class AuthService {
  readonly shell = inject(ShellBridgeService);
  readonly router = inject(Router);
  readonly detectedOffice = inject(DetectedOfficeService);

  readonly state = signal<SignInState>(idle);
  readonly authenticated = computed(() => this.state().status === 'authenticated');
  readonly authenticating = computed(() => this.state().status === 'authenticating');
  readonly authError = computed(() => {
    const state = this.state();
    return state.status === 'idle' ? state.error : null;
  });

  constructor() {
    // Subscriptions live as long as the page; a refusal surfaces through the global listeners.
    void this.shell.listen<null>('auth-completed', () => {
      this.state.set({ status: 'authenticated' });
      void this.router.navigateByUrl('/dashboard');
    });
    void this.shell.listen<string>('auth-error', (payload) => {
      this.state.set({ status: 'idle', error: payload });
    });
    void this.shell.listen<boolean>('auth-state-changed', () => {
      this.state.set(idle);
    });
  }

  async checkSession(): Promise<boolean> {
    try {
      const stored = await this.shell.invoke<boolean>('is_authenticated');
      if (stored === true) {
        this.state.set({ status: 'authenticated' });
        return true;
      }
    } catch {
      // A credential-store failure counts as signed out.
    }
    this.state.set(idle);
    return false;
  }

  async startOAuth(provider: Provider): Promise<void> {
    this.state.set({ status: 'authenticating' });
    try {
      await this.shell.invoke('start_oauth', { provider });
    } catch (err) {
      this.state.set({ status: 'idle', error: errorText(err) });
    }
  }

  cancelAuth(): void {
    this.state.set(idle);
  }

  async logout(): Promise<void> {
    let failure: { error: unknown } | null = null;
    try {
      await this.shell.invoke('logout');
    } catch (error) {
      failure = { error };
    }
    this.state.set(idle);
    this.detectedOffice.clear();
    await this.router.navigateByUrl('/login');
    if (failure !== null) throw failure.error;
  }
}
