import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { setLocale } from '@/i18n'

const bridge = vi.hoisted(() => ({
  replies: {} as Record<string, (args: Record<string, unknown>) => unknown>,
  calls: [] as Array<{ cmd: string; args: Record<string, unknown> }>,
  saveAnswers: [] as Array<string | null>,
  saveOptions: [] as unknown[],
}))
vi.mock('@/bridge', () => ({
  invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    bridge.calls.push({ cmd, args })
    const reply = bridge.replies[cmd]
    if (!reply) throw `Command ${cmd} not found`
    return reply(args)
  }),
  listen: vi.fn(() => () => {}),
  saveDialog: vi.fn(async (options: unknown) => {
    bridge.saveOptions.push(options)
    return bridge.saveAnswers.shift() ?? null
  }),
  revealItemInDir: vi.fn(async () => {}),
}))

const BackupModal = (await import('@/components/backup/BackupModal.vue')).default
const { useDeviceStore } = await import('@/stores/device')
const { decryptFailureKey, defaultBackupFileName, createdAtText, DECRYPT_FAILED_TEXT, DECRYPT_PIN_HINT_TEXT } = await import(
  '@/components/backup/backupFile'
)

const $ = (id: string) => document.querySelector<HTMLElement>(`[data-testid=${id}]`)
const commands = () => bridge.calls.map((c) => c.cmd)

const mounted: Array<{ unmount: () => void }> = []
function mountModal() {
  const wrapper = mount(BackupModal, { props: { isOpen: true }, attachTo: document.body })
  mounted.push(wrapper)
  return wrapper
}

function connect(extensions: string[] | null) {
  const device = useDeviceStore()
  device.isConnected = extensions !== null
  device.deviceInfo = extensions === null ? null : ({ extensions } as never)
}

async function type(id: string, value: string) {
  const input = $(id) as HTMLInputElement
  input.value = value
  input.dispatchEvent(new Event('input'))
  await flushPromises()
}

async function click(id: string) {
  $(id)!.click()
  await flushPromises()
}

async function chooseFile(text: string, name = 'b.corvyn') {
  const input = $('backup-file-input') as HTMLInputElement
  const file = new File([text], name)
  Object.defineProperty(input, 'files', { value: [file], configurable: true })
  input.dispatchEvent(new Event('change'))
  // Reading the file takes a few turns of the event loop.
  await vi.waitFor(() => expect(bridge.calls.some((c) => c.cmd === 'inspect_backup_file')).toBe(true))
  await flushPromises()
}

const inspection = (method: string) => ({
  format: 'corvyn-key-backup',
  version: 1,
  createdAt: '2026-04-01T09:30:05+00:00',
  encryptionMethod: method,
  productName: method === 'hmac-secret' ? 'Corvyn Virtual FIDO2 PIN' : null,
  aaguid: method === 'hmac-secret' ? 'c07f17105a6e4b119e1a3c22410d0002' : null,
  hasCredentialId: method === 'hmac-secret',
})
const result = (kept: number, fingerprints: number, skipped = 0, clashing = 0) => ({
  importedKeysCount: 3,
  addedKeysCount: 1,
  updatedKeysCount: 2 - kept - clashing,
  keptNewerKeysCount: kept,
  importedFingerprintsCount: fingerprints,
  skippedTemplateFieldsCount: skipped,
  clashingKeysCount: clashing,
})

