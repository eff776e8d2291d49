import { ChangeDetectionStrategy, Component, computed, viewChild } from '@angular/core';
import { RouterOutlet } from '@angular/router';
import { AppHeaderComponent } from './app-header.component';

@Component({
  selector: 'ql-root',
  imports: [AppHeaderComponent, RouterOutlet],
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { class: 'mx-auto box-border flex min-h-screen w-full max-w-[720px] flex-col p-[88px]' },
  template: `
    <ql-app-header />
    <div aria-hidden="true" [class]="gapClass()"></div>
    <router-outlet />
  `,
})
export class AppRootComponent {
  readonly nav = viewChild(AppHeaderComponent);
  readonly gapClass = computed(() => (this.nav()?.isCompact() ? 'h-6 shrink-0' : 'h-4 shrink-0'));
}
