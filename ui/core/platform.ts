import { hasHost } from './host';

export type ClientPlatform = 'web' | 'ios' | 'android' | 'windows' | 'mac';

// A mobile shell announces itself with its own bridge object.
interface MobileBridge {
  platform?: string;
}

export function mobileShell(): MobileBridge | null {
  return (globalThis as { __VESKLAR_MOBILE__?: MobileBridge }).__VESKLAR_MOBILE__ ?? null;
}

export function isDesktop(): boolean {
  return hasHost();
}

export function detectPlatform(
  userAgent: string,
  desktop: boolean,
  mobile: MobileBridge | null,
): ClientPlatform {
  if (mobile) return mobile.platform === 'ios' || mobile.platform === 'android' ? mobile.platform : 'web';
  if (desktop) return /windows/i.test(userAgent) ? 'windows' : 'mac';
  return 'web';
}

let platform: ClientPlatform | null = null;
export function clientPlatform(): ClientPlatform {
  platform ??= detectPlatform(globalThis.navigator?.userAgent ?? '', isDesktop(), mobileShell());
  return platform;
}

// The native menu bar exists only in the host on macOS.
export function isMacHost(): boolean {
  return isDesktop() && (globalThis.navigator?.userAgent ?? '').includes('Mac');
}
