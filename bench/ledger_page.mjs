#!/usr/bin/env node
// The key-management screen with a large ledger: seeds keys.json with N records (10,000 unless LEDGER_RECORDS says
// otherwise), starts the browser-test shell and Debian's chromium, then reports the time from the tab click until
// every card is on the screen, and from one keystroke in the search field until the filtered list is drawn.
// Usage: node bench/ledger_page.mjs [build dir]   (run by scripts/bench; needs web/node_modules)
import { spawn } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const root = fileURLToPath(new URL('..', import.meta.url))
const buildDir = resolve(process.argv[2] ?? join(root, 'build'))
const count = Number(process.env.LEDGER_RECORDS ?? 10000)
const { chromium } = createRequire(join(root, 'web', 'package.json'))('playwright-core')

const palette = ['#10B981', '#06B6D4', '#3B82F6', '#8B5CF6', '#EC4899', '#F59E0B', '#EF4444', '#64748B']
const keys = Array.from({ length: count }, (_, i) => ({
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

const dataDir = mkdtempSync(join(tmpdir(), 'corvyn-bench-'))
const appDir = join(dataDir, 'com.corvyn.keystead-manager')
mkdirSync(appDir, { recursive: true })
writeFileSync(join(appDir, 'keys.json'), JSON.stringify({ version: 1, keys }))
const profile = mkdtempSync(join(tmpdir(), 'corvyn-bench-chromium-'))
const shell = spawn(join(buildDir, 'corvyn-test-shell'), ['--data-dir', dataDir], { stdio: ['ignore', 'pipe', 'inherit'] })
let context
try {
  const url = await new Promise((done, fail) => {
    let out = ''
    shell.stdout.on('data', (c) => {
      out += c
      const m = /READY (\S+)/.exec(out)
      if (m) done(m[1])
    })
    shell.on('exit', (code) => fail(new Error(`test shell ended (${code})`)))
  })
  context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CORVYN_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1200, height: 680 },
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  })
  const page = await context.newPage()
  await page.addInitScript(() => {
    localStorage.setItem('corvyn-terms-accepted', JSON.stringify({ version: '2026-10-13', acceptedAt: new Date().toISOString() }))
    localStorage.setItem('corvyn-mds-initial-fetch-attempted', new Date().toISOString())
    localStorage.setItem('corvyn-locale', 'en')
  })
  await page.goto(url)
  await page.waitForSelector('[data-testid=app-header]')
  // The ledger is loaded once the sidebar badge shows its size.
  await page.waitForFunction((n) => document.querySelector('[data-tab=inventory]')?.textContent?.includes(String(n)), count)

  const openStart = Date.now()
  await page.click('[data-tab=inventory]')
  await page.waitForFunction((n) => document.querySelectorAll('[data-testid=inventory-card]').length === n, count, { timeout: 120_000 })
  const openMs = Date.now() - openStart

  const expected = keys.filter((k) => [k.memo, k.nickname, k.productName, ...k.tags].some((t) => t.toLowerCase().includes('9'))).length
  const filterStart = Date.now()
  await page.locator('[data-testid=inventory-search]').press('9')
  await page.waitForFunction((n) => document.querySelectorAll('[data-testid=inventory-card]').length === n, expected, { timeout: 120_000 })
  const filterMs = Date.now() - filterStart

  console.log(`ledger_page records=${count} open_inventory_ms=${openMs} filter_one_keystroke_ms=${filterMs} shown_after_filter=${expected}`)
} finally {
  await context?.close()
  shell.kill('SIGTERM')
  rmSync(profile, { recursive: true, force: true })
  rmSync(dataDir, { recursive: true, force: true })
}
