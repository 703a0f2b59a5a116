// The backup dialog in chromium against the test shell: a password backup saved through the save dialog and
// opened with Node's crypto, imported into a fresh installation; a security-key backup on a virtual key with
// the touch banner; keys without hmac-secret; a file that is no backup; a file made here imported over a newer
// local record, and one whose newer record would repeat another local record's credential id.
import { createCipheriv, createDecipheriv, pbkdf2Sync, randomBytes } from 'node:crypto'
import { mkdirSync, readFileSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { afterEach, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { endStarted, launchBrowser, startShell, type Browser, type TestShell } from './harness'
import { appData, ledgerRecord, seedLedger, storedRecords } from './ledger_files'
import { expectNoMissingMessages, openPage } from './page'

let browser: Browser | undefined

afterEach(endStarted)

async function shellWith(virtualKeys: string[] = []): Promise<TestShell> {
  return startShell({ virtualKeys })
}

// Screenshots for looking at, when CORVYN_SHOTS names a directory.
async function shot(page: Page, name: string) {
  const dir = process.env.CORVYN_SHOTS
  if (!dir) return
  mkdirSync(dir, { recursive: true })
  await page.waitForTimeout(250) // let colour transitions finish
  await page.screenshot({ path: join(dir, `${name}.png`) })
}

function record(id: string, nickname: string, updatedAt: string) {
  return ledgerRecord(id, nickname, { aaguid: 'c07f17105a6e4b119e1a3c22410d0001', lastConnectedAt: '2026-01-01T00:00:00+00:00', updatedAt })
}

function storedNicknames(shell: TestShell): string[] {
  return storedRecords(shell).map((k) => k.nickname)
}

function openWithPassword(text: string, password: string): any {
  const file = JSON.parse(text)
  const key = pbkdf2Sync(password, Buffer.from(file.encryption.salt, 'base64url'), 100000, 32, 'sha256')
  const sealed = Buffer.from(file.payload, 'base64url')
  const decipher = createDecipheriv('aes-256-gcm', key, Buffer.from(file.encryption.nonce, 'base64url'))
  decipher.setAuthTag(sealed.subarray(sealed.length - 16))
  return JSON.parse(Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - 16)), decipher.final()]).toString('utf8'))
}

function sealWithPassword(payload: unknown, password: string): string {
  const salt = randomBytes(32)
  const nonce = randomBytes(12)
  const key = pbkdf2Sync(password, salt, 100000, 32, 'sha256')
  const cipher = createCipheriv('aes-256-gcm', key, nonce)
  const sealed = Buffer.concat([cipher.update(JSON.stringify(payload)), cipher.final(), cipher.getAuthTag()])
  return JSON.stringify(
    {
      format: 'corvyn-key-backup',
      version: 1,
      createdAt: '2026-04-01T09:30:05+00:00',
      encryption: { method: 'password', salt: salt.toString('base64url'), nonce: nonce.toString('base64url') },
      payload: sealed.toString('base64url'),
    },
    null,
    2,
  )
}

async function openBackup(page: Page) {
  await page.click('[data-testid=open-backup]')
  await page.waitForSelector('[data-testid=backup-dialog]')
}

async function chooseFile(page: Page, name: string, text: string) {
  await page.setInputFiles('[data-testid=backup-file-input]', { name, mimeType: 'application/json', buffer: Buffer.from(text) })
}

// Imports, through the open import tab, a password backup of `keys` made outside the application.
async function importMadeElsewhere(page: Page, name: string, keys: unknown[]) {
  const payload = { version: 1, exportedAt: '2026-02-01T00:00:00+00:00', keys, fingerprintNames: {}, ledgerTemplate: null }
  await chooseFile(page, name, sealWithPassword(payload, 'node-pass'))
  await page.fill('[data-testid=backup-import-password]', 'node-pass')
  await page.click('[data-testid=backup-import]')
}

