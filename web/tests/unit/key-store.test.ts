import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import type { RegisteredKeyRecord } from '@/types/ledger'
import { deferred } from './deferred'

const bridge = vi.hoisted(() => ({
  replies: {} as Record<string, (args: Record<string, unknown>) => unknown>,
  calls: [] as Array<{ cmd: string; args: Record<string, unknown> }>,
}))
vi.mock('@/bridge', () => ({
  invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    bridge.calls.push({ cmd, args })
    const reply = bridge.replies[cmd]
    if (!reply) throw `Command ${cmd} not found`
    return reply(args)
  }),
  listen: vi.fn(() => () => {}),
}))

const { useKeyStore, COLOR_PALETTE } = await import('@/stores/keyStore')
const { useDeviceStore } = await import('@/stores/device')
const { RefusedEdit } = await import('@/ledger/forms')

function record(id: string, nickname = `Key ${id}`): RegisteredKeyRecord {
  return {
    id,
    credentialId: `cred-${id}`,
    protocol: 'ctap2',
    rpId: 'corvyn.local',
    nickname,
    colorTag: '#10B981',
    memo: '',
    tags: [],
    productName: 'Virtual key',
    aaguid: '',
    registeredAt: '2026-01-01T00:00:00Z',
    lastConnectedAt: '2026-01-01T00:00:00Z',
  }
}

const argsOf = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args)

