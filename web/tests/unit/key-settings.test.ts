import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick, watch } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { setLocale } from '@/i18n'

// The bridge is replaced by a scripted backend; events go to `handlers`.
const bridge = vi.hoisted(() => ({
  replies: {} as Record<string, (args: Record<string, unknown>) => unknown>,
  handlers: new Map<string, (payload: unknown) => void>(),
}))
vi.mock('@/bridge', () => ({
  invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    const reply = bridge.replies[cmd]
    if (!reply) throw `Command ${cmd} not found`
    return reply(args)
  }),
  listen: vi.fn((event: string, handler: (payload: unknown) => void) => {
    bridge.handlers.set(event, handler)
    return () => bridge.handlers.delete(event)
  }),
}))

const { bioSampleFeedback } = await import('@/components/settings/BioManagementModal.vue')
const rules = await import('@/components/settings/settingsRules')
const { useDeviceStore } = await import('@/stores/device')
const { useKeyStore } = await import('@/stores/keyStore')
const AuthenticatorConfigModal = (await import('@/components/settings/AuthenticatorConfigModal.vue')).default
const DeviceResetModal = (await import('@/components/settings/DeviceResetModal.vue')).default
const BioManagementModal = (await import('@/components/settings/BioManagementModal.vue')).default
const { unseenResetFailure } = await import('@/components/settings/resetOutcome')

const mounted: VueWrapper[] = []
beforeEach(() => {
  setActivePinia(createPinia())
  setLocale('en')
  bridge.replies = {}
  bridge.handlers.clear()
  unseenResetFailure.value = null
})
afterEach(() => {
  for (const w of mounted.splice(0)) w.unmount()
  document.body.innerHTML = ''
})

function mountOpen<T>(component: T) {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  const wrapper = mount(component as any, { props: { isOpen: true }, attachTo: document.body })
  mounted.push(wrapper)
  return wrapper
}
const q = (testId: string) => document.querySelector<HTMLElement>(`[data-testid=${testId}]`)

describe('bioSampleFeedback', () => {
  it('names each sample status of the key, nothing for 12 and unknown values', () => {
    const table: Array<[number, string]> = [
      [0, 'Good sample.'],
      [1, 'The finger is too high.'],
      [2, 'The finger is too low.'],
      [3, 'The finger is too far left.'],
      [4, 'The finger is too far right.'],
      [5, 'The finger moved too fast.'],
      [6, 'The finger moved too slowly.'],
      [7, 'Poor sample quality. Please touch again.'],
      [8, 'The finger is too skewed.'],
      [9, 'The touch was too short.'],
      [10, 'The sample could not be merged. Please touch again.'],
      [11, 'This fingerprint is already enrolled.'],
      [12, ''],
      [13, 'No finger was detected.'],
      [14, 'Lift your finger, then touch again.'],
      [15, ''],
      [255, ''],
      [-1, ''],
    ]
    for (const [status, text] of table) expect(bioSampleFeedback(status), String(status)).toBe(text)
    setLocale('ja')
    expect(bioSampleFeedback(3)).toBe('指の位置が左すぎます。')
  })
})

describe('enrolment progress', () => {
  it('is the share of samples taken, halves rounded up, within 0 to 100', () => {
    const table: Array<[number, number, number]> = [
      [4, 4, 0],
      [4, 1, 75],
      [4, 0, 100],
      [3, 1, 67],
      [8, 3, 63],
      [8, 7, 13],
      [0, 0, 0],
      [-2, 1, 0],
      [4, 9, 0],
      [4, -3, 100],
    ]
    for (const [total, remaining, percent] of table) {
      expect(rules.enrollProgress(total, remaining), `${total}/${remaining}`).toBe(percent)
    }
  })
})

describe('minimum PIN length proposal', () => {
  it('proposes one above the current minimum, at least 6 and at most 63, and follows a raised minimum', () => {
    const open: Array<[number, number]> = [
      [4, 6],
      [5, 6],
      [6, 7],
      [62, 63],
      [63, 63],
    ]
    for (const [current, proposal] of open) expect(rules.proposeMinPinLength(current), String(current)).toBe(proposal)
    expect(rules.followMinPinLength(6, 6)).toBe(7)
    expect(rules.followMinPinLength(6, 10)).toBe(10)
    expect(rules.followMinPinLength(63, 63)).toBe(63)
  })

  it('opens on the proposal from the key details, counting a missing minimum as 4', async () => {
    const device = useDeviceStore()
    for (const [minPinLength, shown] of [[4, '6'], [6, '7'], [62, '63'], [undefined, '6']] as const) {
      device.deviceInfo = { connected: true, productName: 'K', vid: 1, pid: 1, protocol: 'ctap2', versions: [], aaguid: null, pinRetries: 8, mds: null, hasPin: true, supportsAuthnrCfg: true, minPinLength }
      const wrapper = mountOpen(AuthenticatorConfigModal)
      await nextTick()
      expect((q('config-min-number') as HTMLInputElement).value, String(minPinLength)).toBe(shown)
      wrapper.unmount()
      mounted.splice(0)
    }
  })
})

