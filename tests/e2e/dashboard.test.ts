// The key details screen and the setup wizard in chromium against the test shell.
import { afterEach, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { endStarted, launchBrowser, startShell, type Browser, type TestShell } from './harness'
import { expectNoMissingMessages, openPage } from './page'

let shell: TestShell | undefined
let browser: Browser | undefined

afterEach(endStarted)

async function dashboard(page: Page) {
  await page.locator('[data-testid=dashboard-header]').waitFor({ timeout: 10_000 })
}

describe('key details', () => {
  it('offers the setup to a FIDO2 key without a PIN, and shows a U2F-only key its notice with the actions off', async () => {
    shell = await startShell({ virtualKeys: ['fido2'] })
    browser = await launchBrowser()
    const opened = await openPage(browser, shell, { settled: true, locale: 'en' })
    const { page } = opened
    await dashboard(page)
    expect(await page.locator('[data-testid=setup-banner]').textContent()).toContain('This key has not been set up yet')
    expect(await page.locator('[data-testid=dashboard-u2f-notice]').count()).toBe(0)
    for (const id of ['action-pin', 'action-reset', 'open-health-check']) expect(await page.locator(`[data-testid=${id}]`).isDisabled()).toBe(false)

    expect((await shell.control('unplug')).ok).toBe(true)
    expect((await shell.control('plug', { profile: 'u2f' })).ok).toBe(true)
    await expect.poll(() => page.locator('[data-testid=dashboard-u2f-notice]').count(), { timeout: 10_000 }).toBe(1)
    expect(await page.locator('[data-testid=setup-banner]').count()).toBe(0)
    expect(await page.locator('[data-testid=dashboard-mds]').count()).toBe(0)
    for (const id of ['action-pin', 'action-passkeys', 'action-bio', 'action-config', 'action-reset', 'open-health-check']) {
      expect(await page.locator(`[data-testid=${id}]`).isDisabled()).toBe(true)
    }
    await page.click('[data-testid=card-pin]', { force: true })
    expect(await page.locator('[role=dialog]').count()).toBe(0)
    expectNoMissingMessages(opened)
  })
})

describe('key details of a registered key', () => {
  it('cuts a long nickname in the header and shows all of it on hover', async () => {
    shell = await startShell({ virtualKeys: ['fido2-pin'] })
    browser = await launchBrowser()
    const opened = await openPage(browser, shell, { settled: true, locale: 'en', viewport: { width: 800, height: 600 } })
    const { page } = opened
    await dashboard(page)
    const name = 'Finance team security key, second floor cabinet B, drawer 12 - 7'
    expect(name).toHaveLength(64)
    await page.click('[data-testid=dashboard-register]')
    await page.fill('[data-testid=register-nickname]', name)
    await page.fill('[data-testid=register-pin]', '123456')
    await page.click('[data-testid=register-submit]')
    await page.locator('[data-testid=register-success]').waitFor({ timeout: 15_000 })
    await page.click('[data-testid=register-done]')
    const nickname = page.locator('[data-testid=dashboard-nickname]')
    await expect.poll(() => nickname.textContent(), { timeout: 10_000 }).toBe(name)
    expect(await nickname.evaluate((el) => el.scrollWidth > el.clientWidth)).toBe(true)
    await nickname.hover()
    await page.locator('#app-tooltip').waitFor({ timeout: 5_000 })
    expect(await page.locator('#app-tooltip').textContent()).toBe(name)
    expectNoMissingMessages(opened)
  })
})

describe('setup wizard', () => {
  it('sets the PIN, enrols a fingerprint on a bio key, registers the key and finishes', async () => {
    shell = await startShell({ virtualKeys: ['bio-new'] })
    browser = await launchBrowser()
    const opened = await openPage(browser, shell, { settled: true, locale: 'en' })
    const { page } = opened
    await dashboard(page)
    await page.click('[data-testid=open-setup-wizard]')
    await page.locator('[data-testid=wizard-step-welcome]').waitFor()
    expect(await page.locator('[data-testid=wizard-step-count]').textContent()).toBe('Step 1 / 5')
    await page.click('[data-testid=wizard-start]')

    await page.locator('[data-testid=wizard-step-pin]').waitFor()
    expect(await page.locator('[data-testid=wizard-step-count]').textContent()).toBe('Step 2 / 5')
    await page.fill('[data-testid=wizard-pin]', '1357')
    await page.fill('[data-testid=wizard-pin-confirm]', '1358')
    expect(await page.locator('[data-testid=wizard-pin-message]').textContent()).toBe('The PIN does not match the confirmation.')
    expect(await page.locator('[data-testid=wizard-pin-submit]').isDisabled()).toBe(true)
    await page.fill('[data-testid=wizard-pin-confirm]', '1357')
    await page.click('[data-testid=wizard-pin-submit]')

    await page.locator('[data-testid=wizard-step-fingerprint]').waitFor({ timeout: 15_000 })
    await page.fill('[data-testid=wizard-finger-name]', 'Right thumb')
    await page.click('[data-testid=wizard-enroll]')
    await page.locator('[data-testid=wizard-enrolled]').waitFor({ timeout: 30_000 })
    expect(await page.locator('[data-testid=wizard-enrolled]').textContent()).toContain('Right thumb')
    await page.click('[data-testid=wizard-skip]')

    await page.locator('[data-testid=wizard-step-register]').waitFor()
    await page.fill('[data-testid=wizard-nickname]', 'New bio key')
    await page.click('[data-testid=wizard-register]')
    await page.locator('[data-testid=wizard-step-done]').waitFor({ timeout: 15_000 })
    const summary = await page.locator('[data-testid=wizard-done-list]').textContent()
    expect(summary).toContain('PIN set')
    expect(summary).toContain('1 fingerprint(s) enrolled')
    expect(summary).toContain('Registered in Key Management as "New bio key"')
    await page.click('[data-testid=wizard-finish]')
    await expect.poll(() => page.locator('[data-testid=wizard-step-done]').count()).toBe(0)
    // The key now has a PIN and a record: no banner, and the header names the record.
    await expect.poll(() => page.locator('[data-testid=setup-banner]').count(), { timeout: 10_000 }).toBe(0)
    expect(await page.locator('[data-testid=dashboard-nickname]').textContent()).toBe('New bio key')
    expectNoMissingMessages(opened)
    expect(opened.console.filter((m) => m.type === 'error' || m.type === 'pageerror')).toEqual([])
  })
})
