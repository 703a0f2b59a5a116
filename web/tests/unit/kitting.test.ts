import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { setLocale } from '@/i18n'
import { stubThrowingStorage } from './storage'

vi.mock('@/bridge', () => ({
  invoke: vi.fn(async (cmd: string) => {
    throw `Command ${cmd} not stubbed`
  }),
  listen: vi.fn(() => () => {}),
}))

const { useKittingStore } = await import('@/stores/kitting')
const { useDeviceStore } = await import('@/stores/device')
const { useKeyStore } = await import('@/stores/keyStore')
const { formatKittingNickname, KITTING_SETTINGS_KEY, loadKittingSettings, defaultKittingSettings } = await import('@/kitting/settings')
const { kittingStartProblem } = await import('@/kitting/startCheck')

const PIN = 'run-pin-4821'

type Stores = ReturnType<typeof stubStores>
function stubStores() {
  const device = useDeviceStore()
  const keyStore = useKeyStore()
  const calls: string[] = []
  let infoOverrides: Record<string, unknown> = {}
  const info = () => ({ connected: true, productName: 'Kit Key', vid: 1, pid: 2, protocol: 'ctap2', versions: ['FIDO_2_1'], aaguid: '', pinRetries: 8, mds: null, hasPin: false, supportsSetMinPinLength: true, supportsAuthnrCfg: true, ...infoOverrides })
  const stubs = {
    setPin: vi.fn(async (pin: string) => {
      calls.push(`setPin:${pin}`)
      infoOverrides = { ...infoOverrides, hasPin: true }
      device.deviceInfo = info()
    }),
    setMinPinLength: vi.fn(async (pin: string | null, len: number) => void calls.push(`setMinPinLength:${pin}:${len}`)),
    forceChangePin: vi.fn(async (pin: string) => void calls.push(`forceChangePin:${pin}`)),
    registerKey: vi.fn(async (input: { nickname: string }) => {
      calls.push(`registerKey:${input.nickname}`)
      return { record: { id: 'r', nickname: input.nickname }, isAlreadyRegistered: false }
    }),
  }
  Object.assign(device, { setPin: stubs.setPin, setMinPinLength: stubs.setMinPinLength, forceChangePin: stubs.forceChangePin })
  Object.assign(keyStore, { registerKey: stubs.registerKey })
  return {
    device,
    keyStore,
    calls,
    stubs,
    // The shell's view of a key plugged in: listed, selected, its details loaded.
    async plug(id: string, overrides: Record<string, unknown> = {}) {
      infoOverrides = overrides
      device.devices = [...device.devices, { id, productName: 'Kit Key', vid: 1, pid: 2 }]
      device.selectedDeviceId = id
      device.deviceInfo = info()
      await settle()
    },
    async unplug(id: string) {
      device.devices = device.devices.filter((d) => d.id !== id)
      device.selectedDeviceId = device.devices[0]?.id ?? null
      device.deviceInfo = device.devices.length ? info() : null
      await settle()
    },
  }
}

async function settle() {
  for (let i = 0; i < 5; i++) {
    await nextTick()
    await Promise.resolve()
  }
}

let stores: Stores
beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
  setLocale('en')
  stores = stubStores()
})
afterEach(() => {
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
})

