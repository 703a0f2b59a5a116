export const TERMS_VERSION = '2026-10-13'
export const TERMS_ACCEPTED_KEY = 'corvyn-terms-accepted'

/** True only when the stored acceptance names the current terms version. */
export function isTermsAccepted(): boolean {
  try {
    const raw = window.localStorage.getItem(TERMS_ACCEPTED_KEY)
    if (raw === null) return false
    const parsed = JSON.parse(raw) as { version?: unknown } | null
    return !!parsed && typeof parsed === 'object' && parsed.version === TERMS_VERSION
  } catch {
    return false
  }
}

export function acceptTerms(): void {
  try {
    window.localStorage.setItem(
      TERMS_ACCEPTED_KEY,
      JSON.stringify({ version: TERMS_VERSION, acceptedAt: new Date().toISOString() }),
    )
  } catch {
    // Not stored: the gate comes back at the next start.
  }
}
