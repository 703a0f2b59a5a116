// The page shell in chromium against the test shell: terms, first run, languages, the log and the licences.
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { afterEach, describe, expect, it } from 'vitest'
import { endStarted, launchBrowser, startShell, type Browser, type TestShell } from './harness'
import { expectNoMissingMessages, openPage } from './page'

let shell: TestShell | undefined
let browser: Browser | undefined

afterEach(endStarted)

function findFile(dir: string, name: string): string | null {
  for (const entry of readdirSync(dir)) {
    const full = join(dir, entry)
    if (statSync(full).isDirectory()) {
      const found = findFile(full, name)
      if (found) return found
    } else if (entry === name) {
      return full
    }
  }
  return null
}

const JAPANESE = /[\u3040-\u30ff\u3400-\u9fff\uff00-\uffef]/

describe('first start', () => {
  it('asks for the terms, then welcomes once, and never again after a reload', async () => {
    shell = await startShell({ virtualKeys: ['fido2'] })
    browser = await launchBrowser()
    const opened = await openPage(browser, shell, { locale: 'en' })
    const { page } = opened
    await page.locator('[data-testid=terms-gate]').waitFor()
    expect(await page.locator('[data-testid=welcome-dialog]').count()).toBe(0)
    const agree = page.locator('[data-testid=terms-agree]')
    expect(await agree.isDisabled()).toBe(true)
    // The terms follow the language chosen inside the gate.
    expect(await page.locator('[data-testid=terms-text]').textContent()).toContain('Article 12')
    await page.locator('[role=dialog] [data-testid=language-select]').selectOption('ja')
    expect(await page.locator('[data-testid=terms-text]').textContent()).toContain('第12条')
    await page.locator('[role=dialog] [data-testid=language-select]').selectOption('en')

    await page.check('[data-testid=terms-checkbox]')
    await agree.click()
    await page.locator('[data-testid=welcome-dialog]').waitFor({ timeout: 10_000 })
    expect(await page.locator('[data-testid=terms-gate]').count()).toBe(0)
    await page.click('[data-testid=welcome-start]')
    expect(await page.locator('[data-testid=welcome-dialog]').count()).toBe(0)

    await page.reload()
    await page.waitForSelector('[data-testid=app-header]')
    await page.waitForTimeout(1000)
    expect(await page.locator('[data-testid=terms-gate]').count()).toBe(0)
    expect(await page.locator('[data-testid=welcome-dialog]').count()).toBe(0)
    expectNoMissingMessages(opened)
  })
})

describe('the shell around the views', () => {
  it('shows the connected key in the header and switches every visible text with the language', async () => {
    shell = await startShell({ virtualKeys: ['fido2'] })
    browser = await launchBrowser()
    const opened = await openPage(browser, shell, { settled: true, locale: 'ja' })
    const { page } = opened
    const pill = page.locator('[data-testid=connection-pill]')
    await expect.poll(() => pill.textContent(), { timeout: 10_000 }).toContain('キー接続中')
    // With the key's details loaded, the pill names its newest CTAP version.
    await expect.poll(() => pill.textContent(), { timeout: 10_000 }).toMatch(/CTAP \d\.\d/)
    expect(await page.locator('[data-testid=app-sidebar]').textContent()).toContain('キー設定')

    await page.locator('header [data-testid=language-select]').selectOption('en')
    await expect.poll(() => pill.textContent()).toContain('Key Connected')
    const visible = await page.evaluate(() => document.body.innerText)
    // Only the Japanese language option keeps its own name.
    expect(visible.replaceAll('日本語', '')).not.toMatch(JAPANESE)
    const texts = await page.evaluate(() => document.body.textContent ?? '')
    for (const text of ['Key Settings', 'Key Management', 'Bulk Setup', 'FIDO Security Key Management Tool', 'Tools']) {
      expect(texts).toContain(text)
    }
    // The choice is kept for the next start.
    await page.reload()
    await page.waitForSelector('[data-testid=app-header]')
    await expect.poll(() => page.locator('[data-testid=app-sidebar]').textContent()).toContain('Key Settings')
    expectNoMissingMessages(opened)
  })

  it('writes a console error of the page to app.log as a frontend line at ERROR', async () => {
    shell = await startShell()
    browser = await launchBrowser()
    const { page } = await openPage(browser, shell, { settled: true, locale: 'en' })
    await page.evaluate(() => console.error('e2e marker', { a: 1 }))
    const logLine = async () => {
      const file = findFile(shell!.dataDir, 'app.log')
      if (!file) return ''
      return readFileSync(file, 'utf8').split('\n').find((l) => l.includes('e2e marker')) ?? ''
    }
    await expect.poll(logLine, { timeout: 10_000 }).toContain('[frontend] e2e marker {"a":1}')
    expect(await logLine()).toContain('[ERROR]')
  })

  it('lists the real dependencies in the licence dialog and filters them', async () => {
    shell = await startShell()
    browser = await launchBrowser()
    const opened = await openPage(browser, shell, { settled: true, locale: 'en' })
    const { page } = opened
    await page.click('[data-testid=open-about]')
    await expect.poll(() => page.locator('[data-testid=about-version]').textContent()).toBe('1.0.0')
    await page.click('[data-testid=open-licenses]')
    const rows = page.locator('[data-testid=license-list] > li')
    await expect.poll(() => rows.count(), { timeout: 10_000 }).toBeGreaterThan(20)
    const names = await rows.locator('button > span:nth-of-type(1)').allTextContents()
    for (const name of ['vue', 'pinia', 'vue-i18n', 'libfido2', 'OpenSSL', 'WebKitGTK']) expect(names).toContain(name)
    const all = await rows.count()
    expect(await page.locator('[data-testid=license-count]').textContent()).toBe(`${all} items`)

    await page.fill('[data-testid=license-filter]', '  MIT ')
    await expect.poll(() => rows.count()).toBeLessThan(all)
    for (const row of await rows.all()) expect((await row.textContent())!.toLowerCase()).toContain('mit')
    await page.fill('[data-testid=license-filter]', '   ')
    await expect.poll(() => rows.count()).toBe(all)

    // A row opens to its licence text.
    await rows.filter({ hasText: 'libfido2' }).locator('button').click()
    expect(await rows.filter({ hasText: 'libfido2' }).locator('pre').first().textContent()).toMatch(/copyright/i)
    expectNoMissingMessages(opened)
  })
})
