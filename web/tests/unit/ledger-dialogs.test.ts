import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { setLocale } from '@/i18n'
import type { RegisteredKeyRecord } from '@/types/ledger'
import { deferred, type Deferred } from './deferred'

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
  saveDialog: vi.fn(async () => null),
}))

const KeyRegisterModal = (await import('@/components/ledger/KeyRegisterModal.vue')).default
const CustomFieldInputs = (await import('@/components/ledger/CustomFieldInputs.vue')).default
const SetupWizardModal = (await import('@/components/ledger/SetupWizardModal.vue')).default
const { useDeviceStore } = await import('@/stores/device')
const { useKeyStore } = await import('@/stores/keyStore')

function record(id: string, extra: Partial<RegisteredKeyRecord> = {}): RegisteredKeyRecord {
  return {
    id,
    credentialId: `c-${id}`,
    protocol: 'ctap2',
    rpId: 'x',
    nickname: `Key ${id}`,
    colorTag: '#3B82F6',
    memo: 'm',
    tags: ['x', 'y'],
    productName: 'Model',
    aaguid: '',
    registeredAt: '2026-01-01T00:00:00Z',
    lastConnectedAt: '',
    ...extra,
  }
}

const $ = (id: string) => document.querySelector<HTMLElement>(`[data-testid=${id}]`)
const mounted: Array<{ unmount: () => void }> = []
function mountRegister(props: Record<string, unknown> = {}) {
  const wrapper = mount(KeyRegisterModal, { props: { isOpen: true, ...props }, attachTo: document.body })
  mounted.push(wrapper)
  return wrapper
}
function setInfo(info: Record<string, unknown>) {
  const device = useDeviceStore()
  device.deviceInfo = { connected: true, productName: 'Test Key', vid: 1, pid: 2, protocol: 'ctap2', versions: ['FIDO_2_1'], aaguid: '', pinRetries: 8, mds: null, ...info }
}
async function type(id: string, value: string) {
  const el = $(id) as HTMLInputElement
  el.value = value
  el.dispatchEvent(new Event('input'))
  await flushPromises()
}
async function submit() {
  ;($('register-submit') as HTMLButtonElement).click()
  await flushPromises()
}

beforeEach(() => {
  setActivePinia(createPinia())
  setLocale('en')
  bridge.calls = []
  bridge.replies = { get_registered_keys: () => [] }
})
afterEach(() => {
  while (mounted.length) mounted.pop()!.unmount()
  vi.restoreAllMocks()
})

