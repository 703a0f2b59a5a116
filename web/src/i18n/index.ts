import { createI18n } from 'vue-i18n'
import { messages } from './messages'

export type Locale = 'ja' | 'en'
export const LOCALE_STORAGE_KEY = 'corvyn-locale'

/** The stored choice when it is "ja" or "en"; otherwise Japanese for a Japanese browser, else English. */
export function detectLocale(): Locale {
  try {
    const stored = window.localStorage.getItem(LOCALE_STORAGE_KEY)
    if (stored === 'ja' || stored === 'en') return stored
  } catch {
    // Storage unavailable: fall through to the browser language.
  }
  const language = (typeof navigator !== 'undefined' ? navigator.language : '') || ''
  return language.toLowerCase().startsWith('ja') ? 'ja' : 'en'
}

export const i18n = createI18n({
  legacy: false,
  locale: detectLocale(),
  fallbackLocale: 'en',
  messages,
  // A key that neither catalogue holds is a fault of the page: say so once per key. A key that only the active
  // locale lacks is found in English and is not reported.
  missing: (locale, key) => {
    if (!catalogue.te(key, 'en') && !catalogue.te(key, 'ja')) reportMissing(key)
    return undefined
  },
  missingWarn: false,
  fallbackWarn: false,
})

/** The catalogue's global composer through a plain interface (its generated typings are too deep to check). */
export interface Catalogue {
  t(key: string, named?: Record<string, unknown>, options?: { locale?: string }): string
  te(key: string, locale?: string): boolean
  locale: { value: string }
}
export const catalogue = i18n.global as unknown as Catalogue

const reported = new Set<string>()
function reportMissing(key: string) {
  if (reported.has(key)) return
  reported.add(key)
  console.warn(`[i18n] Missing message key: ${key}`)
}

export function currentLocale(): Locale {
  return catalogue.locale.value as Locale
}

/** Switches the language of every text and remembers it; a storage failure keeps the switch for this run only. */
export function setLocale(locale: Locale): void {
  catalogue.locale.value = locale
  try {
    window.localStorage.setItem(LOCALE_STORAGE_KEY, locale)
  } catch {
    // Not remembered; the page keeps working in the chosen language.
  }
  document.documentElement.lang = locale
}
