import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'

const invoke = vi.hoisted(() => vi.fn(async (_cmd: string, _args?: Record<string, unknown>): Promise<unknown> => null))
vi.mock('@/bridge', () => ({ invoke, listen: vi.fn(() => () => {}) }))

const { default: UninstallModal } = await import('@/components/dialogs/UninstallModal.vue')
const { setLocale } = await import('@/i18n')

let wrapper: VueWrapper | null = null
const body = () => document.body
const find = (id: string) => body().querySelector<HTMLElement>(`[data-testid=${id}]`)

async function open() {
  wrapper = mount(UninstallModal, { props: { isOpen: true }, attachTo: document.body })
  await nextTick()
}
async function type(text: string) {
  const input = find('uninstall-keyword') as HTMLInputElement
  input.value = text
  input.dispatchEvent(new Event('input'))
  await nextTick()
}
const confirmEnabled = () => !(find('uninstall-confirm') as HTMLButtonElement).disabled
async function closeAll() {
  find('dialog-close')?.click()
  find('uninstall-cancel')?.click()
  document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))
  body().querySelector<HTMLElement>('.modal-overlay')?.click()
  await nextTick()
}

beforeEach(() => {
  vi.useFakeTimers()
  invoke.mockReset()
  invoke.mockResolvedValue({ success: true, message: '', appRemoved: true, dataCleared: false })
  localStorage.clear()
  sessionStorage.clear()
  setLocale('ja')
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('UninstallModal', () => {
  it('confirms only on the keyword of the current language, blanks around allowed', async () => {
    await open()
    const cases: Array<[locale: 'ja' | 'en', text: string, ok: boolean]> = [
      ['ja', 'アンインストール', true],
      ['ja', '  アンインストール\t', true],
      ['ja', 'アンインストール。', false],
      ['ja', 'UNINSTALL', false],
      ['en', 'UNINSTALL', true],
      ['en', ' UNINSTALL ', true],
      ['en', 'uninstall', false],
      ['en', 'Uninstall', false],
      ['en', 'アンインストール', false],
    ]
    for (const [locale, text, ok] of cases) {
      setLocale(locale)
      await type(text)
      expect(confirmEnabled(), `${locale} ${JSON.stringify(text)}`).toBe(ok)
      expect((find('uninstall-keyword') as HTMLInputElement).placeholder).toBe(locale === 'ja' ? 'アンインストール' : 'UNINSTALL')
    }
  })

  it('erases: sends keepData false, clears both storages, shows the success view and exits 1.8 s later', async () => {
    localStorage.setItem('corvyn-locale', 'ja')
    sessionStorage.setItem('seeded', '1')
    invoke.mockResolvedValueOnce({ success: true, message: '', appRemoved: true, dataCleared: true })
    await open()
    ;(find('uninstall-mode-erase') as HTMLInputElement).click()
    await nextTick()
    expect(find('uninstall-items')!.querySelectorAll('li')).toHaveLength(3)
    await type('アンインストール')
    find('uninstall-confirm')!.click()
    await flushPromises()
    expect(invoke).toHaveBeenCalledWith('uninstall_app', { keepData: false })
    expect(localStorage.length).toBe(0)
    expect(sessionStorage.length).toBe(0)
    expect(find('uninstall-success')!.textContent).toContain('すべてのローカルデータが消去されました。')
    expect(find('uninstall-app-not-removed')).toBeNull()
    await closeAll()
    expect(wrapper!.emitted('close')).toBeUndefined()
    expect(find('dialog-close')).toBeNull()
    vi.advanceTimersByTime(1799)
    expect(invoke).not.toHaveBeenCalledWith('exit_app')
    vi.advanceTimersByTime(1)
    expect(invoke).toHaveBeenLastCalledWith('exit_app')
  })

  it('keeps: the storage stays, and an application left in place is said so', async () => {
    localStorage.setItem('corvyn-locale', 'ja')
    invoke.mockResolvedValueOnce({ success: true, message: '', appRemoved: false, dataCleared: false })
    await open()
    expect(find('uninstall-items')!.querySelectorAll('li')).toHaveLength(1)
    await type('アンインストール')
    find('uninstall-confirm')!.click()
    await flushPromises()
    expect(invoke).toHaveBeenCalledWith('uninstall_app', { keepData: true })
    expect(localStorage.getItem('corvyn-locale')).toBe('ja')
    expect(find('uninstall-success')!.textContent).toContain('キー台帳と設定は PC に残しています。')
    expect(find('uninstall-app-not-removed')).not.toBeNull()
  })

  it('erases through a linked data folder: says in each language that the data in the folder it points to remains', async () => {
    const cases: Array<[locale: 'ja' | 'en', keyword: string, said: string]> = [
      ['ja', 'アンインストール', 'データフォルダへのリンクだけを削除しました。リンク先のキー台帳と設定は残っています。'],
      ['en', 'UNINSTALL', 'Only the link to the data folder was removed; the key ledger and settings in the folder it points to remain.'],
    ]
    for (const [locale, keyword, said] of cases) {
      setLocale(locale)
      invoke.mockResolvedValueOnce({ success: true, message: '', appRemoved: true, dataCleared: false })
      await open()
      ;(find('uninstall-mode-erase') as HTMLInputElement).click()
      await nextTick()
      await type(keyword)
      find('uninstall-confirm')!.click()
      await flushPromises()
      expect(invoke).toHaveBeenLastCalledWith('uninstall_app', { keepData: false })
      const text = find('uninstall-success')!.textContent
      expect(text, locale).toContain(said)
      expect(text, locale).not.toContain(locale === 'ja' ? 'すべてのローカルデータが消去されました。' : 'All local data has been erased.')
      wrapper!.unmount()
      wrapper = null
      document.body.innerHTML = ''
    }
  })

  it('ignores every close while running, then shows a failure and works again', async () => {
    let fail: (e: unknown) => void = () => {}
    invoke.mockImplementationOnce(() => new Promise((_, reject) => (fail = reject)))
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
    await open()
    await type('アンインストール')
    find('uninstall-confirm')!.click()
    await nextTick()
    expect(find('uninstall-confirm')!.textContent).toContain('アンインストール中...')
    expect((find('uninstall-keyword') as HTMLInputElement).disabled).toBe(true)
    expect((find('uninstall-mode-erase') as HTMLInputElement).disabled).toBe(true)
    await closeAll()
    expect(wrapper!.emitted('close')).toBeUndefined()

    fail('アンインストール処理に失敗しました: task 3 panicked')
    await flushPromises()
    expect(consoleError).toHaveBeenCalledWith('Uninstall failed:', 'アンインストール処理に失敗しました: task 3 panicked')
    expect(body().querySelector('[role=alert]')!.textContent).toContain('アンインストール処理に失敗しました')
    expect(confirmEnabled()).toBe(true)
    expect(find('uninstall-success')).toBeNull()

    // Closing now resets the choice and the typed text.
    ;(find('uninstall-mode-erase') as HTMLInputElement).click()
    await nextTick()
    find('uninstall-cancel')!.click()
    await nextTick()
    expect(wrapper!.emitted('close')).toHaveLength(1)
    await wrapper!.setProps({ isOpen: false })
    await wrapper!.setProps({ isOpen: true })
    expect((find('uninstall-keyword') as HTMLInputElement).value).toBe('')
    expect((find('uninstall-mode-keep') as HTMLInputElement).checked).toBe(true)
  })
})
