// @vitest-environment jsdom
import '../../../tests/support/dom';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ConnectorCard } from './ConnectorCard';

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

const flush = () => act(async () => undefined);

function renderAttio() {
  return render(
    <ConnectorCard id="attio" name="Attio" icon={null} description="Your CRM records." authType="oauth2" />,
  );
}

beforeEach(() => {
  vi.clearAllMocks();
  vi.useFakeTimers();
  service.startConnectorOAuth.mockResolvedValue(undefined);
  service.fetchConnections.mockResolvedValue([{ id: 'attio', connected: false }]);
});

afterEach(() => vi.useRealTimers());

describe('ConnectorCard', () => {
  it('gives up after 40 polls, failed ones included, and can be started again', async () => {
    renderAttio();
    fireEvent.click(screen.getByRole('button', { name: 'Connect Attio' }));
    await flush();
    expect(screen.getByRole('button', { name: 'Waiting for Attio…' })).toBeDisabled();
    service.fetchConnections.mockRejectedValueOnce(new Error('offline'));
    await act(async () => vi.advanceTimersByTime(39 * 3000));
    expect(screen.getByRole('button', { name: 'Waiting for Attio…' })).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTime(3000));
    expect(service.fetchConnections).toHaveBeenCalledTimes(40);
    expect(screen.getByRole('button', { name: 'Connect Attio' })).toBeEnabled();
    await act(async () => vi.advanceTimersByTime(30000));
    expect(service.fetchConnections).toHaveBeenCalledTimes(40);

    fireEvent.click(screen.getByRole('button', { name: 'Connect Attio' }));
    await flush();
    expect(service.startConnectorOAuth).toHaveBeenCalledTimes(2);
  });

  it('found connected on the fortieth poll, it stays connected', async () => {
    renderAttio();
    fireEvent.click(screen.getByRole('button', { name: 'Connect Attio' }));
    await flush();
    await act(async () => vi.advanceTimersByTime(39 * 3000));
    service.fetchConnections.mockResolvedValue([{ id: 'attio', connected: true }]);
    await act(async () => vi.advanceTimersByTime(3000));
    expect(screen.getByText('Connected')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /Attio/ })).toBeNull();
  });

  it('stops polling when the step is left', async () => {
    const view = renderAttio();
    fireEvent.click(screen.getByRole('button', { name: 'Connect Attio' }));
    await flush();
    view.unmount();
    await act(async () => vi.advanceTimersByTime(30000));
    expect(service.fetchConnections).not.toHaveBeenCalled();
  });

  it('a failed start says so and returns to idle', async () => {
    service.startConnectorOAuth.mockRejectedValue(new Error(''));
    renderAttio();
    fireEvent.click(screen.getByRole('button', { name: 'Connect Attio' }));
    expect(screen.getByRole('button', { name: 'Opening…' })).toBeDisabled();
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('Could not start the Attio connection.');
    expect(screen.getByRole('button', { name: 'Connect Attio' })).toBeEnabled();
  });

  it('connects by key with Enter; a refused key says so and keeps the key', async () => {
    render(
      <ConnectorCard
        id="linear"
        name="Linear"
        icon={null}
        description="Your issues."
        authType="api_key"
        keyHelp="Linear → Settings → Security & access → Personal API keys"
      />,
    );
    const field = screen.getByLabelText('Linear API key');
    expect(field).toHaveAttribute('placeholder', 'Paste your Linear API key');
    expect(screen.getByRole('button', { name: 'Connect Linear' })).toBeDisabled();
    service.connectConnector.mockRejectedValueOnce(new Error(''));
    fireEvent.change(field, { target: { value: ' lin_api_1 ' } });
    fireEvent.submit(field);
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('Could not connect. Check the key and try again.');
    expect(field).toHaveValue(' lin_api_1 ');

    service.connectConnector.mockResolvedValueOnce(undefined);
    fireEvent.submit(field);
    await flush();
    expect(service.connectConnector).toHaveBeenLastCalledWith('linear', 'lin_api_1');
    expect(screen.getByText('Connected')).toBeInTheDocument();
    expect(screen.queryByLabelText('Linear API key')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('stops waiting and says so when the browser authorisation is declined', async () => {
    renderAttio();
    fireEvent.click(screen.getByRole('button', { name: 'Connect Attio' }));
    await flush();
    service.fetchConnections.mockResolvedValue([{ id: 'attio', connected: false, declined: true }]);
    await act(async () => vi.advanceTimersByTime(3000));
    expect(screen.getByRole('alert')).toHaveTextContent(
      "Attio wasn't connected: access was declined in the browser.",
    );
    expect(screen.getByRole('button', { name: 'Connect Attio' })).toBeEnabled();
    const polls = service.fetchConnections.mock.calls.length;
    await act(async () => vi.advanceTimersByTime(9000));
    expect(service.fetchConnections).toHaveBeenCalledTimes(polls);
  });

  it('shows its own text, never a status line, when the service gives no words', async () => {
    service.startConnectorOAuth.mockRejectedValue(new Error("Couldn't start attio connection (500)"));
    renderAttio();
    fireEvent.click(screen.getByRole('button', { name: 'Connect Attio' }));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('Could not start the Attio connection.');
  });
});
