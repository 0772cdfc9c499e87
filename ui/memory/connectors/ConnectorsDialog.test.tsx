// @vitest-environment jsdom
import '../../../tests/support/dom';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { serviceRefusal } from '../../../client/endpoints/request';
import { ConfirmDialogHost } from '../../common/ConfirmDialog';
import { ConnectorsDialog } from './ConnectorsDialog';

const service = vi.hoisted(() => ({
  fetchConnectorCatalog: vi.fn(),
  fetchConnections: vi.fn(),
  connectConnector: vi.fn(),
  disconnectConnector: vi.fn(),
  startConnectorOAuth: vi.fn(),
}));
vi.mock('../../../client/endpoints/connectors', async (original) => ({
  ...service,
  isDeclined: (await original<typeof import('../../../client/endpoints/connectors')>()).isDeclined,
}));

const catalog = [
  { id: 'linear', name: 'Linear', authType: 'api_key', apiKeyHelp: 'Linear → Settings → API' },
  { id: 'attio', name: 'Attio', authType: 'oauth2' },
  { id: 'gmail', name: 'Gmail', authType: 'oauth2' },
];

function renderDialog(open = true, preload = false) {
  const onOpenChange = vi.fn();
  const tree = (next: boolean, nextPreload = preload) => (
    <ConfirmDialogHost>
      <ConnectorsDialog open={next} onOpenChange={onOpenChange} preload={nextPreload} />
    </ConfirmDialogHost>
  );
  const view = render(tree(open));
  return {
    onOpenChange,
    rerender: (next: boolean, nextPreload?: boolean) => view.rerender(tree(next, nextPreload)),
  };
}

const flush = () => act(async () => undefined);
const row = (name: string) => screen.getByText(name, { selector: '.connector-row-name' }).closest('li')!;

beforeEach(() => {
  vi.clearAllMocks();
  service.fetchConnectorCatalog.mockResolvedValue(catalog);
  service.fetchConnections.mockResolvedValue([{ id: 'linear', connected: true }]);
  service.connectConnector.mockResolvedValue(undefined);
  service.disconnectConnector.mockResolvedValue(undefined);
  service.startConnectorOAuth.mockResolvedValue(undefined);
});

afterEach(() => vi.useRealTimers());