describe('KeyRegisterModal', () => {
  it.each([
    ['a FIDO2 key without a PIN', { hasPin: false }, 'No PIN set', false, true],
    ['a key with a sensor but no PIN', { hasPin: false, supportsBio: true, supportsUserVerification: true }, 'No PIN set', false, true],
    ['a key with a PIN', { hasPin: true }, 'Verify with PIN', true, false],
    ['a key that verifies on its own', { hasPin: true, supportsUserVerification: true }, 'Verify on the key', false, false],
    ['a U2F-only key', { protocol: 'u2f', hasPin: false }, 'U2F-only key', false, false],
  ])('opens for %s in its verification state', async (_name, info, panelTitle, pinField, submitDisabled) => {
    setInfo(info)
    mountRegister()
    await flushPromises()
    expect($('register-auth-panel')!.textContent).toContain(panelTitle)
    expect(!!$('register-pin')).toBe(pinField)
    expect(($('register-submit') as HTMLButtonElement).disabled).toBe(submitDisabled)
  })

  it('turns the PIN field on when the key answers that a PIN is required', async () => {
    setInfo({ hasPin: true, supportsUserVerification: true })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    bridge.replies.register_key = () => {
      throw 'PIN_REQUIRED: PIN が必要です'
    }
    mountRegister()
    await flushPromises()
    expect($('register-pin')).toBeNull()
    await submit()
    expect(bridge.calls.find((c) => c.cmd === 'register_key')!.args).toMatchObject({ pin: null, allowTouchOnly: false })
    expect($('register-pin')).not.toBeNull()
    expect($('register-feedback')!.textContent).toContain('This key needs its PIN for registration.')
  })

  it('stops before any command on a blank nickname or a missing PIN', async () => {
    setInfo({ hasPin: true })
    mountRegister()
    await flushPromises()
    await type('register-nickname', '   ')
    await submit()
    expect($('register-feedback')!.textContent).toContain('Enter a nickname.')
    await type('register-nickname', 'Key')
    await type('register-pin', '  ')
    await submit()
    expect($('register-feedback')!.textContent).toContain('Enter the PIN.')
    expect(bridge.calls.filter((c) => c.cmd === 'register_key')).toEqual([])
  })

  it('registers with trimmed texts and parsed tags, and closes on an already-registered answer with the notice', async () => {
    setInfo({ hasPin: true })
    bridge.replies.register_key = (args) => ({ record: record('r', { nickname: 'Existing' }), isAlreadyRegistered: args.nickname === 'again' })
    const wrapper = mountRegister()
    await flushPromises()
    expect(($('register-nickname') as HTMLInputElement).value).toBe('Test Key')
    await type('register-nickname', '  Desk  ')
    await type('register-pin', ' 123456 ')
    await type('register-tags', ' a , ,b ')
    await submit()
    expect(bridge.calls.find((c) => c.cmd === 'register_key')!.args).toEqual({
      nickname: 'Desk',
      colorTag: '#10B981',
      memo: '',
      tags: ['a', 'b'],
      pin: '123456',
      customFields: {},
      allowTouchOnly: false,
    })
    expect($('register-success')).not.toBeNull()

    await wrapper.setProps({ isOpen: false })
    await wrapper.setProps({ isOpen: true })
    await type('register-nickname', 'again')
    await type('register-pin', '123456')
    await submit()
    expect(wrapper.emitted('close')).toHaveLength(1)
    expect(useKeyStore().alreadyRegisteredNotice).toEqual({ nickname: 'Existing' })
  })

  it('edits a record without a PIN, a verification panel or the slot note', async () => {
    setInfo({ hasPin: false })
    const target = record('r1', { customFields: { f: 3 } })
    useKeyStore().ledgerTemplate = {
      version: 1,
      fields: [{ id: 'f', label: 'Count', fieldType: 'number', required: true, defaultValue: null, options: [], min: null, max: null, maxLength: null, archived: false }],
    }
    bridge.replies.update_key_memo = (args) => ({ ...target, ...args })
    mountRegister({ isEditMode: true, targetRecord: target })
    await flushPromises()
    expect($('register-auth-panel')).toBeNull()
    expect($('register-pin')).toBeNull()
    expect($('register-zero-slot')).toBeNull()
    expect(($('register-tags') as HTMLInputElement).value).toBe('x, y')
    await submit()
    expect(bridge.calls.find((c) => c.cmd === 'update_key_memo')!.args).toEqual({
      id: 'r1',
      nickname: 'Key r1',
      colorTag: '#3B82F6',
      memo: 'm',
      tags: ['x', 'y'],
      customFields: { f: 3 },
      recordVersion: '2026-01-01T00:00:00Z',
    })
    expect(bridge.calls.some((c) => c.cmd === 'register_key')).toBe(false)
  })

  it('refills the form from the stored record when another window saved it first, and saves on that version', async () => {
    setInfo({ hasPin: true })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const stale = record('r1', { updatedAt: '2026-02-01T00:00:00Z' })
    let stored = record('r1', { memo: 'saved elsewhere', updatedAt: '2026-03-01T00:00:00Z' })
    bridge.replies.get_registered_keys = () => [stored]
    bridge.replies.update_key_memo = (args) => {
      if (args.recordVersion !== (stored.updatedAt ?? stored.registeredAt)) throw 'RECORD_CHANGED: このキーの登録情報は別のウィンドウで変更されました。'
      return (stored = { ...stored, nickname: args.nickname as string, memo: args.memo as string, updatedAt: '2026-04-01T00:00:00Z' })
    }
    mountRegister({ isEditMode: true, targetRecord: stale })
    await flushPromises()
    await type('register-nickname', 'Renamed')
    await submit()
    expect($('register-success')).toBeNull()
    expect($('register-feedback')!.textContent).toContain('changed in another window, so nothing was saved')
    expect(($('register-memo') as HTMLTextAreaElement).value).toBe('saved elsewhere')
    expect(($('register-nickname') as HTMLInputElement).value).toBe('Key r1')
    expect(useKeyStore().registeredKeys).toEqual([stored])

    await type('register-nickname', 'Renamed')
    await submit()
    expect($('register-success')).not.toBeNull()
    expect(bridge.calls.filter((c) => c.cmd === 'update_key_memo').map((c) => c.args.recordVersion)).toEqual(['2026-02-01T00:00:00Z', '2026-03-01T00:00:00Z'])
    expect(stored).toMatchObject({ nickname: 'Renamed', memo: 'saved elsewhere' })
  })

  it.each([
    ['en', 'Key No Longer in the Ledger', "'Key r1' was removed from the ledger in another window, so your changes were not saved.", 'Close'],
    ['ja', 'このキーは台帳にありません', '「Key r1」は別のウィンドウで台帳から削除されていたため、変更を保存しませんでした。', '閉じる'],
  ] as const)('in %s, leaves only Close once the ledger re-read after a refused save no longer holds the record', async (locale, title, message, close) => {
    setLocale(locale)
    setInfo({ hasPin: true })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const target = record('r1')
    let ledger = [target]
    let refusal = 'TEMPLATE_INVALID: 「Count」は必須の項目です。'
    bridge.replies.get_registered_keys = () => ledger
    bridge.replies.update_key_memo = () => {
      throw refusal
    }
    const wrapper = mountRegister({ isEditMode: true, targetRecord: target })
    await flushPromises()
    // Refused while the record is still stored: the form stays to be corrected.
    await submit()
    expect($('register-feedback')!.textContent).toContain(refusal)
    expect($('register-submit')).not.toBeNull()

    // Another window deleted the record: the backend's text gives no code, the re-read ledger tells.
    ledger = []
    refusal = '指定されたキーが見つかりません。'
    await type('register-memo', 'Lent out')
    await submit()
    expect($('register-form')).toBeNull()
    expect(document.querySelector('[role=dialog]')!.getAttribute('aria-label')).toBe(title)
    expect($('register-removed')!.textContent).toContain(message)
    expect(document.body.textContent).not.toContain(refusal)
    const buttons = [...document.querySelectorAll('[role=dialog] footer button')].map((b) => b.textContent!.trim())
    expect(buttons).toEqual([close])
    expect(document.activeElement).toBe($('register-done'))
    $('register-done')!.click()
    expect(wrapper.emitted('close')).toHaveLength(1)
    expect(bridge.calls.filter((c) => c.cmd === 'update_key_memo')).toHaveLength(2)

    // Opened again on another record, the dialog is a form again.
    await wrapper.setProps({ isOpen: false })
    await wrapper.setProps({ isOpen: true, targetRecord: record('r2') })
    expect(($('register-nickname') as HTMLInputElement).value).toBe('Key r2')
  })

  it.each([
    ['a refusal', (reply: Deferred<RegisteredKeyRecord>) => reply.fail('RECORD_CHANGED: このキーの登録情報は別のウィンドウで変更されました。')],
    ['a success', (reply: Deferred<RegisteredKeyRecord>) => reply.release(record('r1', { nickname: 'Renamed', updatedAt: '2026-03-01T00:00:00Z' }))],
  ])('leaves the form of a later opening alone when %s to a save sent from an earlier one arrives', async (_name, answer) => {
    setInfo({ hasPin: true })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const ledger = [record('r1', { memo: 'saved elsewhere', updatedAt: '2026-03-01T00:00:00Z' }), record('r2')]
    bridge.replies.get_registered_keys = () => ledger
    const replies = [deferred<RegisteredKeyRecord>(), deferred<RegisteredKeyRecord>()]
    bridge.replies.update_key_memo = () => replies[bridge.calls.filter((c) => c.cmd === 'update_key_memo').length - 1].promise
    const wrapper = mountRegister({ isEditMode: true, targetRecord: record('r1') })
    await flushPromises()
    await type('register-nickname', 'Renamed')
    await submit()

    // Closed while the save waits, then opened on another record: a form of its own, with Save usable.
    await wrapper.setProps({ isOpen: false })
    await wrapper.setProps({ isOpen: true, targetRecord: record('r2') })
    const save = $('register-submit') as HTMLButtonElement
    expect(save.disabled).toBe(false)
    await type('register-nickname', 'Typed')
    await submit()
    expect(bridge.calls.filter((c) => c.cmd === 'update_key_memo').map((c) => [c.args.id, c.args.nickname])).toEqual([
      ['r1', 'Renamed'],
      ['r2', 'Typed'],
    ])

    answer(replies[0])
    await flushPromises()
    expect(document.querySelector('[role=dialog]')!.getAttribute('aria-label')).toBe('Edit Key Details')
    expect(($('register-nickname') as HTMLInputElement).value).toBe('Typed')
    expect(($('register-memo') as HTMLTextAreaElement).value).toBe('m')
    expect($('register-feedback')?.textContent ?? '').toBe('')
    expect(save.disabled).toBe(true)
    expect(useKeyStore().registeredKeys).toEqual(ledger)

    replies[1].release(record('r2', { nickname: 'Typed' }))
    await flushPromises()
    expect($('register-summary-nickname')!.textContent).toBe('Typed')
  })

  it.each([
    ['lands first with a list that still holds the record', true],
    ['answers after it', false],
  ])('shows the removed record when a read started after the refused save\'s re-read %s', async (_name, newerFirst) => {
    setInfo({ hasPin: true })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const target = record('r1')
    useKeyStore().registeredKeys = [target]
    const reads = [deferred<RegisteredKeyRecord[]>(), deferred<RegisteredKeyRecord[]>()]
    bridge.replies.get_registered_keys = () => reads[bridge.calls.filter((c) => c.cmd === 'get_registered_keys').length - 1].promise
    bridge.replies.update_key_memo = () => {
      throw '指定されたキーが見つかりません。'
    }
    mountRegister({ isEditMode: true, targetRecord: target })
    await flushPromises()
    await submit()
    // Another read (a key plugged in and identified, say) starts while the re-read is on its way.
    const newer = useKeyStore().fetchRegisteredKeys()
    if (newerFirst) reads[1].release([target])
    await flushPromises()
    reads[0].release([])
    await flushPromises()
    if (!newerFirst) reads[1].release([])
    await newer
    await flushPromises()
    expect($('register-form')).toBeNull()
    expect($('register-removed')!.textContent).toContain("'Key r1' was removed from the ledger in another window")
    expect(document.body.textContent).not.toContain('指定されたキーが見つかりません。')
    expect([...document.querySelectorAll('[role=dialog] footer button')].map((b) => b.textContent!.trim())).toEqual(['Close'])
  })
})

