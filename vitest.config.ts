import { defineConfig } from 'vitest/config';

// Unit and component tests live beside the code. Component tests opt into jsdom with
// `// @vitest-environment jsdom`; integration tests start a real tavrin-service themselves.
export default defineConfig({
  test: {
    include: ['client/**/*.test.ts', 'ui/**/*.test.{ts,tsx}', 'tools/**/*.test.ts'],
    // Rooted like the tests: the Windows tests' Wine prefix under build/ links a drive to the whole
    // file system, and a search of every folder would find benchmarks of other checkouts there.
    benchmark: { include: ['client/**/*.bench.ts', 'tests/bench/**/*.bench.ts'] },
    environment: 'node',
    setupFiles: ['./tests/support/vitest-setup.ts'],
    testTimeout: 20000,
    hookTimeout: 30000,
    pool: 'forks',
    maxWorkers: 2,
  },
});
