// The report every end-to-end suite prints: one "ok" / "not ok" line per step as it ends, a screenshot
// of each failure, the count, and the process's exit with the verdict.

/**
 * Runs the suite's steps one after another; a step that fails is followed by a screenshot and does not
 * stop the next. `fail` reports a failure outside any step (the set-up); `finish` prints the count and
 * ends the process with its verdict, whatever the suite left open.
 */
export function stepReport(shot) {
  let passed = 0;
  let failed = 0;
  const fail = (name, error) => {
    failed += 1;
    console.log(
      `not ok - ${name}\n  ${String(error?.stack ?? error)
        .split('\n')
        .join('\n  ')}`,
    );
  };
  return {
    async step(name, run) {
      try {
        await run();
        passed += 1;
        console.log(`ok - ${name}`);
      } catch (error) {
        fail(name, error);
        await shot(`failed-${passed + failed}`).catch(() => undefined);
      }
    },
    fail,
    finish() {
      console.log(`${passed} passed, ${failed} failed`);
      process.exit(failed === 0 ? 0 : 1);
    },
  };
}
