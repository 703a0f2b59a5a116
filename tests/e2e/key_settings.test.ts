// The key-settings dialogs in chromium against the test shell with virtual keys.
import { afterEach, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { endStarted, launchBrowser, startShell, type Browser, type TestShell } from './harness'
import { expectNoMissingMessages, openPage, type OpenedPage } from './page'

let shell: TestShell | undefined
let browser: Browser | undefined

afterEach(endStarted)

const PIN = '123456'

async function start(keys: string[], locale: 'ja' | 'en' = 'en'): Promise<OpenedPage> {
  shell = await startShell({ virtualKeys: keys })
  browser = await launchBrowser()
  const opened = await openPage(browser, shell, { settled: true, locale, viewport: { width: 1200, height: 680 } })
  await opened.page.locator('[data-testid=dashboard-actions]').waitFor({ timeout: 10_000 })
  return opened
}

/** A command sent the way the page sends it, for checking what the backend now says. */
async function ipc(page: Page, cmd: string, args: Record<string, unknown> = {}) {
  return page.evaluate(
    async ([token, cmd, args]) => {
      const res = await fetch('/ipc', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Corvyn-Token': token as string },
        body: JSON.stringify({ cmd, args }),
      })
      return res.json()
    },
    [shell!.token, cmd, args] as const,
  )
}

describe('PIN dialog', () => {
  it('sets a first PIN, then maps a wrong current PIN and shows the retries dropping', async () => {
    const opened = await start(['fido2'])
    const { page } = opened
    const action = page.locator('[data-testid=action-pin]')
    await expect.poll(() => action.textContent()).toContain('Set PIN')
    await action.click()
    const dialog = page.locator('[data-testid=pin-modal]')
    await dialog.waitFor()
    await page.fill('[data-testid=pin-new] , input#pin-new', '123')
    await expect.poll(() => page.locator('[data-testid=pin-problem]').textContent()).toBe('PIN must be at least 4 characters.')
    expect(await page.locator('[data-testid=pin-submit]').isDisabled()).toBe(true)
    await page.fill('input#pin-new', '4321')
    // Enter with the confirmation empty moves there instead of submitting.
    await page.press('input#pin-new', 'Enter')
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('pin-confirm')
    await page.fill('input#pin-confirm', '4321')
    // Everything the dialog shows from the submission until it closes is recorded: the set mode's success view
    // must stay, though the key has a PIN by then.
    await page.evaluate(() => {
      const seen: string[] = []
      ;(window as unknown as { pinViews: string[] }).pinViews = seen
      const record = () => {
        const form = document.querySelector('[data-testid=pin-modal]')
        if (!form) return
        const title = document.querySelector('[role=dialog] h2')?.textContent?.trim() ?? ''
        seen.push(`${title}|${form.querySelector('#pin-current') ? 'current' : 'no-current'}|${form.querySelector('[data-testid=pin-feedback]')?.textContent?.trim() ?? ''}`)
      }
      new MutationObserver(record).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true })
    })
    await page.click('[data-testid=pin-submit]')
    await expect.poll(() => page.locator('[data-testid=pin-feedback]').textContent()).toContain('The PIN was set.')
    expect(await page.locator('[data-testid=pin-submit]').isDisabled()).toBe(true)
    await dialog.waitFor({ state: 'detached', timeout: 5_000 })
    const views = new Set(await page.evaluate(() => (window as unknown as { pinViews: string[] }).pinViews))
    expect([...views].filter((v) => v.includes('The PIN was set.'))).toEqual(['Set New PIN|no-current|The PIN was set.'])
    expect([...views].some((v) => v.includes('|current|'))).toBe(false)
    await expect.poll(() => action.textContent(), { timeout: 10_000 }).toContain('Change PIN')

    await action.click()
    await dialog.waitFor()
    await expect.poll(() => page.locator('[data-testid=pin-retries]').textContent()).toContain('Retries Left: 8')
    await page.fill('input#pin-current', '9999')
    await page.fill('input#pin-new', '5678')
    await page.fill('input#pin-confirm', '5678')
    await page.click('[data-testid=pin-submit]')
    await expect.poll(() => page.locator('[data-testid=pin-feedback]').textContent(), { timeout: 10_000 }).toContain(
      'Incorrect PIN. Please check your remaining retry attempts.',
    )
    await expect.poll(() => page.locator('[data-testid=pin-retries]').textContent()).toContain('Retries Left: 7')
    expect((await ipc(page, 'get_pin_retries')).value).toBe(7)
    expectNoMissingMessages(opened)
  })
})