describe('PIN length rules', () => {
  it('of the PIN dialog: at least 4 UTF-16 code units, then a matching confirmation', () => {
    expect(rules.pinDialogProblem('', '')).toBeNull()
    expect(rules.pinDialogProblem('123', '')).toBe('errorMinLength')
    expect(rules.pinDialogProblem('123', '999')).toBe('errorMinLength')
    expect(rules.pinDialogProblem('1234', '1235')).toBe('errorMismatch')
    expect(rules.pinDialogProblem('1234', '')).toBeNull()
    expect(rules.pinDialogProblem('1234', '1234')).toBeNull()
  })

  it("of the configuration dialog's forced change: the key's minimum in code points, 63 bytes of UTF-8", () => {
    const table: Array<[string, string, number, string | null]> = [
      ['1234', '', 6, 'setupWizard.pin.tooShort'],
      ['123456', '', 6, null],
      ['😀😀😀😀😀', '', 6, 'setupWizard.pin.tooShort'], // 10 code units, 5 code points
      ['😀😀😀😀😀😀', '', 6, null],
      ['a'.repeat(63), '', 4, null],
      ['a'.repeat(64), '', 4, 'setupWizard.pin.tooLong'],
      ['あ'.repeat(21), '', 4, null], // 63 bytes
      ['あ'.repeat(22), '', 4, 'setupWizard.pin.tooLong'],
      ['123456', '12345', 6, 'setupWizard.pin.mismatch'],
      ['', '', 6, null],
    ]
    for (const [pin, confirmation, min, key] of table) {
      expect(rules.forcedPinProblem(pin, confirmation, min)?.key ?? null, `${pin} ${min}`).toBe(key)
    }
    expect(rules.forcedPinProblem('1234', '', 6)).toEqual({ key: 'setupWizard.pin.tooShort', min: 6 })
  })
})

