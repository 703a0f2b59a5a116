import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setLocale } from '@/i18n'
import type { DeviceStatusEvent } from '@/types/device'

// The bridge is replaced by a scripted backend: each command answers from `replies`, events go to `handlers`.
const bridge = vi.hoisted(() => ({
  replies: {} as Record<string, (args: Record<string, unknown>) => unknown>,
  calls: [] as Array<[string, Record<string, unknown>]>,
  handlers: new Map<string, (payload: unknown) => void>(),
}))
vi.mock('@/bridge', () => ({
  invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    bridge.calls.push([cmd, args])
    const reply = bridge.replies[cmd]
    if (!reply) throw `Command ${cmd} not found`
    return reply(args)
  }),
  listen: vi.fn((event: string, handler: (payload: unknown) => void) => {
    bridge.handlers.set(event, handler)
    return () => bridge.handlers.delete(event)
  }),
}))

const { useDeviceStore } = await import('@/stores/device')
const { formatCtapVersion, listCtapVersions, primaryCtapVersionLabel } = await import('@/device/ctapVersion')
const { pickDisplayName } = await import('@/device/displayName')

const keyA = { id: '/dev/hidraw0', productName: 'Key A', vid: 1, pid: 2 }
const keyB = { id: '/dev/hidraw1', productName: 'Key B', vid: 1, pid: 3 }
const status = (selected: string | null, devices = [keyA, keyB]): DeviceStatusEvent => ({
  connected: devices.length > 0,
  deviceCount: devices.length,
  productName: devices[0]?.productName ?? null,
  devices,
  selectedDeviceId: selected,
  serviceUnavailable: false,
})
const info = (name: string) => ({ connected: true, productName: name, protocol: 'fido2', versions: ['FIDO_2_0'], aaguid: 'ab', pinRetries: 8, mds: null })

function deferred<T>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}

function emit(payload: DeviceStatusEvent) {
  bridge.handlers.get('device-status-changed')!(payload)
}

const commandsCalled = () => bridge.calls.map(([c]) => c)