describe('passkey dialog', () => {
  it('lists the stored passkeys, searches them and deletes one', async () => {
    const opened = await start(['fido2-pin'])
    const { page } = opened
    expect(await shell!.control('passkeys', { count: 3 })).toMatchObject({ ok: true, value: { count: 3 } })
    await page.click('[data-testid=action-passkeys]')
    await page.fill('[data-testid=passkey-pin] , input[data-testid=passkey-pin]', PIN)
    await page.click('[data-testid=passkey-unlock]')
    const entries = page.locator('[data-testid=passkey-entry]')
    await expect.poll(() => entries.count(), { timeout: 10_000 }).toBe(3)
    await expect.poll(() => page.locator('[data-testid=passkey-storage]').textContent()).toContain('Available Slots: ~22')

    await page.fill('[data-testid=passkey-search]', '  RP-2.EXAMPLE ')
    await expect.poll(() => entries.count()).toBe(1)
    expect(await entries.first().textContent()).toContain('user-2@example.com')
    await page.fill('[data-testid=passkey-search]', 'nothing here')
    await expect.poll(() => page.locator('[data-testid=passkey-empty]').textContent()).toContain('No passkey matches the search.')
    await page.fill('[data-testid=passkey-search]', '   ')
    await expect.poll(() => entries.count()).toBe(3)

    await entries.nth(1).locator('[data-testid=passkey-delete]').click()
    expect(await page.locator('[data-testid=passkey-delete-confirm]').textContent()).toContain('user-2@example.com for Example Site 2')
    await page.click('[data-testid=passkey-delete-yes]')
    await expect.poll(() => entries.count(), { timeout: 10_000 }).toBe(2)
    expect(await page.locator('[data-testid=passkey-list]').textContent()).not.toContain('rp-2.example')
    const listed = await ipc(page, 'list_passkeys', { pin: PIN })
    expect(listed.value.map((p: { rpId: string }) => p.rpId)).toEqual(['rp-1.example', 'rp-3.example'])
    expectNoMissingMessages(opened)
  })
})

