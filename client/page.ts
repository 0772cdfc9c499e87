/** The parts of the page's address that sign-in reads and changes. */
export interface PageLocation {
  readonly href: string;
  readonly origin: string;
  assign(address: string): void;
}

let replacedLocation: PageLocation | null = null;

export function pageLocation(): PageLocation {
  if (replacedLocation) return replacedLocation;
  if (!globalThis.location) throw new Error('The page has no location');
  return globalThis.location;
}

/** Test-only: a stand-in for the page's address (sign-in redirects and the "/callback" page). */
export function overridePageLocationForTests(location: PageLocation | null): void {
  replacedLocation = location;
}