beforeEach(() => {
  setActivePinia(createPinia())
  bridge.calls = []
  bridge.saveAnswers = []
  bridge.saveOptions = []
  bridge.replies = { get_registered_keys: () => [], get_ledger_template: () => ({ version: 0, updatedAt: null, fields: [] }) }
  setLocale('en')
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  while (mounted.length) mounted.pop()!.unmount()
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

describe('backup helpers', () => {
  it('names the default file by the local date and time', () => {
    expect(defaultBackupFileName(new Date(2026, 3, 1, 9, 30, 5))).toBe('qxv_backup_20260401_093005.corvyn')
    expect(defaultBackupFileName(new Date(2026, 11, 31, 23, 5, 59))).toBe('qxv_backup_20261231_230559.corvyn')
  })
  it('maps only the exact decryption refusals', () => {
    expect(decryptFailureKey(DECRYPT_FAILED_TEXT)).toBe('backup.decryptFailed')
    expect(decryptFailureKey(DECRYPT_FAILED_TEXT + DECRYPT_PIN_HINT_TEXT)).toBe('backup.decryptFailedPinHint')
    expect(decryptFailureKey(new Error(DECRYPT_FAILED_TEXT))).toBe('backup.decryptFailed')
    expect(decryptFailureKey('無効なソルトです: x')).toBeNull()
  })
  it('shows the creation time in local form, "-" when empty', () => {
    expect(createdAtText('', 'en')).toBe('-')
    expect(createdAtText('not a date', 'en')).toBe('not a date')
    expect(createdAtText('2026-04-01T09:30:05+00:00', 'en')).toBe(new Date('2026-04-01T09:30:05Z').toLocaleString('en'))
  })
})

describe('BackupModal export', () => {
  it('selects the method by the key and keeps the last tab', async () => {
    const cases: Array<[string[] | null, string]> = [
      [['credProtect', 'hmac-secret'], 'hmac'],
      [['credProtect'], 'password'],
      [null, 'password'],
    ]
    for (const [extensions, selected] of cases) {
      connect(extensions)
      const wrapper = mountModal()
      await flushPromises()
      expect($(`backup-method-${selected}`)!.getAttribute('aria-pressed')).toBe('true')
      wrapper.unmount()
      mounted.pop()
    }
    connect(['credProtect'])
    const wrapper = mountModal()
    await click('backup-method-hmac')
    expect($('backup-hmac-unsupported')!.textContent).toContain('does not support the HMAC-Secret extension')
    expect(($('backup-export') as HTMLButtonElement).disabled).toBe(true)
    await click('backup-tab-import')
    await wrapper.setProps({ isOpen: false })
    await wrapper.setProps({ isOpen: true })
    await flushPromises()
    expect($('backup-dropzone')).not.toBeNull()
  })

  it('refuses short or mismatched passwords without calling the backend', async () => {
    connect(null)
    mountModal()
    await flushPromises()
    const cases: Array<[string, string, string]> = [
      ['abc', 'abc', 'Password must be at least 4 characters long.'],
      ['abcd', 'abce', 'Passwords do not match.'],
    ]
    for (const [password, confirm, message] of cases) {
      await type('backup-export-password', password)
      await type('backup-export-confirm', confirm)
      await click('backup-export')
      expect($('backup-feedback')!.textContent).toContain(message)
    }
    expect(bridge.calls).toEqual([])
    expect(bridge.saveOptions).toEqual([])
  })

  it('opens the save dialog when no destination was chosen; cancelling ends silently', async () => {
    connect(null)
    mountModal()
    await flushPromises()
    await type('backup-export-password', 'abcd')
    await type('backup-export-confirm', 'abcd')
    await click('backup-export')
    expect(bridge.saveOptions).toHaveLength(1)
    const options = bridge.saveOptions[0] as { defaultPath: string; filters: unknown }
    expect(options.defaultPath).toMatch(/^qxv_backup_\d{8}_\d{6}\.corvyn$/)
    expect(options.filters).toEqual([{ name: 'Corvyn Backup (*.corvyn)', extensions: ['corvyn', 'json'] }])
    expect(bridge.calls).toEqual([])
    expect($('backup-feedback')!.textContent).toBe('')

    bridge.saveAnswers = ['/tmp/out.corvyn']
    bridge.replies.export_backup_password = () => 'FILE'
    bridge.replies.save_backup_file = () => null
    await click('backup-export')
    expect(bridge.calls).toEqual([
      { cmd: 'export_backup_password', args: { password: 'abcd' } },
      { cmd: 'save_backup_file', args: { filePath: '/tmp/out.corvyn', content: 'FILE' } },
    ])
    expect($('backup-exported-path')!.textContent).toBe('/tmp/out.corvyn')
    expect($('backup-feedback')!.textContent).toContain('Backup file saved to: /tmp/out.corvyn')
  })

  it('sends a PIN of blanks as none and shows the touch banner while the key works', async () => {
    connect(['hmac-secret'])
    mountModal()
    await flushPromises()
    bridge.saveAnswers = ['/tmp/k.corvyn']
    await click('backup-browse')
    let release!: (v: string) => void
    bridge.replies.export_backup_hmac = () => new Promise<string>((r) => (release = r))
    bridge.replies.save_backup_file = () => null
    await type('backup-export-pin', '   ')
    await click('backup-export')
    expect($('backup-touch')!.textContent).toContain('Please touch the flashing security key...')
    expect(($('dialog-close') as HTMLButtonElement).disabled).toBe(true)
    release('FILE')
    await flushPromises()
    expect($('backup-touch')).toBeNull()
    expect(bridge.calls[0]).toEqual({ cmd: 'export_backup_hmac', args: { pin: null } })
  })
})

describe('BackupModal import', () => {
  it('returns to the drop zone with invalidFileFormat for a file that is no backup', async () => {
    connect(null)
    mountModal()
    await click('backup-tab-import')
    bridge.replies.inspect_backup_file = () => {
      throw '無効なバックアップファイル形式です: x'
    }
    await chooseFile('hello')
    expect($('backup-feedback')!.textContent).toContain('Invalid backup file format.')
    expect($('backup-dropzone')).not.toBeNull()
    expect(bridge.calls[0]).toEqual({ cmd: 'inspect_backup_file', args: { backupContent: 'hello' } })
  })

  it('summarises the import with kept-newer, clashing, fingerprint and skipped-field lines only when above zero', async () => {
    connect(null)
    mountModal()
    await click('backup-tab-import')
    bridge.replies.inspect_backup_file = () => inspection('foo')
    await chooseFile('{}')
    expect($('backup-file-method')!.textContent).toBe('Password')
    expect(($('backup-import') as HTMLButtonElement).disabled).toBe(true)
    await type('backup-import-password', 'pw')
    const cases = [
      { reply: result(0, 0), kept: false, fingerprints: false, skipped: false, clashing: false },
      { reply: result(0, 0, 0, 1), kept: false, fingerprints: false, skipped: false, clashing: true },
      { reply: result(1, 2, 3), kept: true, fingerprints: true, skipped: true, clashing: false },
    ]
    for (const c of cases) {
      bridge.replies.import_backup_password = () => c.reply
      await click('backup-import')
      expect($('backup-summary-text')!.textContent!.includes('Fingerprint labels')).toBe(c.fingerprints)
      expect($('backup-kept-newer') !== null).toBe(c.kept)
      expect($('backup-skipped-fields') !== null).toBe(c.skipped)
      expect($('backup-clashing') !== null, JSON.stringify(c.reply)).toBe(c.clashing)
      if (c.clashing) expect($('backup-clashing')!.textContent).toContain('1 entry(ies) were not imported, because their ID or credential ID')
      expect($('backup-feedback')!.textContent).toContain(`${c.reply.importedFingerprintsCount} fingerprint labels`)
    }
    expect($('backup-kept-newer')!.textContent).toContain('1 entry(ies) were kept')
    expect(commands().filter((c) => c === 'get_registered_keys')).toHaveLength(cases.length)
  })

  it('asks the key for hmac files and words the decryption refusal in the interface language', async () => {
    connect(['hmac-secret'])
    mountModal()
    await click('backup-tab-import')
    bridge.replies.inspect_backup_file = () => inspection('hmac-secret')
    await chooseFile('{}')
    expect($('backup-original-product')!.textContent).toContain('Corvyn Virtual FIDO2 PIN')
    bridge.replies.import_backup_hmac = () => {
      throw DECRYPT_FAILED_TEXT + DECRYPT_PIN_HINT_TEXT
    }
    await type('backup-import-pin', ' 1234 ')
    await click('backup-import')
    expect(bridge.calls.at(-1)).toEqual({ cmd: 'import_backup_hmac', args: { backupContent: '{}', pin: '1234' } })
    expect($('backup-feedback')!.textContent).toContain('If you entered a PIN when creating the backup')
    await click('backup-change-file')
    expect($('backup-dropzone')).not.toBeNull()
  })

  it('drops the outcome of an import that was still running when the dialog was closed and opened again', async () => {
    connect(null)
    const wrapper = mountModal()
    await click('backup-tab-import')
    bridge.replies.inspect_backup_file = () => inspection('password')
    await chooseFile('{}')
    let release!: (v: unknown) => void
    bridge.replies.import_backup_password = () => new Promise((r) => (release = r))
    await type('backup-import-password', 'pw')
    await click('backup-import')
    await wrapper.setProps({ isOpen: false })
    await wrapper.setProps({ isOpen: true })
    release(result(0, 0))
    await flushPromises()
    expect($('backup-summary')).toBeNull()
    expect($('backup-feedback')!.textContent).toBe('')
    expect($('backup-dropzone')).not.toBeNull()
  })
})