describe('fingerprint dialog', () => {
  it('enrols with live progress, renames, deletes and cancels an enrolment', async () => {
    const opened = await start(['bio'])
    const { page } = opened
    await page.click('[data-testid=action-bio]')
    await page.fill('input[data-testid=bio-pin]', PIN)
    await page.click('[data-testid=bio-unlock]')
    await page.locator('[data-testid=bio-empty]').waitFor({ timeout: 10_000 })

    // One sample too far left, then good ones: the capture view follows the key's events touch by touch.
    expect(await shell!.control('bio-samples', { statuses: [3, 0, 0, 0, 0] })).toMatchObject({ ok: true })
    expect(await shell!.control('user', { script: 'touch-after', keepalives: 8 })).toMatchObject({ ok: true })
    await page.click('[data-testid=bio-add]')
    await page.fill('[data-testid=bio-enroll-name]', '  Right index  ')
    await page.click('[data-testid=bio-enroll-start]')
    // Each state lasts about a second: wait for it as it appears rather than polling for it.
    for (const left of ['Touches left: 4', 'Touches left: 3', 'Touches left: 2', 'Touches left: 1']) {
      await page.locator('[data-testid=bio-remaining]', { hasText: left }).waitFor({ timeout: 15_000 })
    }
    expect(Number(await page.locator('[data-testid=bio-progress]').getAttribute('aria-valuenow'))).toBe(75)
    await expect.poll(() => page.locator('[data-testid=bio-feedback]').textContent(), { timeout: 30_000 }).toContain(
      'The fingerprint "Right index" was enrolled.',
    )
    const names = page.locator('[data-testid=bio-entry-name]')
    await expect.poll(() => names.allTextContents(), { timeout: 10_000 }).toEqual(['Right index'])

    await page.click('[data-testid=bio-rename]')
    await page.fill('[data-testid=bio-rename-field]', ' Left thumb ')
    await page.press('[data-testid=bio-rename-field]', 'Enter')
    await expect.poll(() => names.allTextContents()).toEqual(['Left thumb'])
    await page.click('[data-testid=bio-reload]')
    await expect.poll(() => names.allTextContents(), { timeout: 10_000 }).toEqual(['Left thumb'])

    // A capture that never comes: cancelling closes the capture view at once, the key's cancellation follows.
    expect(await shell!.control('user', { script: 'never' })).toMatchObject({ ok: true })
    await page.click('[data-testid=bio-add]')
    await page.click('[data-testid=bio-enroll-start]')
    await page.locator('[data-testid=bio-capture]').waitFor()
    await page.waitForTimeout(500)
    await page.click('[data-testid=bio-enroll-cancel]')
    await page.locator('[data-testid=bio-list]').waitFor({ timeout: 2_000 })
    await expect.poll(() => page.locator('[data-testid=bio-feedback]').textContent(), { timeout: 15_000 }).toContain(
      '指紋登録がキャンセルされました。',
    )
    expect(await shell!.control('user', { script: 'touch-now' })).toMatchObject({ ok: true })
    await expect.poll(() => names.allTextContents(), { timeout: 10_000 }).toEqual(['Left thumb'])

    await page.click('[data-testid=bio-delete]')
    await page.click('[data-testid=bio-delete-yes]')
    await expect.poll(() => page.locator('[data-testid=bio-feedback]').textContent(), { timeout: 10_000 }).toContain('Left thumb')
    await page.locator('[data-testid=bio-empty]').waitFor({ timeout: 10_000 })
    expect((await ipc(page, 'list_fingerprints', { pin: PIN })).value).toEqual([])
    expectNoMissingMessages(opened)
  })

  it('after a cancel the dialog closes at once and the next enrolment gets only its own finger', async () => {
    const opened = await start(['bio'])
    const { page } = opened
    const unlock = async () => {
      await page.click('[data-testid=action-bio]')
      await page.fill('input[data-testid=bio-pin]', PIN)
      await page.click('[data-testid=bio-unlock]')
      await page.locator('[data-testid=bio-list]').waitFor({ timeout: 10_000 })
    }
    await unlock()
    expect(await shell!.control('user', { script: 'never' })).toMatchObject({ ok: true })
    await page.click('[data-testid=bio-add]')
    await page.fill('[data-testid=bio-enroll-name]', 'cancelled-one')
    await page.click('[data-testid=bio-enroll-start]')
    await page.locator('[data-testid=bio-capture]').waitFor()
    await page.waitForTimeout(500) // the key now waits for a finger
    await page.click('[data-testid=bio-enroll-cancel]')
    // The key's wait ends with the cancel: the × is back and closes the dialog long before the capture's 10 s
    // time-out would have let it (the bound leaves room for a loaded machine).
    await page.click('[data-testid=dialog-close]', { timeout: 5_000 })
    await page.locator('[data-testid=bio-modal]').waitFor({ state: 'detached', timeout: 5_000 })

    expect(await shell!.control('user', { script: 'touch-now' })).toMatchObject({ ok: true })
    await unlock()
    await page.click('[data-testid=bio-add]')
    await page.fill('[data-testid=bio-enroll-name]', 'second')
    await page.click('[data-testid=bio-enroll-start]')
    await expect.poll(() => page.locator('[data-testid=bio-feedback]').textContent(), { timeout: 30_000 }).toContain(
      'The fingerprint "second" was enrolled.',
    )
    await expect.poll(() => page.locator('[data-testid=bio-entry-name]').allTextContents(), { timeout: 10_000 }).toEqual(['second'])
    const listed = await ipc(page, 'list_fingerprints', { pin: PIN })
    expect(listed.value.map((f: { friendlyName: string }) => f.friendlyName)).toEqual(['second'])
    expectNoMissingMessages(opened)
  })
})

