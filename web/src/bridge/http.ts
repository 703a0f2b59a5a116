import { DRAG_DROP_EVENT, type AppInfo, type DragDropEvent, type Envelope, type Transport } from './types'

/**
 * The browser-test build: the page came from http://127.0.0.1:PORT/?token=TOKEN; calls are POST /ipc with the token
 * header, events one Server-Sent Events stream with a named event per backend event.
 */
export function createHttpTransport(win: Window): Transport {
  const token = new URLSearchParams(win.location.search).get('token') ?? ''
  const listeners = new Map<string, Set<(payload: unknown) => void>>()
  let source: EventSource | null = null

  const ensureListener = (event: string) => {
    if (!source) source = new EventSource(`/events?token=${encodeURIComponent(token)}`)
    source.addEventListener(event, (msg) => {
      let payload: unknown = null
      try {
        payload = JSON.parse((msg as MessageEvent).data)
      } catch {
        payload = (msg as MessageEvent).data
      }
      for (const deliver of [...(listeners.get(event) ?? [])]) {
        try {
          deliver(payload)
        } catch (e) {
          console.error(`[Bridge] Event handler for ${event} failed:`, e)
        }
      }
    })
  }

  const transport: Transport = {
    kind: 'http',
    async call(cmd, args) {
      const response = await fetch('/ipc', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Corvyn-Token': token },
        body: JSON.stringify({ cmd, args }),
      })
      const text = await response.text()
      try {
        return JSON.parse(text) as Envelope
      } catch {
        return { ok: false, error: text || `HTTP ${response.status}` }
      }
    },
    subscribe(event, deliver) {
      let set = listeners.get(event)
      if (!set) {
        listeners.set(event, (set = new Set()))
        ensureListener(event)
      }
      set.add(deliver)
      return () => {
        set!.delete(deliver)
      }
    },
    async subscribeDragDrop(deliver) {
      return transport.subscribe(DRAG_DROP_EVENT, (payload) => {
        const event = readDragDrop(payload)
        if (event) deliver(event)
      })
    },
    async appInfo(): Promise<AppInfo> {
      const name = await unwrap(transport.call('plugin:app|name', {}))
      const version = await unwrap(transport.call('plugin:app|version', {}))
      return { name: String(name ?? ''), version: String(version ?? '') }
    },
    fetchAsset(path) {
      return fetch(path, { headers: { 'X-Corvyn-Token': token } })
    },
  }
  return transport
}

const DRAG_KINDS = ['enter', 'over', 'leave', 'drop'] as const

/** A drag-and-drop payload as the shell sends it, or null when it is not one. */
export function readDragDrop(payload: unknown): DragDropEvent | null {
  if (!payload || typeof payload !== 'object') return null
  const { type, paths } = payload as { type?: unknown; paths?: unknown }
  if (!DRAG_KINDS.includes(type as DragDropEvent['type'])) return null
  const list = Array.isArray(paths) ? paths.filter((p): p is string => typeof p === 'string') : []
  return { type: type as DragDropEvent['type'], paths: list }
}

async function unwrap(pending: Promise<Envelope>): Promise<unknown> {
  const envelope = await pending
  if (envelope.ok) return envelope.value
  throw envelope.error
}
