import type { AppInfo, Envelope, Transport } from './types'

interface WebkitHandler {
  postMessage(message: unknown): Promise<unknown>
}

interface CorvynWindow {
  webkit?: { messageHandlers?: { corvyn?: WebkitHandler } }
  __CORVYN_APP__?: { name?: string; version?: string; transport?: string }
  __corvynDispatchEvent?: (name: string, payload: unknown) => void
  __corvynEventQueue?: Array<[string, unknown] | { name: string; payload: unknown }>
}

export function webkitHandler(win: unknown): WebkitHandler | undefined {
  return (win as CorvynWindow).webkit?.messageHandlers?.corvyn
}

/**
 * The desktop window: calls go out as script messages answered with an envelope, events come in through
 * `__corvynDispatchEvent`, which the shell calls for every event it forwards.
 */
export function createWebkitTransport(win: Window): Transport {
  const w = win as unknown as CorvynWindow
  const handler = webkitHandler(win)!
  const listeners = new Map<string, Set<(payload: unknown) => void>>()

  const dispatch = (name: string, payload: unknown) => {
    for (const deliver of [...(listeners.get(name) ?? [])]) {
      try {
        deliver(payload)
      } catch (e) {
        console.error(`[Bridge] Event handler for ${name} failed:`, e)
      }
    }
  }
  // Events that arrived before the page's code ran were queued by the shell's user script.
  const queued = w.__corvynEventQueue ?? []
  w.__corvynDispatchEvent = dispatch
  w.__corvynEventQueue = []
  for (const item of queued) {
    if (Array.isArray(item)) dispatch(item[0], item[1])
    else if (item && typeof item === 'object') dispatch(item.name, item.payload)
  }

  return {
    kind: 'webkit',
    async call(cmd, args) {
      return (await handler.postMessage({ cmd, args })) as Envelope
    },
    subscribe(event, deliver) {
      let set = listeners.get(event)
      if (!set) listeners.set(event, (set = new Set()))
      set.add(deliver)
      return () => {
        set!.delete(deliver)
      }
    },
    // WebKitGTK hands a dropped file to the page's DOM drag events itself; a native subscription would
    // deliver the same drop twice, so the desktop shell offers none.
    async subscribeDragDrop() {
      throw 'drag-and-drop events are not provided by the desktop shell; the page uses its own drag events'
    },
    async appInfo(): Promise<AppInfo> {
      const info = w.__CORVYN_APP__ ?? {}
      return { name: info.name ?? '', version: info.version ?? '' }
    },
    fetchAsset(path) {
      return fetch(path)
    },
  }
}
