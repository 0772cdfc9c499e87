import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppRoot } from './chat/AppRoot';
import { CallbackPage } from './chat/CallbackPage';
import { ConfirmDialogHost } from './common/ConfirmDialog';
import { startErrorReporter } from './errorReporter';
import './styles.css';

/** "/callback", "/callback/" and "/callback//" all finish a browser sign-in. */
export function isCallbackPath(pathname: string): boolean {
  return pathname.replace(/\/+$/, '') === '/callback';
}

startErrorReporter();

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <ConfirmDialogHost>
        {isCallbackPath(window.location.pathname) ? <CallbackPage /> : <AppRoot />}
      </ConfirmDialogHost>
    </StrictMode>,
  );
}
