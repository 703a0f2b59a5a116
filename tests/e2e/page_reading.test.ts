// The documentation and glossary screens in chromium against the test shell.
import { afterEach, describe, expect, it } from 'vitest'
import { endStarted, launchBrowser, startShell, type Browser, type TestShell } from './harness'
import { expectNoMissingMessages, openPage } from './page'

let shell: TestShell | undefined
let browser: Browser | undefined

afterEach(endStarted)

describe('glossary', () => {
  it('finds a term by a full-width query and clears the query to reach a hidden related term', async () => {
    shell = await startShell()
    browser = await launchBrowser()
    const opened = await openPage(browser, shell, { settled: true, locale: 'en' })
    const { page } = opened
    await page.click('[data-tab=glossary]')
    await page.waitForSelector('[data-testid=glossary-primer]')
    await page.fill('[data-testid=glossary-search]', 'ＣＴＡＰ')
    await expect.poll(() => page.locator('[data-term]').evaluateAll((els) => els.map((e) => e.getAttribute('data-term')))).toContain('ctap')
    expect(await page.locator('[data-testid=glossary-primer]').count()).toBe(0)
    await page.fill('[data-testid=glossary-search]', 'no such word anywhere')
    await page.waitForSelector('[data-testid=glossary-no-results]')
    // "ctap" alone: its related term WebAuthn is hidden by the query until the jump clears it.
    await page.fill('[data-testid=glossary-search]', 'Client to Authenticator Protocol')
    const shown = await page.locator('[data-term]').evaluateAll((els) => els.map((e) => e.getAttribute('data-term')))
    expect(shown).not.toContain('webauthn')
    await page.click('[data-term=ctap] [data-related=webauthn]')
    await expect.poll(() => page.inputValue('[data-testid=glossary-search]')).toBe('')
    await expect
      .poll(() => page.evaluate(() => Math.round(document.getElementById('glossary-webauthn')!.getBoundingClientRect().top)), { timeout: 8000 })
      .toBe(80)
    expectNoMissingMessages(opened)
  })
})

describe('documentation', () => {
  it('scrolls to a chosen section below the header and follows the reader with the active entry', async () => {
    shell = await startShell()
    browser = await launchBrowser()
    const opened = await openPage(browser, shell, { settled: true, locale: 'ja', viewport: { width: 1200, height: 680 } })
    const { page } = opened
    await page.click('[data-tab=docs]')
    await page.waitForSelector('[data-section=overview]')
    expect(await page.getAttribute('[data-toc=overview]', 'aria-current')).toBe('true')
    await page.click('[data-toc=backup]')
    await expect
      .poll(() => page.evaluate(() => Math.round(document.getElementById('manual-backup')!.getBoundingClientRect().top)), { timeout: 8000 })
      .toBe(80)
    expect(await page.getAttribute('[data-toc=backup]', 'aria-current')).toBe('true')
    // Reading on by hand: the section above fills the band first; once the next one's top enters the upper
    // 30 % of the window (below the header's 80 pixels) the mark moves to it.
    const scrollPinTo = (y: number) =>
      page.evaluate((at) => {
        const top = document.getElementById('manual-pin')!.getBoundingClientRect().top + window.scrollY
        window.scrollTo({ top: top - at, behavior: 'instant' as ScrollBehavior })
      }, y)
    await scrollPinTo(500)
    await expect.poll(() => page.getAttribute('[data-toc=health]', 'aria-current')).toBe('true')
    await scrollPinTo(250)
    await page.waitForTimeout(300)
    expect(await page.getAttribute('[data-toc=health]', 'aria-current')).toBe('true')
    await scrollPinTo(150)
    await expect.poll(() => page.getAttribute('[data-toc=pin]', 'aria-current')).toBe('true')
    expectNoMissingMessages(opened)
  })
})
