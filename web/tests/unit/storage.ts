import { vi } from 'vitest'

/** Replaces the web view's local storage by one whose every access fails, as a locked-down web view's may. */
export function stubThrowingStorage() {
  const fail = () => {
    throw new Error('storage denied')
  }
  vi.stubGlobal('localStorage', { getItem: fail, setItem: fail, removeItem: fail, clear: fail, key: fail, length: 0 })
}
