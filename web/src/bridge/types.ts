/** Answer envelope of one command call, the same over both transports. */
export type Envelope = { ok: true; value: unknown } | { ok: false; error: unknown }

export type EventHandler<T = unknown> = (payload: T) => void
export type Unlisten = () => void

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
  /** Fetches a file of the page's own assets (the test build wants its token on every request). */
  fetchAsset(path: string): Promise<Response>
}
