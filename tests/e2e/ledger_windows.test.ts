// Two windows (two test shells on one data directory) on one ledger in chromium: a window that has not re-read
// the ledger cannot undo what the other saved, and a record the other deleted leaves its list when edited.
import { afterEach, describe, expect, it } from 'vitest'
import type { Locator, Page } from 'playwright-core'
import { endStarted, launchBrowser, startShell } from './harness'
import { ledgerRecord, seedLedger, storedRecords } from './ledger_files'
import { expectNoMissingMessages, openPage } from './page'

afterEach(endStarted)

const card = (page: Page, id: string) => page.locator(`[data-testid=inventory-card][data-record-id="${id}"]`)

async function openInventory(page: Page) {
  await page.click('[data-tab=inventory]')
  await page.locator('[data-testid=inventory]:not(.view-enter-active)').waitFor()
}

// Opens the edit dialog of a card, changes the given fields and saves; the dialog stays open.
async function saveEdit(page: Page, id: string, change: { nickname?: string; memo?: string }) {
  await card(page, id).locator('[data-testid=inventory-edit]').click()
  await page.locator('[data-testid=register-form]').waitFor()
  if (change.nickname !== undefined) await page.fill('[data-testid=register-nickname]', change.nickname)
  if (change.memo !== undefined) await page.fill('[data-testid=register-memo]', change.memo)
  await page.click('[data-testid=register-submit]')
}

// The text of what is drawn, without waiting for it to be drawn.
const shownText = async (shown: Locator) => (await shown.allTextContents()).join('')

async function saved(page: Page) {
  await page.locator('[data-testid=register-success]').waitFor({ timeout: 10_000 })
  await page.click('[data-testid=register-done]')
}

describe('two windows on one ledger', () => {
  it('keeps a memo saved in one window through a stale save in the other, and drops the card of a record deleted there', async () => {
    const shell = await startShell()
    seedLedger(shell, [ledgerRecord('rec-1', 'Desk key'), ledgerRecord('rec-2', 'Spare key')])
    const other = await startShell({ args: ['--data-dir', shell.dataDir] })
    // A browser each, so that neither page is a background tab whose frames chromium holds back.
    const first = await openPage(await launchBrowser(), shell, { settled: true, locale: 'en' })
    const second = await openPage(await launchBrowser(), other, { settled: true, locale: 'ja' })
    const [a, b] = [first.page, second.page]
    for (const page of [a, b]) {
      await openInventory(page)
      await expect.poll(() => page.locator('[data-testid=inventory-card]').count()).toBe(2)
    }
    const stored = (id: string) => storedRecords(shell).find((r) => r.id === id)

    await saveEdit(a, 'rec-1', { memo: 'In the safe' })
    await saved(a)
    expect(stored('rec-1')).toMatchObject({ nickname: 'Desk key', memo: 'In the safe' })

    // B still holds the record without the memo: its rename is refused, and the form and card show the stored record.
    await saveEdit(b, 'rec-1', { nickname: 'Renamed' })
    await expect.poll(() => shownText(b.locator('[data-testid=register-feedback]')), { timeout: 10_000 }).toContain('別のウィンドウで変更されていたため、保存しませんでした。')
    expect(stored('rec-1')).toMatchObject({ nickname: 'Desk key', memo: 'In the safe' })
    expect(await b.inputValue('[data-testid=register-memo]')).toBe('In the safe')
    expect(await b.inputValue('[data-testid=register-nickname]')).toBe('Desk key')
    await expect.poll(() => shownText(card(b, 'rec-1'))).toContain('In the safe')
    await b.fill('[data-testid=register-nickname]', 'Renamed')
    await b.click('[data-testid=register-submit]')
    await saved(b)
    expect(stored('rec-1')).toMatchObject({ nickname: 'Renamed', memo: 'In the safe' })

    // A deletes the other record; B's edit of it is refused and its card leaves B's list.
    await card(a, 'rec-2').locator('[data-testid=inventory-delete]').click()
    await card(a, 'rec-2').locator('[data-testid=inventory-delete-yes]').click()
    await expect.poll(() => card(a, 'rec-2').count()).toBe(0)
    await saveEdit(b, 'rec-2', { memo: 'Lent out' })
    await expect.poll(() => shownText(b.locator('[data-testid=register-feedback]')), { timeout: 10_000 }).toContain('指定されたキーが見つかりません。')
    await expect.poll(() => card(b, 'rec-2').count()).toBe(0)
    expect(storedRecords(shell).map((r) => r.id)).toEqual(['rec-1'])
    await b.click('[data-testid=dialog-close]')

    // Entering the screen again reads what the other window saved since.
    await saveEdit(a, 'rec-1', { memo: 'On the desk' })
    await saved(a)
    await b.click('[data-tab=settings]')
    await openInventory(b)
    await expect.poll(() => shownText(card(b, 'rec-1'))).toContain('On the desk')
    expectNoMissingMessages(first)
    expectNoMissingMessages(second)
  })
})
