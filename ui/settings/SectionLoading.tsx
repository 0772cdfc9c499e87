/** Stands in for a section's empty text while its first answers are on the way. */
export function SectionLoading() {
  return (
    <p className="settings-empty" role="status">
      Loading…
    </p>
  );
}
