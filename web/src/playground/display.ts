// Pure rules of the playground screen: how values are shown, whose names an assertion carries, and what a
// finished sign-in tells the user.
import type { AlgorithmOption, PlaygroundAssertion, PlaygroundAuthenticateResult, PlaygroundRegisterResult } from '@/types/playground'

/** The first `head` and last `tail` characters around "…", when the text is longer than both and the ellipsis. */
export function shorten(text: string, head: number, tail: number): string {
  if (text.length <= head + tail + 3) return text
  return `${text.slice(0, head)}…${text.slice(text.length - tail)}`
}

/** 32 hexadecimal digits as 8-4-4-4-12 groups; any other length unchanged. */
export function formatAaguid(aaguid: string): string {
  if (aaguid.length !== 32) return aaguid
  return [aaguid.slice(0, 8), aaguid.slice(8, 12), aaguid.slice(12, 16), aaguid.slice(16, 20), aaguid.slice(20)].join('-')
}

export function algorithmLabel(alg: number): string {
  if (alg === -7) return 'ES256 (-7)'
  if (alg === -8) return 'EdDSA (-8)'
  return String(alg)
}

/** The algorithms in the one order the page sends them, whatever order they were ticked in. */
export function orderedAlgorithms(selected: Iterable<AlgorithmOption>): AlgorithmOption[] {
  const chosen = new Set(selected)
  return (['eddsa', 'es256'] as const).filter((alg) => chosen.has(alg))
}

/** The name an assertion shows: display name, user name, or the name of the session credential it signed with. */
export function assertionName(assertion: PlaygroundAssertion, credentials: PlaygroundRegisterResult[]): string {
  if (assertion.userDisplayName) return assertion.userDisplayName
  if (assertion.userName) return assertion.userName
  const id = assertion.credentialId.toLowerCase()
  return credentials.find((c) => c.credentialId.toLowerCase() === id)?.userName ?? ''
}

export function isSessionCredential(assertion: PlaygroundAssertion, credentials: PlaygroundRegisterResult[]): boolean {
  const id = assertion.credentialId.toLowerCase()
  return credentials.some((c) => c.credentialId.toLowerCase() === id)
}

export interface Conclusion {
  type: 'success' | 'warning' | 'info'
  key: string
  params?: Record<string, string>
}

/** What a logged sign-in tells the user: a failed check over an unchecked one over success. */
export function concludeSignIn(result: PlaygroundAuthenticateResult, credentials: PlaygroundRegisterResult[]): Conclusion {
  const assertions = result.assertions
  if (assertions.some((a) => a.signatureVerified === false || !a.rpIdHashMatches || !a.userVerificationSatisfied)) {
    return { type: 'warning', key: 'playground.authenticateVerifyFailed' }
  }
  const name = assertions
    .map((a) => assertionName(a, credentials))
    .filter((n) => n !== '')
    .join(', ')
  const withName = (key: string): Conclusion['key'] => (name ? `${key}User` : key)
  if (assertions.some((a) => a.signatureVerified === null)) {
    return { type: 'info', key: withName('playground.authenticateUnverified'), params: name ? { name } : undefined }
  }
  return { type: 'success', key: withName('playground.authenticateSuccess'), params: name ? { name } : undefined }
}

/** An error of the PIN check or of an operation that asks for the PIN (first) or for it again (wrong PIN). */
export function pinNeeded(error: string): boolean {
  const text = error.toLowerCase()
  return text.includes('pin_required') || text.includes('0x36')
}

export function pinWrong(error: string): boolean {
  const text = error.toLowerCase()
  return text.includes('pin_invalid') || text.includes('0x31')
}
