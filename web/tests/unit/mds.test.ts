import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { setLocale } from '@/i18n'
import { deferred } from './deferred'

const bridge = vi.hoisted(() => ({
  replies: {} as Record<string, (args: Record<string, unknown>) => unknown>,
  calls: [] as string[],
}))
vi.mock('@/bridge', () => ({
  invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    bridge.calls.push(cmd)
    const reply = bridge.replies[cmd]
    if (!reply) throw `Command ${cmd} not found`
    return reply(args)
  }),
  listen: vi.fn(() => () => {}),
}))

const MdsModal = (await import('@/components/mds/MdsModal.vue')).default
const { useMdsStore } = await import('@/stores/mds')
const { useDeviceStore } = await import('@/stores/device')
const { pickDisplayName } = await import('@/device/displayName')

const stored = {
  available: true,
  no: 42,
  nextUpdate: '',
  fetchedAt: '2026-12-16T06:16:56.123+00:00',
  entryCount: 100,
  isStale: true,
  legalHeader: 'Terms <b>of</b> use',
}
const missing = { available: false, no: null, nextUpdate: null, fetchedAt: null, entryCount: 0, isStale: false, legalHeader: null }

// A reply that waits until the test releases it.
const $ = (id: string) => document.querySelector<HTMLElement>(`[data-testid=${id}]`)
const button = (id: string) => $(id) as HTMLButtonElement

const mounted: Array<{ unmount: () => void }> = []
function mountModal() {
  const wrapper = mount(MdsModal, { props: { isOpen: true }, attachTo: document.body })
  mounted.push(wrapper)
  return wrapper
}

