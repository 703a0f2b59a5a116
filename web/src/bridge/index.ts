import { createHttpTransport } from './http'
import type { AppInfo, DragDropEvent, EventHandler, Transport, Unlisten } from './types'
import { createWebkitTransport, webkitHandler } from './webkit'

export type { AppInfo, DragDropEvent, EventHandler, Unlisten } from './types'

let transport: Transport | null = null

function current(): Transport {
  if (!transport) {
    transport = webkitHandler(window) ? createWebkitTransport(window) : createHttpTransport(window)
  }
  return transport
}

/** Replaces the transport (unit tests). */
export function setTransport(next: Transport | null): void {
  transport = next
}

/**
 * Calls a backend or shell command. Resolves with its value; rejects with the backend's plain error text
 * (a string, never wrapped in an Error), so callers can hand it to `toErrorMessage` unchanged.
 */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  let envelope
  try {
    envelope = await current().call(cmd, args)
  } catch (e) {
    throw e instanceof Error ? e.message : String(e)
  }
  if (envelope && envelope.ok) return envelope.value as T
  throw envelope ? envelope.error : 'no answer'
}

/** Listens to a backend event; the returned function ends the subscription. */
export function listen<T = unknown>(event: string, handler: EventHandler<T>): Unlisten {
  return current().subscribe(event, handler as EventHandler)
}

/**
 * Subscribes to the window's drag-and-drop events (enter, over, leave, drop with the files' paths); resolves with
 * the function that ends the subscription, rejects when the shell does not provide them.
 */
export function onDragDrop(handler: (event: DragDropEvent) => void): Promise<Unlisten> {
  return current().subscribeDragDrop(handler)
}

let appInfoCache: AppInfo | null = null
async function appInfo(): Promise<AppInfo> {
  if (!appInfoCache) appInfoCache = await current().appInfo()
  return appInfoCache
}

export async function getName(): Promise<string> {
  return (await appInfo()).name
}

export async function getVersion(): Promise<string> {
  return (await appInfo()).version
}

/** A file of the page's own assets, such as the licence list. */
export function fetchAsset(path: string): Promise<Response> {
  return current().fetchAsset(path)
}

export interface SaveDialogOptions {
  title?: string
  defaultPath?: string
  filters?: Array<{ name: string; extensions: string[] }>
}

/** The native save dialog: the chosen path, or null when the user cancelled. */
export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|save', { ...options })
}

export function openUrl(url: string): Promise<void> {
  return invoke<void>('plugin:opener|open_url', { url })
}

export function revealItemInDir(path: string): Promise<void> {
  return invoke<void>('plugin:opener|reveal_item_in_dir', { path })
}