describe('backup dialog', () => {
  it('saves a password backup that Node can open and imports it into a fresh installation', async () => {
    const source = await shellWith()
    seedLedger(source, [record('rec-1', '総務の鍵', '2026-02-01T00:00:00+00:00')])
    browser = await launchBrowser()
    for (const [locale, viewport] of [
      ['ja', { width: 1200, height: 680 }],
      ['en', { width: 800, height: 600 }],
    ] as const) {
      const opened = await openPage(browser, source, { settled: true, locale, viewport })
      const { page } = opened
      await openBackup(page)
      expect(await page.getAttribute('[data-testid=backup-method-password]', 'aria-pressed')).toBe('true')
      await page.fill('[data-testid=backup-export-password]', 'pass-1234')
      await page.fill('[data-testid=backup-export-confirm]', 'pass-1234')
      await shot(page, `backup-export-password-${locale}-${viewport.width}`)
      await page.click('[data-testid=backup-export]')
      const target = join(source.dataDir, 'out', `backup-${locale}.corvyn`)
      const answered = await source.control('save-dialog', { path: target })
      expect(answered).toMatchObject({
        ok: true,
        value: {
          answeredOpenDialog: true,
          options: {
            defaultPath: expect.stringMatching(/^qxv_backup_\d{8}_\d{6}\.corvyn$/),
            filters: [{ name: locale === 'ja' ? 'Corvyn バックアップ (*.corvyn)' : 'Corvyn Backup (*.corvyn)', extensions: ['corvyn', 'json'] }],
          },
        },
      })
      await page.waitForSelector('[data-testid=backup-exported]')
      expect(await page.textContent('[data-testid=backup-exported-path]')).toBe(target)
      await shot(page, `backup-exported-${locale}-${viewport.width}`)
      const payload = openWithPassword(readFileSync(target, 'utf8'), 'pass-1234')
      expect(payload.keys.map((k: { nickname: string }) => k.nickname)).toEqual(['総務の鍵'])
      expect(payload.ledgerTemplate).toEqual({ version: 0, updatedAt: null, fields: [] })
      expectNoMissingMessages(opened)
      await page.close()
    }

    // The fresh installation opens the dialog from the key-management screen, whose list follows the import.
    const fresh = await shellWith()
    const opened = await openPage(browser, fresh, { settled: true, locale: 'en', viewport: { width: 1200, height: 680 } })
    const { page } = opened
    await page.click('[data-tab=inventory]')
    await page.click('[data-testid=inventory-backup]')
    await page.waitForSelector('[data-testid=backup-dialog]')
    await page.click('[data-testid=backup-tab-import]')
    await chooseFile(page, 'backup-en.corvyn', readFileSync(join(source.dataDir, 'out', 'backup-en.corvyn'), 'utf8'))
    await page.waitForSelector('[data-testid=backup-import-password]')
    expect(await page.textContent('[data-testid=backup-file-method]')).toBe('Password')
    await page.fill('[data-testid=backup-import-password]', 'wrong-pass')
    await page.click('[data-testid=backup-import]')
    await page.waitForSelector('text=Decryption failed. The password or the security key does not match.')
    await page.fill('[data-testid=backup-import-password]', 'pass-1234')
    await page.press('[data-testid=backup-import-password]', 'Enter')
    await page.waitForSelector('[data-testid=backup-summary]')
    expect(await page.textContent('[data-testid=backup-summary-text]')).toContain('Registered keys: 1 (Added: 1, Updated: 0)')
    await shot(page, 'backup-imported-en-1200')
    expect(storedNicknames(fresh)).toEqual(['総務の鍵'])
    await page.click('[data-testid=dialog-close]')
    await page.waitForSelector('[data-testid=inventory] >> text=総務の鍵')
    expectNoMissingMessages(opened)
  })

  it('makes and restores a security-key backup on a key with a PIN, asking for the touch', async () => {
    const shell = await shellWith(['fido2-pin'])
    seedLedger(shell, [record('rec-1', 'Desk key', '2026-02-01T00:00:00+00:00')])
    browser = await launchBrowser()
    for (const [locale, viewport] of [
      ['ja', { width: 800, height: 600 }],
      ['en', { width: 1200, height: 680 }],
    ] as const) {
      const opened = await openPage(browser, shell, { settled: true, locale, viewport })
      const { page } = opened
      await page.waitForSelector('text=Corvyn Virtual FIDO2 PIN')
      await openBackup(page)
      expect(await page.getAttribute('[data-testid=backup-method-hmac]', 'aria-pressed')).toBe('true')
      await page.click('[data-testid=backup-browse]')
      const target = join(shell.dataDir, `key-${locale}.corvyn`)
      expect((await shell.control('save-dialog', { path: target })).ok).toBe(true)
      await page.waitForFunction((path) => (document.querySelector('[data-testid=backup-destination]') as HTMLInputElement).value === path, target)
      await page.fill('[data-testid=backup-export-pin]', '123456')
      expect((await shell.control('user', { script: 'never' })).ok).toBe(true)
      await page.click('[data-testid=backup-export]')
      await page.waitForSelector('[data-testid=backup-touch]')
      await shot(page, `backup-touch-${locale}-${viewport.width}`)
      while (!(await page.$('[data-testid=backup-exported]'))) {
        await shell.control('touch')
        await page.waitForTimeout(200)
      }
      expect(await page.$('[data-testid=backup-touch]')).toBeNull()
      const file = JSON.parse(readFileSync(target, 'utf8'))
      expect(file.encryption).toMatchObject({ method: 'hmac-secret', productName: 'Corvyn Virtual FIDO2 PIN', aaguid: 'c07f17105a6e4b119e1a3c22410d0002' })

      // Restore over an empty ledger, with the same PIN and a touch.
      rmSync(join(appData(shell), 'keys.json'))
      await page.click('[data-testid=backup-tab-import]')
      await chooseFile(page, `key-${locale}.corvyn`, readFileSync(target, 'utf8'))
      await page.waitForSelector('[data-testid=backup-import-pin]')
      expect(await page.textContent('[data-testid=backup-original-product]')).toContain('Corvyn Virtual FIDO2 PIN')
      expect(await page.textContent('[data-testid=backup-original-aaguid]')).toContain('c07f17105a6e4b119e1a3c22410d0002')
      await shot(page, `backup-import-hmac-${locale}-${viewport.width}`)
      await page.fill('[data-testid=backup-import-pin]', '123456')
      await page.click('[data-testid=backup-import]')
      await page.waitForSelector('[data-testid=backup-touch]')
      while (!(await page.$('[data-testid=backup-summary]'))) {
        await shell.control('touch')
        await page.waitForTimeout(200)
      }
      expect(storedNicknames(shell)).toEqual(['Desk key'])
      await shot(page, `backup-import-done-${locale}-${viewport.width}`)
      expect((await shell.control('user', { script: 'touch-now' })).ok).toBe(true)
      expectNoMissingMessages(opened)
      await page.close()
      seedLedger(shell, [record('rec-1', 'Desk key', '2026-02-01T00:00:00+00:00')])
    }
  })

  it('offers no security-key backup for keys without hmac-secret', async () => {
    browser = await launchBrowser()
    for (const profile of ['u2f', 'fido2-nohmac']) {
      const shell = await shellWith([profile])
      const opened = await openPage(browser, shell, { settled: true, locale: 'en' })
      const { page } = opened
      await page.waitForSelector(`text=${profile === 'u2f' ? 'Corvyn Virtual U2F' : 'Corvyn Virtual FIDO2 No HMAC'}`)
      await openBackup(page)
      expect(await page.getAttribute('[data-testid=backup-method-password]', 'aria-pressed')).toBe('true')
      expect(await page.textContent('[data-testid=backup-hmac-badge]')).toBe('Not supported')
      await page.click('[data-testid=backup-method-hmac]')
      expect(await page.textContent('[data-testid=backup-hmac-unsupported]')).toContain(
        'The connected security key does not support the HMAC-Secret extension. Please use password encryption.',
      )
      expect(await page.isDisabled('[data-testid=backup-export]')).toBe(true)
      await page.close()
    }
  })

  it('refuses a file that is no backup and shows the records kept because this PC has newer ones', async () => {
    const shell = await shellWith()
    seedLedger(shell, [record('rec-1', 'Edited here', '2026-03-01T00:00:00+00:00')])
    browser = await launchBrowser()
    const opened = await openPage(browser, shell, { settled: true, locale: 'ja', viewport: { width: 1200, height: 680 } })
    const { page } = opened
    await openBackup(page)
    await page.click('[data-testid=backup-tab-import]')
    await shot(page, 'backup-dropzone-ja-1200')
    await chooseFile(page, 'notes.json', '{"hello": "world"}')
    await page.waitForSelector('text=無効なバックアップファイルです。')
    expect(await page.$('[data-testid=backup-dropzone]')).not.toBeNull()

    await importMadeElsewhere(page, 'made-by-node.corvyn', [
      record('rec-1', 'Older in backup', '2026-02-01T00:00:00+00:00'),
      record('rec-2', 'New one', '2026-02-01T00:00:00+00:00'),
    ])
    await page.waitForSelector('[data-testid=backup-kept-newer]')
    expect(await page.textContent('[data-testid=backup-kept-newer]')).toContain(
      '1 件は、この PC の台帳の方が新しいため、バックアップの内容ではなく現在の内容を残しました。',
    )
    expect(await page.textContent('[data-testid=backup-summary-text]')).toBe('登録済みキー: 2 件 (新規追加: 1 件, 更新: 0 件)')
    await shot(page, 'backup-kept-newer-ja-1200')
    expect(storedNicknames(shell)).toEqual(['Edited here', 'New one'])
    expectNoMissingMessages(opened)
  })

  it('tells a record left out because its credential id is another local record\'s apart from one kept as newer', async () => {
    const shell = await shellWith()
    seedLedger(shell, [
      record('rec-1', 'First here', '2026-01-15T00:00:00+00:00'),
      record('rec-2', 'Second here', '2026-01-15T00:00:00+00:00'),
      record('rec-3', 'Edited here', '2026-03-01T00:00:00+00:00'),
    ])
    browser = await launchBrowser()
    const opened = await openPage(browser, shell, { settled: true, locale: 'en', viewport: { width: 1200, height: 680 } })
    const { page } = opened
    await openBackup(page)
    await page.click('[data-testid=backup-tab-import]')
    await importMadeElsewhere(page, 'clash.corvyn', [
      // Newer than the local rec-1, but it carries rec-2's credential id: applying it would repeat it.
      { ...record('rec-1', 'Clashing', '2026-02-01T00:00:00+00:00'), credentialId: 'cred-rec-2' },
      record('rec-3', 'Older in backup', '2026-02-01T00:00:00+00:00'),
    ])
    await page.waitForSelector('[data-testid=backup-clashing]')
    expect(await page.textContent('[data-testid=backup-clashing]')).toContain(
      '1 entry(ies) were not imported, because their ID or credential ID belongs to another key in the ledger on this PC',
    )
    expect(await page.textContent('[data-testid=backup-kept-newer]')).toContain('1 entry(ies) were kept as they are')
    expect(await page.textContent('[data-testid=backup-summary-text]')).toBe('Registered keys: 2 (Added: 0, Updated: 0)')
    await shot(page, 'backup-clashing-en-1200')
    expect(storedNicknames(shell)).toEqual(['First here', 'Second here', 'Edited here'])
    expectNoMissingMessages(opened)
  })
})
