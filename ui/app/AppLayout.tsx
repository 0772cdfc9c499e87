import { useEffect, type ReactNode } from 'react';
import { markLayoutPainted } from './startup';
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
  return (
    <div className="app-layout">
      {banner}
      {overlays}
      <div className="app-row">
        {sidebar}
        <main className="main-area">{main}</main>
      </div>
    </div>
  );
}
