import { useEffect, useState, type ReactNode } from 'react';
import { afterNextPaint, markLayoutPainted } from './startup';
import './layout.css';

interface AppLayoutProps {
  sidebar: ReactNode;
  main: ReactNode;
  /** The update banner (at the top while an update is offered). */
  banner?: ReactNode;
  /** Notification toasts, the update dialog and the five panels, which live as long as the layout. */
  overlays?: ReactNode;
}

export function AppLayout({ sidebar, main, banner, overlays }: AppLayoutProps) {
  useEffect(markLayoutPainted, []);
  // The panels (and the chunks they load) wait for the layout's first frame, so they never delay it;
  // a panel asked for before then opens as they mount.
  const [overlaysMounted, setOverlaysMounted] = useState(false);
  useEffect(() => afterNextPaint(() => setOverlaysMounted(true)), []);
  return (
    <div className="app-layout">
      {banner}
      {overlaysMounted ? overlays : null}
      <div className="app-row">
        {sidebar}
        <main className="main-area">{main}</main>
      </div>
    </div>
  );
}
