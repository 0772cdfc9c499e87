import { describe, expect, it } from 'vitest';
import type { Profile } from '../../client/endpoints/memory';
import {
  nothingArrived,
  progressFigures,
  progressPercent,
  revealButton,
  sourceChips,
  waitingLine,
} from './importProgress';

const figures = (sessions: number, distilled: number, ready = false) => ({
  ready,
  sessions,
  distilled,
  concepts: 0,
});

describe('progress percent', () => {
  it.each([
    [0, 0, false, 0],
    [200, 0, false, 8],
    [200, 1, false, 8],
    [200, 20, false, 10],
    [200, 100, false, 50],
    [200, 192, false, 96],
    [200, 199, false, 96],
    [200, 200, false, 96],
    [200, 1, true, 100],
    [0, 0, true, 100],
  ])('%i sessions, %i distilled, ready %s: %i', (sessions, distilled, ready, percent) => {
    expect(progressPercent(figures(sessions, distilled, ready))).toBe(percent);
  });

  it('reads zeros before the first profile', () => {
    expect(progressFigures(null)).toEqual(figures(0, 0));
  });
});

describe('waiting', () => {
  it.each([
    // sessions, seconds → nothing arrived
    [0, 18, false],
    [0, 19, true],
    [1, 60, false],
  ])('%i sessions after %i s: nothing arrived %s', (sessions, seconds, expected) => {
    expect(nothingArrived(figures(sessions, 0), seconds)).toBe(expected);
  });

  it.each([
    [true, true, 19, 'Nothing syncing yet on this Mac — you can add sources any time from Settings.'],
    [true, false, 19, 'Your upload hasn’t landed yet — you can re-import any time from Settings.'],
    [false, true, 0, 'Connecting to your sources…'],
    [false, false, 7, 'Connecting to your sources…'],
    [false, true, 8, 'Still reading — a large history can take a couple of minutes.'],
  ])('nothing arrived %s, hosted %s, %i s', (arrived, hosted, seconds, line) => {
    expect(waitingLine(arrived, hosted, seconds)).toBe(line);
  });
});

describe('reveal button', () => {
  it.each([
    [figures(10, 0), 'Reading…', true, false],
    [figures(10, 3), 'Show me what you have so far →', false, true],
    [figures(10, 10, true), 'See what we found →', false, false],
    [figures(10, 0, true), 'See what we found →', false, false],
  ])('%j', (state, label, disabled, stillDistilling) => {
    expect(revealButton(state)).toEqual({ label, disabled, stillDistilling });
  });
});

describe('source chips', () => {
  it('one per source that sent something, labelled by the short table', () => {
    const profile: Profile = {
      ready: false,
      stats: {
        conversations: 1500,
        digested: 0,
        entities: 0,
        sources: [
          { source: 'claude_code', count: 1200 },
          { source: 'chatgpt', count: 0 },
          { source: 'cli', count: 3 },
          { source: 'wispr', count: 297 },
        ],
      },
      entities: [],
    };
    expect(sourceChips(profile)).toEqual([
      `Claude Code · ${(1200).toLocaleString()}`,
      'cli · 3',
      'Wispr Flow · 297',
    ]);
    expect(sourceChips(null)).toEqual([]);
  });
});
