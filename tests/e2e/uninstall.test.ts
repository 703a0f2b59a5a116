// Uninstalling from the page against the test shell, which keeps everything inside its --data-dir: erase ends
// the shell and its data directory goes once it has ended, the named application file goes to the shell's
// Trash; keep leaves the data and logs both lines. The keyword follows the language.
import { afterEach, describe, expect, it } from 'vitest'
import { existsSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { endStarted, launchBrowser, startShell, type Browser, type TestShell } from './harness'
import { expectNoMissingMessages, openPage } from './page'

const ID = 'com.corvyn.keystead-manager'
let shell: TestShell | null = null
let browser: Browser | null = null

afterEach(endStarted)

const dialog = (page: Page) => page.locator('[data-testid=uninstall-dialog]')
const confirmButton = (page: Page) => page.locator('[data-testid=uninstall-confirm]')

async function start(locale: 'ja' | 'en') {
  shell = await startShell({ virtualKeys: ['fido2'] })
  browser = await launchBrowser()
  const opened = await openPage(browser, shell, { settled: true, locale })
  await opened.page.click('[data-testid=open-uninstall]')
  await dialog(opened.page).waitFor()
  return opened
}

// Confirms and gives the time the backend's reply reached the page.
async function confirm(page: Page): Promise<number> {
  const reply = page.waitForResponse((r) => r.url().endsWith('/ipc') && (r.request().postData() ?? '').includes('uninstall_app'))
  await confirmButton(page).click()
  const response = await reply
  const at = Date.now()
  expect((await response.json()).ok).toBe(true)
  return at
}

describe('uninstall through the test shell', () => {
  it('erase: the application file goes to the Trash, the shell ends 1.8 s after the reply, then its data goes', async () => {
    const opened = await start('en')
    const { page } = opened
    const item = join(shell!.dataDir, 'Corvyn.AppImage')
    writeFileSync(item, 'not really an AppImage')
    expect((await shell!.control('uninstall-item', { path: item })).ok).toBe(true)
    const dataDir = join(shell!.dataDir, ID)
    expect(existsSync(dataDir)).toBe(true)

    await page.check('[data-testid=uninstall-mode-erase]')
    await page.fill('[data-testid=uninstall-keyword]', 'UNINSTALL')
    const exitRequested = page
      .waitForRequest((r) => r.url().endsWith('/ipc') && (r.postData() ?? '').includes('exit_app'), { timeout: 10_000 })
      .then(() => Date.now())
    const repliedAt = await confirm(page)
    await page.locator('[data-testid=uninstall-success]').waitFor()
    expect(await page.locator('[data-testid=uninstall-success]').textContent()).toContain('All local data has been erased.')
    expect(await page.locator('[data-testid=uninstall-app-not-removed]').count()).toBe(0)
    // Nothing closes the finished dialog.
    await page.keyboard.press('Escape')
    await page.mouse.click(5, 5)
    expect(await dialog(page).count()).toBe(1)
    expect(await page.evaluate(() => [localStorage.length, sessionStorage.length])).toEqual([0, 0])

    expect(existsSync(item)).toBe(false)
    expect(existsSync(join(shell!.dataDir, 'Trash', 'files', 'Corvyn.AppImage'))).toBe(true)

    // The page asks to exit 1.8 s after the reply; the shell then ends with code 0. The shell's end is measured
    // from the reply as well, both as they reach the test: the exit request's own event comes through the
    // browser and may reach the test a few ms after the shell has already ended.
    const exitAt = await exitRequested
    expect(exitAt - repliedAt).toBeGreaterThanOrEqual(1700)
    expect(exitAt - repliedAt).toBeLessThan(2600)
    const { code, at } = await shell!.exited
    expect(code).toBe(0)
    expect(at - repliedAt).toBeGreaterThanOrEqual(1700)
    expect(at - repliedAt).toBeLessThan(3500)
    await expect.poll(() => existsSync(dataDir), { timeout: 10_000 }).toBe(false)
    expect(existsSync(join(shell!.dataDir, 'Trash', 'files', 'Corvyn.AppImage'))).toBe(true)
    expectNoMissingMessages(opened)
  })

  it('keep: the data stays, both log lines are written and the page says the application was left', async () => {
    const opened = await start('ja')
    const { page } = opened
    await page.fill('[data-testid=uninstall-keyword]', 'アンインストール')
    expect(await confirmButton(page).textContent()).toContain('データを残してアンインストール')
    await confirm(page)
    await page.locator('[data-testid=uninstall-success]').waitFor()
    expect(await page.locator('[data-testid=uninstall-success]').textContent()).toContain('キー台帳と設定は PC に残しています。')
    // The test shell has no application file unless a test names one.
    expect(await page.locator('[data-testid=uninstall-app-not-removed]').count()).toBe(1)
    expect(await page.evaluate(() => localStorage.getItem('corvyn-locale'))).toBe('ja')

    const { code } = await shell!.exited
    expect(code).toBe(0)
    const log = readFileSync(join(shell!.dataDir, ID, 'logs', 'app.log'), 'utf8')
    expect(log).toContain('[INFO][corvyn_key_manager_lib::commands] Uninstall requested (keep data: true)')
    expect(log).toContain(
      '[INFO][corvyn_key_manager_lib::commands] Uninstall scheduled (app removal started: false, data removed after exit: false)',
    )
    await new Promise((resolve) => setTimeout(resolve, 500))
    expect(existsSync(join(shell!.dataDir, ID, 'logs', 'app.log'))).toBe(true)
    expectNoMissingMessages(opened)
  })

  it('the keyword: blanks around it pass, English in lower case does not, and it follows the language', async () => {
    const { page } = await start('en')
    const keyword = page.locator('[data-testid=uninstall-keyword]')
    const cases: Array<[text: string, enabled: boolean]> = [
      ['  UNINSTALL  ', true],
      ['uninstall', false],
      ['UNINSTAL', false],
      ['アンインストール', false],
    ]
    for (const [text, enabled] of cases) {
      await keyword.fill(text)
      expect(await confirmButton(page).isEnabled(), text).toBe(enabled)
    }
    expect(await keyword.getAttribute('placeholder')).toBe('UNINSTALL')
    // The language select sits under the dialog's overlay: switch it as a script would.
    await keyword.fill('UNINSTALL')
    await page.evaluate(() => {
      const select = document.querySelector<HTMLSelectElement>('[data-testid=language-select]')!
      select.value = 'ja'
      select.dispatchEvent(new Event('change'))
    })
    await expect.poll(() => keyword.getAttribute('placeholder')).toBe('アンインストール')
    expect(await confirmButton(page).isEnabled()).toBe(false)
    await keyword.fill(' アンインストール ')
    expect(await confirmButton(page).isEnabled()).toBe(true)
    // Cancel closes and empties the field.
    await page.click('[data-testid=uninstall-cancel]')
    await expect.poll(() => dialog(page).count()).toBe(0)
    await page.click('[data-testid=open-uninstall]')
    expect(await keyword.inputValue()).toBe('')
  })
})
