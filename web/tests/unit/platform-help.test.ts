import { beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { setLocale } from '@/i18n'
import type { Platform } from '@/app/platform'

vi.mock('@/bridge', () => ({
  invoke: vi.fn(async () => null),
  listen: vi.fn(() => () => {}),
}))

// The page build fixes the platform; each case loads the help as a build for that platform would.
async function helpFor(platform: Platform) {
  vi.resetModules()
  vi.doMock('@/app/platform', async (original) => ({ ...(await original<typeof import('@/app/platform')>()), pagePlatform: platform }))
  const { setLocale: setLocaleFresh } = await import('@/i18n')
  setLocaleFresh('en')
  const PermissionGuideModal = (await import('@/components/dialogs/PermissionGuideModal.vue')).default
  const NoDeviceCard = (await import('@/components/device/NoDeviceCard.vue')).default
  return { PermissionGuideModal, NoDeviceCard }
}

beforeEach(() => {
  setActivePinia(createPinia())
  setLocale('en')
  document.body.innerHTML = ''
})

describe('platform help', () => {
  const cases: Array<{ platform: Platform; tab: string; first: string; says: string }> = [
    { platform: 'linux', tab: 'Linux', first: 'Linux:', says: 'ls -l /dev/hidraw*' },
    { platform: 'macos', tab: 'macOS', first: 'macOS:', says: 'Input Monitoring' },
    { platform: 'windows', tab: 'Windows', first: 'Windows:', says: 'UAC' },
  ]
  for (const c of cases) {
    it(`opens on the ${c.platform} tab and puts its advice first`, async () => {
      const { PermissionGuideModal, NoDeviceCard } = await helpFor(c.platform)
      const guide = mount(PermissionGuideModal, { props: { isOpen: true }, attachTo: document.body })
      const tabs = Array.from(document.querySelectorAll('[role=tab]'))
      expect(tabs).toHaveLength(3)
      expect(tabs[0]!.textContent).toContain(c.tab)
      const selected = document.querySelectorAll('[role=tab][aria-selected=true]')
      expect(selected).toHaveLength(1)
      expect(selected[0]!.textContent).toContain(c.tab)
      expect(document.body.textContent).toContain(c.says)
      guide.unmount()

      const card = mount(NoDeviceCard)
      await card.get('button[aria-expanded]').trigger('click')
      const advice = card.findAll('[data-testid^=troubleshooting-]')
      expect(advice).toHaveLength(3)
      expect(advice[0]!.text()).toMatch(new RegExp(`^${c.first}`))
    })
  }

  it('the Linux pane gives the rule of the README, the reload and the check, each with a copy button', async () => {
    const { PermissionGuideModal } = await helpFor('linux')
    const writeText = vi.fn(async () => {})
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    const guide = mount(PermissionGuideModal, { props: { isOpen: true }, attachTo: document.body })
    const codes = Array.from(document.querySelectorAll('code')).map((c) => c.textContent)
    expect(codes).toEqual([
      'ACTION=="add|change", SUBSYSTEM=="hidraw", ENV{ID_FIDO_TOKEN}=="1", TAG+="uaccess"',
      'sudo udevadm control --reload && sudo udevadm trigger',
      'ls -l /dev/hidraw*',
    ])
    expect(document.body.textContent).toContain('/etc/udev/rules.d/70-fido.rules')
    const copyButtons = Array.from(document.querySelectorAll('code + button')) as HTMLButtonElement[]
    copyButtons[2]!.click()
    expect(writeText).toHaveBeenCalledWith('ls -l /dev/hidraw*')
    await guide.vm.$nextTick()
    expect(copyButtons.map((b) => b.textContent!.trim())).toEqual(['Copy', 'Copy', 'Copied'])
    guide.unmount()
  })
})