describe('CustomFieldInputs', () => {
  it('renders nothing without fields', () => {
    const wrapper = mount(CustomFieldInputs, { props: { fields: [], modelValue: {} } })
    expect(wrapper.find('[data-testid=custom-field-inputs]').exists()).toBe(false)
  })

  it('passes up a new object with the one value changed, and counts code points against the limit', async () => {
    const fields = [
      { id: 't', label: 'Name', fieldType: 'text' as const, required: true, defaultValue: null, options: [], min: null, max: null, maxLength: 2, archived: false },
      { id: 'c', label: 'Flag', fieldType: 'checkbox' as const, required: false, defaultValue: null, options: [], min: null, max: null, maxLength: null, archived: false },
      { id: 'n', label: 'N', fieldType: 'number' as const, required: false, defaultValue: null, options: [], min: 1, max: null, maxLength: null, archived: false },
    ]
    const value = { t: '😀😀😀', c: false, n: '' }
    const wrapper = mount(CustomFieldInputs, { props: { fields, modelValue: value } })
    expect(wrapper.text()).toContain('Name*')
    expect(wrapper.text()).toContain('3 / 2 characters')
    expect(wrapper.find('.text-rose-400.text-right, p.text-rose-400').exists()).toBe(true)
    expect(wrapper.text()).toContain('1 or more')
    await wrapper.find('#cf-c').setValue(true)
    expect(wrapper.emitted('update:modelValue')![0]).toEqual([{ t: '😀😀😀', c: true, n: '' }])
    expect(value.c).toBe(false)
  })
})

