import { afterEach, describe, expect, it, vi } from 'vitest'

type Win = Record<string, unknown>

afterEach(() => {
  const w = window as unknown as Win
  delete w.webkit
  delete w.__corvynDispatchEvent
  delete w.__corvynEventQueue
  delete w.__CORVYN_APP__
  vi.resetModules()
  vi.unstubAllGlobals()
})

async function freshBridge() {
  return await import('@/bridge')
}

describe('bridge over WebKit script messages', () => {
  it('resolves the value and rejects with the plain error text', async () => {
    const postMessage = vi.fn(async (msg: { cmd: string }) =>
      msg.cmd === 'get_device_status' ? { ok: true, value: { connected: false } } : { ok: false, error: 'PIN_REQUIRED: PIN が必要です。' },
    )
    ;(window as unknown as Win).webkit = { messageHandlers: { corvyn: { postMessage } } }
    const bridge = await freshBridge()
    await expect(bridge.invoke('get_device_status')).resolves.toEqual({ connected: false })
    await expect(bridge.invoke('set_pin', { pin: '1234' })).rejects.toBe('PIN_REQUIRED: PIN が必要です。')
    expect(postMessage).toHaveBeenLastCalledWith({ cmd: 'set_pin', args: { pin: '1234' } })
  })

  it('delivers queued and later events and stops after unlisten', async () => {
    const w = window as unknown as Win
    w.webkit = { messageHandlers: { corvyn: { postMessage: vi.fn() } } }
    w.__corvynEventQueue = [['device-status-changed', { deviceCount: 1 }]]
    w.__CORVYN_APP__ = { name: 'Corvyn Keystead Manager', version: '1.0.0', transport: 'webkit' }
    const bridge = await freshBridge()
    const seen: unknown[] = []
    // The first call of the bridge picks the transport and drains the queue.
    const unlisten = bridge.listen('device-status-changed', (p) => seen.push(p))
    ;(w.__corvynDispatchEvent as (n: string, p: unknown) => void)('device-status-changed', { deviceCount: 2 })
    unlisten()
    ;(w.__corvynDispatchEvent as (n: string, p: unknown) => void)('device-status-changed', { deviceCount: 3 })
    expect(seen).toEqual([{ deviceCount: 2 }])
    await expect(bridge.getName()).resolves.toBe('Corvyn Keystead Manager')
    await expect(bridge.getVersion()).resolves.toBe('1.0.0')
  })
})

describe('bridge over loopback HTTP', () => {
  it('posts the call with the token from the page address', async () => {
    window.history.replaceState(null, '', '/?token=abc123')
    const fetchMock = vi.fn(async () => new Response(JSON.stringify({ ok: false, error: 'Command nope not found' })))
    vi.stubGlobal('fetch', fetchMock)
    const bridge = await freshBridge()
    await expect(bridge.invoke('nope', { a: 1 })).rejects.toBe('Command nope not found')
    const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit]
    expect(url).toBe('/ipc')
    expect((init.headers as Record<string, string>)['X-Corvyn-Token']).toBe('abc123')
    expect(JSON.parse(init.body as string)).toEqual({ cmd: 'nope', args: { a: 1 } })
  })
})

describe('drag-and-drop subscription', () => {
  it('is refused by the desktop shell, whose WebKit hands drops to the page itself', async () => {
    ;(window as unknown as Win).webkit = { messageHandlers: { corvyn: { postMessage: vi.fn() } } }
    const bridge = await freshBridge()
    await expect(bridge.onDragDrop(() => {})).rejects.toContain('not provided')
  })

  it('arrives over the test shell’s event stream until unsubscribed', async () => {
    window.history.replaceState(null, '', '/?token=t')
    const listeners = new Map<string, (msg: { data: string }) => void>()
    vi.stubGlobal(
      'EventSource',
      class {
        addEventListener(name: string, handler: (msg: { data: string }) => void) {
          listeners.set(name, handler)
        }
      },
    )
    const bridge = await freshBridge()
    const seen: unknown[] = []
    const unlisten = await bridge.onDragDrop((event) => seen.push(event))
    const send = (payload: unknown) => listeners.get('corvyn:drag-drop')!({ data: JSON.stringify(payload) })
    send({ type: 'over', paths: [] })
    send({ type: 'drop', paths: ['/tmp/a.jwt', 3] })
    send({ type: 'hover', paths: [] }) // not a drag-and-drop kind: ignored
    unlisten()
    send({ type: 'drop', paths: ['/tmp/b.jwt'] })
    expect(seen).toEqual([
      { type: 'over', paths: [] },
      { type: 'drop', paths: ['/tmp/a.jwt'] },
    ])
  })
})
