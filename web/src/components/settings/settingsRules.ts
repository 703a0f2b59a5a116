// The rules the key-settings dialogs compute from what the user typed or the key reported; kept apart from the
// components so each can be checked on its own.

/** PIN lengths the PIN dialog accepts, counted in UTF-16 code units as the field counts them. */
export const PIN_MIN_LENGTH = 4
export const PIN_MAX_LENGTH = 63

/** The live message of the PIN dialog: too short first, then a confirmation that differs. */
export function pinDialogProblem(newPin: string, confirmation: string): 'errorMinLength' | 'errorMismatch' | null {
  if (newPin.length > 0 && newPin.length < PIN_MIN_LENGTH) return 'errorMinLength'
  if (confirmation.length > 0 && confirmation !== newPin) return 'errorMismatch'
  return null
}

/** Retry counts at or below this are a warning. */
export const LOW_RETRIES = 3

/** The lowest minimum PIN length the configuration dialog proposes. */
export const DEFAULT_MIN_PIN_TARGET = 6
export const MAX_MIN_PIN_LENGTH = 63

/** The proposal on opening: one above the current minimum, at least 6, at most 63. */
export function proposeMinPinLength(current: number): number {
  return Math.min(MAX_MIN_PIN_LENGTH, Math.max(current + 1, DEFAULT_MIN_PIN_TARGET))
}

/** After the key's minimum changed: a proposal no longer above it moves to one above it. */
export function followMinPinLength(current: number, proposal: number): number {
  return proposal > current ? proposal : Math.min(MAX_MIN_PIN_LENGTH, current + 1)
}

export type ForcedPinProblem = { key: 'setupWizard.pin.tooShort'; min: number } | { key: 'setupWizard.pin.tooLong' } | { key: 'setupWizard.pin.mismatch' }

/**
 * The live message for a PIN set before forcing a change: shorter than the key's minimum in code points, longer
 * than 63 bytes of UTF-8, or a confirmation that differs.
 */
export function forcedPinProblem(newPin: string, confirmation: string, minLength: number): ForcedPinProblem | null {
  if (newPin.length > 0 && [...newPin].length < minLength) return { key: 'setupWizard.pin.tooShort', min: minLength }
  if (new TextEncoder().encode(newPin).length > PIN_MAX_LENGTH) return { key: 'setupWizard.pin.tooLong' }
  if (confirmation.length > 0 && confirmation !== newPin) return { key: 'setupWizard.pin.mismatch' }
  return null
}

/** Enrolment progress in whole percent, halves rounded up. */
export function enrollProgress(total: number, remaining: number): number {
  if (total <= 0) return 0
  return Math.min(100, Math.round((Math.max(0, total - remaining) / total) * 100))
}

/** Catalogue keys of the key's enrolment sample statuses (lastEnrollSampleStatus); 12 has none. */
export const SAMPLE_FEEDBACK_KEYS: Record<number, string> = {
  0: 'bioModal.feedbackGood',
  1: 'bioModal.feedbackTooHigh',
  2: 'bioModal.feedbackTooLow',
  3: 'bioModal.feedbackTooLeft',
  4: 'bioModal.feedbackTooRight',
  5: 'bioModal.feedbackTooFast',
  6: 'bioModal.feedbackTooSlow',
  7: 'bioModal.feedbackPoorQuality',
  8: 'bioModal.feedbackTooSkewed',
  9: 'bioModal.feedbackTooShort',
  10: 'bioModal.feedbackMergeFailure',
  11: 'bioModal.feedbackAlreadyExists',
  13: 'bioModal.feedbackNoActivity',
  14: 'bioModal.feedbackLiftFinger',
}

export interface PasskeyEntry {
  credentialId: string
  rpId: string
  rpName: string
  userName: string
  userDisplayName: string
  userId: string
  rpidHash: string
}

/** Whether a passkey matches the search text (trimmed, any case) by relying party or user. */
export function passkeyMatches(entry: PasskeyEntry, search: string): boolean {
  const needle = search.trim().toLowerCase()
  if (!needle) return true
  return [entry.rpId, entry.rpName, entry.userName, entry.userDisplayName].some((v) => v.toLowerCase().includes(needle))
}

export type ResetStep = 'intro' | 'waitingForUnplug' | 'waitingForInsert' | 'waitingForTouch' | 'success' | 'error'

/** The stage the reset indicator shows for a step (0: none). */
export function resetStage(step: ResetStep): number {
  return { waitingForUnplug: 1, waitingForInsert: 2, waitingForTouch: 3, success: 4 }[step as string] ?? 0
}
