// The WebAuthn playground in chromium against the test shell's software keys: registration and sign-in with
// their checks, the PIN dialog, and what survives switching keys.
import { afterEach, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { endStarted, launchBrowser, startShell, type Browser, type TestShell } from './harness'
import { expectNoMissingMessages, openPage } from './page'

let shell: TestShell | undefined
let browser: Browser | undefined

afterEach(endStarted)

const feedback = (page: Page) => page.locator('[data-testid=playground-view] [role=alert], [data-testid=playground-view] [role=status]').allTextContents()

async function openPlayground(page: Page) {
  await page.locator('[data-tab=playground]').click()
  await page.waitForSelector('[data-testid=playground-view]')
  // The form is usable once the key's details are in.
  await expect.poll(() => page.locator('[data-testid=playground-register]').isEnabled(), { timeout: 10_000 }).toBe(true)
}

describe('playground', () => {
  it('registers and signs in on a key without a PIN, and names a missing passkey', async () => {
    shell = await startShell({ virtualKeys: ['fido2'] })
    browser = await launchBrowser()
    const opened = await openPage(browser, shell, { settled: true, locale: 'en' })
    const { page } = opened
    await openPlayground(page)

    // A fresh key has no playground passkey to sign in with.
    await page.locator('[data-testid=playground-passkey]').click()
    await expect.poll(() => feedback(page), { timeout: 10_000 }).toContain(
      'You tried to sign in without a username, but this key has no Playground passkeys. Register with Discoverable Credential set to Preferred or Required in Advanced Settings, then try again.',
    )

    await page.locator('[data-testid=playground-user-name]').fill('alice')
    await page.locator('[data-testid=playground-register]').click()
    await expect.poll(() => feedback(page), { timeout: 10_000 }).toContain('Registration succeeded. See the result in the log below.')
    await expect.poll(() => page.locator('[data-testid=session-credential]').count()).toBe(1)

    await page.locator('[data-testid=playground-authenticate]').click()
    await expect.poll(() => feedback(page), { timeout: 10_000 }).toContain('Signed in as “alice”.')
    const newest = page.locator('[data-testid=playground-log] > li').first()
    expect(await newest.getAttribute('data-testid')).toBe('log-entry-authenticate')
    expect(await newest.locator('[data-flag=UP]').getAttribute('data-on')).toBe('true')
    expect(await newest.locator('[data-testid=verdict]').first().textContent()).toContain('Signature: OK')
    // The registration's entry shows the attested credential data flag.
    const registration = page.locator('[data-testid=log-entry-register][data-ok=true]')
    await registration.locator('button').first().click()
    expect(await registration.locator('[data-flag=AT]').getAttribute('data-on')).toBe('true')

    // The RP ID the screen names is the one the key registered under.
    const shown = (await page.locator('[data-testid=playground-rp-id] span').textContent())!.trim()
    const raw = JSON.parse((await registration.locator('pre').textContent())!)
    expect(shown).toBe(raw.rpId)
    expectNoMissingMessages(opened)
    expect(opened.console.filter((m) => m.type === 'error' || m.type === 'pageerror')).toEqual([])
  })

  it('asks for the PIN, refuses blanks, asks again after a wrong one, and keeps the session across keys', async () => {
    shell = await startShell({ virtualKeys: ['fido2', 'fido2-pin'] })
    browser = await launchBrowser()
    const opened = await openPage(browser, shell, { settled: true, locale: 'ja' })
    const { page } = opened
    const selector = page.locator('[data-testid=device-selector]')
    await expect.poll(() => selector.locator('option').count(), { timeout: 10_000 }).toBe(2)
    const values = await selector.locator('option').evaluateAll((opts) => opts.map((o) => (o as HTMLOptionElement).value))
    const labels = await selector.locator('option').allTextContents()
    const pinKey = values[labels.findIndex((l) => l.includes('PIN'))]!
    const plainKey = values.find((v) => v !== pinKey)!
    if ((await selector.inputValue()) !== plainKey) await selector.selectOption(plainKey)
    await openPlayground(page)

    await page.locator('[data-testid=playground-user-name]').fill('carol')
    await page.locator('[data-testid=playground-register]').click()
    await expect.poll(() => page.locator('[data-testid=session-credential]').count(), { timeout: 10_000 }).toBe(1)

    // Another key: the form starts afresh, the session's credentials and log stay.
    await expect.poll(() => selector.isEnabled(), { timeout: 10_000 }).toBe(true)
    await selector.selectOption(pinKey)
    await expect.poll(() => page.locator('[data-testid=playground-user-name]').inputValue(), { timeout: 10_000 }).toBe('')
    await openPlayground(page)
    expect(await page.locator('[data-testid=session-credential]').count()).toBe(1)
    expect(await page.locator('[data-testid=playground-log] > li').count()).toBe(1)

    await page.locator('[data-testid=playground-user-name]').fill('dave')
    await page.locator('[data-testid=playground-register]').click()
    const pin = page.locator('[data-testid=playground-pin]')
    await pin.waitFor({ timeout: 10_000 })
    await pin.fill('   ')
    await page.locator('[data-testid=playground-pin-submit]').click()
    await expect.poll(() => page.locator('[data-testid=playground-pin-error]').textContent()).toBe('PIN を入力してください')

    await pin.fill('654321')
    await pin.press('Enter')
    await expect
      .poll(() => page.locator('[data-testid=playground-pin-error]').textContent(), { timeout: 10_000 })
      .toBe('PINが正しくありません。残りの試行回数にご注意ください。')
    expect(await pin.inputValue()).toBe('')
    // The failure is in the log too.
    expect(await page.locator('[data-testid=log-entry-register][data-ok=false]').count()).toBe(1)

    await pin.fill('123456')
    await page.locator('[data-testid=playground-pin-submit]').click()
    await expect.poll(() => page.locator('[data-testid=session-credential]').count(), { timeout: 10_000 }).toBe(2)
    await expect.poll(() => page.locator('[data-testid=playground-pin]').count()).toBe(0)
    expectNoMissingMessages(opened)
  })
})
