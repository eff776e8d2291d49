export type HeaderVariant = 'compact' | 'back' | 'full';

export function headerVariant(url: string): HeaderVariant {
  if (url.startsWith('/login')) return 'compact';
  if (url.startsWith('/activity')) return 'back';
  return 'full';
}
