// The key ledger's screens in chromium against the test shell: registration, identification, re-registration,
// the ledger template with the CSV export, and a ledger of 10,000 records.
import { readFileSync, readdirSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { afterEach, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { endStarted, launchBrowser, startShell, type Browser, type TestShell } from './harness'
import { numberedLedger, numberedRecordId as recordId, seedLedger } from './ledger_files'
import { expectNoMissingMessages, openPage, type OpenedPage } from './page'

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

function ledgerFile(): Array<{ nickname: string; tags: string[]; aaguid: string; customFields?: Record<string, unknown> }> {
  const file = findFile(shell!.dataDir, 'keys.json')
  return file ? JSON.parse(readFileSync(file, 'utf8')).keys : []
}

/** No console error at all, and no missing catalogue key. */
function expectQuietConsole(opened: OpenedPage) {
  expectNoMissingMessages(opened)
  expect(opened.console.filter((m) => m.type === 'error' || m.type === 'pageerror')).toEqual([])
}

async function waitForKey(page: Page) {
  await expect.poll(() => page.locator('[data-testid=connection-pill]').textContent(), { timeout: 10_000 }).toMatch(/Key Connected|キー接続中/)
  await expect.poll(() => page.locator('[data-testid=dashboard-device-name]').count(), { timeout: 10_000 }).toBe(1)
}

async function registerFromInventory(page: Page, fill: { nickname?: string; pin?: string; tags?: string } = {}) {
  await page.click('[data-tab=inventory]')
  await page.click('[data-testid=inventory-register]')
  await page.locator('[data-testid=register-form]').waitFor()
  if (fill.nickname !== undefined) await page.fill('[data-testid=register-nickname]', fill.nickname)
  if (fill.pin !== undefined) await page.fill('[data-testid=register-pin]', fill.pin)
  if (fill.tags !== undefined) await page.fill('[data-testid=register-tags]', fill.tags)
  await page.click('[data-testid=register-submit]')
}

describe('registration and identification', () => {
  it('registers with the PIN and trimmed tags, notices a second registration, and identifies the key', async () => {
    shell = await startShell({ virtualKeys: ['fido2-pin'] })
    browser = await launchBrowser()
    const opened = await openPage(browser, shell, { settled: true, locale: 'en' })
    const { page } = opened
    await waitForKey(page)

    await registerFromInventory(page, { nickname: 'Desk key', pin: '123456', tags: ' a , ,b ' })
    await page.locator('[data-testid=register-success]').waitFor({ timeout: 15_000 })
    expect(await page.locator('[data-testid=register-summary-nickname]').textContent()).toBe('Desk key')
    expect(ledgerFile()).toMatchObject([{ nickname: 'Desk key', tags: ['a', 'b'] }])
    await page.click('[data-testid=register-done]')
    await expect.poll(() => page.locator('[data-testid=inventory-card]').count()).toBe(1)
    // A registration makes the record the key's own: its card is open and marked active.
    expect(await page.locator('[data-testid=inventory-card]').getAttribute('data-expanded')).toBe('true')
    expect(await page.locator('[data-testid=inventory-active-badge]').count()).toBe(1)

    await registerFromInventory(page, { nickname: 'ignored', pin: '123456' })
    await expect.poll(() => page.getByText("This security key is already registered as 'Desk key'").count(), { timeout: 15_000 }).toBe(1)
    await expect.poll(() => page.locator('[data-testid=register-form]').count()).toBe(0)
    expect(ledgerFile()).toHaveLength(1)

    // A fresh page knows nothing of the key until it is identified.
    await page.reload()
    await waitForKey(page)
    await page.click('[data-tab=inventory]')
    await page.locator('[data-testid=inventory-unidentified]').waitFor()
    expect(await page.locator('[data-testid=inventory-card]').getAttribute('data-expanded')).toBe('false')
    await page.click('[data-testid=inventory-identify]')
    await expect.poll(() => page.locator('[data-testid=inventory-feedback]').textContent(), { timeout: 15_000 }).toContain("Successfully identified key as 'Desk key'")
    expect(await page.locator('[data-testid=inventory-card]').getAttribute('data-expanded')).toBe('true')
    expect(await page.locator('[data-testid=inventory-active-badge]').count()).toBe(1)
    expectQuietConsole(opened)
  })

  it('shows the touch wait until the person touches, and closing the dialog does not cancel the registration', async () => {
    shell = await startShell({ virtualKeys: ['fido2-pin'] })
    browser = await launchBrowser()
    const opened = await openPage(browser, shell, { settled: true, locale: 'en' })
    const { page } = opened
    await waitForKey(page)
    expect((await shell.control('user', { script: 'never' })).ok).toBe(true)
    await registerFromInventory(page, { nickname: 'Slow key', pin: '123456' })
    const waiting = page.locator('[data-testid=register-waiting]')
    await waiting.waitFor()
    expect(await waiting.textContent()).toContain('PIN accepted. When the key flashes, touch its button.')
    // Closing while the key waits leaves the request running.
    await page.click('[data-testid=dialog-close]')
    await expect.poll(() => waiting.count()).toBe(0)
    expect((await shell.control('touch')).ok).toBe(true)
    await expect.poll(() => page.locator('[data-testid=inventory-card-name]').allTextContents(), { timeout: 15_000 }).toEqual(['Slow key'])
    expect(ledgerFile().map((r) => r.nickname)).toEqual(['Slow key'])
    expectQuietConsole(opened)
  })
})

describe('re-registration', () => {
  it('moves a record onto a freshly plugged key, and asks to confirm a different model', async () => {
    shell = await startShell({ virtualKeys: ['fido2-pin'] })
    browser = await launchBrowser()
    const opened = await openPage(browser, shell, { settled: true, locale: 'en' })
    const { page } = opened
    await waitForKey(page)
    await registerFromInventory(page, { nickname: 'Lost key', pin: '123456' })
    await page.locator('[data-testid=register-success]').waitFor({ timeout: 15_000 })
    await page.click('[data-testid=register-done]')

    // Another key of the same model arrives: no record is its own, so each card offers re-registration.
    expect((await shell.control('unplug')).ok).toBe(true)
    expect((await shell.control('plug', { profile: 'fido2-pin' })).ok).toBe(true)
    await page.click('[data-tab=settings]')
    await waitForKey(page)
    await page.click('[data-tab=inventory]')
    await page.click('[data-testid=inventory-reregister]')
    await page.locator('[data-testid=reregister-dialog]').waitFor()
    expect(await page.locator('[data-testid=reregister-model-confirm]').count()).toBe(0)
    expect(await page.locator('[data-testid=reregister-submit]').isDisabled()).toBe(true)
    await page.fill('[data-testid=reregister-pin]', '123456')
    await page.click('[data-testid=reregister-submit]')
    await page.locator('[data-testid=reregister-success]').waitFor({ timeout: 15_000 })
    expect(await page.locator('[data-testid=reregister-success]').textContent()).toContain('"Lost key"')
    expect(await page.locator('[data-testid=reregister-pin]').count()).toBe(0)
    await page.click('[data-testid=reregister-close]')
    await expect.poll(() => page.locator('[data-testid=inventory-active-badge]').count()).toBe(1)

    // A bio key has another AAGUID: the button stays disabled until the change of model is confirmed.
    expect((await shell.control('unplug')).ok).toBe(true)
    expect((await shell.control('plug', { profile: 'bio' })).ok).toBe(true)
    await page.click('[data-tab=settings]')
    await waitForKey(page)
    await page.click('[data-tab=inventory]')
    await page.click('[data-testid=inventory-reregister]')
    await page.locator('[data-testid=reregister-model-confirm]').waitFor()
    // A key that verifies on its own offers the choice; the PIN is chosen here either way.
    if ((await page.locator('[data-testid=reregister-use-pin]').count()) > 0) await page.click('[data-testid=reregister-use-pin]')
    await page.fill('[data-testid=reregister-pin]', '123456')
    expect(await page.locator('[data-testid=reregister-submit]').isDisabled()).toBe(true)
    await page.check('[data-testid=reregister-model-confirm]')
    await page.click('[data-testid=reregister-submit]')
    await page.locator('[data-testid=reregister-success]').waitFor({ timeout: 15_000 })
    const [moved] = ledgerFile()
    expect(moved!.nickname).toBe('Lost key')
    expect(ledgerFile()).toHaveLength(1)
    expectQuietConsole(opened)
  })
})

describe('ledger template and CSV export', () => {
  it('defines number, select and checkbox fields, stores values, and exports them under the Japanese titles', async () => {
    shell = await startShell({ virtualKeys: ['fido2-pin'] })
    browser = await launchBrowser()
    const opened = await openPage(browser, shell, { settled: true, locale: 'ja' })
    const { page } = opened
    await waitForKey(page)
    await page.click('[data-tab=inventory]')
    await page.click('[data-testid=inventory-template]')
    await page.locator('[data-testid=template-dialog]').waitFor()

    const field = (n: number) => page.locator('[data-testid=template-field]').nth(n)
    await page.click('[data-testid=template-add]')
    await field(0).locator('[data-testid=template-label]').fill('資産番号')
    await field(0).locator('[data-testid=template-kind]').selectOption('number')
    await field(0).locator('[data-testid=template-max]').fill('9999')
    await page.click('[data-testid=template-add]')
    await field(1).locator('[data-testid=template-label]').fill('部署')
    await field(1).locator('[data-testid=template-kind]').selectOption('select')
    expect(await page.locator('[data-testid=template-problem]').textContent()).toBe('「部署」の選択肢を 1 つ以上入力してください。')
    expect(await page.locator('[data-testid=template-save]').isDisabled()).toBe(true)
    await field(1).locator('[data-testid=template-options]').fill('営業\n\n開発\n営業')
    await page.click('[data-testid=template-add]')
    await field(2).locator('[data-testid=template-label]').fill('貸出中')
    await field(2).locator('[data-testid=template-kind]').selectOption('checkbox')
    await page.click('[data-testid=template-save]')
    await expect.poll(() => page.locator('[data-testid=template-feedback]').textContent(), { timeout: 10_000 }).toContain('台帳テンプレートを保存しました。')
    // A saved field's kind is fixed.
    expect(await field(0).locator('[data-testid=template-kind]').isDisabled()).toBe(true)
    await page.click('[data-testid=dialog-close]')

    await page.click('[data-testid=inventory-register]')
    await page.locator('[data-testid=register-form]').waitFor()
    await page.fill('[data-testid=register-nickname]', '=1+1')
    await page.fill('[data-testid=register-pin]', '123456')
    const inputs = page.locator('[data-testid=custom-field-inputs]')
    await inputs.locator('input[type=number]').fill('10000')
    await page.click('[data-testid=register-submit]')
    expect(await page.locator('[data-testid=register-feedback]').textContent()).toContain('「資産番号」の値が範囲外です。')
    await inputs.locator('input[type=number]').fill('42')
    await inputs.locator('select').selectOption('開発')
    await inputs.locator('input[type=checkbox]').check()
    await page.click('[data-testid=register-submit]')
    await page.locator('[data-testid=register-success]').waitFor({ timeout: 15_000 })
    await page.click('[data-testid=register-done]')
    expect(Object.values(ledgerFile()[0]!.customFields ?? {}).sort()).toEqual([42, true, '開発'].sort())
    const details = page.locator('[data-testid=inventory-custom-values]')
    await expect.poll(() => details.textContent()).toContain('はい')

    const target = join(shell.dataDir, 'ledger.csv')
    await page.click('[data-testid=inventory-csv]')
    let answered: { ok: boolean; value?: any } = { ok: false }
    await expect.poll(async () => (answered = await shell!.control('save-dialog', { path: target })).value?.answeredOpenDialog, { timeout: 10_000 }).toBe(true)
    expect(answered.value.options).toMatchObject({ title: '台帳を CSV で保存', filters: [{ name: 'CSV', extensions: ['csv'] }] })
    expect(answered.value.options.defaultPath).toMatch(/^qxv_\d{8}_\d{6}\.csv$/)
    await expect.poll(() => page.locator('[data-testid=inventory-feedback]').textContent(), { timeout: 10_000 }).toContain('1 件のキーを CSV に書き出しました。')
    const lines = readFileSync(target, 'utf8').replace(/^\uFEFF/, '').split('\r\n')
    expect(lines[0]).toBe('別名,機種名,AAGUID,種類,色,タグ,メモ,登録日時,最終接続日時,更新日時,資産番号,部署,貸出中')
    expect(lines[1]!.startsWith("'=1+1,")).toBe(true)
    expect(lines[1]).toMatch(/,42,開発,はい$/)
    expectQuietConsole(opened)
  })
})

describe('a large ledger', () => {
  const RECORDS = 10_000
  const card = (page: Page, i: number) => page.locator(`[data-testid=inventory-card][data-record-id="${recordId(i)}"]`)
  const cardTop = (page: Page, i: number) => card(page, i).evaluate((el) => Math.round(el.getBoundingClientRect().top))
  const drawnCards = (page: Page) => page.locator('[data-testid=inventory-card]').count()
  // The screen scrolls the window to the top once it has faded in: scroll only after that.
  async function openInventory(page: Page) {
    await expect.poll(() => page.locator('[data-tab=inventory]').textContent(), { timeout: 20_000 }).toContain(String(RECORDS))
    await page.click('[data-tab=inventory]')
    await page.locator('[data-testid=inventory]:not(.view-enter-active)').waitFor()
    await expect.poll(() => page.locator('[data-testid=inventory-count]').textContent()).toContain(`(${RECORDS})`)
  }
  async function openLargeLedger(locale: 'ja' | 'en', viewport: { width: number; height: number }) {
    shell = await startShell()
    seedLedger(shell, numberedLedger(RECORDS))
    browser = await launchBrowser()
    const opened = await openPage(browser, shell, { settled: true, locale, viewport })
    await openInventory(opened.page)
    return opened
  }

  it('reaches, expands and deletes the last record by scrolling, and filters to one record', async () => {
    const opened = await openLargeLedger('en', { width: 1200, height: 680 })
    const { page } = opened
    expect(await card(page, RECORDS - 1).getAttribute('data-expanded')).toBe('false')
    // Only the cards near the viewport are drawn, at the top and wherever the page is scrolled to.
    expect(await drawnCards(page)).toBeLessThan(60)

    // The page is as long as the whole ledger: scrolling to its end brings the last record into view.
    await expect
      .poll(async () => {
        await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight))
        return card(page, 0).count()
      })
      .toBe(1)
    expect(await drawnCards(page)).toBeLessThan(60)
    // Assistive technology hears where the card stands in the whole list.
    expect(await card(page, 0).getAttribute('aria-posinset')).toBe(String(RECORDS))
    expect(await card(page, 0).getAttribute('aria-setsize')).toBe(String(RECORDS))
    const viewport = page.viewportSize()!
    const top = await cardTop(page, 0)
    expect(top).toBeGreaterThan(0)
    expect(top).toBeLessThan(viewport.height)

    // Expanding it grows it downwards, where the page can now scroll; the card itself stays where it was.
    await card(page, 0).locator('[aria-expanded]').click()
    await card(page, 0).locator('[data-testid=inventory-card-details]').waitFor()
    expect(await cardTop(page, 0)).toBe(top)
    await card(page, 0).locator('[data-testid=inventory-delete]').click()
    await card(page, 0).locator('[data-testid=inventory-delete-yes]').click()
    await expect.poll(() => page.locator('[data-testid=inventory-count]').textContent(), { timeout: 20_000 }).toContain(`(${RECORDS - 1})`)
    expect(await card(page, 0).count()).toBe(0)
    const stored = ledgerFile() as Array<{ id?: string; nickname: string }>
    expect(stored).toHaveLength(RECORDS - 1)
    expect(stored.some((k) => k.id === recordId(0))).toBe(false)

    await page.fill('[data-testid=inventory-search]', 'key 4242')
    await expect.poll(() => page.locator('[data-testid=inventory-count]').textContent()).toContain(`(1 / ${RECORDS - 1})`)
    expect(await page.locator('[data-testid=inventory-card-name]').allTextContents()).toEqual(['Key 4242'])
    expectQuietConsole(opened)
  })

  it('keeps a focused card button focused through a far scroll, and Tab and Shift+Tab go on from its card', async () => {
    const opened = await openLargeLedger('en', { width: 1200, height: 680 })
    const { page } = opened
    // The fourth card from the top; newest first, so the card below it is record `focused - 1`.
    const focused = RECORDS - 4
    // The focused element, marked so that a re-drawn copy of it does not pass for it.
    const focusMarked = () => page.evaluate(() => (document.activeElement as HTMLElement & { marked?: boolean }).marked === true)
    const markFocus = () => page.evaluate(() => ((document.activeElement as HTMLElement & { marked?: boolean }).marked = true))
    const scrollY = () => page.evaluate(() => window.scrollY)
    // Where the window stops once a smooth scroll has run out: the same place twice, 300 ms apart.
    async function settledScroll() {
      let last = -1
      await expect
        .poll(async () => {
          const [before, now] = [last, await scrollY()]
          last = now
          await page.waitForTimeout(300)
          return before === now
        }, { timeout: 10_000 })
        .toBe(true)
      return last
    }
    // The focused control: its card, whether it is the card's first or last button, and whether it is in view.
    const focusedControl = () =>
      page.evaluate(() => {
        const control = document.activeElement!
        const card = control.closest('[data-testid=inventory-card]')
        const buttons = card ? [...card.querySelectorAll('button')] : []
        const box = control.getBoundingClientRect()
        return {
          record: card?.getAttribute('data-record-id') ?? null,
          place: buttons[0] === control ? 'first' : buttons.at(-1) === control ? 'last' : 'other',
          inView: box.top >= 0 && box.bottom <= window.innerHeight,
        }
      })
    // Two neighbouring cards stand as in a list drawn whole: one below the other, 12 px apart.
    const spacing = (upper: number, lower: number) =>
      page.evaluate(
        ([a, b]) => {
          const box = (id: string) => document.querySelector(`[data-testid=inventory-card][data-record-id="${id}"]`)!.getBoundingClientRect()
          return Math.round(box(b!).top - box(a!).bottom)
        },
        [recordId(upper), recordId(lower)],
      )

    // Scrolls far with `scroll` and checks that the window drew other cards and that the focus stayed where it was.
    async function scrollFar(scroll: () => Promise<void>) {
      await markFocus()
      const before = await scrollY()
      await scroll()
      expect(await settledScroll()).toBeGreaterThan(before + 10_000)
      // The card in the middle of the window is drawn, far down the list.
      const middle = () =>
        page.evaluate(() => document.elementFromPoint(innerWidth / 2, innerHeight / 2)?.closest('[data-testid=inventory-card]')?.getAttribute('data-record-id') ?? '')
      await expect.poll(async () => Number((await middle()).slice(-12) || RECORDS)).toBeLessThan(focused - 50)
      expect(await focusMarked()).toBe(true)
      expect(await drawnCards(page)).toBeLessThan(60)
    }

    await card(page, focused).locator('[aria-expanded]').focus()
    await page.mouse.move(600, 400)
    await scrollFar(() => page.mouse.wheel(0, 40_000))
    await page.keyboard.press('Tab')
    await expect.poll(focusedControl).toEqual({ record: recordId(focused - 1), place: 'first', inView: true })
    expect(await spacing(focused, focused - 1)).toBe(12)

    await scrollFar(async () => {
      for (let i = 0; i < 40; i++) await page.keyboard.press('PageDown')
    })
    await page.keyboard.press('Shift+Tab')
    await expect.poll(focusedControl).toEqual({ record: recordId(focused), place: 'last', inView: true })
    expect(await spacing(focused, focused - 1)).toBe(12)
    expectQuietConsole(opened)
  })

  it('keeps the card at the top of the window in place when every card opens or closes', async () => {
    const opened = await openLargeLedger('ja', { width: 800, height: 600 })
    const { page } = opened
    await page.evaluate(() => window.scrollTo(0, 200_000))
    // The card the window's top cuts through (it grows downwards, so it stays put), and where it is.
    const anchor = async () =>
      page.evaluate(() => {
        const el = [...document.querySelectorAll('[data-testid=inventory-card]')].find((c) => c.getBoundingClientRect().bottom > 0)!
        return { id: el.getAttribute('data-record-id'), top: Math.round(el.getBoundingClientRect().top) }
      })
    await expect.poll(anchor).toBeTruthy()
    const before = await anchor()
    // Clicked in the page, so that the test's own scrolling into view does not move the window.
    for (const button of ['inventory-expand-all', 'inventory-collapse-all']) {
      await page.evaluate((id) => document.querySelector<HTMLButtonElement>(`[data-testid=${id}]`)!.click(), button)
      const expanded = button === 'inventory-expand-all' ? 'true' : 'false'
      await expect.poll(() => page.locator(`[data-testid=inventory-card][data-record-id="${before.id}"]`).getAttribute('data-expanded')).toBe(expanded)
      await expect.poll(() => page.locator(`[data-testid=inventory-card][data-record-id="${before.id}"]`).evaluate((el) => Math.round(el.getBoundingClientRect().top))).toBe(before.top)
      expect(await drawnCards(page)).toBeLessThan(60)
    }
    expectQuietConsole(opened)
  })
})
