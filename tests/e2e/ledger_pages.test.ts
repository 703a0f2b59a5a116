// The key ledger's screens in chromium against the test shell: registration, identification, re-registration,
// the ledger template with the CSV export.
import { readFileSync, readdirSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { afterEach, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { launchBrowser, startShell, type Browser, type TestShell } from './harness'
import { expectNoMissingMessages, openPage, type OpenedPage } from './page'

let shell: TestShell | undefined
let browser: Browser | undefined

afterEach(async () => {
  await browser?.close()
  await shell?.stop()
  browser = undefined
  shell = undefined
})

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
