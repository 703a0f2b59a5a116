import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils'
import { setLocale } from '@/i18n'
import { messages } from '@/i18n/messages'

const bridge = vi.hoisted(() => ({ saveDialog: vi.fn(), invoke: vi.fn() }))
vi.mock('@/bridge', () => bridge)
vi.mock('@/components/learning/certificate/certificateImage', async (original) => ({
  ...(await original<object>()),
  renderCertificateImage: vi.fn(async () => ({ jpeg: new Uint8Array([0xff, 0xd8, 0xff, 0xd9]), width: 2339, height: 1654 })),
}))

const CertificateModal = (await import('@/components/learning/certificate/CertificateModal.vue')).default
const TotpSimulationDemo = (await import('@/components/learning/demos/TotpSimulationDemo.vue')).default

enableAutoUnmount(afterEach)
beforeEach(() => {
  setLocale('en')
  bridge.saveDialog.mockReset()
  bridge.invoke.mockReset()
})
afterEach(() => {
  vi.useRealTimers()
  setLocale('ja')
})

describe('CertificateModal', () => {
  const text = messages.en.learning.certificate
  async function openWith(name: string, completedAt: string | null = '2026-03-15T10:00:00.000Z') {
    const wrapper = mount(CertificateModal, { props: { isOpen: false, text, completedAt }, attachTo: document.body })
    await wrapper.setProps({ isOpen: true })
    const input = document.querySelector<HTMLInputElement>('[data-testid=certificate-name]')!
    input.value = name
    input.dispatchEvent(new Event('input'))
    await flushPromises()
    return wrapper
  }
  const submit = async () => {
    document.querySelector('[data-testid=certificate-dialog]')!.dispatchEvent(new Event('submit'))
    await flushPromises()
  }
  const shown = () => document.querySelector('[data-testid=certificate-dialog]')!.textContent ?? ''

  it('asks for a name and opens nothing without one', async () => {
    await openWith('   ')
    await submit()
    expect(shown()).toContain('Enter a name.')
    expect(bridge.saveDialog).not.toHaveBeenCalled()
  })

  // dialog answer, save outcome -> message, whether the file was written
  it.each([
    ['a cancelled dialog', null, 'ok', null, false],
    ['a saved file', '/tmp/c.pdf', 'ok', 'The certificate has been saved.', true],
    ['a refused save', '/tmp/c.pdf', 'fail', 'The certificate could not be created. Please try again.', true],
  ])('handles %s', async (_name, path, outcome, message, called) => {
    bridge.saveDialog.mockResolvedValue(path)
    bridge.invoke.mockImplementation(async () => {
      if (outcome === 'fail') throw 'ファイルの保存に失敗しました: denied'
      return null
    })
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    await openWith('  Alex Morgan ')
    await submit()
    expect(bridge.saveDialog).toHaveBeenCalledWith({
      title: 'Save certificate',
      defaultPath: `certificate-${new Date('2026-03-15T10:00:00.000Z').toLocaleDateString('sv-SE')}.pdf`,
      filters: [{ name: 'PDF', extensions: ['pdf'] }],
    })
    expect(bridge.invoke.mock.calls.length > 0).toBe(called)
    if (called) {
      const [command, args] = bridge.invoke.mock.calls[0]!
      expect(command).toBe('save_binary_file')
      expect(args.filePath).toBe('/tmp/c.pdf')
      expect(atob(args.dataBase64).startsWith('%PDF-1.4\n')).toBe(true)
      expect(atob(args.dataBase64)).toContain('/Author <FEFF0041006C006500780020004D006F007200670061006E>')
    }
    if (message) expect(shown()).toContain(message)
    // The backend's own text is never shown.
    expect(shown()).not.toContain('denied')
    expect(errors.mock.calls.some((c) => c[0] === '[Certificate] Failed to create the certificate:')).toBe(outcome === 'fail')
    errors.mockRestore()
  })

  it('shows its × disabled while the certificate is being written, and closes once it is done', async () => {
    bridge.saveDialog.mockResolvedValue('/tmp/c.pdf')
    let finish!: () => void
    bridge.invoke.mockImplementation(() => new Promise<void>((resolve) => (finish = resolve)))
    const wrapper = await openWith('Alex Morgan')
    await submit()
    const close = document.querySelector<HTMLButtonElement>('[data-testid=dialog-close]')!
    expect(close.disabled).toBe(true)
    close.click()
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    expect(wrapper.emitted('close')).toBeUndefined()
    finish()
    await flushPromises()
    expect(close.disabled).toBe(false)
    close.click()
    expect(wrapper.emitted('close')).toHaveLength(1)
  })
})

describe('TotpSimulationDemo', () => {
  it('refreshes the code every 30 s, rejects the expired one, and stops its timer when removed', async () => {
    vi.useFakeTimers()
    const wrapper = mount(TotpSimulationDemo)
    const code = () => wrapper.get('[data-testid=totp-code]').text().replace(' ', '')
    const first = code()
    expect(first).toMatch(/^\d{6}$/)
    await wrapper.get('[data-testid=totp-password]').setValue('Demo-Pass#123')
    await wrapper.get('[data-testid=totp-next]').trigger('submit')
    vi.advanceTimersByTime(30_000)
    await wrapper.vm.$nextTick()
    await wrapper.get('[data-testid=totp-input]').setValue(`${first.slice(0, 3)} ${first.slice(3)}`)
    await wrapper.get('[data-testid=totp-verify]').trigger('submit')
    expect(wrapper.get('[data-testid=totp-error]').text()).toContain('expired')
    // Editing clears the error; the current code typed as the app shows it is accepted.
    const now = code()
    await wrapper.get('[data-testid=totp-input]').setValue(`${now.slice(0, 3)} ${now.slice(3)}`)
    expect(wrapper.find('[data-testid=totp-error]').exists()).toBe(false)
    await wrapper.get('[data-testid=totp-verify]').trigger('submit')
    expect(wrapper.find('[data-testid=totp-success]').exists()).toBe(true)
    wrapper.unmount()
    expect(vi.getTimerCount()).toBe(0)
  })
})
