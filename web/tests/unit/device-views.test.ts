import { beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { setLocale } from '@/i18n'
import type { RegisteredKeyRecord } from '@/types/ledger'

vi.mock('@/bridge', () => ({
  invoke: vi.fn(async () => ({ connected: true, deviceCount: 2, devices: [], selectedDeviceId: null })),
  listen: vi.fn(() => () => {}),
}))

const DeviceSelector = (await import('@/components/device/DeviceSelector.vue')).default
const NoDeviceCard = (await import('@/components/device/NoDeviceCard.vue')).default
const { useDeviceStore } = await import('@/stores/device')
const { useKittingStore } = await import('@/stores/kitting')
const { useKeyStore } = await import('@/stores/keyStore')

const keys = [
  { id: 'a', productName: 'Key', vid: 1, pid: 1 },
  { id: 'b', productName: 'Key', vid: 1, pid: 1 },
]

beforeEach(() => {
  setActivePinia(createPinia())
  setLocale('en')
})

describe('DeviceSelector', () => {
  it('is hidden for one key and locked while a key operation runs', async () => {
    const device = useDeviceStore()
    device.applyStatus({ connected: true, deviceCount: 1, devices: [keys[0]!], selectedDeviceId: 'a' })
    const wrapper = mount(DeviceSelector)
    expect(wrapper.find('select').exists()).toBe(false)

    device.applyStatus({ connected: true, deviceCount: 2, devices: keys, selectedDeviceId: 'a' })
    await wrapper.vm.$nextTick()
    const select = wrapper.get('select')
    expect(select.attributes('disabled')).toBeUndefined()
    expect(select.attributes('aria-label')).toBe('Select the key to manage (2 connected)')
    expect(wrapper.findAll('option').map((o) => o.text())).toEqual(['Key #1', 'Key #2'])

    useKittingStore().phase = 'processing'
    await wrapper.vm.$nextTick()
    expect(select.attributes('disabled')).toBeDefined()
    useKittingStore().phase = 'idle'
    device.isHealthChecking = true
    await wrapper.vm.$nextTick()
    expect(select.attributes('disabled')).toBeDefined()
  })

  it('selects the chosen key', async () => {
    const device = useDeviceStore()
    device.applyStatus({ connected: true, deviceCount: 2, devices: keys, selectedDeviceId: 'a' })
    const spy = vi.spyOn(device, 'selectDevice').mockResolvedValue()
    const wrapper = mount(DeviceSelector)
    await wrapper.get('select').setValue('b')
    expect(spy).toHaveBeenCalledWith('b')
  })
})

describe('NoDeviceCard', () => {
  it('waits for a key, counts the ledger and opens the guide from the troubleshooting section', async () => {
    useKeyStore().registeredKeys = [{ id: 'r1', nickname: 'Office' } as RegisteredKeyRecord]
    const wrapper = mount(NoDeviceCard)
    expect(wrapper.text()).toContain('Waiting for USB connection...')
    expect(wrapper.text()).toContain('1 keys')
    expect(wrapper.text()).not.toContain('Open Detailed OS Troubleshooting Guide')
    await wrapper.findAll('button').find((b) => b.text().includes('Key not recognized'))!.trigger('click')
    await wrapper.findAll('button').find((b) => b.text().includes('Open Detailed OS Troubleshooting Guide'))!.trigger('click')
    expect(wrapper.emitted('open-permission-guide')).toHaveLength(1)
  })

  it('shows the service alert instead of the waiting pill when the service is unavailable', () => {
    useDeviceStore().serviceUnavailable = true
    const wrapper = mount(NoDeviceCard)
    expect(wrapper.text()).toContain('Cannot connect to the FIDO service')
    expect(wrapper.text()).not.toContain('Waiting for USB connection...')
  })
})