beforeEach(() => {
  setActivePinia(createPinia())
  bridge.replies = {}
  bridge.calls = []
  bridge.handlers.clear()
  setLocale('en')
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('device store start and events', () => {
  it('loads status, then details, then subscribes; a second init leaves one subscription', async () => {
    bridge.replies.get_device_status = () => status(keyA.id)
    bridge.replies.get_device_info = () => info('Key A')
    const store = useDeviceStore()
    await store.initListener()
    expect(commandsCalled()).toEqual(['get_device_status', 'get_device_info'])
    expect(store.deviceInfo?.productName).toBe('Key A')
    expect(store.devices).toHaveLength(2)
    expect(bridge.handlers.has('device-status-changed')).toBe(true)
    await store.initListener()
    expect(bridge.handlers.size).toBe(1)
  })

  it('still subscribes after a failed initial status and logs it', async () => {
    const store = useDeviceStore()
    await store.initListener()
    expect(store.isConnected).toBe(false)
    expect(bridge.handlers.has('device-status-changed')).toBe(true)
    expect(console.error).toHaveBeenCalledWith('[DeviceStore] Failed to get initial device status:', 'Command get_device_status not found')
  })

  it('fetches only when the selection changed or details are missing, and clears on disconnect', async () => {
    bridge.replies.get_device_status = () => status(keyA.id)
    bridge.replies.get_device_info = () => info('Key A')
    const store = useDeviceStore()
    await store.initListener()
    bridge.calls = []
    emit(status(keyA.id))
    expect(commandsCalled()).toEqual([])

    bridge.replies.get_device_info = () => info('Key B')
    emit(status(keyB.id))
    expect(store.deviceInfo).toBeNull()
    expect(store.isLoading).toBe(true)
    await vi.waitFor(() => expect(store.deviceInfo?.productName).toBe('Key B'))

    store.setError('PIN_INVALID: x')
    emit(status(null, []))
    expect(store.isConnected).toBe(false)
    expect(store.deviceInfo).toBeNull()
    expect(store.error).toBeNull()
  })

  it('drops details and failures that arrive after the selection moved on', async () => {
    const store = useDeviceStore()
    store.applyStatus(status(keyA.id))
    const slow = deferred<unknown>()
    bridge.replies.get_device_info = () => slow.promise
    const pending = store.fetchDeviceInfo()
    store.applyStatus(status(keyB.id))
    slow.resolve(info('Key A'))
    await pending
    expect(store.deviceInfo).toBeNull()

    const failing = deferred<unknown>()
    bridge.replies.get_device_info = () => failing.promise
    const pending2 = store.fetchDeviceInfo()
    store.applyStatus(status(keyA.id))
    failing.reject('SELECTED_DEVICE_GONE: gone')
    await pending2
    expect(store.error).toBeNull()
  })

  it.each([
    ['succeeds', null],
    ['fails', '初期化操作がキャンセルされました。'],
  ])('applies events but fetches nothing while the reset wizard runs, then fetches after it %s', async (_outcome, failure) => {
    bridge.replies.get_device_status = () => status(keyA.id, [keyA])
    bridge.replies.get_device_info = () => info('Key A')
    const store = useDeviceStore()
    await store.initListener()
    const wizard = deferred<unknown>()
    bridge.replies.start_reset_wizard = () => wizard.promise
    const running = store.startResetWizard()
    expect(store.isResetting).toBe(true)
    bridge.calls = []
    emit(status(null, []))
    emit(status(keyB.id, [keyB]))
    expect(store.selectedDeviceId).toBe(keyB.id)
    expect(commandsCalled()).toEqual([])
    // The reset key is back under a new path: the status is read again before the details.
    const keyBack = { ...keyA, id: '/dev/hidraw7' }
    bridge.replies.get_device_status = () => status(keyBack.id, [keyBack])
    if (failure === null) {
      wizard.resolve(null)
      await running
      expect(store.resetCompletedAt).not.toBeNull()
    } else {
      vi.spyOn(console, 'error').mockImplementation(() => {})
      wizard.reject(failure)
      await expect(running).rejects.toBe(failure)
      expect(store.resetCompletedAt).toBeNull()
      await vi.waitFor(() => expect(store.error).toBe(failure))
    }
    expect(commandsCalled()).toEqual(['get_device_status', 'get_device_info'])
    expect(store.selectedDeviceId).toBe(keyBack.id)
    expect(store.deviceInfo?.productName).toBe('Key A')
  })

  it('runs the success callback of the reset wizard before marking the reset complete, and not after a failure', async () => {
    bridge.replies.get_device_status = () => status(keyA.id, [keyA])
    bridge.replies.get_device_info = () => info('Key A')
    const store = useDeviceStore()
    await store.initListener()
    const seen: Array<number | null> = []
    bridge.replies.start_reset_wizard = () => null
    await store.startResetWizard(() => seen.push(store.resetCompletedAt))
    expect(seen).toEqual([null])
    expect(store.resetCompletedAt).not.toBeNull()

    bridge.replies.start_reset_wizard = () => {
      throw '初期化操作がキャンセルされました。'
    }
    await expect(store.startResetWizard(() => seen.push(-1))).rejects.toBe('初期化操作がキャンセルされました。')
    expect(seen).toEqual([null])
  })
})

describe('device store errors', () => {
  it('maps the error once and clears it after 10 s; a newer error restarts the clock', () => {
    vi.useFakeTimers()
    const store = useDeviceStore()
    store.setError('PIN_INVALID: PINが正しくありません。')
    expect(store.error).toBe('Incorrect PIN. Please check your remaining retry attempts.')
    vi.advanceTimersByTime(5000)
    store.setError('PIN_BLOCKED: x')
    vi.advanceTimersByTime(9999)
    expect(store.error).toBe('The PIN has been blocked due to too many failed attempts. The security key must be reset.')
    vi.advanceTimersByTime(1)
    expect(store.error).toBeNull()
  })

  it('refreshes the retry counter before rejecting a failed PIN change with the raw text', async () => {
    const store = useDeviceStore()
    store.applyStatus(status(keyA.id))
    bridge.replies.get_device_info = () => info('Key A')
    await store.fetchDeviceInfo()
    bridge.replies.change_pin = () => {
      throw 'PIN_INVALID: PINが正しくありません。'
    }
    bridge.replies.get_pin_retries = () => 5
    bridge.calls = []
    await expect(store.changePin('1111', '2222')).rejects.toBe('PIN_INVALID: PINが正しくありません。')
    expect(commandsCalled()).toEqual(['change_pin', 'get_pin_retries'])
    expect(bridge.calls[0]![1]).toEqual({ currentPin: '1111', newPin: '2222' })
    expect(store.deviceInfo?.pinRetries).toBe(5)
    expect(store.error).toBe('Incorrect PIN. Please check your remaining retry attempts.')
    expect(store.isLoading).toBe(false)
  })

  it('sends empty optional PINs as null under the exact argument keys', async () => {
    const store = useDeviceStore()
    for (const cmd of ['list_passkeys', 'delete_passkey', 'set_min_pin_length', 'run_health_check', 'start_bio_enroll', 'get_pin_retries']) {
      bridge.replies[cmd] = () => null
    }
    await store.listPasskeys('')
    await store.deletePasskey('cred', undefined)
    await store.setMinPinLength('', 6)
    await store.runHealthCheck('', '')
    await store.startBioEnroll('1234', '')
    const args = Object.fromEntries(bridge.calls.map(([c, a]) => [c, a]))
    expect(args.list_passkeys).toEqual({ pin: null })
    expect(args.delete_passkey).toEqual({ credentialId: 'cred', pin: null })
    expect(args.set_min_pin_length).toEqual({ pin: null, minLength: 6 })
    expect(args.run_health_check).toEqual({ pin: null, registeredRecordId: null })
    expect(args.start_bio_enroll).toEqual({ pin: '1234', friendlyName: null })
  })

  it('turns a non-text rejection into text and resolves the cancels even when they fail', async () => {
    const store = useDeviceStore()
    bridge.replies.list_fingerprints = () => {
      throw new Error('boom')
    }
    await expect(store.listFingerprints('1234')).rejects.toBe('Error: boom')
    await expect(store.cancelReset()).resolves.toBeUndefined()
    await expect(store.cancelBioEnroll()).resolves.toBeUndefined()
  })

  it('selects nothing for the current key and shows a failed selection', async () => {
    const store = useDeviceStore()
    store.applyStatus(status(keyA.id))
    await store.selectDevice(keyA.id)
    expect(bridge.calls).toEqual([])
    bridge.replies.select_device = () => {
      throw 'SELECTED_DEVICE_GONE: 見つかりません'
    }
    await store.selectDevice(keyB.id)
    expect(bridge.calls[0]).toEqual(['select_device', { deviceId: keyB.id }])
    expect(store.error).toBe(
      'The selected security key can no longer be found. It may have been removed. Please choose the key to manage again in the header.',
    )
  })
})

describe('display functions', () => {
  it.each([
    [['U2F_V2', 'FIDO_2_0', 'FIDO_2_1_PRE', 'FIDO_2_1'], 'CTAP 2.1'],
    [['FIDO_2_1_PRE'], 'CTAP 2.1 (Pre)'],
    [['U2F_V2'], 'CTAP 1 (U2F)'],
    [['FIDO_3'], 'FIDO_3'],
    [[], ''],
    [['FIDO_2_1', 'FIDO_2_1_PRE'], 'CTAP 2.1'],
    [[' fido_2_0 '], 'CTAP 2.0'],
  ])('%j has the primary label %s', (list, label) => {
    expect(primaryCtapVersionLabel(list)).toBe(label)
  })

  it('marks every entry with the primary label', () => {
    expect(listCtapVersions(['FIDO_2_1', 'fido_2_1', 'FIDO_2_0']).map((v) => v.isPrimary)).toEqual([true, true, false])
    expect(formatCtapVersion(null)).toBe('')
  })

  it('picks the model name for the language, else the description', () => {
    const summary = {
      description: '  Generic Key  ',
      friendlyNames: { 'ja-JP': '汎用キー', 'en-US': 'Generic Key EN' },
      icon: null, authenticatorVersion: null, certification: null, notCertified: false,
      securityNotices: [], updateAvailable: false, timeOfLastStatusChange: null,
    }
    expect(pickDisplayName(summary, 'ja')).toBe('汎用キー')
    expect(pickDisplayName(summary, 'en')).toBe('Generic Key EN')
    expect(pickDisplayName({ ...summary, friendlyNames: {} }, 'en')).toBe('Generic Key')
    expect(pickDisplayName({ ...summary, friendlyNames: {}, description: '  ' }, 'en')).toBeNull()
    expect(pickDisplayName(null, 'en')).toBeNull()
  })
})
