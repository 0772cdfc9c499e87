import { describe, expect, it } from 'vitest';
import { connectorRows, loadIsFresh, rowAction, type ConnectorRow, type RowContext } from './connectorState';

const linear: ConnectorRow = { id: 'linear', name: 'Linear', oauth: false, connected: false };
const attio: ConnectorRow = { id: 'attio', name: 'Attio', oauth: true, connected: false };
const none: RowContext = { busyId: null, waitingId: null, formId: null };

describe('row action', () => {
  it.each([
    ['connected', { ...linear, connected: true }, none, { kind: 'disconnect', disabled: false }],
    [
      'connected and busy',
      { ...attio, connected: true },
      { ...none, busyId: 'attio' },
      { kind: 'disconnect', disabled: true },
    ],
    // Connected outranks a wait that has just ended.
    [
      'connected while waiting',
      { ...attio, connected: true },
      { ...none, waitingId: 'attio' },
      { kind: 'disconnect', disabled: false },
    ],
    ['waiting', attio, { ...none, waitingId: 'attio' }, { kind: 'cancel-waiting' }],
    ['oauth', attio, none, { kind: 'authorize', disabled: false }],
    [
      'oauth while another waits',
      attio,
      { ...none, waitingId: 'gmail' },
      { kind: 'authorize', disabled: true },
    ],
    ['oauth busy', attio, { ...none, busyId: 'attio' }, { kind: 'authorize', disabled: true }],
    ['key, form closed', linear, none, { kind: 'open-form', disabled: false }],
    [
      'key while an oauth row waits',
      linear,
      { ...none, waitingId: 'attio' },
      { kind: 'open-form', disabled: false },
    ],
    ['key, other form open', linear, { ...none, formId: 'notion' }, { kind: 'open-form', disabled: false }],
    ['key busy', linear, { ...none, busyId: 'linear' }, { kind: 'open-form', disabled: true }],
    ['key, form open', linear, { ...none, formId: 'linear' }, { kind: 'none' }],
  ] as const)('%s', (_name, row, context, action) => {
    expect(rowAction(row, context)).toEqual(action);
  });
});

describe('rows', () => {
  it('follow the catalog, join their connections and leave out what the catalog does not name', () => {
    const catalog = [
      { id: 'linear', name: 'Linear', authType: 'api_key', apiKeyHelp: 'Settings → API' },
      { id: 'attio', name: 'Attio', authType: 'oauth2' },
      { id: 'notion', name: 'Notion', authType: 'something-new' },
      { name: 'No id' },
    ];
    const connections = [
      { id: 'attio', connected: true },
      { id: 'linear', connected: false },
      { id: 'slack', connected: true },
    ];
    expect(connectorRows(catalog, connections)).toEqual([
      { id: 'linear', name: 'Linear', oauth: false, apiKeyHelp: 'Settings → API', connected: false },
      { id: 'attio', name: 'Attio', oauth: true, connected: true },
      { id: 'notion', name: 'Notion', oauth: false, connected: false },
    ]);
  });
});

describe('load cache', () => {
  it.each([
    [0, 1000, false],
    [1000, 60999, true],
    [1000, 61000, false],
  ])('loaded at %i, now %i: fresh %s', (loadedAt, now, fresh) => {
    expect(loadIsFresh(loadedAt, now)).toBe(fresh);
  });
});
