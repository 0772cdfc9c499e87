/** "/callback", "/callback/" and "/callback//" all finish a browser sign-in. */
export function isCallbackPath(pathname: string): boolean {
  return pathname.replace(/\/+$/, '') === '/callback';
}
