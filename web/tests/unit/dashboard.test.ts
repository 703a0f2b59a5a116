import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { setLocale } from '@/i18n'

vi.mock('@/bridge', () => ({
  invoke: vi.fn(async (cmd: string) => {
    throw `Command ${cmd} not stubbed`
  }),
  listen: vi.fn(() => () => {}),
}))

const DeviceDashboardView = (await import('@/views/DeviceDashboardView.vue')).default
const { useDeviceStore } = await import('@/stores/device')
const { useKeyStore } = await import('@/stores/keyStore')
const { useMdsStore } = await import('@/stores/mds')
const { extensionKey, usbIdHex } = await import('@/device/extensions')
const { unseenResetFailure } = await import('@/components/settings/resetOutcome')

// The dialogs the screen owns are shown as stubs that tell which one is open and can send their events.
const dialogNames = ['PinManagementModal', 'PasskeyManagementModal', 'BioManagementModal', 'AuthenticatorConfigModal', 'DeviceResetModal', 'SetupWizardModal', 'HealthCheckModal']
const stubs = Object.fromEntries(
  dialogNames.map((name) => [
    name,
    {
      name,
      props: ['isOpen', 'level'],
      emits: ['close', 'open-pin-setup', 'open-playground', 'open-action'],
      template: `<div v-if="isOpen" data-open="${name}" />`,
    },
  ]),
)

function info(overrides: Record<string, unknown> = {}) {
  return {
    connected: true,
    productName: 'Test Key',
    vid: 0x1050,
    pid: 0x407,
    protocol: 'ctap2',
    versions: ['U2F_V2', 'FIDO_2_0', 'FIDO_2_1'],
    aaguid: 'ee882879-721c-4913-9775-3dfcce97072a',
    pinRetries: 8,
    mds: null,
    hasPin: true,
    supportsBio: true,
    supportsCredMgmt: true,
    supportsResidentKey: true,
    supportsAuthnrCfg: true,
    supportsSetMinPinLength: true,
    minPinLength: 4,
    maxMsgSize: 1200,
    extensions: ['credProtect', 'hmac-secret'],
    ...overrides,
  }
}

const mounted: Array<{ unmount: () => void }> = []
function mountDashboard(overrides: Record<string, unknown> = {}) {
  useDeviceStore().deviceInfo = info(overrides)
  const wrapper = mount(DeviceDashboardView, { global: { stubs }, attachTo: document.body })
  mounted.push(wrapper)
  return wrapper
}
const open = (wrapper: ReturnType<typeof mountDashboard>) => wrapper.findAll('[data-open]').map((w) => w.attributes('data-open'))

beforeEach(() => {
  setActivePinia(createPinia())
  setLocale('en')
})
afterEach(() => {
  while (mounted.length) mounted.pop()!.unmount()
  unseenResetFailure.value = null
})