describe('bulk setup settings', () => {
  it.each([
    ['Key-', 7, 3, 'Key-007'],
    ['Key-', 9, 2, 'Key-09'],
    ['Key-', 123, 2, 'Key-123'],
    ['', 5, 0, '5'],
  ])('formatKittingNickname(%j, %d, %d) is %j', (prefix, n, digits, expected) => {
    expect(formatKittingNickname(prefix, n, digits)).toBe(expected)
  })

  it.each([
    ['absent', null],
    ['not JSON', '{oops'],
    ['an array', '[1,2]'],
  ])('reads the defaults when the stored settings are %s', (_name, stored) => {
    if (stored !== null) localStorage.setItem(KITTING_SETTINGS_KEY, stored)
    expect(loadKittingSettings()).toEqual(defaultKittingSettings())
  })

  it('merges stored members over the defaults and keeps working when storage throws', async () => {
    localStorage.setItem(KITTING_SETTINGS_KEY, JSON.stringify({ nicknamePrefix: 'Kit-', digits: 2 }))
    expect(loadKittingSettings()).toMatchObject({ nicknamePrefix: 'Kit-', digits: 2, nextNumber: 1, forcePinChange: true })
    stubThrowingStorage()
    setActivePinia(createPinia())
    const kitting = useKittingStore()
    expect(kitting.settings).toEqual(defaultKittingSettings())
    kitting.settings.digits = 4
    await settle()
    expect(kitting.nextNickname).toBe('0001')
  })

  const base = { ...defaultKittingSettings(), changePin: true }
  it.each([
    [base, PIN, PIN, 1, 'kitting.errors.keyConnectedBeforeStart'],
    [{ ...defaultKittingSettings() }, '', '', 0, 'kitting.errors.nothingToDo'],
    [base, '', '', 0, 'kitting.errors.pinRequired'],
    [base, '12😀', '12😀', 0, 'kitting.errors.pinTooShort'],
    [base, '1234', '1235', 0, 'kitting.errors.pinMismatch'],
    [base, 'あ'.repeat(22), 'あ'.repeat(22), 0, 'kitting.errors.pinTooLong'],
    [{ ...base, setMinPinLength: true, minPinLength: 3 }, '123456', '123456', 0, 'kitting.errors.minPinLengthRange'],
    [{ ...base, setMinPinLength: true, minPinLength: 6.5 }, '123456', '123456', 0, 'kitting.errors.minPinLengthRange'],
    [{ ...base, setMinPinLength: true, minPinLength: 8 }, '123456', '123456', 0, 'kitting.errors.pinShorterThanMin'],
    [{ ...defaultKittingSettings(), registerLedger: true, nextNumber: -1 }, '', '', 0, 'kitting.errors.numberInvalid'],
    [{ ...defaultKittingSettings(), registerLedger: true, digits: 9 }, '', '', 0, 'kitting.errors.digitsInvalid'],
    [{ ...defaultKittingSettings(), registerLedger: true, nicknameMode: 'manual' as const, digits: 9 }, '', '', 0, null],
    [{ ...defaultKittingSettings(), setMinPinLength: true }, '', '', 0, null],
    [base, '1234', '1234', 0, null],
  ])('start check %#', (settings, pin, confirmation, keys, key) => {
    expect(kittingStartProblem(settings, pin, confirmation, keys)?.key ?? null).toBe(key)
  })
})