describe('configuration dialog', () => {
  it('raises the minimum to 6, forces a PIN change and toggles always-UV on and off', async () => {
    const opened = await start(['fido2-pin'])
    const { page } = opened
    await page.click('[data-testid=action-config]')
    const tabs = page.locator('[role=tab]')
    expect(await tabs.allTextContents()).toEqual(['Minimum', 'Force', 'Always'])
    expect(await page.locator('[data-testid=config-min-number]').inputValue()).toBe('6')

    // Always-UV first: once a change is forced, the key refuses PIN operations until the PIN changes.
    await page.click('[data-testid=config-tab-alwaysUv]')
    for (const expected of [true, false]) {
      await page.fill('input[data-testid=config-uv-pin]', PIN)
      await page.click('[data-testid=config-uv-submit]')
      await expect.poll(() => page.locator('[data-testid=config-feedback]').textContent(), { timeout: 10_000 }).toContain(
        'The always-UV setting was toggled.',
      )
      await expect.poll(() => page.locator('[data-testid=config-uv-status]').textContent(), { timeout: 10_000 }).toBe(expected ? 'On' : 'Off')
      expect((await ipc(page, 'get_device_info')).value.alwaysUv).toBe(expected)
    }

    await page.click('[data-testid=config-tab-minPinLength]')
    await page.fill('input[data-testid=config-min-pin]', PIN)
    await page.click('[data-testid=config-min-submit]')
    await expect.poll(() => page.locator('[data-testid=config-feedback]').textContent(), { timeout: 10_000 }).toContain(
      'The minimum PIN length is now 6 characters.',
    )
    await expect.poll(() => page.locator('[data-testid=config-current-min]').textContent(), { timeout: 10_000 }).toContain('6 characters')
    // The proposal follows the new minimum.
    await expect.poll(() => page.locator('[data-testid=config-min-number]').inputValue()).toBe('7')
    expect((await ipc(page, 'get_device_info')).value.minPinLength).toBe(6)

    await page.click('[data-testid=config-tab-forceChangePin]')
    expect(await page.locator('[data-testid=config-force-status]').textContent()).toBe('Not set')
    await page.fill('input[data-testid=config-force-pin]', PIN)
    await page.click('[data-testid=config-force-submit]')
    await expect.poll(() => page.locator('[data-testid=config-feedback]').textContent(), { timeout: 10_000 }).toContain(
      'A PIN change is now forced.',
    )
    await expect.poll(() => page.locator('[data-testid=config-force-status]').textContent(), { timeout: 10_000 }).toBe('PIN change required')
    expect(await page.locator('[data-testid=config-force-submit]').isDisabled()).toBe(true)
    expect((await ipc(page, 'get_device_info')).value.forcePinChange).toBe(true)
    expectNoMissingMessages(opened)
  })
})

describe('configuration dialog on a key without a PIN', () => {
  it('sets the PIN first, then forces its change', async () => {
    const opened = await start(['fido2'])
    const { page } = opened
    await page.click('[data-testid=action-config]')
    await page.click('[data-testid=config-tab-forceChangePin]')
    await page.fill('input[data-testid=config-force-new]', '12')
    await expect.poll(() => page.locator('[data-testid=config-force-problem]').textContent()).toBe('The PIN needs at least 4 characters.')
    // The field takes a 64th character, so the rule can name it; 21 three-byte characters are 63 bytes and pass.
    await page.fill('input[data-testid=config-force-new]', 'a'.repeat(64))
    expect(await page.locator('input[data-testid=config-force-new]').inputValue()).toHaveLength(64)
    await expect.poll(() => page.locator('[data-testid=config-force-problem]').textContent()).toBe('The PIN is too long (63 bytes of UTF-8 at most).')
    await page.fill('input[data-testid=config-force-new]', 'あ'.repeat(21))
    await expect.poll(() => page.locator('[data-testid=config-force-problem]').count()).toBe(0)
    await page.fill('input[data-testid=config-force-new]', '2468')
    await page.fill('input[data-testid=config-force-confirm]', '2469')
    await expect.poll(() => page.locator('[data-testid=config-force-problem]').textContent()).toBe('The PIN does not match the confirmation.')
    expect(await page.locator('[data-testid=config-force-submit]').isDisabled()).toBe(true)
    await page.fill('input[data-testid=config-force-confirm]', '2468')
    await page.click('[data-testid=config-force-submit]')
    await expect.poll(() => page.locator('[data-testid=config-feedback]').textContent(), { timeout: 10_000 }).toContain(
      'The PIN was set and a PIN change is now forced.',
    )
    const info = (await ipc(page, 'get_device_info')).value
    expect([info.hasPin, info.forcePinChange]).toEqual([true, true])
    expectNoMissingMessages(opened)
  })
})

