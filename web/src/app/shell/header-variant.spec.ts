import { headerVariant } from './header-variant';

describe('headerVariant', () => {
  it.each([
    ['/login', 'compact'],
    ['/login?reason=expired', 'compact'],
    ['/activity', 'back'],
    ['/activity#top', 'back'],
    ['/dashboard', 'full'],
    ['/settings', 'full'],
    ['/', 'full'],
    ['/index.html', 'full'],
  ])('%s gives %s', (url, variant) => expect(headerVariant(url)).toBe(variant));
});