describe('bulk setup run', () => {
  function configure(settings: Partial<ReturnType<typeof defaultKittingSettings>>) {
    const kitting = useKittingStore()
    Object.assign(kitting.settings, settings)
    return kitting
  }

  it('does not start while a key is plugged in', async () => {
    const kitting = configure({ setMinPinLength: true })
    await stores.plug('k1')
    kitting.start('')
    expect(kitting.phase).toBe('idle')
  })

  it.each([
    ['a U2F-only key', { protocol: 'u2f' }, {}, 'Skipped: a PIN cannot be set on a U2F-only key.'],
    ['a key with a PIN', { hasPin: true }, {}, 'Skipped: a PIN is already set.'],
    ['an always-UV key registered touch-only', { alwaysUv: true }, { registerLedger: true }, 'Skipped: a key that always requires user verification'],
    ['a key whose minimum is above the PIN', { minPinLength: 6 }, { changePin: true }, "shorter than this key's minimum PIN length (6 characters)"],
  ])('skips %s without any command', async (_name, info, settings, message) => {
    const kitting = configure({ setMinPinLength: true, ...settings })
    kitting.start((settings as { changePin?: boolean }).changePin ? '1234' : '')
    await stores.plug('k1', info)
    expect(kitting.phase).toBe('waitingRemoval')
    expect(kitting.log).toHaveLength(1)
    expect(kitting.log[0]).toMatchObject({ status: 'skipped', nickname: null, done: [], unsupported: [] })
    expect(kitting.log[0]!.message).toContain(message)
    expect(stores.calls).toEqual([])
  })

  it('numbers new ledger entries, keeps a number for an already registered key, and stores the raise', async () => {
    const kitting = configure({ registerLedger: true, nicknamePrefix: 'Key-', nextNumber: 9, digits: 2 })
    kitting.start('')
    await stores.plug('k1')
    expect(stores.calls).toEqual(['registerKey:Key-09'])
    expect(stores.stubs.registerKey.mock.calls[0]![0]).toMatchObject({ pin: null, allowTouchOnly: true, tags: [], customFields: {} })
    expect(kitting.nextNickname).toBe('Key-10')
    expect(JSON.parse(localStorage.getItem(KITTING_SETTINGS_KEY)!).nextNumber).toBe(10)
    await stores.unplug('k1')
    stores.stubs.registerKey.mockImplementationOnce(async () => ({ record: { id: 'x', nickname: 'Old name' }, isAlreadyRegistered: true }))
    await stores.plug('k2')
    expect(kitting.log[0]).toMatchObject({ status: 'success', nickname: 'Old name', done: ['register'] })
    expect(kitting.nextNickname).toBe('Key-10')
  })

  it('runs the steps in order with the run PIN, notes unsupported ones, and never keeps the PIN in state or storage', async () => {
    const kitting = configure({ changePin: true, registerLedger: true, setMinPinLength: true, minPinLength: 8, nicknamePrefix: 'K', tags: ' a , ,b ', memo: ' m ' })
    kitting.start(PIN)
    await stores.plug('k1', { supportsAuthnrCfg: false })
    expect(stores.calls).toEqual([`setPin:${PIN}`, 'registerKey:K001', `setMinPinLength:${PIN}:8`])
    expect(stores.stubs.registerKey.mock.calls[0]![0]).toMatchObject({ pin: PIN, allowTouchOnly: false, tags: ['a', 'b'], memo: 'm' })
    expect(kitting.log[0]).toMatchObject({
      status: 'success',
      done: ['pin', 'register', 'minPinLength'],
      unsupported: ['forcePinChange'],
      message: 'Setup finished (this key does not support force PIN change, so it was skipped).',
    })
    const state = JSON.stringify(kitting.$state) + JSON.stringify({ ...localStorage })
    expect(state).not.toContain(PIN)
  })

  it('a PIN set before a failed registration is a partial result naming the failed step', async () => {
    const kitting = configure({ changePin: true, registerLedger: true })
    stores.stubs.registerKey.mockImplementationOnce(async () => {
      throw 'PIN_NOT_SET: x'
    })
    kitting.start('1234')
    await stores.plug('k1')
    expect(kitting.log[0]).toMatchObject({ status: 'partial', done: ['pin'] })
    expect(kitting.log[0]!.message).toMatch(/^Failed to register in Key Management: /)
    expect(kitting.counts).toEqual({ success: 0, partial: 1, skipped: 0, failed: 0 })
    expect(kitting.phase).toBe('waitingRemoval')
  })

  it('handles a key once per run: plugging it back only asks for removal', async () => {
    const kitting = configure({ setMinPinLength: true })
    kitting.start('')
    await stores.plug('k1')
    expect(kitting.log).toHaveLength(1)
    await stores.unplug('k1')
    expect(kitting.phase).toBe('waitingKey')
    await stores.plug('k1')
    expect(kitting.phase).toBe('waitingRemoval')
    expect(kitting.log).toHaveLength(1)
    // A new run forgets the handled keys.
    await stores.unplug('k1')
    kitting.stop()
    kitting.start('')
    await stores.plug('k1')
    expect(kitting.log).toHaveLength(2)
    expect(kitting.log.map((e) => e.seq)).toEqual([2, 1])
  })

  it('asks for the nickname in manual mode; a second key drops the input and its removal brings it back fresh', async () => {
    const kitting = configure({ registerLedger: true, nicknameMode: 'manual' })
    kitting.start('')
    await stores.plug('k1')
    expect(kitting.phase).toBe('waitingInput')
    kitting.pendingInput!.nickname = 'typed'
    await stores.plug('k2')
    expect(kitting.phase).toBe('multipleKeys')
    expect(kitting.pendingInput).toBeNull()
    await stores.unplug('k2')
    expect(kitting.phase).toBe('waitingInput')
    expect(kitting.pendingInput).toMatchObject({ deviceId: 'k1', nickname: '' })
    kitting.pendingInput!.nickname = 'Front desk'
    kitting.submitPendingInput()
    await settle()
    expect(stores.calls).toEqual(['registerKey:Front desk'])
    expect(kitting.phase).toBe('waitingRemoval')
  })

  it('logs a key the operator skips and refuses to stop while processing', async () => {
    const kitting = configure({ registerLedger: true, nicknameMode: 'manual' })
    kitting.start('')
    await stores.plug('k1')
    kitting.skipPendingInput()
    expect(kitting.log[0]).toMatchObject({ status: 'skipped', message: 'Skipped by user.' })
    expect(kitting.phase).toBe('waitingRemoval')
    kitting.phase = 'processing'
    kitting.stop()
    kitting.clearLog()
    expect(kitting.phase).toBe('processing')
    expect(kitting.log).toHaveLength(1)
  })
})
