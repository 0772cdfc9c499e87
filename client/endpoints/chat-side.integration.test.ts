// The chat-side endpoint calls against a real tavrin-service, in browser mode.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { requestsTo, serviceForClient, signInAs } from '../../tests/support/client-service';
import { finishedConversation } from '../../tests/support/service-flows';
import { deleteSession, getSessionHistory, listSessions } from './conversations';
import { listModels } from './models';
import { createPreferenceHolder, fetchPreferences, updatePreferences } from './preferences';
import { fetchSessionUsage } from './usage';

const { service } = serviceForClient();

afterEach(() => vi.restoreAllMocks());

const signedInAs = (email: string) => signInAs(service, email);

describe('conversations', () => {
  it('lists, reads and deletes a conversation', async () => {
    const bearer = await signedInAs('kai@example.com');
    const { threadId } = await finishedConversation(service.origin, bearer, 'hello there');

    const sessions = await listSessions();
    expect(sessions.map((entry) => entry.threadId)).toEqual([threadId]);

    const history = await getSessionHistory(threadId);
    expect(history.threadId).toBe(threadId);
    expect(history.messages?.map((message) => message.role)).toEqual(['user', 'assistant']);

    expect(await deleteSession(threadId)).toBe(true);
    expect(await listSessions()).toEqual([]);
    expect(await deleteSession(threadId)).toBe(false);
    await expect(getSessionHistory(threadId)).rejects.toMatchObject({
      name: 'ApiClientError',
      status: 404,
      code: 'not_found',
    });
  });

  it('turns an assistant row error text into a presentation', async () => {
    const bearer = await signedInAs('lea@example.com');
    const { threadId } = await finishedConversation(service.origin, bearer, 'provider down');
    const assistant = (await getSessionHistory(threadId)).messages?.find(
      (message) => message.role === 'assistant',
    );
    expect(assistant?.error).toMatchObject({
      kind: 'unavailable',
      whatHappened: 'The response provider is unavailable.',
      actionLabel: 'Retry',
      diagnostics: { rawCode: 'CLIENT_ERROR', rawMessage: 'The model provider is unavailable right now.' },
    });
  });

  it('reports a failed list with its service code', async () => {
    await signedInAs('max@example.com');
    await service.control('fail', {
      path: '/sessions',
      status: 503,
      code: 'maintenance',
      message: 'Back soon',
    });
    await expect(listSessions()).rejects.toMatchObject({
      status: 503,
      code: 'maintenance',
      message: 'Back soon',
    });
  });

  it('answers softly or refuses when signed out, without a request', async () => {
    const spy = vi.spyOn(globalThis, 'fetch');
    expect(await deleteSession('thread-1')).toBe(false);
    await expect(listSessions()).rejects.toThrow('Not authenticated');
    await expect(getSessionHistory('thread-1')).rejects.toThrow('Not authenticated');
    expect(spy).not.toHaveBeenCalled();
  });

  it('reads the running cost of a conversation', async () => {
    const bearer = await signedInAs('ned@example.com');
    const { threadId } = await finishedConversation(service.origin, bearer, 'count my tokens');
    const usage = await fetchSessionUsage(threadId);
    expect(usage).toMatchObject({ threadId, calls: 1 });
    expect(usage.costUsd).toBeGreaterThan(0);
  });
});

describe('model list', () => {
  it('shares one request per session and asks again for a new session', async () => {
    const spy = vi.spyOn(globalThis, 'fetch');
    const anonymous = await listModels();
    expect(anonymous.defaultModelId).toBe('sonnet');

    await signedInAs('oli@example.com');
    const [a, b] = await Promise.all([listModels(), listModels()]);
    expect(a).toBe(b);
    expect(await listModels()).toBe(a);
    expect(a.models.map((model) => model.id)).toContain('sonnet');
    expect(requestsTo(spy, '/models')).toBe(2);

    await signedInAs('pia@example.com');
    await listModels();
    expect(requestsTo(spy, '/models')).toBe(3);
  });

  it('does not keep a failure', async () => {
    await signedInAs('quinn@example.com');
    await service.control('fail', { path: '/models', status: 500 });
    await expect(listModels()).rejects.toMatchObject({ status: 500, code: 'injected_failure' });
    expect((await listModels()).models.length).toBeGreaterThan(0);
  });
});

describe('preferences', () => {
  it('reads and merges preferences', async () => {
    await signedInAs('rae@example.com');
    expect(await fetchPreferences()).toEqual({ anonymousMode: false });
    expect(await updatePreferences({ anonymousMode: true })).toEqual({ anonymousMode: true });
    expect(await fetchPreferences()).toEqual({ anonymousMode: true });
  });

  it('applies a preference at once and reverts it when the service refuses', async () => {
    await signedInAs('sol@example.com');
    const holder = createPreferenceHolder();
    holder.enable();
    await vi.waitFor(() => expect(holder.state.loading).toBe(false));
    expect(holder.state.preferences).toEqual({ anonymousMode: false });

    await service.control('fail', { path: '/preferences', method: 'PATCH', status: 500 });
    const failing = holder.setPreference('anonymousMode', true);
    expect(holder.state.preferences).toEqual({ anonymousMode: true });
    await expect(failing).rejects.toThrow('Failed to update preferences: 500');
    expect(holder.state.preferences).toEqual({ anonymousMode: false });

    await holder.setPreference('anonymousMode', true);
    expect(holder.state.preferences).toEqual({ anonymousMode: true });
    holder.close();
  });
});
