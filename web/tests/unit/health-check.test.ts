import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { catalogue, setLocale } from '@/i18n'
import type { HealthCheckItem, HealthCheckReport } from '@/types/health'

// A scripted backend: commands answer from `replies`; listeners are kept so a test can send events.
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

const { actionFor, canStart, itemParams, reviewCount, HEALTH_ITEM_IDS } = await import('@/health/healthCheck')
const { useDeviceStore } = await import('@/stores/device')
const { useKeyStore } = await import('@/stores/keyStore')
const HealthCheckModal = (await import('@/components/health/HealthCheckModal.vue')).default

const item = (code: string, over: Partial<HealthCheckItem> = {}): HealthCheckItem => ({
  id: 'x', level: 'ok', code, value: null, limit: null, detail: null, recordId: null, ...over,
})
const report = (items: HealthCheckItem[], overall: HealthCheckReport['overall'] = 'ok'): HealthCheckReport => ({
  overall, items, productName: 'Key', aaguid: '', checkedAt: '2026-12-17T10:00:00+00:00',
})
const allCodes = Object.keys((await import('@/i18n/groups/healthCheck')).default.en.codes)

beforeEach(() => {
  setActivePinia(createPinia())
  bridge.replies = {}
  bridge.calls = []
  bridge.handlers.clear()
  setLocale('en')
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

describe('health-check rules', () => {
  it.each([
    ['pinNotSet', 'pin'], ['pinWeakSequential', 'pin'], ['pinBlocked', 'reset'], ['minPinLengthShort', 'authnrConfig'],
    ['fingerprintNone', 'bio'], ['passkeyLow', 'passkey'], ['ledgerEmpty', 'register'], ['mdsNotCertified', 'mds'],
    ['pinOk', null], ['fingerprintLocked', null], ['ledgerSameModelUnverified', null], ['liveTouchTimeout', null],
  ])('%s offers %s', (code, action) => {
    expect(actionFor(code)).toBe(action)
  })

  it('may start when not running and the PIN, if needed, is not blank', () => {
    expect(canStart(false, false, '')).toBe(true)
    expect(canStart(false, true, '  ')).toBe(false)
    expect(canStart(false, true, '1234')).toBe(true)
    expect(canStart(true, false, '')).toBe(false)
  })

  it('maps details through the error texts except a nickname, and empties nulls', () => {
    const mapError = (text: string) => `mapped(${text})`
    expect(itemParams(item('readFailed', { detail: 'PIN_INVALID: x' }), mapError)).toEqual({ value: '', limit: '', detail: 'mapped(PIN_INVALID: x)' })
    expect(itemParams(item('ledgerRegistered', { detail: 'PIN_INVALID: my key' }), mapError).detail).toBe('PIN_INVALID: my key')
    expect(itemParams(item('ledgerRegistered', { detail: '' }), mapError).detail).toBe('')
    expect(itemParams(item('passkeyOk', { value: 0, limit: 25 }), mapError)).toMatchObject({ value: '0', limit: '25' })
    expect(reviewCount([item('a', { level: 'skipped' }), item('b', { level: 'recommend' }), item('c')])).toBe(2)
  })

  it.each(['ja', 'en'])('has every text built at run time in %s', (locale) => {
    const keys = [
      ...HEALTH_ITEM_IDS.map((id) => `healthCheck.items.${id}`),
      ...allCodes.map((code) => `healthCheck.codes.${code}`),
      ...['ok', 'warn', 'action', 'recommend', 'skipped'].map((l) => `healthCheck.levels.${l}`),
      ...['ok', 'warn', 'action'].flatMap((l) => [`healthCheck.overall.${l}`, `healthCheck.overallDesc.${l}`]),
      ...['pin', 'reset', 'authnrConfig', 'bio', 'passkey', 'register', 'mds'].map((a) => `healthCheck.actions.${a}`),
      ...['reading', 'verifying', 'waitingForRegisterTouch', 'waitingForAuthTouch'].map((s) => `healthCheck.progress.${s}`),
      ...['waitingForRegisterTouch', 'waitingForAuthTouch'].flatMap((s) => [`healthCheck.progress.${s}Step`, `healthCheck.progress.${s}Desc`]),
    ]
    expect(allCodes).toHaveLength(43)
    expect(keys.filter((key) => !catalogue.te(key, locale))).toEqual([])
  })
})

describe('health-check dialog', () => {
  function mountWith(info: Record<string, unknown>) {
    const device = useDeviceStore()
    device.isConnected = true
    device.selectedDeviceId = '/dev/hidraw0'
    device.deviceInfo = { connected: true, productName: 'Key', protocol: 'ctap2', versions: [], aaguid: '', mds: null, ...info } as never
    return mount(HealthCheckModal, { props: { isOpen: true }, attachTo: document.body })
  }
  const q = (testId: string) => document.querySelector<HTMLElement>(`[data-testid="${testId}"]`)
  // The dialog is teleported to the body: its fields are reached through the document.
  async function typePin(text: string) {
    const field = document.querySelector<HTMLInputElement>('[data-testid="health-pin"]')!
    field.value = text
    field.dispatchEvent(new Event('input'))
    await flushPromises()
    return field
  }

  it('sends no PIN for a key without one or with a forced change, and the PIN as typed otherwise', async () => {
    bridge.replies.run_health_check = () => report([item('pinNotSet', { id: 'pin', level: 'action' })], 'action')
    bridge.replies.get_pin_retries = () => 8
    for (const [info, typed, sent] of [
      [{ hasPin: false }, null, null],
      [{ hasPin: true, forcePinChange: true }, null, null],
      [{ hasPin: true, pinRetries: 8 }, ' 1234 ', ' 1234 '],
    ] as const) {
      bridge.calls = []
      const wrapper = mountWith(info)
      if (typed) await typePin(typed)
      expect(q('health-pin') !== null).toBe(info.hasPin && !('forcePinChange' in info))
      q('health-start')!.click()
      await flushPromises()
      expect(bridge.calls.find(([c]) => c === 'run_health_check')![1]).toEqual({ pin: sent, registeredRecordId: null })
      wrapper.unmount()
      document.body.innerHTML = ''
    }
  })

  it('refuses to start on a blank PIN, shows the retries in colour, and stops listening before the answer lands', async () => {
    let finish!: (r: HealthCheckReport) => void
    bridge.replies.run_health_check = () => new Promise((resolve) => (finish = resolve))
    bridge.replies.get_pin_retries = () => 3
    const wrapper = mountWith({ hasPin: true, pinRetries: 3 })
    expect(q('health-pin-retries')!.className).toContain('rose')
    expect((q('health-start') as HTMLButtonElement).disabled).toBe(true)
    const field = await typePin('   ')
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await flushPromises()
    expect(document.body.textContent).toContain(catalogue.t('healthCheck.pinRequiredError'))
    expect(bridge.calls.map(([c]) => c)).not.toContain('run_health_check')

    await typePin('123456')
    q('health-start')!.click()
    await flushPromises()
    expect(q('health-check-dialog')!.dataset.phase).toBe('running')
    bridge.handlers.get('health-check-progress')!({ step: 'waitingForRegisterTouch' })
    await flushPromises()
    expect(q('health-progress')!.dataset.step).toBe('waitingForRegisterTouch')
    expect((q('health-close') as HTMLButtonElement).disabled).toBe(true)
    expect((q('dialog-close') as HTMLButtonElement).disabled).toBe(true)
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    expect(wrapper.emitted('close')).toBeUndefined()

    finish(report([item('pinOk', { id: 'pin', value: 3 })]))
    await flushPromises()
    expect(bridge.handlers.has('health-check-progress')).toBe(false)
    expect(q('health-check-dialog')!.dataset.phase).toBe('result')
    expect(q('health-skipped-note')).toBeNull()
    expect((q('dialog-close') as HTMLButtonElement).disabled).toBe(false)
    wrapper.unmount()
  })

  it('takes the matched ledger record only when none is current, and offers the fixing dialogs', async () => {
    const record = { id: 'r1', nickname: 'Desk' }
    bridge.replies.get_registered_keys = () => [record]
    bridge.replies.get_pin_retries = () => null
    bridge.replies.run_health_check = () =>
      report([
        item('fingerprintNone', { id: 'fingerprint', level: 'warn' }),
        item('ledgerRegistered', { id: 'ledgerStatus', detail: 'PIN_INVALID: Desk', recordId: 'r1' }),
        item('mdsNotAvailable', { id: 'mdsStatus', level: 'skipped' }),
      ], 'warn')
    const wrapper = mountWith({ hasPin: false })
    const keyStore = useKeyStore()
    const remembered = vi.spyOn(keyStore, 'rememberIdentified')
    q('health-start')!.click()
    await flushPromises()
    expect(remembered).toHaveBeenCalledWith('/dev/hidraw0', record)
    expect(keyStore.currentKeyRecord).toEqual(record)
    const texts = [...document.querySelectorAll('[data-testid="health-item-text"]')].map((e) => e.textContent)
    expect(texts[1]).toBe('Registered in the key ledger (Nickname: PIN_INVALID: Desk).')
    expect(q('health-skipped-note')).not.toBeNull()
    document.querySelector<HTMLElement>('[data-action="bio"]')!.click()
    expect(wrapper.emitted('open-action')).toEqual([['bio']])

    // Again with a record already current: it stays.
    const other = { id: 'r0', nickname: 'Other' }
    keyStore.currentKeyRecord = other as never
    remembered.mockClear()
    q('health-rerun')!.click()
    await flushPromises()
    q('health-start')!.click()
    await flushPromises()
    expect(remembered).not.toHaveBeenCalled()
    expect(keyStore.currentKeyRecord).toEqual(other)
    wrapper.unmount()
  })

  it('goes back to the start with the mapped error when the check fails', async () => {
    bridge.replies.run_health_check = () => {
      throw 'PIN_INVALID: PINが正しくありません。'
    }
    bridge.replies.get_pin_retries = () => 7
    const wrapper = mountWith({ hasPin: true, pinRetries: 8 })
    await typePin('999999')
    q('health-start')!.click()
    await flushPromises()
    expect(q('health-check-dialog')!.dataset.phase).toBe('intro')
    expect(document.body.textContent).toContain(catalogue.t('fidoErrors.pinInvalid'))
    expect(document.querySelector<HTMLInputElement>('[data-testid="health-pin"]')!.value).toBe('')
    wrapper.unmount()
  })
})
