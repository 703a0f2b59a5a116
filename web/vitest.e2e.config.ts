import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vitest/config'

// The browser suite (tests/e2e): Debian's chromium driven by playwright-core against build/corvyn-test-shell.
// Node environment; each test file starts its own test shells, so files run one at a time.
export default defineConfig({
  root: fileURLToPath(new URL('..', import.meta.url)),
  test: {
    environment: 'node',
    include: ['tests/e2e/**/*.test.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
})