describe('reset dialog', () => {
  function keyDetails() {
    const device = useDeviceStore()
    device.applyStatus({ connected: true, deviceCount: 1, productName: 'Key', devices: [{ id: '/dev/a', productName: 'Key', vid: 1, pid: 1 }], selectedDeviceId: '/dev/a', serviceUnavailable: false })
    device.deviceInfo = { connected: true, productName: 'Key', vid: 1, pid: 1, protocol: 'ctap2', versions: [], aaguid: null, pinRetries: 8, mds: null }
    return device
  }
  function deferred() {
    let resolve!: (v: unknown) => void
    let reject!: (e: unknown) => void
    const promise = new Promise((res, rej) => ((resolve = res), (reject = rej)))
    return { promise, resolve, reject }
  }
  const step = () => q('reset-modal')?.getAttribute('data-step')

  it('follows the events through its stages to success and names the record just reset', async () => {
    keyDetails()
    const keyStore = useKeyStore()
    keyStore.resetRecordId = 'older-record'
    keyStore.currentKeyRecord = { id: 'this-record' } as never
    const named: Array<string | null> = []
    const device = useDeviceStore()
    watch(() => device.resetCompletedAt, () => named.push(keyStore.resetRecordId), { flush: 'sync' })
    const wizard = deferred()
    bridge.replies.start_reset_wizard = () => wizard.promise
    bridge.replies.get_device_status = () => ({ connected: true, deviceCount: 1, productName: 'Key', devices: [{ id: '/dev/b', productName: 'Key', vid: 1, pid: 1 }], selectedDeviceId: '/dev/b', serviceUnavailable: false })
    bridge.replies.get_device_info = () => ({ connected: true, productName: 'Key', hasPin: false })
    mountOpen(DeviceResetModal)
    await nextTick()
    q('reset-consent')!.click()
    await nextTick()
    q('reset-start')!.click()
    await nextTick()
    expect(step()).toBe('waitingForUnplug')
    const stages: Array<string | null | undefined> = []
    for (const s of ['waitingForInsert', 'waitingForTouch']) {
      bridge.handlers.get('reset-progress')!({ step: s, message: '', targetDeviceName: 'Key' })
      await nextTick()
      stages.push(step())
    }
    expect(stages).toEqual(['waitingForInsert', 'waitingForTouch'])
    expect(q('dialog-close')).toBeNull()
    wizard.resolve(null)
    await flushPromises()
    expect(step()).toBe('success')
    expect(named).toEqual(['this-record'])
  })

  it('shows a MULTIPLE_DEVICES rejection mapped and other rejections as the backend wrote them', async () => {
    keyDetails()
    const table: Array<[string, string]> = [
      ['MULTIPLE_DEVICES: 複数のセキュリティキーが接続されています。', 'More than one security key is connected. To avoid resetting the wrong key, connect only the key you want to reset.'],
      ['タイムアウトしました（キーの挿入が検知されませんでした）。', 'タイムアウトしました（キーの挿入が検知されませんでした）。'],
      ['接続されたキーが違います。\n安全のため初期化を中止しました。', '接続されたキーが違います。\n安全のため初期化を中止しました。'],
    ]
    for (const [rejection, shown] of table) {
      bridge.replies.start_reset_wizard = () => {
        throw rejection
      }
      const wrapper = mountOpen(DeviceResetModal)
      await nextTick()
      q('reset-consent')!.click()
      await nextTick()
      q('reset-start')!.click()
      await flushPromises()
      expect(step()).toBe('error')
      expect(q('reset-error-text')!.textContent).toBe(shown)
      q('dialog-close')!.click()
      wrapper.unmount()
      mounted.splice(0)
    }
    // No record is named when none was remembered.
    expect(useKeyStore().resetRecordId).toBeNull()
  })

  it('shows the failure in the dialog of a re-created screen until it was seen', async () => {
    keyDetails()
    bridge.replies.start_reset_wizard = () => {
      throw '初期化操作がキャンセルされました。'
    }
    const first = mountOpen(DeviceResetModal)
    await nextTick()
    q('reset-consent')!.click()
    await nextTick()
    q('reset-start')!.click()
    await flushPromises()
    first.unmount() // the screen owning it is re-created for the key under its new path
    mounted.splice(0)
    const second = mountOpen(DeviceResetModal)
    await nextTick()
    expect(step()).toBe('error')
    expect(q('reset-error-text')!.textContent).toBe('初期化操作がキャンセルされました。')
    // The key plugged in now may be another one: its retry waits for a fresh consent.
    let runs = 0
    bridge.replies.start_reset_wizard = () => {
      runs += 1
      throw '初期化操作がキャンセルされました。'
    }
    expect((q('reset-consent') as HTMLInputElement).checked).toBe(false)
    expect((q('reset-retry') as HTMLButtonElement).disabled).toBe(true)
    q('reset-retry')!.click()
    await flushPromises()
    expect(runs).toBe(0)
    q('reset-consent')!.click()
    await nextTick()
    q('reset-retry')!.click()
    await flushPromises()
    expect(runs).toBe(1)
    // Within the same dialog the consent given stays for the next retry.
    expect((q('reset-consent') as HTMLInputElement).checked).toBe(true)
    expect((q('reset-retry') as HTMLButtonElement).disabled).toBe(false)
    q('dialog-close')!.click()
    second.unmount()
    mounted.splice(0)
    mountOpen(DeviceResetModal)
    await nextTick()
    expect(step()).toBe('intro')
  })

  it('returns to the intro at once on cancel, then shows the cancellation', async () => {
    keyDetails()
    const wizard = deferred()
    bridge.replies.start_reset_wizard = () => wizard.promise
    bridge.replies.cancel_reset = () => {
      wizard.reject('初期化操作がキャンセルされました。')
      return null
    }
    mountOpen(DeviceResetModal)
    await nextTick()
    q('reset-consent')!.click()
    await nextTick()
    q('reset-start')!.click()
    await nextTick()
    q('reset-cancel')!.click()
    await nextTick()
    expect(step()).toBe('intro')
    await flushPromises()
    expect(step()).toBe('error')
    expect(q('reset-error-text')!.textContent).toBe('初期化操作がキャンセルされました。')
  })
})

describe('fingerprint dialog', () => {
  it('keeps the capture view after Cancel until the enrolment has ended, and only then lets the dialog close', async () => {
    const device = useDeviceStore()
    device.deviceInfo = { connected: true, productName: 'Key', vid: 1, pid: 1, protocol: 'ctap2', versions: [], aaguid: null, pinRetries: 8, mds: null, hasPin: true, supportsBio: true }
    let endEnrolment!: (reason: unknown) => void
    bridge.replies.list_fingerprints = () => []
    bridge.replies.get_bio_sensor_info = () => ({ fingerprintKind: 'touch', maxCaptureSamples: 4, maxNameLength: 15 })
    bridge.replies.start_bio_enroll = () => new Promise((_, reject) => (endEnrolment = reject))
    bridge.replies.cancel_bio_enroll = () => null
    const wrapper = mountOpen(BioManagementModal)
    const pin = document.querySelector<HTMLInputElement>('input[data-testid=bio-pin]')!
    pin.value = '123456'
    pin.dispatchEvent(new Event('input'))
    await nextTick()
    q('bio-unlock')!.click()
    await flushPromises()
    q('bio-add')!.click()
    await nextTick()
    q('bio-enroll-start')!.click()
    await flushPromises()
    expect(q('dialog-close')).toBeNull()

    // The cancel is answered at once; the key's wait ends a moment later.
    q('bio-enroll-cancel')!.click()
    await flushPromises()
    expect(q('bio-capture')).not.toBeNull()
    expect((q('bio-enroll-cancel') as HTMLButtonElement).disabled).toBe(true)
    expect(q('dialog-close')).toBeNull()
    endEnrolment('指紋登録がキャンセルされました。')
    await flushPromises()
    expect(q('bio-list')).not.toBeNull()
    q('dialog-close')!.click()
    expect(wrapper.emitted('close')).toHaveLength(1)
  })
})
