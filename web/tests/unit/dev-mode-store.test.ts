import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h } from 'vue'
import { mount } from '@vue/test-utils'

// A scripted backend: execute_ctap_command answers from `reply`, events go to `handlers`.
const bridge = vi.hoisted(() => ({
  reply: null as null | ((args: Record<string, unknown>) => unknown),
  listens: 0,
  handlers: new Map<string, (payload: unknown) => void>(),
}))
vi.mock('@/bridge', () => ({
  invoke: vi.fn(async (_cmd: string, args: Record<string, unknown> = {}) => bridge.reply!(args)),
  listen: vi.fn((event: string, handler: (payload: unknown) => void) => {
    bridge.listens++
    bridge.handlers.set(event, handler)
    return () => bridge.handlers.delete(event)
  }),
}))

const { useDevModeStore, HISTORY_KEY } = await import('@/stores/devMode')
const { useKeySequence, DEV_MODE_SEQUENCE } = await import('@/composables/useKeySequence')

const request = (payloadHex: string) => ({ commandType: 'cbor', cmdCode: null, payloadHex, timeoutMs: 15000 })
const response = (n: number) => ({
  success: true, commandType: 'cbor', cmdCode: 0x90, cid: '00000001', statusCode: 0, statusName: 'ok',
  responseHex: '00', responseLen: n, decodedCbor: null, packets: [], elapsedMs: 3, errorMessage: null,
})

beforeEach(() => {
  window.localStorage.clear()
  bridge.reply = null
  bridge.listens = 0
  bridge.handlers.clear()
  setActivePinia(createPinia())
})
afterEach(() => vi.unstubAllGlobals())

describe('devMode store', () => {
  it('keeps the newest 40 commands, newest first, in memory and in storage', async () => {
    const store = useDevModeStore()
    bridge.reply = (args) => response(Number((args.request as { payloadHex: string }).payloadHex))
    for (let i = 1; i <= 41; i++) await store.sendCommand(request(String(i)))
    expect(store.history).toHaveLength(40)
    expect(store.history[0]!.request.payloadHex).toBe('41')
    expect(store.history[39]!.request.payloadHex).toBe('2') // the first command was dropped
    const stored = JSON.parse(window.localStorage.getItem(HISTORY_KEY)!)
    expect(stored).toHaveLength(40)
    expect(stored[0].response.responseLen).toBe(41)
    expect(store.currentResponse?.responseLen).toBe(41)
    // One keep-alive subscription, however many commands.
    expect(bridge.listens).toBe(1)
  })

  it('records a failure with its text and rethrows it', async () => {
    const store = useDevModeStore()
    const failures: Array<[unknown, string]> = [
      ['FIDO セキュリティキーが接続されていません。', 'FIDO セキュリティキーが接続されていません。'],
      [new Error('boom'), 'boom'],
      [{ code: 7 }, '{"code":7}'],
    ]
    for (const [thrown, text] of failures) {
      bridge.reply = () => {
        throw thrown
      }
      await expect(store.sendCommand(request('04'))).rejects.toBe(thrown)
      expect(store.currentError).toBe(text)
      expect(store.currentResponse).toBeNull()
      expect(store.history[0]).toMatchObject({ error: text, request: request('04') })
      expect(store.isExecuting).toBe(false)
    }
  })

  it('shows keep-alive messages while a command runs and clears them at its end', async () => {
    const store = useDevModeStore()
    let finish!: () => void
    bridge.reply = () => new Promise((resolve) => (finish = () => resolve(response(1))))
    const pending = store.sendCommand(request('04'))
    expect(store.isExecuting).toBe(true)
    bridge.handlers.get('ctap-keepalive')!({ status: 2, message: 'キーのタッチを待機しています (User Presence needed)...' })
    expect(store.keepAliveMessage).toBe('キーのタッチを待機しています (User Presence needed)...')
    await expect(store.sendCommand(request('05'))).rejects.toBeTruthy() // one command at a time
    finish()
    await pending
    expect(store.keepAliveMessage).toBeNull()
    expect(store.history).toHaveLength(1)
  })

  it.each([
    ['not json', 0],
    ['{"an":"object"}', 0],
    [JSON.stringify([{ id: 'a', timestamp: '1', request: request('04'), error: 'x' }]), 1],
  ])('reads the stored history %s as %i entries', (stored, count) => {
    window.localStorage.setItem(HISTORY_KEY, stored)
    expect(useDevModeStore().history).toHaveLength(count)
  })

  it('clears the history, the current reply and the stored copy', async () => {
    const store = useDevModeStore()
    bridge.reply = () => response(1)
    await store.sendCommand(request('04'))
    store.clearHistory()
    expect(store.history).toEqual([])
    expect(store.currentResponse).toBeNull()
    expect(window.localStorage.getItem(HISTORY_KEY)).toBeNull()
  })

  it('unlocks once and remembers the mode', () => {
    const store = useDevModeStore()
    expect(store.unlock()).toBe(true)
    expect(store.unlock()).toBe(false)
    expect(window.localStorage.getItem('corvyn_dev_mode_enabled')).toBe('true')
    store.toggleDevMode()
    expect(window.localStorage.getItem('corvyn_dev_mode_enabled')).toBe('false')
  })
})

describe('developer-mode key sequence', () => {
  function mountListener() {
    const onMatch = vi.fn()
    const host = mount(
      defineComponent({
        setup() {
          useKeySequence(onMatch)
          return () => h('div', [h('input', { id: 'field' })])
        },
      }),
      { attachTo: document.body },
    )
    return { onMatch, host }
  }
  const press = (key: string, init: KeyboardEventInit = {}, target: EventTarget = window) =>
    target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, ...init }))
  const typeSequence = (init: KeyboardEventInit = {}) => DEV_MODE_SEQUENCE.forEach((k) => press(k.length === 1 ? k.toUpperCase() : k, init))

  it('matches the last ten keys, with Shift or not, and restarts after a stray key', () => {
    const { onMatch, host } = mountListener()
    typeSequence({ shiftKey: true })
    expect(onMatch).toHaveBeenCalledTimes(1)
    // A stray key in the middle: the sequence typed after it still matches.
    DEV_MODE_SEQUENCE.slice(0, 5).forEach((k) => press(k))
    press('x')
    typeSequence()
    expect(onMatch).toHaveBeenCalledTimes(2)
    host.unmount()
    typeSequence()
    expect(onMatch).toHaveBeenCalledTimes(2) // removed with the shell
  })

  it('ignores keys typed into fields or with Ctrl, Alt or Meta', () => {
    const { onMatch, host } = mountListener()
    const field = document.getElementById('field')!
    DEV_MODE_SEQUENCE.forEach((k) => press(k, {}, field))
    typeSequence({ ctrlKey: true })
    typeSequence({ altKey: true })
    typeSequence({ metaKey: true })
    expect(onMatch).not.toHaveBeenCalled()
    host.unmount()
  })
})