beforeEach(() => {
  setActivePinia(createPinia())
  bridge.calls = []
  bridge.replies = { get_mds_status: () => missing }
  setLocale('en')
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  while (mounted.length) mounted.pop()!.unmount()
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

describe('mds store', () => {
  it('keeps updating set until the selected key has been looked up again', async () => {
    const lookup = deferred<void>()
    bridge.replies.update_mds = () => ({ status: stored, updated: true })
    const device = useDeviceStore()
    const refresh = vi.spyOn(device, 'refreshMds').mockImplementation(() => lookup.promise)
    const mds = useMdsStore()
    const running = mds.update()
    await flushPromises()
    expect(refresh).toHaveBeenCalledTimes(1)
    expect(mds.isUpdating).toBe(true)
    expect(mds.status).toEqual(stored)
    lookup.release()
    await running
    expect(mds.isUpdating).toBe(false)
  })

  it('does not look the key up again when nothing changed, and throws failures as text', async () => {
    const device = useDeviceStore()
    const refresh = vi.spyOn(device, 'refreshMds')
    const mds = useMdsStore()
    bridge.replies.update_mds = () => ({ status: stored, updated: false })
    await expect(mds.update()).resolves.toEqual({ status: stored, updated: false })
    expect(refresh).not.toHaveBeenCalled()
    bridge.replies.update_mds = () => {
      throw new Error('MDS_NETWORK: down')
    }
    await expect(mds.update()).rejects.toBe('Error: MDS_NETWORK: down')
    expect(mds.isUpdating).toBe(false)
    expect(mds.status).toEqual(stored)
  })

  it('keeps the last status when reading it fails', async () => {
    const mds = useMdsStore()
    bridge.replies.get_mds_status = () => stored
    await mds.fetchStatus()
    bridge.replies.get_mds_status = () => {
      throw 'gone'
    }
    await mds.fetchStatus()
    expect(mds.status).toEqual(stored)
  })
})

describe('MdsModal', () => {
  it('reads the status on every opening and shows not downloaded without data', async () => {
    const wrapper = mountModal()
    await flushPromises()
    expect($('mds-not-fetched')?.textContent).toBe('Not downloaded yet')
    await wrapper.setProps({ isOpen: false })
    await wrapper.setProps({ isOpen: true })
    await flushPromises()
    expect(bridge.calls.filter((c) => c === 'get_mds_status')).toHaveLength(2)
    expect($('mds-stale')).toBeNull()
    expect($('mds-legal-header')).toBeNull()
  })

  it('shows the stored rows, "-" for an empty next update, the legal header as text and the stale box', async () => {
    bridge.replies.get_mds_status = () => stored
    mountModal()
    await flushPromises()
    expect($('mds-no')?.textContent).toBe('42')
    expect($('mds-next-update')?.textContent).toBe('-')
    expect($('mds-entry-count')?.textContent).toBe('100 models')
    expect($('mds-fetched-at')?.textContent).toBe(new Date(stored.fetchedAt).toLocaleString('en'))
    expect($('mds-legal-header')?.textContent).toContain('Terms <b>of</b> use')
    expect($('mds-legal-header')?.querySelector('b')).toBeNull()
    expect($('mds-stale')?.textContent).toContain('The next scheduled update date has passed.')
  })

  it('starts one download however often pressed, and cannot be closed until it ends', async () => {
    const reply = deferred<unknown>()
    bridge.replies.update_mds = () => reply.promise
    const wrapper = mountModal()
    await flushPromises()
    button('mds-update').click()
    button('mds-update').click()
    await flushPromises()
    expect(bridge.calls.filter((c) => c === 'update_mds')).toHaveLength(1)
    expect(button('mds-update').disabled).toBe(true)
    expect(button('mds-update').textContent).toContain('Downloading...')
    expect(button('mds-close').disabled).toBe(true)
    expect(button('dialog-close').disabled).toBe(true)
    // Escape and the backdrop go through the same request, which is ignored now.
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    ;(document.querySelector('.modal-overlay') as HTMLElement).click()
    expect(wrapper.emitted('close')).toBeUndefined()

    reply.release({ status: { ...stored, isStale: false }, updated: false })
    await flushPromises()
    expect($('mds-feedback')?.textContent).toContain('The model database is already up to date.')
    expect(button('mds-close').disabled).toBe(false)
    button('mds-close').click()
    button('dialog-close').click()
    expect(wrapper.emitted('close')).toHaveLength(2)
  })

  it.each([
    ['MDS_RATE_LIMITED: busy', 'The FIDO Alliance server is temporarily limiting downloads.'],
    ['MDS_ROLLBACK: older', 'The server delivered data older than what is already saved'],
    ['MDS_INVALID: メタデータの検証に失敗しました (署名が正しくありません)', 'could not be verified'],
  ])('maps the failure %s to the interface text', async (error, shown) => {
    bridge.replies.update_mds = () => {
      throw error
    }
    mountModal()
    await flushPromises()
    button('mds-update').click()
    await flushPromises()
    expect($('mds-feedback')?.textContent).toContain(shown)
  })

  it('says updated when new data came', async () => {
    bridge.replies.update_mds = () => ({ status: stored, updated: true })
    setLocale('ja')
    mountModal()
    await flushPromises()
    button('mds-update').click()
    await flushPromises()
    expect($('mds-feedback')?.textContent).toContain('機種データベースを最新のデータに更新しました。')
    expect($('mds-entry-count')?.textContent).toBe('100 機種')
  })
})

describe('pickDisplayName', () => {
  const summary = (friendlyNames: Record<string, string>, description = '  Generic Key  ') => ({
    description, friendlyNames, icon: null, authenticatorVersion: null, certification: null, notCertified: false,
    securityNotices: [], updateAvailable: false, timeOfLastStatusChange: null,
  })
  it.each([
    ['en', { 'en-GB': 'Key GB', 'en-US': 'Key US' }, undefined, 'Key GB'],
    ['ja-JP', { 'en-US': 'Key', 'ja-JP': ' キー ' }, undefined, 'キー'],
    ['fr', { 'en-US': 'Key' }, undefined, 'Generic Key'],
    ['en', { 'en-US': '' }, undefined, 'Generic Key'],
    ['en', { 'en-US': '   ' }, undefined, null],
    ['de', {}, ' ', null],
  ])('locale %s with %j', (locale, names, description, expected) => {
    expect(pickDisplayName(summary(names, description), locale)).toBe(expected)
  })
})
