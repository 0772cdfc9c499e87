const SAFE_SCHEMES = /^(https?|ircs?|mailto|xmpp)$/i;

/**
 * Keeps relative addresses and the few schemes a reply may link to; anything else (javascript:,
 * data:, file:, custom app schemes) becomes an empty address.
 */
export function safeAddress(address: string): string {
  const colon = address.indexOf(':');
  if (colon === -1) return address;
  const beforeColon = address.slice(0, colon);
  if (/[/?#]/.test(beforeColon)) return address;
  return SAFE_SCHEMES.test(beforeColon) ? address : '';
}
