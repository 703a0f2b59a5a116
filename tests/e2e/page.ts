// Opening the page of a test shell in chromium with a chosen local storage, and watching its console.
import { expect } from 'vitest'
import type { Page } from 'playwright-core'
import type { Browser, TestShell } from './harness'

export interface PageOptions {
  // Seeds the storage so the page starts past the terms gate and the first run.
  settled?: boolean
  locale?: 'ja' | 'en'
  viewport?: { width: number; height: number }
}

export interface OpenedPage {
  page: Page
  console: Array<{ type: string; text: string }>
}

export async function openPage(browser: Browser, shell: TestShell, options: PageOptions = {}): Promise<OpenedPage> {
  const page = await browser.context.newPage()
  if (options.viewport) await page.setViewportSize(options.viewport)
  const messages: OpenedPage['console'] = []
  page.on('console', (m) => messages.push({ type: m.type(), text: m.text() }))
  page.on('pageerror', (e) => messages.push({ type: 'pageerror', text: String(e) }))
  if (options.settled || options.locale) {
    // Seeded once, before the first load only, so later reloads see what the page itself stored.
    await page.addInitScript(
      ([settled, locale]) => {
        if (sessionStorage.getItem('seeded')) return
        sessionStorage.setItem('seeded', '1')
        if (settled) {
          localStorage.setItem('corvyn-terms-accepted', JSON.stringify({ version: '2026-10-13', acceptedAt: new Date().toISOString() }))
          localStorage.setItem('corvyn-mds-initial-fetch-attempted', new Date().toISOString())
        }
        if (locale) localStorage.setItem('corvyn-locale', locale)
      },
      [options.settled ?? false, options.locale ?? null] as const,
    )
  }
  await page.goto(shell.url)
  await page.waitForSelector('[data-testid=app-header]')
  return { page, console: messages }
}

/** No catalogue key may be missing: neither our own report nor the library's warning may appear. */
export function expectNoMissingMessages(opened: OpenedPage) {
  const missing = opened.console.filter((m) => /\[i18n\]|Not found '.*' key|\[intlify\]/.test(m.text))
  expect(missing).toEqual([])
}
