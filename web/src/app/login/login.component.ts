import { ChangeDetectionStrategy, Component, inject } from '@angular/core';
import { AuthService, Provider } from '../core/auth.service';

@Component({
  selector: 'ql-login',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <section
      class="flex flex-col items-center gap-6 rounded-card bg-(--containers-light) px-10 py-12 text-center shadow-card"
    >
      <div class="flex flex-col items-center gap-1">
        <h1 class="typography-heading-2 text-(--text-headings)">Welcome to quillora Vumo</h1>
        <p class="typography-body text-(--text-body)">Sign in to activate this device</p>
      </div>
      @if (auth.authError(); as error) {
        <p class="wrap-anywhere typography-body text-[rgb(var(--text-error-rgb))]">{{ error }}</p>
      }
      @if (auth.authenticating()) {
        <div class="flex flex-col items-center">
          <div
            role="status"
            aria-label="Waiting for browser sign-in"
            class="size-6 animate-spin rounded-full border-2 border-[rgb(var(--buttons-primary-rgb)/0.2)] border-t-[rgb(var(--buttons-primary-rgb))]"
          ></div>
          <p class="mt-2 typography-small text-(--text-secondary)">Waiting for browser sign-in...</p>
          <button
            type="button"
            (click)="onCancel()"
            class="mt-1 inline-flex cursor-pointer items-center gap-[7px] whitespace-nowrap rounded-control border-0 bg-transparent px-[12.25px] py-[9px] typography-body-bold text-[rgb(var(--buttons-primary-rgb))] transition-colors duration-150 hover:bg-[rgb(var(--buttons-primary-rgb)/0.06)] focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-(--borders-focus)"
          >
            Cancel
          </button>
        </div>
      } @else {
        <div class="flex w-full gap-2">
          <button
            type="button"
            (click)="onLogin('google')"
            class="inline-flex flex-1 cursor-pointer items-center justify-center gap-[7px] whitespace-nowrap rounded-control border border-[rgb(var(--buttons-primary-rgb))] bg-[rgb(var(--buttons-primary-rgb))] px-[13.25px] py-[10px] typography-body-bold text-white transition-colors duration-150 hover:border-(--buttons-primary-hover) hover:bg-(--buttons-primary-hover) focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-(--borders-focus)"
          >
            <img src="/assets/icons/google.svg" alt="" aria-hidden="true" width="16" height="16" class="size-4" />
            Continue with Google
          </button>
          <button
            type="button"
            (click)="onLogin('microsoft')"
            class="inline-flex flex-1 cursor-pointer items-center justify-center gap-[7px] whitespace-nowrap rounded-control border border-(--borders-hover) bg-transparent px-[13.25px] py-[10px] typography-body-bold text-[rgb(var(--buttons-primary-rgb))] transition-colors duration-150 hover:bg-[rgb(var(--buttons-primary-rgb)/0.06)] focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-(--borders-focus)"
          >
            <img src="/assets/icons/microsoft.svg" alt="" aria-hidden="true" width="16" height="16" class="size-4" />
            Log-in with Microsoft
          </button>
        </div>
      }
    </section>
  `,
})
export class LoginComponent {
  readonly auth = inject(AuthService);

  async onLogin(provider: Provider): Promise<void> {
    await this.auth.startOAuth(provider);
  }

  onCancel(): void {
    this.auth.cancelAuth();
  }
}
