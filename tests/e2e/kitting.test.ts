// Bulk setup in chromium against the test shell: keys plugged in one after another through the shell's controls.
import { readFileSync, readdirSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { afterEach, describe, expect, it } from 'vitest'
import { endStarted, launchBrowser, startShell, type Browser, type TestShell } from './harness'
import { expectNoMissingMessages, openPage } from './page'

let shell: TestShell | undefined
let browser: Browser | undefined

afterEach(endStarted)

function ledgerNicknames(dir: string): string[] {
  const find = (d: string): string | null => {
    for (const entry of readdirSync(d)) {
      const full = join(d, entry)
      if (statSync(full).isDirectory()) {
        const found = find(full)
        if (found) return found
      } else if (entry === 'keys.json') return full
    }
    return null
  }
  const file = find(dir)
  return file ? JSON.parse(readFileSync(file, 'utf8')).keys.map((k: { nickname: string }) => k.nickname) : []
}

describe('bulk setup', () => {
  it('registers fido2 keys one after another under numbered names, skips keys it must not touch, and asks before leaving', async () => {
    shell = await startShell({ virtualKeys: [] })
    browser = await launchBrowser()
    const opened = await openPage(browser, shell, { settled: true, locale: 'en' })
    const { page } = opened
    await page.click('[data-tab=kitting]')
    await page.check('[data-testid=kitting-register]')
    await page.fill('[data-testid=kitting-prefix]', 'Key-')
    expect(await page.locator('[data-testid=kitting-preview]').textContent()).toBe('Key-001')
    await page.click('[data-testid=kitting-start]')
    const status = page.locator('[data-testid=kitting-status]')
    await expect.poll(() => status.getAttribute('data-phase')).toBe('waitingKey')

    const entries = page.locator('[data-testid=kitting-log-entry]')
    const plug = async (profile: string) => {
      const reply = await shell!.control('plug', { profile })
      expect(reply.ok).toBe(true)
      return (reply.value as { path: string }).path
    }

    const first = await plug('fido2')
    await expect.poll(() => entries.count(), { timeout: 15_000 }).toBe(1)
    expect(await entries.first().getAttribute('data-status')).toBe('success')
    expect(await entries.first().textContent()).toContain('Key-001')
    expect(ledgerNicknames(shell.dataDir)).toEqual(['Key-001'])
    // A handled key waits to be removed.
    await expect.poll(() => status.getAttribute('data-phase')).toBe('waitingRemoval')
    expect(await page.locator('[data-testid=kitting-status-title]').textContent()).toBe('Unplug the key')
    expect((await shell.control('unplug', { path: first })).ok).toBe(true)
    await expect.poll(() => status.getAttribute('data-phase'), { timeout: 10_000 }).toBe('waitingKey')

    const second = await plug('fido2')
    await expect.poll(() => entries.count(), { timeout: 15_000 }).toBe(2)
    expect(await entries.first().textContent()).toContain('Key-002')
    expect(ledgerNicknames(shell.dataDir)).toEqual(['Key-001', 'Key-002'])
    expect((await shell.control('unplug', { path: second })).ok).toBe(true)
    await expect.poll(() => status.getAttribute('data-phase'), { timeout: 10_000 }).toBe('waitingKey')

    for (const [profile, text] of [
      ['fido2-pin', 'Skipped: a PIN is already set.'],
      ['u2f', 'Skipped: a PIN cannot be set on a U2F-only key.'],
    ] as const) {
      const count = await entries.count()
      const path = await plug(profile)
      await expect.poll(() => entries.count(), { timeout: 15_000 }).toBe(count + 1)
      expect(await entries.first().getAttribute('data-status')).toBe('skipped')
      expect(await entries.first().textContent()).toContain(text)
      expect((await shell.control('unplug', { path })).ok).toBe(true)
      await expect.poll(() => status.getAttribute('data-phase'), { timeout: 10_000 }).toBe('waitingKey')
    }
    expect(ledgerNicknames(shell.dataDir)).toEqual(['Key-001', 'Key-002'])
    expect(await page.locator('[data-tab=kitting]').textContent()).toContain('2')

    // Leaving a running setup asks first; staying keeps it running, leaving stops it.
    await page.click('[data-tab=inventory]')
    await page.locator('[role=alertdialog]').waitFor()
    await page.getByText('Stay on this screen').click()
    await expect.poll(() => status.getAttribute('data-phase')).toBe('waitingKey')
    await page.click('[data-tab=inventory]')
    await page.getByText('Stop and move').click()
    await page.locator('[data-testid=inventory]').waitFor()
    await page.click('[data-tab=kitting]')
    await expect.poll(() => page.locator('[data-testid=kitting-start]').count()).toBe(1)
    expect(await entries.count()).toBe(4)
    expectNoMissingMessages(opened)
    expect(opened.console.filter((m) => m.type === 'error' || m.type === 'pageerror')).toEqual([])
  })
})