describe('SetupWizardModal', () => {
  async function openWizard(info: Record<string, unknown>, records: RegisteredKeyRecord[] = [], resetRecordId: string | null = null) {
    setInfo({ hasPin: false, aaguid: 'ee882879-721c-4913-9775-3dfcce97072a', ...info })
    const keyStore = useKeyStore()
    keyStore.registeredKeys = records
    keyStore.rememberResetRecord(resetRecordId)
    const device = useDeviceStore()
    const setPin = vi.fn(async () => {})
    Object.assign(device, { setPin })
    const wrapper = mount(SetupWizardModal, { props: { isOpen: true }, attachTo: document.body })
    mounted.push(wrapper)
    await flushPromises()
    return { wrapper, setPin }
  }
  const click = async (id: string) => {
    ;($(id) as HTMLButtonElement).click()
    await flushPromises()
  }

  it('counts four steps without a sensor and five with one; the PIN step checks length and confirmation', async () => {
    const { setPin } = await openWizard({ minPinLength: 6 })
    await click('wizard-start')
    expect($('wizard-step-count')!.textContent).toBe('Step 2 / 4')
    await type('wizard-pin', '12345')
    expect($('wizard-pin-message')!.textContent).toBe('The PIN needs at least 6 characters.')
    await type('wizard-pin', 'x'.repeat(64))
    expect($('wizard-pin-message')!.textContent).toBe('The PIN is too long (63 bytes of UTF-8 at most).')
    await type('wizard-pin', '123456')
    await type('wizard-pin-confirm', '123456')
    await click('wizard-pin-submit')
    expect(setPin).toHaveBeenCalledWith('123456')
    expect($('wizard-step-register')).not.toBeNull()
    while (mounted.length) mounted.pop()!.unmount()
    await openWizard({ supportsBio: true })
    expect($('wizard-step-count')!.textContent).toBe('Step 1 / 5')
  })

  it('starts re-registration with the reset record first and holds the button until another model is confirmed', async () => {
    const reset = record('reset', { nickname: 'Reset key', aaguid: 'cb69481e-8ff7-4039-93ec-0a2729a154a8' })
    const { setPin } = await openWizard({}, [record('other', { lastConnectedAt: '2026-09-01T00:00:00Z' }), reset], 'reset')
    bridge.replies.reregister_key = (args) => ({ ...reset, id: args.recordId as string })
    await click('wizard-start')
    await type('wizard-pin', '1357')
    await type('wizard-pin-confirm', '1357')
    await click('wizard-pin-submit')
    expect(setPin).toHaveBeenCalled()
    const target = $('wizard-reregister-target') as HTMLSelectElement
    expect(target.value).toBe('reset')
    expect(Array.from(target.options).map((o) => o.value)).toEqual(['reset', 'other'])
    expect(($('wizard-register') as HTMLButtonElement).disabled).toBe(true)
    ;($('wizard-mismatch-confirm') as HTMLInputElement).click()
    await flushPromises()
    expect(($('wizard-register') as HTMLButtonElement).disabled).toBe(false)
    await click('wizard-register')
    expect(bridge.calls.find((c) => c.cmd === 'reregister_key')!.args).toEqual({ recordId: 'reset', pin: '1357', allowModelMismatch: true })
    expect($('wizard-done-list')!.textContent).toContain('Registered again, keeping the entry "Reset key"')
    expect(useKeyStore().resetRecordId).toBeNull()
  })
})
