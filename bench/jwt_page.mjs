#!/usr/bin/env node
// The JWT decoder with the 2.2 MB conformance metadata BLOB: starts the browser-test shell and Debian's chromium,
// chooses the BLOB as a file and reports the time until the busy state shows, until the header shows and until the
// certificates show; then types a three-character search one key at a time and reports, for each keystroke, the
// time until the match count and the current mark are drawn, and the longest main-thread task of each phase.
// Usage: node bench/jwt_page.mjs [build dir]   (run by scripts/bench; needs web/node_modules)
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

import { chromiumOptions, skipFirstRun, startShell } from './page_shell.mjs'

const root = fileURLToPath(new URL('..', import.meta.url))
const buildDir = resolve(process.argv[2] ?? join(root, 'build'))
const blob = join(root, 'tests', 'data', 'mds', 'mds3-conformance-test-blob-no42.jwt')
const query = process.env.JWT_QUERY ?? 'key'
const { chromium } = createRequire(join(root, 'web', 'package.json'))('playwright-core')

// What the page shows: the payload as JSON indented by two blanks, searched lower-cased, at most 2,000 matches.
const payloadSegment = readFileSync(blob, 'utf8').trim().split('.')[1]
const payloadText = JSON.stringify(JSON.parse(Buffer.from(payloadSegment, 'base64url').toString('utf8')), null, 2).toLowerCase()
const countOf = (q) => {
  let n = 0
  for (let at = payloadText.indexOf(q); at >= 0 && n < 2000; at = payloadText.indexOf(q, at + q.length)) n++
  return n
}

const dataDir = mkdtempSync(join(tmpdir(), 'corvyn-bench-'))
const profile = mkdtempSync(join(tmpdir(), 'corvyn-bench-chromium-'))
let shell
let context
try {
  const started = await startShell(buildDir, dataDir)
  shell = started.shell
  context = await chromium.launchPersistentContext(profile, { ...chromiumOptions, viewport: { width: 1200, height: 680 } })
  const page = await context.newPage()
  await page.addInitScript(skipFirstRun)
  await page.addInitScript(() => {
    localStorage.setItem('corvyn_dev_mode_enabled', 'true')
    // The longest main-thread task since the last reading: what a user feels as a frozen window.
    window.__longest = 0
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longest = Math.max(window.__longest, entry.duration)
    }).observe({ type: 'longtask', buffered: false })
  })
  const longest = () => page.evaluate(() => {
    const value = window.__longest
    window.__longest = 0
    return Math.round(value)
  })
  await page.goto(started.url)
  await page.waitForSelector('[data-testid=app-header]')
  await page.click('[data-tab=dev-console]')
  await page.click('[data-testid=dev-tool-jwt]')
  await page.waitForSelector('[data-testid=dev-jwt-signature]') // the sample token
  await page.waitForTimeout(500)
  await longest()

  // Times are taken in the page, from the file input's change event (the file chosen) to the frame that shows
  // each thing, so that the transfer of the file by the test driver is not counted.
  await page.evaluate(() => {
    document.addEventListener('change', () => (window.__chosen = performance.now()), { capture: true, once: true })
  })
  // Each test answers the time since the choice once it holds, 0 until then.
  const shownAfter = (test) => page.waitForFunction(test, null, { timeout: 60_000, polling: 'raf' }).then((h) => h.jsonValue()).then(Math.round)
  const busy = shownAfter(() => window.__chosen !== undefined && document.querySelector('[data-testid=dev-jwt-busy]') !== null && performance.now() - window.__chosen)
  const header = shownAfter(
    () => window.__chosen !== undefined && document.querySelector('[data-testid=dev-jwt-header]')?.textContent?.includes('x5c') && performance.now() - window.__chosen,
  )
  const certificates = shownAfter(
    () => window.__chosen !== undefined && document.querySelectorAll('[data-testid=dev-jwt-cert]').length === 2 && performance.now() - window.__chosen,
  )
  const settled = shownAfter(
    () =>
      window.__chosen !== undefined &&
      document.querySelectorAll('[data-testid=dev-jwt-cert]').length === 2 &&
      !document.querySelector('[data-testid=dev-jwt-busy]') &&
      performance.now() - window.__chosen,
  )
  await page.locator('[data-testid=dev-jwt-file-input]').setInputFiles(blob)
  const shown = { busy: await busy, header: await header, certificates: await certificates, settled: await settled }
  const loadLongest = await longest()

  const search = page.locator('[data-testid=dev-jwt-search]')
  await search.focus()
  const counted = []
  const marked = []
  for (let i = 1; i <= query.length; i++) {
    const expected = countOf(query.slice(0, i))
    await page.evaluate(() => (window.__pressed = undefined))
    await page.evaluate(() => document.addEventListener('keydown', () => (window.__pressed = performance.now()), { capture: true, once: true }))
    const wait = (withMark) =>
      page.waitForFunction(
        ([total, mark]) => {
          const count = document.querySelector('[data-testid=dev-jwt-match-count]')?.textContent?.trim()
          const current = document.querySelector('[data-testid=dev-jwt-payload] .jwt-match-current')
          const done = window.__pressed !== undefined && count === `1 of ${total}` && (!mark || current !== null)
          return done ? performance.now() - window.__pressed : 0
        },
        [expected, withMark],
        { timeout: 60_000, polling: 'raf' },
      )
    const count = wait(false)
    const mark = wait(true)
    await page.keyboard.press(query[i - 1])
    counted.push(Math.round(await (await count).jsonValue()))
    marked.push(Math.round(await (await mark).jsonValue()))
  }
  const searchLongest = await longest()
  console.log(
    `jwt_page bytes=${readFileSync(blob).length} busy_ms=${shown.busy} header_ms=${shown.header} certificates_ms=${shown.certificates} ` +
      `settled_ms=${shown.settled} load_longest_task_ms=${loadLongest} search="${query}" keystroke_count_ms=${counted.join(',')} ` +
      `keystroke_mark_ms=${marked.join(',')} search_longest_task_ms=${searchLongest}`,
  )
} finally {
  await context?.close()
  shell?.kill('SIGTERM')
  rmSync(profile, { recursive: true, force: true })
  rmSync(dataDir, { recursive: true, force: true })
}
