import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { setLocale } from '@/i18n'

const bridge = vi.hoisted(() => ({
  replies: {} as Record<string, (args: Record<string, unknown>) => unknown>,
  calls: [] as string[],
  handlers: new Map<string, (payload: unknown) => void>(),
}))
vi.mock('@/bridge', () => ({
  invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    bridge.calls.push(cmd)
    const reply = bridge.replies[cmd]
    if (!reply) throw `Command ${cmd} not found`
    return reply(args)
  }),
  listen: vi.fn((event: string, handler: (payload: unknown) => void) => {
    bridge.handlers.set(event, handler)
    return () => bridge.handlers.delete(event)
  }),
  getName: vi.fn(async () => 'Corvyn Keystead Manager'),
  getVersion: vi.fn(async () => '1.0.0'),
}))

const App = (await import('@/App.vue')).default

const key = { id: '/dev/hidraw0', productName: 'Test Key', vid: 1, pid: 2 }
const connected = { connected: true, deviceCount: 1, productName: 'Test Key', devices: [key], selectedDeviceId: key.id, serviceUnavailable: false }
const disconnected = { connected: false, deviceCount: 0, productName: null, devices: [], selectedDeviceId: null, serviceUnavailable: false }

function backend(mdsAvailable: boolean) {
  bridge.replies = {
    get_device_status: () => connected,
    get_device_info: () => ({ connected: true, productName: 'Test Key', protocol: 'fido2', versions: ['FIDO_2_1'], aaguid: null, pinRetries: 8, mds: null }),
    get_registered_keys: () => [],
    get_ledger_template: () => ({ version: 1, fields: [] }),
    get_mds_status: () => ({ available: mdsAvailable }),
    update_mds: () => ({ status: { available: true }, updated: true }),
  }
}

function mountApp() {
  return mount(App, { global: { plugins: [createPinia()] }, attachTo: document.body })
}

beforeEach(() => {
  window.localStorage.clear()
  bridge.calls = []
  bridge.handlers.clear()
  setLocale('en')
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

const welcomeShown = () => document.querySelector('[data-testid=welcome-dialog]') !== null
const termsShown = () => document.querySelector('[data-testid=terms-gate]') !== null

describe('App start', () => {
  it('shows the terms gate first; agreeing opens the welcome dialog once and downloads the missing database', async () => {
    backend(false)
    const wrapper = mountApp()
    await flushPromises()
    expect(termsShown()).toBe(true)
    expect(welcomeShown()).toBe(false)
    const agree = document.querySelector<HTMLButtonElement>('[data-testid=terms-agree]')!
    expect(agree.disabled).toBe(true)
    document.querySelector<HTMLInputElement>('[data-testid=terms-checkbox]')!.click()
    await flushPromises()
    expect(agree.disabled).toBe(false)
    agree.click()
    await flushPromises()
    expect(termsShown()).toBe(false)
    expect(welcomeShown()).toBe(true)
    expect(bridge.calls.filter((c) => c === 'update_mds')).toHaveLength(1)
    wrapper.unmount()

    // The next start neither asks for the terms nor welcomes again.
    bridge.calls = []
    const again = mountApp()
    await flushPromises()
    expect(termsShown()).toBe(false)
    expect(welcomeShown()).toBe(false)
    expect(bridge.calls).not.toContain('update_mds')
    again.unmount()
  })

  it('opens the welcome dialog only after the start-up loads settled, without a download when a database is cached', async () => {
    backend(true)
    window.localStorage.setItem('corvyn-terms-accepted', JSON.stringify({ version: '2026-10-13' }))
    let releaseStatus!: () => void
    const statusGate = new Promise<void>((r) => (releaseStatus = r))
    bridge.replies.get_device_status = async () => {
      await statusGate
      return connected
    }
    const wrapper = mountApp()
    await flushPromises()
    expect(welcomeShown()).toBe(false)
    releaseStatus()
    await flushPromises()
    expect(welcomeShown()).toBe(true)
    expect(document.querySelector('[data-testid=welcome-status]')!.textContent).toContain('Model database setup is complete!')
    expect(bridge.calls).not.toContain('update_mds')
    wrapper.unmount()
  })

  it('logs that the page has settled after the start-up loads, and on the first run once the download ended and the welcome was left', async () => {
    backend(false)
    const { invoke } = await import('@/bridge')
    vi.mocked(invoke).mockClear()
    let finishDownload!: () => void
    bridge.replies.update_mds = () => new Promise((r) => (finishDownload = () => r({ status: { available: true }, updated: true })))
    const logged = () => vi.mocked(invoke).mock.calls.filter(([cmd]) => cmd === 'write_frontend_log').map(([, args]) => args)
    const settle = async () => {
      await flushPromises()
      await new Promise((r) => setTimeout(r, 100)) // the frames drawn before the line
      await flushPromises()
    }
    const wrapper = mountApp()
    await settle()
    expect(termsShown()).toBe(true)
    expect(logged()).toEqual([{ level: 'info', message: 'Page settled: start-up' }])
    document.querySelector<HTMLInputElement>('[data-testid=terms-checkbox]')!.click()
    await flushPromises()
    document.querySelector<HTMLButtonElement>('[data-testid=terms-agree]')!.click()
    await settle()
    expect(welcomeShown()).toBe(true)
    finishDownload()
    await settle()
    expect(logged()).toHaveLength(1) // the welcome dialog is still open
    document.querySelector<HTMLButtonElement>('[data-testid=welcome-start]')!.click()
    await settle()
    expect(logged()).toEqual([
      { level: 'info', message: 'Page settled: start-up' },
      { level: 'info', message: 'Page settled: first run' },
    ])
    wrapper.unmount()
  })

  it('shows the connect-a-key card after the last key is unplugged', async () => {
    backend(true)
    window.localStorage.setItem('corvyn-terms-accepted', JSON.stringify({ version: '2026-10-13' }))
    window.localStorage.setItem('corvyn-mds-initial-fetch-attempted', '2026-10-14T00:00:00Z')
    const wrapper = mountApp()
    await flushPromises()
    expect(wrapper.find('[data-testid=dashboard-device-name]').text()).toBe('Test Key')
    expect(wrapper.find('[data-testid=connection-pill]').text()).toContain('Key Connected')
    bridge.handlers.get('device-status-changed')!(disconnected)
    await flushPromises()
    await new Promise((r) => setTimeout(r, 300))
    expect(wrapper.find('[data-testid=no-device-card]').exists()).toBe(true)
    expect(wrapper.find('[data-testid=connection-pill]').text()).toContain('No Key Connected')
    wrapper.unmount()
  })

  it('returns to the key settings when developer mode ends while its tools are shown', async () => {
    backend(true)
    window.localStorage.setItem('corvyn-terms-accepted', JSON.stringify({ version: '2026-10-13' }))
    window.localStorage.setItem('corvyn-mds-initial-fetch-attempted', 'x')
    window.localStorage.setItem('corvyn_dev_mode_enabled', 'true')
    const wrapper = mountApp()
    await flushPromises()
    await wrapper.find('[data-tab="dev-console"]').trigger('click')
    expect(wrapper.find('[data-tab="dev-console"]').attributes('aria-current')).toBe('page')
    await wrapper.find('[data-testid=dev-toggle]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-tab="dev-console"]').exists()).toBe(false)
    expect(wrapper.find('[data-tab="settings"]').attributes('aria-current')).toBe('page')
    wrapper.unmount()
  })
})
