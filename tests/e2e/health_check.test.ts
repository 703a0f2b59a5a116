// The key health check in chromium against the test shell's software keys: from the key details card through the
// two touches to the rated report and the dialog its buttons open.
import { afterEach, describe, expect, it } from 'vitest'
import { endStarted, launchBrowser, startShell, type Browser, type TestShell } from './harness'
import { expectNoMissingMessages, openPage } from './page'

let shell: TestShell | undefined
let browser: Browser | undefined

afterEach(endStarted)

describe('health check', () => {
  it('runs on a key with a PIN through both touches to the verdict, and a fixing button opens its dialog', async () => {
    shell = await startShell({ virtualKeys: ['fido2-pin'] })
    browser = await launchBrowser()
    const opened = await openPage(browser, shell, { settled: true, locale: 'ja' })
    const { page } = opened
    const open = page.locator('[data-testid=open-health-check]')
    await expect.poll(() => open.isEnabled(), { timeout: 10_000 }).toBe(true)
    await open.click()
    const dialog = page.locator('[data-testid=health-check-dialog]')
    await dialog.waitFor()
    expect(await page.locator('[data-testid=health-start]').isDisabled()).toBe(true)
    await page.locator('[data-testid=health-pin]').fill('123456')

    // The person takes a while to touch: the first touch step is on screen meanwhile.
    expect(await shell.control('user', { script: 'touch-after', keepalives: 10 })).toMatchObject({ ok: true })
    await page.locator('[data-testid=health-start]').click()
    await expect
      .poll(() => page.locator('[data-testid=health-progress]').getAttribute('data-step'), { timeout: 10_000 })
      .toBe('waitingForRegisterTouch')
    expect(await page.locator('[data-testid=health-progress]').textContent()).toContain('1 / 2 回目のタッチ（登録）')
    expect(await page.locator('[data-testid=health-close]').isDisabled()).toBe(true)
    expect(await page.locator('[data-testid=dialog-close]').isDisabled()).toBe(true)

    await expect.poll(() => dialog.getAttribute('data-phase'), { timeout: 20_000 }).toBe('result')
    expect(await page.locator('[data-testid=health-overall]').getAttribute('data-level')).toBe('warn')
    const codes = await page.locator('[data-testid=health-item]').evaluateAll((items) => items.map((i) => (i as HTMLElement).dataset.code))
    expect(codes).toEqual([
      'pinOk', 'pinLengthOk', 'pinWeakSequential', 'minPinLengthShort', 'passkeyOk', 'liveOk', 'mdsNotAvailable', 'ledgerEmpty',
    ])
    expect(await page.locator('[data-testid=health-item][data-code=pinOk] [data-testid=health-item-text]').textContent()).toContain('8')
    expect(await page.locator('[data-testid=health-skipped-note]').count()).toBe(1)

    // The ledger line offers registration: the dialog closes and the registration dialog opens.
    await page.locator('[data-testid=health-item] [data-action=register]').click()
    await page.locator('[data-testid=register-form]').waitFor({ timeout: 10_000 })
    await expect.poll(() => dialog.count()).toBe(0)
    expectNoMissingMessages(opened)
    expect(opened.console.filter((m) => m.type === 'pageerror')).toEqual([])
  })

  it('is not offered for a key that speaks only U2F', async () => {
    shell = await startShell({ virtualKeys: ['u2f'] })
    browser = await launchBrowser()
    const opened = await openPage(browser, shell, { settled: true, locale: 'en' })
    const card = opened.page.locator('[data-testid=health-card]')
    await expect.poll(() => card.textContent(), { timeout: 10_000 }).toContain('The health check is not available for U2F (CTAP1)-only keys.')
    expect(await opened.page.locator('[data-testid=open-health-check]').isDisabled()).toBe(true)
    expectNoMissingMessages(opened)
  })
})