describe('ConnectorsDialog', () => {
  it('loads once for a preload and an opening close together, and not again within a minute', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const { rerender } = renderDialog(false, true);
    rerender(true, true);
    expect(screen.getByText('Loading…')).toBeInTheDocument();
    await flush();
    expect(service.fetchConnectorCatalog).toHaveBeenCalledTimes(1);
    expect(within(row('Linear')).getByText('Connected')).toBeInTheDocument();
    expect(within(row('Attio')).getByText('Not connected')).toBeInTheDocument();

    rerender(false, true);
    vi.setSystemTime(Date.now() + 59000);
    // Meanwhile the browser finished a connection: the reopened dialog reads the statuses again.
    service.fetchConnections.mockResolvedValue([
      { id: 'linear', connected: true },
      { id: 'attio', connected: true },
    ]);
    rerender(true, true);
    await flush();
    expect(service.fetchConnectorCatalog).toHaveBeenCalledTimes(1);
    expect(within(row('Attio')).getByText('Connected')).toBeInTheDocument();
    // And again when the window comes back to the front.
    service.fetchConnections.mockResolvedValue([{ id: 'linear', connected: true }]);
    await act(async () => window.dispatchEvent(new Event('focus')));
    expect(within(row('Attio')).getByText('Not connected')).toBeInTheDocument();
    rerender(false, true);
    vi.setSystemTime(Date.now() + 2000);
    rerender(true, true);
    await flush();
    expect(service.fetchConnectorCatalog).toHaveBeenCalledTimes(2);
  });

  it('offers a retry when nothing could be loaded', async () => {
    service.fetchConnections.mockRejectedValueOnce(new Error('Failed to fetch connections: 500'));
    renderDialog();
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Couldn’t load — retry' }));
    await flush();
    expect(screen.getByText('Gmail')).toBeInTheDocument();
  });

  it('connects with a trimmed key, then reloads; a refused key keeps the form with the service’s text', async () => {
    service.fetchConnections.mockResolvedValue([]);
    renderDialog();
    await flush();
    fireEvent.click(within(row('Linear')).getByRole('button', { name: 'Connect' }));
    const field = screen.getByLabelText('Linear API key');
    expect(field).toHaveAttribute('type', 'password');
    expect(field).toHaveAttribute('placeholder', 'Paste your Linear API key');
    expect(screen.getByText('Linear → Settings → API')).toBeInTheDocument();
    const save = screen.getByRole('button', { name: 'Save' });
    fireEvent.change(field, { target: { value: '   ' } });
    expect(save).toBeDisabled();

    service.connectConnector.mockRejectedValueOnce(serviceRefusal('That key was refused by Linear.'));
    fireEvent.change(field, { target: { value: '  lin_api_123  ' } });
    fireEvent.click(save);
    expect(screen.getByRole('button', { name: 'Connecting…' })).toBeDisabled();
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('That key was refused by Linear.');
    expect(field).toHaveValue('  lin_api_123  ');

    service.fetchConnections.mockResolvedValue([{ id: 'linear', connected: true }]);
    fireEvent.click(save);
    await flush();
    expect(service.connectConnector).toHaveBeenLastCalledWith('linear', 'lin_api_123');
    expect(service.fetchConnectorCatalog).toHaveBeenCalledTimes(2);
    expect(within(row('Linear')).getByText('Connected')).toBeInTheDocument();
    expect(screen.queryByLabelText('Linear API key')).toBeNull();
  });

  it('waits on the browser: polls every 3 s, other authorizations wait, a key form still opens', async () => {
    vi.useFakeTimers();
    service.fetchConnections.mockResolvedValue([]);
    renderDialog();
    await flush();
    fireEvent.click(within(row('Attio')).getByRole('button', { name: 'Connect' }));
    await flush();
    expect(service.startConnectorOAuth).toHaveBeenCalledWith('attio');
    expect(row('Attio')).toHaveTextContent(
      'Finish connecting Attio in your browser — this updates automatically when you’re done.',
    );
    expect(within(row('Gmail')).getByRole('button', { name: 'Connect' })).toBeDisabled();
    expect(within(row('Linear')).getByRole('button', { name: 'Connect' })).toBeEnabled();

    service.fetchConnections.mockRejectedValueOnce(new Error('offline'));
    await act(async () => vi.advanceTimersByTime(3000));
    expect(within(row('Attio')).getByRole('button', { name: 'Cancel' })).toBeInTheDocument();
    service.fetchConnections.mockResolvedValue([{ id: 'attio', connected: true }]);
    await act(async () => vi.advanceTimersByTime(3000));
    expect(within(row('Attio')).getByText('Connected')).toBeInTheDocument();
    const polls = service.fetchConnections.mock.calls.length;
    await act(async () => vi.advanceTimersByTime(30000));
    expect(service.fetchConnections).toHaveBeenCalledTimes(polls);
  });

  it('cancelling or closing stops the wait', async () => {
    vi.useFakeTimers();
    service.fetchConnections.mockResolvedValue([]);
    const { rerender } = renderDialog();
    await flush();
    fireEvent.click(within(row('Attio')).getByRole('button', { name: 'Connect' }));
    await flush();
    fireEvent.click(within(row('Attio')).getByRole('button', { name: 'Cancel' }));
    const afterCancel = service.fetchConnections.mock.calls.length;
    await act(async () => vi.advanceTimersByTime(9000));
    expect(service.fetchConnections).toHaveBeenCalledTimes(afterCancel);

    fireEvent.click(within(row('Attio')).getByRole('button', { name: 'Connect' }));
    await flush();
    rerender(false);
    await act(async () => vi.advanceTimersByTime(9000));
    expect(service.fetchConnections).toHaveBeenCalledTimes(afterCancel);
    rerender(true);
    expect(within(row('Attio')).getByRole('button', { name: 'Connect' })).toBeEnabled();
  });

  it('a failed start is shown under its row', async () => {
    service.startConnectorOAuth.mockRejectedValue(new Error(''));
    renderDialog();
    await flush();
    fireEvent.click(within(row('Gmail')).getByRole('button', { name: 'Connect' }));
    await flush();
    expect(within(row('Gmail')).getByRole('alert')).toHaveTextContent('Failed to start connection');
  });

  it('disconnects only after the question is confirmed, then reloads', async () => {
    renderDialog();
    await flush();
    fireEvent.click(within(row('Linear')).getByRole('button', { name: 'Disconnect' }));
    const question = await screen.findByRole('alertdialog');
    expect(question).toHaveTextContent('Disconnect Linear?');
    expect(question).toHaveTextContent(
      'Tavrin will no longer be able to use this connector until you reconnect it.',
    );
    fireEvent.click(within(question).getByRole('button', { name: 'Cancel' }));
    await flush();
    expect(service.disconnectConnector).not.toHaveBeenCalled();

    service.fetchConnections.mockResolvedValue([]);
    fireEvent.click(within(row('Linear')).getByRole('button', { name: 'Disconnect' }));
    fireEvent.click(
      within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Disconnect' }),
    );
    await flush();
    expect(service.disconnectConnector).toHaveBeenCalledWith('linear');
    expect(within(row('Linear')).getByText('Not connected')).toBeInTheDocument();
  });

  it('ends the wait with a message when the browser authorisation is declined', async () => {
    vi.useFakeTimers();
    service.fetchConnections.mockResolvedValue([]);
    renderDialog();
    await flush();
    fireEvent.click(within(row('Attio')).getByRole('button', { name: 'Connect' }));
    await flush();
    service.fetchConnections.mockResolvedValue([{ id: 'attio', connected: false, declined: true }]);
    await act(async () => vi.advanceTimersByTime(3000));
    expect(within(row('Attio')).getByRole('alert')).toHaveTextContent(
      "Attio wasn't connected: access was declined in the browser.",
    );
    expect(within(row('Attio')).getByRole('button', { name: 'Connect' })).toBeEnabled();
    expect(within(row('Gmail')).getByRole('button', { name: 'Connect' })).toBeEnabled();
  });

  it('says when a disconnect fails and shows the state the service really holds', async () => {
    renderDialog();
    await flush();
    // Another window disconnected Linear already: this one's DELETE is refused.
    service.disconnectConnector.mockRejectedValue(new Error('Failed to disconnect: 404'));
    service.fetchConnections.mockResolvedValue([]);
    fireEvent.click(within(row('Linear')).getByRole('button', { name: 'Disconnect' }));
    fireEvent.click(
      within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Disconnect' }),
    );
    await flush();
    expect(within(row('Linear')).getByRole('alert')).toHaveTextContent(
      "Couldn't disconnect Linear. Please try again.",
    );
    expect(within(row('Linear')).getByText('Not connected')).toBeInTheDocument();
  });
});
