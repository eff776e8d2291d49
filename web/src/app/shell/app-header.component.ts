import { ChangeDetectionStrategy, Component, computed, inject, signal } from '@angular/core';
import { takeUntilDestroyed } from '@angular/core/rxjs-interop';
import { NavigationEnd, Router, RouterLink } from '@angular/router';
import { filter } from 'rxjs';
import { AuthService } from '../core/auth.service';
import { headerVariant } from './header-variant';

@Component({
  selector: 'ql-app-header',
  imports: [RouterLink],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    @switch (variant()) {
      @case ('back') {
        <a
          routerLink="/dashboard"
          class="header-link inline-flex items-center gap-2 rounded-control typography-body-bold text-(--buttons-primary) focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-(--borders-focus)"
        >
          <i class="fa fa-arrow-left text-[14px]" aria-hidden="true"></i>
          <span>Dashboard</span>
        </a>
      }
      @case ('compact') {
        <div class="flex justify-center">
          <a
            routerLink="/dashboard"
            aria-label="Go to dashboard"
            class="header-link rounded-control focus-visible:outline-2 focus-visible:outline-offset-4 focus-visible:outline-(--borders-focus)"
          >
            <img src="/assets/logo/quillora-vumo.png" alt="quillora Vumo" width="178" class="h-auto w-[178px]" />
          </a>
        </div>
      }
      @default {
        <div class="flex items-center">
          <a
            routerLink="/dashboard"
            aria-label="Go to dashboard"
            class="header-link flex-1 rounded-control focus-visible:outline-2 focus-visible:outline-offset-4 focus-visible:outline-(--borders-focus)"
          >
            <!-- The mark's ink starts 161 px into its 1197: pulled left so the ink meets the card edge. -->
            <img
              src="/assets/logo/quillora-vumo.png"
              alt="quillora Vumo"
              width="178"
              class="-ml-[calc(178px*161/1197)] h-auto w-[178px]"
            />
          </a>
          <nav aria-label="App actions" class="flex items-center">
            <button
              type="button"
              aria-label="Activity"
              data-tooltip="Activity"
              (click)="onActivity()"
              class="w-[42px] cursor-pointer rounded-control border-0 bg-transparent py-[9px] text-(--text-secondary) transition-colors duration-150 hover:bg-(--containers-dark-primary) focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-(--borders-focus)"
            >
              <i class="fa fa-list text-[16px]" aria-hidden="true"></i>
            </button>
            @if (auth.authenticated()) {
              <button
                type="button"
                (click)="onLogout()"
                class="ml-1 inline-flex cursor-pointer items-center gap-[7px] whitespace-nowrap rounded-control border border-(--borders-hover) bg-transparent px-[11.5px] py-[6px] typography-body-bold text-[rgb(var(--buttons-primary-rgb))] transition-colors duration-150 hover:bg-[rgb(var(--buttons-primary-rgb)/0.06)] focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-(--borders-focus)"
              >
                Log out
              </button>
            }
          </nav>
        </div>
      }
    }
  `,
})
export class AppHeaderComponent {
  readonly auth = inject(AuthService);
  readonly router = inject(Router);

  readonly currentUrl = signal(this.router.url);
  readonly variant = computed(() => headerVariant(this.currentUrl()));
  readonly isCompact = computed(() => this.variant() === 'compact');

  constructor() {
    this.router.events
      .pipe(
        filter((e): e is NavigationEnd => e instanceof NavigationEnd),
        takeUntilDestroyed(),
      )
      .subscribe((e) => this.currentUrl.set(e.urlAfterRedirects));
  }

  onActivity(): void {
    void this.router.navigateByUrl('/activity');
  }

  async onLogout(): Promise<void> {
    try {
      await this.auth.logout();
    } catch (err) {
      console.error('Logout encountered an error', err);
    }
  }
}
