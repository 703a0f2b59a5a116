#!/usr/bin/env node
// The key-management screen as the ledger grows: for each ledger size (100, 1,000 and 10,000 records unless
// LEDGER_RECORDS lists others, e.g. LEDGER_RECORDS=10000) it seeds keys.json, starts the browser-test shell and
// Debian's chromium, and times what a person does, each from the input event to the painted frame (two animation
// frames after the DOM shows the result): opening the screen, keystrokes in the search field that narrow and widen
// the list, one card's expand, a delete confirmation, expand all and collapse all. It also reports the DOM nodes and
// the JS heap after opening, then the ratios of the largest ledger to the smallest and whether they meet the goals.
// Usage: node bench/ledger_page.mjs [build dir]   (run by scripts/bench; needs web/node_modules)
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

import { chromiumOptions, skipFirstRun, startShell } from './page_shell.mjs'

const root = fileURLToPath(new URL('..', import.meta.url))
const buildDir = resolve(process.argv[2] ?? join(root, 'build'))
const sizes = (process.env.LEDGER_RECORDS ?? '100,1000,10000').split(',').map(Number)
const { chromium } = createRequire(join(root, 'web', 'package.json'))('playwright-core')

// Goals: at the largest size, opening and every keystroke cost at most RATIO times what they cost at the smallest,
// and at most these many milliseconds.
const RATIO = 3
const LIMIT_MS = { open: 1500, keystroke: 300 }

const palette = ['#10B981', '#06B6D4', '#3B82F6', '#8B5CF6', '#EC4899', '#F59E0B', '#EF4444', '#64748B']
function ledger(count) {
  return Array.from({ length: count }, (_, i) => ({
    id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
    credentialId: i.toString(16).padStart(64, '0'),
    protocol: 'ctap2',
    rpId: 'ledger.corvyn.local',
    nickname: `Key ${i}`,
    colorTag: palette[i % palette.length],
    memo: i % 3 === 0 ? `Desk ${i % 97}` : '',
    tags: [`team-${i % 20}`],
    productName: 'Bench Key',
    aaguid: '',
    registeredAt: new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString(),
    lastConnectedAt: '',
  }))
}

// What the screen should show for a search: the count heading and the first card (newest registration first).
function expectation(keys, query) {
  const matches = query === '' ? keys : keys.filter((k) => [k.memo, k.nickname, k.productName, ...k.tags].some((t) => t.toLowerCase().includes(query)))
  const heading = query === '' ? `(${keys.length})` : `(${matches.length} / ${keys.length})`
  return { heading, firstId: matches.at(-1)?.id ?? null, shown: matches.length }
}

// Installed in the page: arms a timer on the next event of a type and resolves, two animation frames after every
// condition holds, with the milliseconds since that event.
function installTimer() {
  const holds = (c) => {
    const el = document.querySelector(c.selector)
    if (!el) return c.absent === true
    if (c.absent) return false
    if (c.text !== undefined && !el.textContent.includes(c.text)) return false
    if (c.attr !== undefined && el.getAttribute(c.attr) !== c.value) return false
    return true
  }
  window.__armTimer = (eventType, conditions) => {
    window.__timed = new Promise((done) => {
      addEventListener(
        eventType,
        () => {
          const start = performance.now()
          const poll = () => {
            if (!conditions.every(holds)) return requestAnimationFrame(poll)
            requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)))
          }
          requestAnimationFrame(poll)
        },
        { once: true, capture: true },
      )
    })
  }
}

async function timed(page, eventType, conditions, act) {
  await page.evaluate(([type, c]) => window.__armTimer(type, c), [eventType, conditions])
  await act()
  return Math.round(await page.evaluate(() => window.__timed))
}

