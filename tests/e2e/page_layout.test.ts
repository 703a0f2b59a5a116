// The page at the window's edges: nothing scrolls sideways at the smallest window in either language, the header
// keeps its title, two keys of one model stay apart, the sidebar fits, a memo's long word wraps inside its card,
// the help opens on this platform's tab and nothing keeps animating at rest.
import { afterEach, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { endStarted, launchBrowser, startShell, type Browser, type TestShell } from './harness'
import { ledgerRecord, seedLedger } from './ledger_files'
import { expectNoMissingMessages, openPage } from './page'

let shell: TestShell | undefined
let browser: Browser | undefined

afterEach(endStarted)

const SMALLEST = { width: 800, height: 600 }
const DEFAULT = { width: 1200, height: 680 }

async function waitForKeys(page: Page, count: number) {
  if (count === 0) return page.locator('[data-testid=no-device-card]').waitFor({ timeout: 10_000 })
  await expect.poll(() => page.locator('[data-testid=connection-pill]').textContent(), { timeout: 10_000 }).toMatch(/CTAP/)
  if (count > 1) await page.locator('[data-testid=device-selector]').waitFor()
}

// Pixels the page reaches past the window's right edge, and the header's parts that do.
function sideways(page: Page) {
  return page.evaluate(() => {
    const width = document.documentElement.clientWidth
    const past = Array.from(document.querySelectorAll('[data-testid=app-header] *'))
      .filter((el) => el.getBoundingClientRect().right > width + 0.5)
      .map((el) => el.getAttribute('data-testid') ?? el.tagName)
    // An open dialog keeps a gutter for the scroll bar: less than zero there is as good as zero.
    return { scroll: Math.max(0, document.documentElement.scrollWidth - width), past }
  })
}

// Whether the header's title shows whole (not cut by what sits beside it).
function titleWhole(page: Page) {
  return page.locator('[data-testid=app-header] h1').evaluate((h1) => h1.scrollWidth <= h1.clientWidth)
}

describe('the window at its edges', () => {
  const keySets = [
    { name: 'no key', keys: [] as string[] },
    { name: 'the preview key', keys: ['preview'] },
    { name: 'two keys of one model', keys: ['fido2', 'fido2'] },
  ]
  for (const set of keySets) {
    it(`${set.name}: no sideways scroll and a whole title at 800 x 600 and 1200 x 680, in both languages`, async () => {
      shell = await startShell({ virtualKeys: set.keys })
      browser = await launchBrowser()
      for (const locale of ['ja', 'en'] as const) {
        for (const viewport of [SMALLEST, DEFAULT]) {
          const opened = await openPage(browser, shell, { settled: true, locale, viewport })
          await waitForKeys(opened.page, set.keys.length)
          const where = `${locale} ${viewport.width}x${viewport.height}`
          expect(await sideways(opened.page), where).toEqual({ scroll: 0, past: [] })
          expect(await titleWhole(opened.page), where).toBe(true)
          expectNoMissingMessages(opened)
          await opened.page.close()
        }
      }
    })
  }

  it('two keys of one model: the number stays visible when the selector is cut, the full name shows on hover', async () => {
    shell = await startShell({ virtualKeys: ['fido2', 'fido2'] })
    browser = await launchBrowser()
    const { page } = await openPage(browser, shell, { settled: true, locale: 'en', viewport: SMALLEST })
    await waitForKeys(page, 2)
    const selector = page.locator('[data-testid=device-selector]')
    const shown = page.locator('[data-testid=device-selector-shown]')
    const options = await selector.locator('option').allTextContents()
    expect(options).toHaveLength(2)
    expect(options[0]).toMatch(/ #1$/)
    expect(options[1]).toMatch(/ #2$/)

    // Cut the model name short on purpose: the selector as narrow as a long model name would make it.
    await selector.evaluate((el) => ((el as HTMLElement).style.maxWidth = '9rem'))
    for (const n of [1, 2]) {
      await selector.selectOption({ index: n - 1 })
      await expect.poll(() => shown.textContent()).toMatch(new RegExp(` #${n}$`))
      const parts = await shown.evaluate((el) => {
        const [head, tail] = Array.from(el.children) as HTMLElement[]
        const box = el.getBoundingClientRect()
        const tailBox = tail!.getBoundingClientRect()
        return { headCut: head!.scrollWidth > head!.clientWidth, tailInside: tailBox.left >= box.left && tailBox.right <= box.right + 0.5 }
      })
      expect(parts).toEqual({ headCut: true, tailInside: true })
      // The key's details name the same number.
      await expect.poll(() => page.locator('[data-testid=dashboard-device-name]').textContent()).toMatch(new RegExp(` #${n}$`))
    }
    await selector.hover()
    await page.locator('#app-tooltip').waitFor({ timeout: 5_000 })
    expect(await page.locator('#app-tooltip').textContent()).toContain(options[1])
  })

  it('the Japanese sidebar with developer mode fits at 1200 x 680, and the notice follows a language switch', async () => {
    shell = await startShell()
    browser = await launchBrowser()
    const { page } = await openPage(browser, shell, { settled: true, locale: 'ja', viewport: DEFAULT })
    await waitForKeys(page, 0)
    await page.locator('body').click({ position: { x: 700, y: 400 } })
    for (const key of ['ArrowUp', 'ArrowUp', 'ArrowDown', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'ArrowLeft', 'ArrowRight', 'b', 'a']) {
      await page.keyboard.press(key)
    }
    await page.locator('[data-testid=dev-toggle]').waitFor()
    const overflow = await page
      .locator('[data-testid=app-sidebar] > div.overflow-y-auto')
      .evaluate((el) => el.scrollHeight - el.clientHeight)
    expect(overflow).toBeLessThanOrEqual(0)

    const notice = page.locator('[data-testid=dev-mode-notice]')
    expect(await notice.textContent()).toContain('開発者')
    await page.locator('header [data-testid=language-select]').selectOption('en')
    await expect.poll(() => notice.textContent()).toContain('Developer Tools are now available')
  })
})

describe('a ledger card at the smallest window', () => {
  it('wraps a long word of the memo inside the open card', async () => {
    const longWords = ['https://keys.example.com/assets/' + 'a1b2c3d4'.repeat(24), 'SN-' + '0123456789'.repeat(15)]
    shell = await startShell()
    seedLedger(shell, [ledgerRecord('rec-1', 'Desk key', { memo: longWords.join(' ') })])
    browser = await launchBrowser()
    const { page } = await openPage(browser, shell, { settled: true, locale: 'en', viewport: SMALLEST })
    await page.click('[data-tab=inventory]')
    const card = page.locator('[data-testid=inventory-card]')
    await card.locator('[aria-expanded]').click()
    const memo = card.locator('[data-testid=inventory-card-memo]')
    expect(await memo.textContent()).toBe(longWords.join(' '))
    const fit = await memo.evaluate((el) => {
      const box = el.getBoundingClientRect()
      const cardBox = el.closest('[data-testid=inventory-card]')!.getBoundingClientRect()
      return { hidden: Math.max(0, el.scrollWidth - el.clientWidth), pastCard: Math.max(0, Math.round(box.right - cardBox.right)) }
    })
    if (process.env.CORVYN_SHOTS) await card.screenshot({ path: `${process.env.CORVYN_SHOTS}/inventory-long-memo.png` })
    expect(fit).toEqual({ hidden: 0, pastCard: 0 })
    expect(await sideways(page)).toEqual({ scroll: 0, past: [] })
  })
})

describe('the help on this platform', () => {
  it('opens the permission guide and the troubleshooting on the Linux tab', async () => {
    shell = await startShell()
    browser = await launchBrowser()
    const { page } = await openPage(browser, shell, { settled: true, locale: 'en', viewport: SMALLEST })
    await waitForKeys(page, 0)
    await page.locator('[data-testid=no-device-card] button[aria-expanded]').click()
    expect(await page.locator('[data-testid^=troubleshooting-]').first().getAttribute('data-testid')).toBe('troubleshooting-linux')
    await page.click('[data-testid=open-permission-guide]')
    const selected = page.locator('[role=tab][aria-selected=true]')
    expect(await selected.getAttribute('data-testid')).toBe('permission-tab-linux')
    expect(await page.locator('[role=dialog]').textContent()).toContain('ls -l /dev/hidraw*')
    expect(await sideways(page)).toEqual({ scroll: 0, past: [] })
  })
})

describe('the page at rest', () => {
  it('runs no endless animation, and none at all for reduced motion', async () => {
    shell = await startShell({ virtualKeys: ['fido2'] })
    browser = await launchBrowser()
    for (const motion of ['no-preference', 'reduce'] as const) {
      const { page } = await openPage(browser, shell, { settled: true, locale: 'en' })
      await page.emulateMedia({ reducedMotion: motion })
      await page.reload()
      await waitForKeys(page, 1)
      const endless = await page.evaluate(() =>
        document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations === Infinity).length,
      )
      expect(endless, motion).toBe(0)
      // The pulse of the connection dot ends within a few seconds (at once for reduced motion).
      await expect
        .poll(() => page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running').length), {
          timeout: motion === 'reduce' ? 1_000 : 6_000,
        })
        .toBe(0)
      await page.close()
    }
  })
})
