// Two windows (two test shells on one data directory) on one ledger in chromium: a window that has not re-read
// the ledger cannot undo what the other saved, a record the other deleted leaves its list when edited, with an
// edit dialog that says so and cannot save again, and a save answered after its dialog was closed leaves the dialog
// opened next alone.
import { afterEach, describe, expect, it } from 'vitest'
import type { Locator, Page } from 'playwright-core'
import { endStarted, launchBrowser, startShell } from './harness'
import { holdDataFilesLock, ledgerRecord, seedLedger, storedRecords } from './ledger_files'
import { expectNoMissingMessages, openPage } from './page'

afterEach(endStarted)

const card = (page: Page, id: string) => page.locator(`[data-testid=inventory-card][data-record-id="${id}"]`)

async function openInventory(page: Page) {
  await page.click('[data-tab=inventory]')
  await page.locator('[data-testid=inventory]:not(.view-enter-active)').waitFor()
}

// Two windows on the ledger of `records`, each with its key-management screen open, in the given languages.
async function openTwoWindows(records: unknown[], locales: { a: 'ja' | 'en'; b: 'ja' | 'en' }) {
  const shell = await startShell()
  seedLedger(shell, records)
  const other = await startShell({ args: ['--data-dir', shell.dataDir] })
  // A browser each, so that neither page is a background tab whose frames chromium holds back.
  const first = await openPage(await launchBrowser(), shell, { settled: true, locale: locales.a })
  const second = await openPage(await launchBrowser(), other, { settled: true, locale: locales.b })
  for (const page of [first.page, second.page]) {
    await openInventory(page)
    await expect.poll(() => page.locator('[data-testid=inventory-card]').count()).toBe(records.length)
  }
  return { shell, first, second, a: first.page, b: second.page }
}

async function openEdit(page: Page, id: string) {
  await card(page, id).locator('[data-testid=inventory-edit]').click()
  await page.locator('[data-testid=register-form]').waitFor()
}

// Changes the given fields of the open edit dialog and saves; the dialog stays open.
async function changeAndSave(page: Page, change: { nickname?: string; memo?: string }) {
  if (change.nickname !== undefined) await page.fill('[data-testid=register-nickname]', change.nickname)
  if (change.memo !== undefined) await page.fill('[data-testid=register-memo]', change.memo)
  await page.click('[data-testid=register-submit]')
}

async function saveEdit(page: Page, id: string, change: { nickname?: string; memo?: string }) {
  await openEdit(page, id)
  await changeAndSave(page, change)
}

async function deleteRecord(page: Page, id: string) {
  await card(page, id).locator('[data-testid=inventory-delete]').click()
  await card(page, id).locator('[data-testid=inventory-delete-yes]').click()
  await expect.poll(() => card(page, id).count()).toBe(0)
}

// The edit dialog after a save refused for a record the ledger no longer holds: the reason, and Close alone.
async function expectRemovedRecordDialog(page: Page, title: string, message: string) {
  const removed = page.locator('[data-testid=register-removed]')
  await removed.waitFor({ timeout: 10_000 })
  expect(await removed.textContent()).toContain(message)
  expect(await page.locator('[role=dialog]').getAttribute('aria-label')).toBe(title)
  expect(await page.locator('[data-testid=register-submit]').count()).toBe(0)
  expect(await page.locator('[role=dialog] footer button').count()).toBe(1)
  expect(await page.locator('[role=dialog] footer [data-testid=register-done]').isVisible()).toBe(true)
}

// The text of what is drawn, without waiting for it to be drawn.
const shownText = async (shown: Locator) => (await shown.allTextContents()).join('')

async function saved(page: Page) {
  await page.locator('[data-testid=register-success]').waitFor({ timeout: 10_000 })
  await page.click('[data-testid=register-done]')
}

