// The shared tokens and controls come first, so every view's own styles can build on them.
import './common/tokens.css';
import './common/controls.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppRoot } from './app/AppRoot';
import { appSlots } from './app/slots';
import { CallbackPage } from './account/CallbackPage';
import { ConfirmDialogHost } from './common/ConfirmDialog';
import { isCallbackPath } from './entryPath';
import { startErrorReporter } from './errorReporter';
import { markStartupStep } from './app/startup';

markStartupStep('main-script');

void startErrorReporter().catch(() => undefined);

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <ConfirmDialogHost>
        {isCallbackPath(window.location.pathname) ? <CallbackPage /> : <AppRoot slots={appSlots} />}
      </ConfirmDialogHost>
    </StrictMode>,
  );
}
