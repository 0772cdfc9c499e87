// axe-core in the browser suites: the accessibility rules run over the page as it is, and any
// violation fails the step with the rule, the elements and what is wrong with them.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const source = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

/** The violations on the page (or inside `selector`), each as one readable line. */
export async function axeViolations(page, { selector } = {}) {
  // Evaluated through the debugging protocol, which the page's script policy does not govern.
  if (!(await page.evaluate(() => typeof window.axe !== 'undefined'))) await page.evaluate(source);
  const violations = await page.evaluate(async (within) => {
    /* global window */
    const result = await window.axe.run(within ?? window.document, { resultTypes: ['violations'] });
    return result.violations.map((violation) => ({
      id: violation.id,
      nodes: violation.nodes.map(
        (node) => `${node.target.join(' ')}: ${node.failureSummary.replace(/\s+/g, ' ')}`,
      ),
    }));
  }, selector ?? null);
  return violations.map(
    (violation) => `${violation.id} ×${violation.nodes.length}\n    ${violation.nodes.join('\n    ')}`,
  );
}

/** Fails with every violation axe finds on the page as it is now; `where` names the screen. */
export async function expectNoAxeViolations(page, where, options) {
  const found = await axeViolations(page, options);
  if (found.length > 0) throw new Error(`axe-core on ${where}:\n  ${found.join('\n  ')}`);
}

/**
 * The same check in the desktop window, through its WebDriver session: the source is run as a script
 * of the automation session, which the page's script policy does not govern either.
 */
export async function windowAxeViolations(session, { selector } = {}) {
  if (!(await session.run('return typeof window.axe !== "undefined";'))) {
    await session.run(`${source}\nreturn true;`);
  }
  const found = await session.runAsync(
    `const within = arguments[0] === null ? document : document.querySelector(arguments[0]);
     const result = await window.axe.run(within, { resultTypes: ['violations'] });
     return result.violations.map((violation) => ({
       id: violation.id,
       nodes: violation.nodes.map(
         (node) => node.target.join(' ') + ': ' + node.failureSummary.replace(/\\s+/g, ' '),
       ),
     }));`,
    selector ?? null,
  );
  if (found?.thrown) throw new Error(`axe-core did not run in the window: ${found.thrown}`);
  return found.map(
    (violation) => `${violation.id} ×${violation.nodes.length}\n    ${violation.nodes.join('\n    ')}`,
  );
}

/** Fails with every violation axe finds in the desktop window as it is now; `where` names the screen. */
export async function expectNoWindowAxeViolations(session, where, options) {
  const found = await windowAxeViolations(session, options);
  if (found.length > 0) throw new Error(`axe-core in the window on ${where}:\n  ${found.join('\n  ')}`);
}