describe('reset dialog', () => {
  // Starts a reset with the consent given and unplugs the key: the dialog then waits for it to come back.
  async function resetUntilUnplugged(page: Page) {
    await page.click('[data-testid=action-reset]')
    const modal = page.locator('[data-testid=reset-modal]')
    await page.check('[data-testid=reset-consent]')
    await page.click('[data-testid=reset-start]')
    await expect.poll(() => modal.getAttribute('data-step')).toBe('waitingForUnplug')
    expect(await shell!.control('unplug')).toMatchObject({ ok: true })
    await expect.poll(() => modal.getAttribute('data-step'), { timeout: 10_000 }).toBe('waitingForInsert')
    return modal
  }

  it('resets through unplug, plug-back and touch, ending with the notice and no error', async () => {
    const opened = await start(['fido2-pin'])
    const { page } = opened
    await page.click('[data-testid=action-reset]')
    const modal = page.locator('[data-testid=reset-modal]')
    expect(await page.locator('[data-testid=reset-start]').isDisabled()).toBe(true)
    await page.check('[data-testid=reset-consent]')
    await page.click('[data-testid=reset-start]')
    await expect.poll(() => modal.getAttribute('data-step')).toBe('waitingForUnplug')
    // Running: no × and Escape is ignored.
    expect(await page.locator('[data-testid=dialog-close]').count()).toBe(0)
    await page.keyboard.press('Escape')
    expect(await modal.count()).toBe(1)

    expect(await shell!.control('unplug')).toMatchObject({ ok: true })
    await expect.poll(() => modal.getAttribute('data-step'), { timeout: 10_000 }).toBe('waitingForInsert')
    expect(await shell!.control('plug-back')).toMatchObject({ ok: true })
    // The notice of the shell is what stays: the dashboard is re-created for the key under its new path.
    await expect.poll(() => page.locator('body').textContent(), { timeout: 20_000 }).toContain('Factory Reset Complete')
    expect(await page.locator('body').textContent()).toContain('Your security key has been restored to factory defaults.')
    await expect.poll(() => page.locator('[data-testid=action-pin]').textContent(), { timeout: 10_000 }).toContain('Set PIN')
    const info = await ipc(page, 'get_device_info')
    expect(info.ok).toBe(true)
    expect(info.value.hasPin).toBe(false)
    expect(opened.console.filter((m) => m.type === 'error')).toEqual([])
    expectNoMissingMessages(opened)
  })

  it('keeps start disabled with two keys connected', async () => {
    const opened = await start(['fido2-pin', 'fido2'])
    const { page } = opened
    await page.click('[data-testid=action-reset]')
    await expect.poll(() => page.locator('[data-testid=reset-several-keys]').textContent()).toContain('2 security keys are connected.')
    await page.check('[data-testid=reset-consent]')
    expect(await page.locator('[data-testid=reset-start]').isDisabled()).toBe(true)
    expectNoMissingMessages(opened)
  })

  it('refused on another key: the re-created dialog keeps the error and asks for the consent again', async () => {
    const opened = await start(['fido2-pin'])
    const { page } = opened
    const modal = await resetUntilUnplugged(page)
    // A key without a PIN comes in instead: the safety check refuses it and the screen is re-created for it.
    expect(await shell!.control('plug', { profile: 'fido2' })).toMatchObject({ ok: true })
    await expect.poll(() => modal.getAttribute('data-step'), { timeout: 10_000 }).toBe('error')
    await expect.poll(() => page.locator('[data-testid=action-pin]').textContent(), { timeout: 10_000 }).toContain('Set PIN')
    await expect.poll(() => page.locator('[data-testid=reset-error-text]').textContent()).toContain('安全のため初期化を中止しました。')
    const consent = page.locator('[data-testid=reset-consent]')
    const retry = page.locator('[data-testid=reset-retry]')
    expect(await consent.isChecked()).toBe(false)
    expect(await retry.isDisabled()).toBe(true)
    await page.check('[data-testid=reset-consent]')
    expect(await retry.isDisabled()).toBe(false)
    await page.uncheck('[data-testid=reset-consent]')
    expect(await retry.isDisabled()).toBe(true)
    expectNoMissingMessages(opened)
  })

  it('cancelled at the touch stage erases nothing, even when the key is touched afterwards', async () => {
    const opened = await start(['fido2-pin'])
    const { page } = opened
    expect(await shell!.control('user', { script: 'never' })).toMatchObject({ ok: true })
    const modal = await resetUntilUnplugged(page)
    expect(await shell!.control('plug-back')).toMatchObject({ ok: true })
    await expect.poll(() => modal.getAttribute('data-step'), { timeout: 10_000 }).toBe('waitingForTouch')
    await page.waitForTimeout(500)
    // The steps the dialog shows are recorded as they happen: the intro comes at once, the error after it, in this
    // dialog or in the one of the screen re-created for the key under its new path (which may come first).
    await page.evaluate(() => {
      const seen: string[] = []
      ;(window as unknown as { resetSteps: string[] }).resetSteps = seen
      new MutationObserver(() => {
        const step = document.querySelector('[data-testid=reset-modal]')?.getAttribute('data-step')
        if (step && step !== seen.at(-1)) seen.push(step)
      }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-step'] })
    })
    await page.click('[data-testid=reset-cancel]')
    await expect.poll(() => modal.getAttribute('data-step'), { timeout: 10_000 }).toBe('error')
    expect(await page.evaluate(() => (window as unknown as { resetSteps: string[] }).resetSteps)).toEqual(['intro', 'error'])
    expect(await page.locator('[data-testid=reset-error-text]').textContent()).toBe('初期化操作がキャンセルされました。')
    // The key is back under a new path and the screen is re-created: the failure stays in view.
    await page.waitForTimeout(2000)
    expect(await page.locator('[data-testid=reset-error-text]').textContent()).toBe('初期化操作がキャンセルされました。')
    await page.click('[data-testid=dialog-close]')
    await page.locator('[data-testid=reset-modal]').waitFor({ state: 'detached' })
    // A touch after the cancel must not complete a reset the key may still hold.
    expect(await shell!.control('touch')).toMatchObject({ ok: true })
    await page.waitForTimeout(1000)
    const info = await ipc(page, 'get_device_info')
    expect(info.value.hasPin).toBe(true)
    expectNoMissingMessages(opened)
  })
})

describe('dialog hand-over', () => {
  it('puts the PIN dialog in place of the passkey dialog, and above the configuration dialog', async () => {
    const opened = await start(['fido2'])
    const { page } = opened
    await page.click('[data-testid=action-passkeys]')
    await page.click('[data-testid=passkey-set-pin]')
    await page.locator('[data-testid=pin-modal]').waitFor()
    await page.locator('[data-testid=passkey-modal]').waitFor({ state: 'detached', timeout: 2_000 })
    await page.keyboard.press('Escape')
    await page.locator('[data-testid=pin-modal]').waitFor({ state: 'detached' })

    await page.click('[data-testid=action-config]')
    await page.click('[data-testid=config-tab-alwaysUv]')
    await page.click('[data-testid=config-open-pin]')
    await page.locator('[data-testid=pin-modal]').waitFor()
    expect(await page.locator('[data-testid=config-modal]').count()).toBe(1)
    // Escape closes only the PIN dialog in front; the configuration dialog is still there beneath.
    await page.keyboard.press('Escape')
    await page.locator('[data-testid=pin-modal]').waitFor({ state: 'detached' })
    expect(await page.locator('[data-testid=config-modal]').count()).toBe(1)
    expectNoMissingMessages(opened)
  })
})
