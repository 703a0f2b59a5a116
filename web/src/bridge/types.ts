/** Answer envelope of one command call, the same over both transports. */
export type Envelope = { ok: true; value: unknown } | { ok: false; error: unknown }

export type EventHandler<T = unknown> = (payload: T) => void
export type Unlisten = () => void

/** One event of files dragged over or dropped on the window, as the shell reports it. */
export interface DragDropEvent {
  type: 'enter' | 'over' | 'leave' | 'drop'
  /** The dropped files' paths (a drop); empty for the other kinds. */
  paths: string[]
}

/** The event the browser-test shell forwards native drag-and-drop through. */
export const DRAG_DROP_EVENT = 'corvyn:drag-drop'

export interface AppInfo {
  name: string
  version: string
}

/** One way of reaching the backend: the desktop window's script messages or the test build's loopback HTTP. */
export interface Transport {
  readonly kind: 'webkit' | 'http'
  call(cmd: string, args: Record<string, unknown>): Promise<Envelope>
  subscribe(event: string, deliver: (payload: unknown) => void): Unlisten
  appInfo(): Promise<AppInfo>
  /**
   * Subscribes to the shell's drag-and-drop events of this window; rejects when the shell does not provide them
   * (the page then relies on the DOM's drag events).
   */
  subscribeDragDrop(deliver: (event: DragDropEvent) => void): Promise<Unlisten>
  /** Fetches a file of the page's own assets (the test build wants its token on every request). */
  fetchAsset(path: string): Promise<Response>
}
