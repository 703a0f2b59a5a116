// Every dialog the page opens closes by its ×, by Escape and by the keyboard alone, keeps the focus inside while
// open, and Escape reaches only the dialog in front.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { endStarted, launchBrowser, startShell, type Browser, type TestShell } from './harness'
import { expectNoMissingMessages, openPage, type OpenedPage } from './page'

let shell: TestShell
let browser: Browser
let opened: OpenedPage

beforeAll(async () => {
  shell = await startShell({ virtualKeys: ['fido2'] })
  browser = await launchBrowser()
  opened = await openPage(browser, shell, { settled: true, locale: 'en' })
})

afterAll(endStarted)

const dialogs = (page: Page) => page.locator('[role=dialog], [role=alertdialog]')

// Where the focus is: inside the dialog in front (the last one in the document), and whether on its ×.
function focusState(page: Page) {
  return page.evaluate(() => {
    const all = document.querySelectorAll('[role=dialog], [role=alertdialog]')
    const front = all[all.length - 1]
    const active = document.activeElement
    return {
      inside: !!front && !!active && front.contains(active),
      onClose: !!active && active.getAttribute('data-testid') === 'dialog-close',
    }
  })
}

async function closeBy(page: Page, how: 'x' | 'escape' | 'keyboard') {
  if (how === 'x') {
    await dialogs(page).last().locator('[data-testid=dialog-close]').click()
  } else if (how === 'escape') {
    await page.keyboard.press('Escape')
  } else {
    // Tab to the × without ever leaving the dialog, then press it with Enter.
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press('Tab')
      const state = await focusState(page)
      expect(state.inside).toBe(true)
      if (state.onClose) break
    }
    expect((await focusState(page)).onClose).toBe(true)
    await page.keyboard.press('Enter')
  }
}

async function expectOpenDialogs(page: Page, count: number) {
  await expect.poll(() => dialogs(page).count(), { timeout: 5_000 }).toBe(count)
}

const openers: Array<{ name: string; open: (page: Page) => Promise<void> }> = [
  { name: 'about', open: (page) => page.click('[data-testid=open-about]') },
  { name: 'permission guide', open: (page) => page.click('[data-testid=open-permission-guide]') },
  { name: 'backup', open: (page) => page.click('[data-testid=open-backup]') },
  { name: 'metadata', open: (page) => page.click('[data-testid=open-mds]') },
  { name: 'uninstall', open: (page) => page.click('[data-testid=open-uninstall]') },
  { name: 'key registration', open: (page) => fromInventory(page, 'inventory-register') },
  { name: 'ledger template', open: (page) => fromInventory(page, 'inventory-template') },
]

async function fromInventory(page: Page, button: string) {
  await page.click('[data-testid=app-sidebar] [data-tab=inventory]')
  await page.click(`[data-testid=${button}]`)
}

describe('every dialog closes', () => {
  for (const { name, open } of openers) {
    it(`${name}: by ×, by Escape and by the keyboard, with the focus inside`, async () => {
      const { page } = opened
      for (const how of ['x', 'escape', 'keyboard'] as const) {
        await open(page)
        await expectOpenDialogs(page, 1)
        await expect.poll(async () => (await focusState(page)).inside, { message: `${name} focus` }).toBe(true)
        await closeBy(page, how)
        await expectOpenDialogs(page, 0)
      }
    })
  }

  it('the terms and the licences above the about dialog: each way closes only the one in front', async () => {
    const { page } = opened
    for (const opener of ['About the terms', 'open-licenses'] as const) {
      for (const how of ['x', 'escape', 'keyboard'] as const) {
        await page.click('[data-testid=open-about]')
        await expectOpenDialogs(page, 1)
        if (opener === 'open-licenses') await page.click('[data-testid=open-licenses]')
        else await page.locator('[data-testid=about-dialog] button').first().click()
        await expectOpenDialogs(page, 2)
        await closeBy(page, how)
        await expectOpenDialogs(page, 1)
        expect(await page.locator('[data-testid=about-dialog]').count()).toBe(1)
        await page.keyboard.press('Escape')
        await expectOpenDialogs(page, 0)
      }
    }
    expectNoMissingMessages(opened)
  })

  it('the licence filter starts empty on reopening', async () => {
    const { page } = opened
    await page.click('[data-testid=app-sidebar] [data-tab=settings]')
    await page.click('[data-testid=open-about]')
    await page.click('[data-testid=open-licenses]')
    const filter = page.locator('[role=dialog] input[type=search]')
    await filter.fill('zlib')
    await page.keyboard.press('Escape')
    await expectOpenDialogs(page, 1)
    await page.click('[data-testid=open-licenses]')
    expect(await filter.inputValue()).toBe('')
    await page.keyboard.press('Escape')
    await page.keyboard.press('Escape')
    await expectOpenDialogs(page, 0)
  })
})

describe('the sidebar after a dialog', () => {
  const tooltipOwner = (page: Page) =>
    page.evaluate(() => (document.querySelector('#app-tooltip') ? document.querySelector('[aria-describedby=app-tooltip]')?.getAttribute('data-testid') ?? '?' : null))
  const focused = (page: Page) => page.evaluate(() => document.activeElement?.getAttribute('data-testid') ?? null)

  it('leaves no tooltip on the button the focus returns to, however the dialog was opened and closed', async () => {
    const { page } = opened
    const button = page.locator('[data-testid=open-mds]')
    for (const how of ['x', 'escape', 'keyboard'] as const) {
      for (const by of ['pointer', 'keyboard'] as const) {
        if (by === 'pointer') {
          await button.hover()
        } else {
          // Keyboard focus on the button shows its tooltip; Enter opens the dialog.
          await button.focus()
          await page.keyboard.press('Shift+Tab')
          await page.keyboard.press('Tab')
        }
        await expect.poll(() => tooltipOwner(page), { message: `${how} ${by} before` }).toBe('open-mds')
        if (by === 'pointer') await button.click()
        else await page.keyboard.press('Enter')
        await expectOpenDialogs(page, 1)
        await closeBy(page, how)
        await expectOpenDialogs(page, 0)
        await expect.poll(() => focused(page)).toBe('open-mds')
        await page.waitForTimeout(400)
        expect(await tooltipOwner(page), `${how} ${by} after`).toBeNull()
      }
    }
    // The user's own keyboard focus still shows it.
    await page.keyboard.press('Shift+Tab')
    await page.keyboard.press('Tab')
    await expect.poll(() => tooltipOwner(page)).toBe('open-mds')
    await page.mouse.move(600, 400)
  })
})

describe('the first-run dialog', () => {
  it('starts the application on Escape', async () => {
    // A browser of its own: the other tests' storage holds the terms as accepted.
    const fresh = await launchBrowser()
    const { page } = await openPage(fresh, shell, { locale: 'en' })
    await page.locator('[data-testid=terms-gate]').waitFor()
    // The terms gate cannot be closed by Escape.
    await page.keyboard.press('Escape')
    expect(await page.locator('[data-testid=terms-gate]').count()).toBe(1)
    await page.check('[data-testid=terms-checkbox]')
    await page.click('[data-testid=terms-agree]')
    await page.locator('[data-testid=welcome-dialog]').waitFor({ timeout: 10_000 })
    await expect.poll(async () => (await focusState(page)).inside).toBe(true)
    await page.keyboard.press('Escape')
    await expect.poll(() => page.locator('[data-testid=welcome-dialog]').count()).toBe(0)
    await fresh.close()
  })
})
