// "redirect_uri", "Redirect URI", "redirect-uri", "redirecturi": the identity provider refused the
// address it was asked to return to, which only an operator can fix.
const REDIRECT_URI = /redirect[ _-]?uri/i;

export function signInErrorText(error: unknown, redirectAddress: string): string {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  if (REDIRECT_URI.test(message)) {
    return `Sign-in isn’t fully set up for this build yet — that’s on our side, not yours. (Operator fix: allowlist ${redirectAddress} under Redirects in the WorkOS dashboard.)`;
  }
  return message || 'Sign-in failed. Please try again.';
}
