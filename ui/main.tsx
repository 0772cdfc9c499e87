import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './styles.css';

function OpeningScreen() {
  return (
    <main className="opening-screen" aria-busy="true">
      <p>Opening Tavrin…</p>
    </main>
  );
}

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <OpeningScreen />
    </StrictMode>,
  );
}
