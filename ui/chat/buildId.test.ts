import { describe, expect, it } from 'vitest';
import { extractBuildId } from './buildId';

const step = (name: string, resultPreview?: string) => ({ data: { tool: { name, resultPreview } } });

describe('extractBuildId', () => {
  it.each([
    ['build_id one level down', step('spawn_worker', '{"result":{"build_id":"b-1"}}'), 'b-1'],
    [
      'build_id wins over check_id at one object',
      step('spawn_worker', '{"check_id":"c-2","build_id":"b-2"}'),
      'b-2',
    ],
    ['check_id of a pre-merge check', step('run_pre_merge_check', '{"check_id":"c-3"}'), 'c-3'],
    ['inside an array', step('spawn_worker', '[{"build_id":"b-4"}]'), 'b-4'],
    ['three levels down', step('spawn_worker', '{"a":{"b":{"c":{"build_id":"b-5"}}}}'), 'b-5'],
    ['blank JSON value falls back to the raw text', step('spawn_worker', '{"build_id":"  "}'), '  '],
    ['not JSON but quoted key', step('spawn_worker', 'started: "check_id" : "c-9" ok'), 'c-9'],
    ['other tool', step('memory_search', '{"build_id":"b-6"}'), null],
    ['empty preview', step('spawn_worker', ''), null],
    ['no id anywhere', step('spawn_worker', '{"status":"queued"}'), null],
    ['no step data', {}, null],
  ])('%s', (_name, input, expected) => {
    expect(extractBuildId(input)).toBe(expected);
  });

  it('does not look deeper than three levels below the top, except through the raw text', () => {
    const deep = '{"a":{"b":{"c":{"d":{"build_id":"b-7"}}}}}';
    // The structured search stops at the third level; the raw-text pass still finds the key.
    expect(extractBuildId(step('spawn_worker', deep))).toBe('b-7');
    const deepNumeric = '{"a":{"b":{"c":{"d":{"build_id":7}}}}}';
    expect(extractBuildId(step('spawn_worker', deepNumeric))).toBeNull();
  });
});