async function measure(browser, count) {
  const keys = ledger(count)
  const dataDir = mkdtempSync(join(tmpdir(), 'corvyn-bench-'))
  const appDir = join(dataDir, 'com.corvyn.keystead-manager')
  mkdirSync(appDir, { recursive: true })
  writeFileSync(join(appDir, 'keys.json'), JSON.stringify({ version: 1, keys }))
  const { shell, url } = await startShell(buildDir, dataDir)
  const context = await browser.newContext({ viewport: { width: 1200, height: 680 } })
  try {
    const page = await context.newPage()
    await page.addInitScript(skipFirstRun)
    await page.addInitScript(installTimer)
    await page.goto(url)
    await page.waitForSelector('[data-testid=app-header]')
    // The ledger is loaded once the sidebar badge shows its size.
    await page.waitForFunction((n) => document.querySelector('[data-tab=inventory]')?.textContent?.includes(String(n)), count)

    const shows = (query) => {
      const e = expectation(keys, query)
      return [
        { selector: '[data-testid=inventory-count]', text: e.heading },
        { selector: '[data-testid=inventory-card]', attr: 'data-record-id', value: e.firstId },
      ]
    }
    const row = { records: count }
    row.open = await timed(page, 'mousedown', shows(''), () => page.click('[data-tab=inventory]'))

    const cdp = await context.newCDPSession(page)
    await cdp.send('HeapProfiler.collectGarbage')
    row.heapMB = Math.round((await cdp.send('Runtime.getHeapUsage')).usedSize / 1e5) / 10
    row.domNodes = await page.evaluate(() => document.getElementsByTagName('*').length)

    // Narrowing: '9' then '99'; widening: Backspace to '9', Backspace to the whole ledger.
    const search = page.locator('[data-testid=inventory-search]')
    await search.focus()
    const keystrokes = [
      ['narrow', '9', '9'],
      ['narrow2', '9', '99'],
      ['widen', 'Backspace', '9'],
      ['widen2', 'Backspace', ''],
    ]
    for (const [name, key, query] of keystrokes) row[name] = await timed(page, 'keydown', shows(query), () => page.keyboard.press(key))
    row.shownFor9 = expectation(keys, '9').shown

    const first = keys.at(-1).id
    const second = keys.at(-2).id
    const card = (id) => `[data-testid=inventory-card][data-record-id="${id}"]`
    row.expandOne = await timed(page, 'mousedown', [{ selector: card(second), attr: 'data-expanded', value: 'true' }], () =>
      page.click(`${card(second)} [aria-expanded]`),
    )
    row.deleteConfirm = await timed(page, 'mousedown', [{ selector: `${card(first)} [data-testid=inventory-delete-confirm]` }], () =>
      page.click(`${card(first)} [data-testid=inventory-delete]`),
    )
    row.expandAll = await timed(page, 'mousedown', [{ selector: `${card(first)}`, attr: 'data-expanded', value: 'true' }, { selector: '[data-testid=inventory-card][data-expanded=false]', absent: true }], () =>
      page.click('[data-testid=inventory-expand-all]'),
    )
    row.collapseAll = await timed(page, 'mousedown', [{ selector: '[data-testid=inventory-card][data-expanded=true]', absent: true }], () =>
      page.click('[data-testid=inventory-collapse-all]'),
    )
    row.cardsDrawn = await page.evaluate(() => document.querySelectorAll('[data-testid=inventory-card]').length)
    return row
  } finally {
    await context.close()
    shell.kill('SIGTERM')
    rmSync(dataDir, { recursive: true, force: true })
  }
}

const profile = mkdtempSync(join(tmpdir(), 'corvyn-bench-chromium-'))
const browser = await chromium.launch(chromiumOptions)
const rows = []
try {
  for (const count of sizes) {
    const row = await measure(browser, count)
    rows.push(row)
    console.log(`ledger_page ${Object.entries(row).map(([k, v]) => `${k}=${v}`).join(' ')}`)
  }
} finally {
  await browser.close()
  rmSync(profile, { recursive: true, force: true })
}

if (rows.length > 1) {
  const small = rows[0]
  const large = rows.at(-1)
  const timings = ['open', 'narrow', 'narrow2', 'widen', 'widen2', 'expandOne', 'deleteConfirm', 'expandAll', 'collapseAll']
  console.log(`\nledger_page milliseconds (from the input event to the painted frame)`)
  console.log(['action', ...rows.map((r) => `${r.records} records`), `ratio ${large.records}/${small.records}`].join('\t'))
  for (const t of timings) console.log([t, ...rows.map((r) => r[t]), (large[t] / Math.max(small[t], 1)).toFixed(1)].join('\t'))
  for (const t of ['domNodes', 'heapMB', 'cardsDrawn']) console.log([t, ...rows.map((r) => r[t])].join('\t'))
  const keystroke = (r) => Math.max(r.narrow, r.narrow2, r.widen, r.widen2)
  const goals = [
    ['open ratio', large.open / Math.max(small.open, 1), RATIO],
    ['keystroke ratio', keystroke(large) / Math.max(keystroke(small), 1), RATIO],
    ['open ms', large.open, LIMIT_MS.open],
    ['keystroke ms', keystroke(large), LIMIT_MS.keystroke],
  ]
  for (const [name, value, limit] of goals) console.log(`ledger_page goal ${name}: ${value.toFixed(1)} (at most ${limit}) ${value <= limit ? 'met' : 'MISSED'}`)
}
