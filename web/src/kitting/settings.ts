import { COLOR_PALETTE } from '@/stores/keyStore'

export const KITTING_SETTINGS_KEY = 'corvyn-kitting-settings'

export interface KittingSettings {
  registerLedger: boolean
  nicknameMode: 'auto' | 'manual'
  nicknamePrefix: string
  nextNumber: number
  digits: number
  colorTag: string
  tags: string
  memo: string
  setMinPinLength: boolean
  minPinLength: number
  changePin: boolean
  forcePinChange: boolean
}

export function defaultKittingSettings(): KittingSettings {
  return {
    registerLedger: false,
    nicknameMode: 'auto',
    nicknamePrefix: '',
    nextNumber: 1,
    digits: 3,
    colorTag: COLOR_PALETTE[0],
    tags: '',
    memo: '',
    setMinPinLength: false,
    minPinLength: 6,
    changePin: false,
    forcePinChange: true,
  }
}

/** The stored settings over the defaults; anything unreadable gives the defaults. */
export function loadKittingSettings(): KittingSettings {
  try {
    const stored = JSON.parse(localStorage.getItem(KITTING_SETTINGS_KEY) ?? 'null')
    if (stored && typeof stored === 'object' && !Array.isArray(stored)) return { ...defaultKittingSettings(), ...stored }
  } catch {
    // Unreadable or unavailable storage: the defaults.
  }
  return defaultKittingSettings()
}

export function saveKittingSettings(settings: KittingSettings): void {
  try {
    localStorage.setItem(KITTING_SETTINGS_KEY, JSON.stringify(settings))
  } catch {
    // Storage unavailable: the settings live in memory only.
  }
}

/** Prefix and number, the number padded with zeros to at least `digits` (at least one) and never cut. */
export function formatKittingNickname(prefix: string, number: number, digits: number): string {
  return `${prefix}${String(number).padStart(Math.max(1, digits), '0')}`
}
