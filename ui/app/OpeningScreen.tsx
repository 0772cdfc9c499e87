import './screens.css';

export function OpeningScreen() {
  return (
    <main className="opening-screen">
      <div className="drag-strip" data-window-drag="" />
      <div className="opening-inner" role="status" aria-live="polite">
        <h1>Opening Tavrin…</h1>
        <p>Restoring your session.</p>
      </div>
    </main>
  );
}
