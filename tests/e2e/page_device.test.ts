// The page's view of the keys, in chromium against the test shell with virtual keys.
import { afterEach, describe, expect, it } from 'vitest'
import { endStarted, launchBrowser, startShell, type Browser, type TestShell } from './harness'
import { expectNoMissingMessages, openPage } from './page'

let shell: TestShell | undefined
let browser: Browser | undefined

afterEach(endStarted)

describe('keys on the page', () => {
  it('lists two keys in the selector and switches to the other one', async () => {
    shell = await startShell({ virtualKeys: ['fido2', 'fido2'] })
    browser = await launchBrowser()
    const opened = await openPage(browser, shell, { settled: true, locale: 'en' })
    const { page } = opened
    const selector = page.locator('[data-testid=device-selector]')
    await expect.poll(() => selector.locator('option').count(), { timeout: 10_000 }).toBe(2)
    // Two keys of the same model are told apart by number.
    const labels = await selector.locator('option').allTextContents()
    expect(labels.map((l) => l.trim().replace(/.* #/, '#'))).toEqual(['#1', '#2'])
    expect(await selector.getAttribute('aria-label')).toBe('Select the key to manage (2 connected)')

    const values = await selector.locator('option').evaluateAll((opts) => opts.map((o) => (o as HTMLOptionElement).value))
    const before = await selector.inputValue()
    const other = values.find((v) => v !== before)!
    await expect.poll(() => selector.isEnabled(), { timeout: 10_000 }).toBe(true)
    await selector.selectOption(other)
    await expect.poll(() => selector.inputValue(), { timeout: 10_000 }).toBe(other)
    // The backend agrees: its status names the other key as selected.
    const status = await page.evaluate(async (token) => {
      const res = await fetch('/ipc', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Corvyn-Token': token },
        body: JSON.stringify({ cmd: 'get_device_status', args: {} }),
      })
      return res.json()
    }, shell.token)
    expect(status.value.selectedDeviceId).toBe(other)
    expectNoMissingMessages(opened)
  })

  it('shows the connect-a-key screen and the disconnected pill after the last key is unplugged', async () => {
    shell = await startShell({ virtualKeys: ['fido2'] })
    browser = await launchBrowser()
    const opened = await openPage(browser, shell, { settled: true, locale: 'en' })
    const { page } = opened
    const pill = page.locator('[data-testid=connection-pill]')
    await expect.poll(() => pill.textContent(), { timeout: 10_000 }).toContain('Key Connected')
    await expect.poll(() => page.locator('[data-testid=dashboard-device-name]').count(), { timeout: 10_000 }).toBe(1)
    // The subscription starts after the first status and details; give the stream a moment to open.
    await page.waitForTimeout(500)
    expect(await shell.control('unplug')).toMatchObject({ ok: true })
    await expect.poll(() => pill.textContent(), { timeout: 10_000 }).toContain('No Key Connected')
    // The views swap with a short fade.
    await expect.poll(() => page.locator('[data-testid=no-device-card]').count(), { timeout: 5_000 }).toBe(1)
    expect(await page.locator('[data-testid=no-device-card]').textContent()).toContain('Please connect a FIDO Security Key')
    expectNoMissingMessages(opened)
  })
})

describe('dialogs and tooltips', () => {
  it('keep Tab and Shift+Tab inside themselves', async () => {
    shell = await startShell()
    browser = await launchBrowser()
    const opened = await openPage(browser, shell, { settled: true, locale: 'en' })
    const { page } = opened
    await page.click('[data-testid=open-permission-guide]')
    const dialog = page.locator('[role=dialog]')
    await dialog.waitFor()
    const insideDialog = () => page.evaluate(() => !!document.activeElement?.closest('[role=dialog]'))
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press('Tab')
      expect(await insideDialog()).toBe(true)
    }
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press('Shift+Tab')
      expect(await insideDialog()).toBe(true)
    }
    await page.keyboard.press('Tab')
    // The focus lands on a named control (the × has its name in aria-label).
    const focusedText = await page.evaluate(
      () => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent?.trim() ?? '',
    )
    expect(focusedText.length).toBeGreaterThan(0)
    expectNoMissingMessages(opened)
  })

  it('show the tooltip of a disabled button on hover', async () => {
    shell = await startShell()
    browser = await launchBrowser()
    const opened = await openPage(browser, shell, { settled: true, locale: 'en' })
    const { page } = opened
    const refresh = page.locator('header button[aria-label="Refresh device info"]')
    expect(await refresh.isDisabled()).toBe(true)
    const box = (await refresh.boundingBox())!
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
    await page.locator('#app-tooltip').waitFor({ timeout: 5_000 })
    expect(await page.locator('#app-tooltip').textContent()).toContain('Refresh device info')
    expect(await refresh.getAttribute('aria-describedby')).toBe('app-tooltip')
    await page.mouse.move(box.x + box.width / 2, box.y + 300)
    await expect.poll(() => page.locator('#app-tooltip').count()).toBe(0)
    expectNoMissingMessages(opened)
  })
})