describe('two windows on one ledger', () => {
  it('keeps a memo saved in one window through a stale save in the other, and drops the card of a record deleted there', async () => {
    const records = [ledgerRecord('rec-1', 'Desk key'), ledgerRecord('rec-2', 'Spare key')]
    const { shell, first, second, a, b } = await openTwoWindows(records, { a: 'en', b: 'ja' })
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

    // A deletes the other record; B's edit of it from its stale card is refused, its card leaves B's list and the
    // dialog says why, with nothing left to save.
    await deleteRecord(a, 'rec-2')
    await saveEdit(b, 'rec-2', { memo: 'Lent out' })
    await expectRemovedRecordDialog(b, 'このキーは台帳にありません', '「Spare key」は別のウィンドウで台帳から削除されていたため、変更を保存しませんでした。')
    await expect.poll(() => card(b, 'rec-2').count()).toBe(0)
    expect(storedRecords(shell).map((r) => r.id)).toEqual(['rec-1'])
    await b.click('[data-testid=register-done]')

    // Entering the screen again reads what the other window saved since.
    await saveEdit(a, 'rec-1', { memo: 'On the desk' })
    await saved(a)
    await b.click('[data-tab=settings]')
    await openInventory(b)
    await expect.poll(() => shownText(card(b, 'rec-1'))).toContain('On the desk')
    expectNoMissingMessages(first)
    expectNoMissingMessages(second)
  })

  it('turns an edit dialog open on a record the other window then deleted into a notice with Close alone, in English', async () => {
    const records = [ledgerRecord('rec-1', 'Desk key'), ledgerRecord('rec-2', 'Spare key')]
    const { shell, first, second, a, b } = await openTwoWindows(records, { a: 'ja', b: 'en' })

    await openEdit(b, 'rec-2')
    await deleteRecord(a, 'rec-2')
    await changeAndSave(b, { memo: 'Lent out' })
    await expectRemovedRecordDialog(b, 'Key No Longer in the Ledger', "'Spare key' was removed from the ledger in another window, so your changes were not saved.")
    await expect.poll(() => card(b, 'rec-2').count()).toBe(0)
    expect(storedRecords(shell).map((r) => [r.id, r.memo])).toEqual([['rec-1', '']])

    // Close holds the focus: Enter, which saved from the form, now closes the dialog.
    await b.keyboard.press('Enter')
    await b.locator('[role=dialog]').waitFor({ state: 'detached' })
    expect(await b.locator('[data-testid=inventory-card]').count()).toBe(1)
    expectNoMissingMessages(first)
    expectNoMissingMessages(second)
  })

  it('leaves the dialog opened on another record alone when a save sent from a closed one is answered', async () => {
    const records = [ledgerRecord('rec-1', 'Desk key'), ledgerRecord('rec-2', 'Spare key')]
    const { shell, first, second, a, b } = await openTwoWindows(records, { a: 'en', b: 'en' })
    await saveEdit(a, 'rec-1', { memo: 'In the safe' })
    await saved(a)

    // B's save from its stale card waits for the data directory, held as another window would hold it; B closes the
    // dialog meanwhile and starts editing the other record.
    const release = await holdDataFilesLock(shell)
    const sent = b.waitForRequest((r) => r.url().endsWith('/ipc') && (r.postData() ?? '').includes('"update_key_memo"'))
    await saveEdit(b, 'rec-1', { nickname: 'Renamed' })
    await sent
    await b.keyboard.press('Escape')
    await b.locator('[role=dialog]').waitFor({ state: 'detached' })
    await openEdit(b, 'rec-2')
    expect(await b.isEnabled('[data-testid=register-submit]')).toBe(true)
    await b.fill('[data-testid=register-nickname]', 'Typed spare')

    // The refusal refreshes B's list; the form of the other record keeps its typing and says nothing of it.
    await release()
    await expect.poll(() => shownText(card(b, 'rec-1')), { timeout: 10_000 }).toContain('In the safe')
    expect(await b.inputValue('[data-testid=register-nickname]')).toBe('Typed spare')
    expect(await b.inputValue('[data-testid=register-memo]')).toBe('')
    expect(await shownText(b.locator('[data-testid=register-feedback]'))).toBe('')
    expect(await b.locator('[role=dialog]').getAttribute('aria-label')).toBe('Edit Key Details')
    await b.click('[data-testid=register-submit]')
    await saved(b)
    expect(storedRecords(shell).map((r) => [r.id, r.nickname, r.memo])).toEqual([
      ['rec-1', 'Desk key', 'In the safe'],
      ['rec-2', 'Typed spare', ''],
    ])
    expectNoMissingMessages(first)
    expectNoMissingMessages(second)
  })
})