describe('DeviceDashboardView', () => {
  it.each([
    ['a FIDO2 key with a PIN', {}, { banner: false, u2f: false, mds: true, disabled: [] as string[] }],
    ['a FIDO2 key without a PIN', { hasPin: false }, { banner: true, u2f: false, mds: true, disabled: [] }],
    ['a key without credential management or bio', { supportsCredMgmt: false, supportsBio: false }, { banner: false, u2f: false, mds: true, disabled: ['action-passkeys', 'action-bio'] }],
    ['a key without configuration', { supportsAuthnrCfg: false, supportsSetMinPinLength: false }, { banner: false, u2f: false, mds: true, disabled: ['action-config'] }],
    [
      'a U2F-only key',
      { protocol: 'u2f', hasPin: false, versions: ['U2F_V2'], aaguid: '' },
      { banner: false, u2f: true, mds: false, disabled: ['action-pin', 'action-passkeys', 'action-bio', 'action-config', 'action-reset', 'open-health-check'] },
    ],
  ])('shows %s with its banner, notices and enabled actions', (_name, overrides, expected) => {
    const wrapper = mountDashboard(overrides)
    expect(wrapper.find('[data-testid=setup-banner]').exists()).toBe(expected.banner)
    expect(wrapper.find('[data-testid=dashboard-u2f-notice]').exists()).toBe(expected.u2f)
    expect(wrapper.find('[data-testid=dashboard-mds]').exists()).toBe(expected.mds)
    const all = ['action-pin', 'action-passkeys', 'action-bio', 'action-config', 'action-reset', 'open-health-check']
    const disabled = all.filter((id) => wrapper.find(`[data-testid=${id}]`).attributes('disabled') !== undefined)
    expect(disabled.sort()).toEqual([...expected.disabled].sort())
  })

  it.each([
    [3, 'text-rose-400', '3'],
    [4, 'text-emerald-300', '4'],
    [null, null, 'Unknown'],
  ])('shows %s PIN retries in its colour', (retries, tint, text) => {
    const wrapper = mountDashboard({ pinRetries: retries })
    const shown = wrapper.get('[data-testid=card-pin-retries]')
    expect(shown.text()).toBe(text)
    if (tint) expect(shown.classes()).toContain(tint)
  })

  it('shows a minimum PIN length above 4 only, and ignores clicks on the PIN card of a U2F-only key', async () => {
    expect(mountDashboard({ minPinLength: 4 }).find('[data-testid=card-pin-min]').exists()).toBe(false)
    expect(mountDashboard({ minPinLength: 6 }).get('[data-testid=card-pin-min]').text()).toContain('6 characters')
    const u2f = mountDashboard({ protocol: 'u2f' })
    await u2f.get('[data-testid=card-pin]').trigger('click')
    expect(open(u2f)).toEqual([])
    const fido = mountDashboard()
    await fido.get('[data-testid=card-pin]').trigger('click')
    expect(open(fido)).toEqual(['PinManagementModal'])
  })

  it.each([
    ['a summary with a certification and a notice', { certification: 'FIDO_CERTIFIED_L2', notCertified: false, updateAvailable: true, securityNotices: [{ status: 'USER_VERIFICATION_BYPASS', effectiveDate: '2025-01-02', authenticatorVersion: 5, url: 'https://example.test/r', certificationDescriptor: null }] }, true, ['dashboard-certification', 'dashboard-update', 'dashboard-security']],
    ['an uncertified model', { certification: null, notCertified: true, updateAvailable: false, securityNotices: [] }, true, ['dashboard-not-certified']],
    ['no summary and no database', null, false, ['dashboard-mds-hint']],
    ['no summary with a database', null, true, ['dashboard-not-listed']],
  ])('reads the model block from %s', (_name, summary, databaseCached, shown) => {
    useMdsStore().status = { available: databaseCached, no: 1, nextUpdate: null, fetchedAt: null, entryCount: 1, isStale: false, legalHeader: null }
    const mds = summary && { description: 'Model', friendlyNames: {}, icon: null, authenticatorVersion: null, timeOfLastStatusChange: null, ...summary }
    const wrapper = mountDashboard({ mds })
    const ids = ['dashboard-certification', 'dashboard-not-certified', 'dashboard-update', 'dashboard-security', 'dashboard-mds-hint', 'dashboard-not-listed']
    expect(ids.filter((id) => wrapper.find(`[data-testid=${id}]`).exists())).toEqual(shown)
  })

  it('opens the model database from its hint, and the health check acts on every action id', async () => {
    useMdsStore().status = null
    const wrapper = mountDashboard()
    await wrapper.get('[data-testid=dashboard-open-mds]').trigger('click')
    expect(wrapper.emitted('open-mds')).toHaveLength(1)

    const cases: Array<[string, string | null, string | null]> = [
      ['pin', 'PinManagementModal', null],
      ['bio', 'BioManagementModal', null],
      ['passkey', 'PasskeyManagementModal', null],
      ['authnrConfig', 'AuthenticatorConfigModal', null],
      ['reset', 'DeviceResetModal', null],
      ['register', null, 'open-register'],
      ['mds', null, 'open-mds'],
    ]
    for (const [action, dialog, event] of cases) {
      const screen = mountDashboard()
      await screen.get('[data-testid=open-health-check]').trigger('click')
      expect(open(screen)).toEqual(['HealthCheckModal'])
      screen.findComponent({ name: 'HealthCheckModal' }).vm.$emit('open-action', action)
      await flushPromises()
      expect(open(screen)).toEqual(dialog ? [dialog] : [])
      if (event) expect(screen.emitted(event)).toHaveLength(1)
    }
  })

  it.each([
    ['before', true],
    ['after', false],
  ])('opens the reset dialog of a re-created screen on a failure that came %s it was created', async (_when, failedFirst) => {
    const failure = '初期化操作がキャンセルされました。'
    if (failedFirst) unseenResetFailure.value = failure
    const screen = mountDashboard()
    await flushPromises()
    expect(open(screen)).toEqual(failedFirst ? ['DeviceResetModal'] : [])
    unseenResetFailure.value = failure
    await flushPromises()
    expect(open(screen)).toEqual(['DeviceResetModal'])
  })

  it('hands the PIN setup over from the other dialogs and sends the wizard to the playground', async () => {
    const wrapper = mountDashboard({ hasPin: false })
    await wrapper.get('[data-testid=action-passkeys]').trigger('click')
    wrapper.findComponent({ name: 'PasskeyManagementModal' }).vm.$emit('close')
    wrapper.findComponent({ name: 'PasskeyManagementModal' }).vm.$emit('open-pin-setup')
    await flushPromises()
    expect(open(wrapper)).toEqual(['PinManagementModal'])
    await wrapper.get('[data-testid=open-setup-wizard]').trigger('click')
    wrapper.findComponent({ name: 'SetupWizardModal' }).vm.$emit('open-playground')
    await flushPromises()
    expect(open(wrapper)).toEqual(['PinManagementModal'])
    expect(wrapper.emitted('open-playground')).toHaveLength(1)
  })

  it('identifies the key: a record is named, none is an error; the button is absent with an empty ledger', async () => {
    const keyStore = useKeyStore()
    const empty = mountDashboard()
    expect(empty.find('[data-testid=dashboard-identify]').exists()).toBe(false)
    keyStore.registeredKeys = [{ id: 'r', nickname: 'Desk' } as never]
    const identify = vi.spyOn(keyStore, 'identifyConnectedKey').mockResolvedValueOnce({ id: 'r', nickname: 'Desk' } as never).mockResolvedValueOnce(null)
    const wrapper = mountDashboard()
    await wrapper.get('[data-testid=dashboard-identify]').trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-testid=dashboard-feedback]').text()).toContain('This key was identified as "Desk".')
    await wrapper.get('[data-testid=dashboard-identify]').trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-testid=dashboard-feedback]').text()).toContain('No matching key record found')
    expect(identify).toHaveBeenCalledTimes(2)
  })

  it.each([
    ['credProtect', 'credProtect'],
    ['CREDPROTECT', 'credProtect'],
    [' hmac-secret ', 'hmacSecret'],
    ['largeBlobKey', 'largeBlob'],
    ['appidExclude', 'appid'],
    ['somethingNew', 'unknown'],
  ])('describes the extension %j with %s', (name, key) => {
    expect(extensionKey(name)).toBe(key)
  })

  it('writes USB ids as four upper-case hex digits', () => {
    expect(usbIdHex(0x1050)).toBe('0x1050')
    expect(usbIdHex(0x407)).toBe('0x0407')
    expect(usbIdHex(0xabc)).toBe('0x0ABC')
  })
})