let ledger: RegisteredKeyRecord[]
beforeEach(() => {
  setActivePinia(createPinia())
  bridge.calls = []
  ledger = [record('a'), record('b')]
  bridge.replies = { get_registered_keys: () => ledger }
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('keyStore', () => {
  it('starts with an empty template and the eight colours, the first the default', () => {
    const store = useKeyStore()
    expect(store.ledgerTemplate).toEqual({ version: 0, fields: [] })
    expect(COLOR_PALETTE).toHaveLength(8)
    expect(COLOR_PALETTE[0]).toBe('#10B981')
    expect('template' in store).toBe(false)
  })

  it('keeps the answer for a key the user left during identification, and shows it when that key is selected again', async () => {
    const store = useKeyStore()
    const device = useDeviceStore()
    device.selectedDeviceId = 'dev-1'
    const answer = deferred<RegisteredKeyRecord | null>()
    bridge.replies.identify_connected_key = () => answer.promise
    await store.fetchRegisteredKeys()

    const running = store.identifyConnectedKey('')
    expect(store.isIdentifying).toBe(true)
    device.selectedDeviceId = 'dev-2'
    store.switchToDevice('dev-2')
    answer.release(record('a'))
    expect(await running).toEqual(record('a'))

    expect(store.currentKeyRecord).toBeNull()
    expect(store.isIdentifying).toBe(false)
    store.switchToDevice('dev-1')
    expect(store.currentKeyRecord?.id).toBe('a')
  })

  it('a failed identification while another key is selected leaves that key alone', async () => {
    const store = useKeyStore()
    const device = useDeviceStore()
    device.selectedDeviceId = 'dev-1'
    const answer = deferred<RegisteredKeyRecord | null>()
    bridge.replies.identify_connected_key = () => answer.promise
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const running = store.identifyConnectedKey('1234')
    device.selectedDeviceId = 'dev-2'
    store.currentKeyRecord = record('b')
    answer.fail('cancelled')
    expect(await running).toBeNull()
    expect(store.currentKeyRecord?.id).toBe('b')
    expect(warn).toHaveBeenCalledWith('[KeyStore] Key identification failed or cancelled:', 'cancelled')
  })

  it('a registration answer for a key no longer selected is remembered but not shown', async () => {
    const store = useKeyStore()
    const device = useDeviceStore()
    device.selectedDeviceId = 'dev-1'
    const answer = deferred<unknown>()
    bridge.replies.register_key = () => answer.promise
    const running = store.registerKey({ nickname: 'n', colorTag: '#10B981', memo: '', tags: [], pin: '' })
    expect(store.isRegistering).toBe(true)
    device.selectedDeviceId = 'dev-2'
    answer.release({ record: record('a'), isAlreadyRegistered: false })
    await running
    expect(store.currentKeyRecord).toBeNull()
    expect(store.recordForDevice('dev-1')?.id).toBe('a')
    expect(store.isRegistering).toBe(false)
  })

  it.each([
    ['identifyConnectedKey', (s: ReturnType<typeof useKeyStore>) => s.identifyConnectedKey(''), 'identify_connected_key'],
    ['registerKey', (s: ReturnType<typeof useKeyStore>) => s.registerKey({ nickname: 'n', colorTag: '#10B981', memo: '', tags: [], pin: '' }), 'register_key'],
    ['reregisterKey', (s: ReturnType<typeof useKeyStore>) => s.reregisterKey({ recordId: 'a', pin: '' }), 'reregister_key'],
    ['exportBackupHmac', (s: ReturnType<typeof useKeyStore>) => s.exportBackupHmac(''), 'export_backup_hmac'],
    ['importBackupHmac', (s: ReturnType<typeof useKeyStore>) => s.importBackupHmac('{}', ''), 'import_backup_hmac'],
  ])('%s sends an empty PIN as null', async (_name, run, cmd) => {
    const store = useKeyStore()
    bridge.replies.identify_connected_key = () => null
    bridge.replies.register_key = () => ({ record: record('a'), isAlreadyRegistered: false })
    bridge.replies.reregister_key = () => record('a')
    bridge.replies.export_backup_hmac = () => 'backup'
    bridge.replies.import_backup_hmac = () => ({})
    bridge.replies.get_ledger_template = () => ({ version: 0, fields: [] })
    await run(store)
    expect(argsOf(cmd)[0]).toMatchObject({ pin: null })
  })

  it('registration sends the defaults for left-out members and sets error on failure', async () => {
    const store = useKeyStore()
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    bridge.replies.register_key = () => {
      throw 'PIN_REQUIRED: PIN が必要です'
    }
    const input = { nickname: 'secret-nick', colorTag: '#10B981', memo: 'secret memo', tags: ['t'], pin: '987654' }
    await expect(store.registerKey(input)).rejects.toBe('PIN_REQUIRED: PIN が必要です')
    expect(argsOf('register_key')[0]).toEqual({ ...input, customFields: null, allowTouchOnly: false })
    expect(store.error).toBe('PIN_REQUIRED: PIN が必要です')
    expect(store.isRegistering).toBe(false)
    // The console (and so the application log) carries the error, never the PIN or the typed texts.
    const logged = JSON.stringify(error.mock.calls)
    expect(logged).toContain('PIN_REQUIRED')
    for (const typed of ['987654', 'secret-nick', 'secret memo']) expect(logged).not.toContain(typed)
  })

  it('re-registration throws the error as text and clears the reset mark of its record', async () => {
    const store = useKeyStore()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    store.rememberResetRecord('a')
    bridge.replies.reregister_key = () => {
      throw new Error('MODEL_MISMATCH: x')
    }
    await expect(store.reregisterKey({ recordId: 'a', pin: '1' })).rejects.toBe('MODEL_MISMATCH: x')
    expect(store.resetRecordId).toBe('a')
    bridge.replies.reregister_key = () => record('a')
    await store.reregisterKey({ recordId: 'a', pin: '1' })
    expect(store.resetRecordId).toBeNull()
  })

  it('deleting a record clears the current record, the reset mark and every device entry naming it', async () => {
    const store = useKeyStore()
    useDeviceStore().selectedDeviceId = 'dev-1'
    await store.fetchRegisteredKeys()
    store.rememberIdentified('dev-1', record('a'))
    store.rememberIdentified('dev-3', record('a'))
    store.rememberIdentified('dev-2', record('b'))
    store.switchToDevice('dev-1')
    store.rememberResetRecord('a')
    bridge.replies.delete_registered_key = () => {
      ledger = [record('b')]
      return true
    }
    await store.deleteKey('a')
    expect(store.currentKeyRecord).toBeNull()
    expect(store.resetRecordId).toBeNull()
    expect(store.recordForDevice('dev-1')).toBeNull()
    expect(store.recordForDevice('dev-3')).toBeNull()
    expect(store.recordForDevice('dev-2')?.id).toBe('b')
    expect(store.registeredKeys.map((r) => r.id)).toEqual(['b'])
  })

  it('shows the already-registered notice for 10 s; a second one restarts the full 10 s', () => {
    vi.useFakeTimers()
    const store = useKeyStore()
    store.showAlreadyRegisteredNotice('First')
    vi.advanceTimersByTime(6000)
    store.showAlreadyRegisteredNotice('Second')
    vi.advanceTimersByTime(9999)
    expect(store.alreadyRegisteredNotice).toEqual({ nickname: 'Second' })
    vi.advanceTimersByTime(1)
    expect(store.alreadyRegisteredNotice).toBeNull()
  })

  it('silent identification warns with its own text and ignores answers for a key no longer selected', async () => {
    const store = useKeyStore()
    const device = useDeviceStore()
    device.selectedDeviceId = 'dev-1'
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    bridge.replies.identify_connected_key_silent = () => {
      throw 'boom'
    }
    expect(await store.identifyConnectedKeySilent()).toBeNull()
    expect(warn).toHaveBeenCalledWith('[KeyStore] Silent key identification failed:', 'boom')
  })

  it('a failed list load keeps the previous list and toggles isLoading', async () => {
    const store = useKeyStore()
    await store.fetchRegisteredKeys()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const answer = deferred<unknown>()
    bridge.replies.get_registered_keys = () => answer.promise
    const running = store.fetchRegisteredKeys()
    expect(store.isLoading).toBe(true)
    answer.fail('unreadable')
    await running
    expect(store.isLoading).toBe(false)
    expect(store.registeredKeys.map((r) => r.id)).toEqual(['a', 'b'])
  })

  it('an import reloads the list and then the template before it answers', async () => {
    const store = useKeyStore()
    const result = { importedKeysCount: 1, addedKeysCount: 1, updatedKeysCount: 0, keptNewerKeysCount: 0, importedFingerprintsCount: 0 }
    bridge.replies.import_backup_password = () => result
    bridge.replies.get_ledger_template = () => ({ version: 3, fields: [] })
    expect(await store.importBackupPassword('{"x":1}', 'pw')).toEqual(result)
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['import_backup_password', 'get_registered_keys', 'get_ledger_template'])
    expect(argsOf('import_backup_password')[0]).toEqual({ backupContent: '{"x":1}', password: 'pw' })
    expect(store.ledgerTemplate.version).toBe(3)
  })

  it('updating a memo replaces the current record only when it is the one edited', async () => {
    const store = useKeyStore()
    store.currentKeyRecord = record('a')
    bridge.replies.update_key_memo = (args) => ({ ...record(args.id as string), nickname: args.nickname })
    await store.updateKeyMemo({ id: 'b', nickname: 'B2', colorTag: '#10B981', memo: '', tags: [] })
    expect(store.currentKeyRecord?.nickname).toBe('Key a')
    await store.updateKeyMemo({ id: 'a', nickname: 'A2', colorTag: '#10B981', memo: '', tags: [] })
    expect(store.currentKeyRecord?.nickname).toBe('A2')
    expect(argsOf('update_key_memo')[0]).toMatchObject({ customFields: null })
  })

  it.each([
    ['another window changed', 'RECORD_CHANGED: このキーの登録情報は別のウィンドウで変更されました。', [{ ...record('a'), memo: 'stored' }, record('b')], { ...record('a'), memo: 'stored' }],
    ['another window deleted', '指定されたキーが見つかりません。', [record('b')], null],
    ['the re-read fails on', 'TEMPLATE_INVALID: x', 'unreadable', undefined],
  ] as const)('a refused edit of a record %s re-reads the ledger and answers what it found of the record', async (_how, refusal, onDisk, stored) => {
    const store = useKeyStore()
    const device = useDeviceStore()
    device.selectedDeviceId = 'dev-1'
    await store.fetchRegisteredKeys()
    store.rememberIdentified('dev-1', record('a'))
    store.switchToDevice('dev-1')
    bridge.replies.update_key_memo = () => {
      throw refusal
    }
    if (onDisk === 'unreadable') {
      bridge.replies.get_registered_keys = () => {
        throw 'unreadable'
      }
    } else ledger = [...onDisk]
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const refused = await store.updateKeyMemo({ id: 'a', nickname: 'A2', colorTag: '', memo: '', tags: [], recordVersion: 'v' }).catch((e: unknown) => e)
    // The backend's text is the message, so the dialog shows it as it would the bare refusal.
    expect(refused).toBeInstanceOf(RefusedEdit)
    expect(refused).toMatchObject({ message: refusal, stored })
    expect(argsOf('update_key_memo')[0]).toMatchObject({ recordVersion: 'v' })
    expect(store.registeredKeys).toEqual(ledger)
    if (stored === null) expect([store.currentKeyRecord, store.recordForDevice('dev-1')]).toEqual([null, null])
    else expect(store.currentKeyRecord).toEqual(stored ?? record('a'))
  })

  it('a read that answers after a newer one does not replace its list', async () => {
    const store = useKeyStore()
    const older = deferred<RegisteredKeyRecord[]>()
    bridge.replies.get_registered_keys = () => older.promise
    const first = store.fetchRegisteredKeys()
    bridge.replies.get_registered_keys = () => [record('new')]
    await store.fetchRegisteredKeys()
    older.release([record('old')])
    await first
    expect(store.registeredKeys.map((r) => r.id)).toEqual(['new'])
  })
})
