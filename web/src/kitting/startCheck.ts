import type { KittingSettings } from './settings'

export type StartProblem =
  | { key: 'kitting.errors.keyConnectedBeforeStart' }
  | { key: 'kitting.errors.nothingToDo' }
  | { key: 'kitting.errors.pinRequired' }
  | { key: 'kitting.errors.pinTooShort' }
  | { key: 'kitting.errors.pinTooLong' }
  | { key: 'kitting.errors.pinMismatch' }
  | { key: 'kitting.errors.minPinLengthRange' }
  | { key: 'kitting.errors.pinShorterThanMin'; min: number }
  | { key: 'kitting.errors.numberInvalid' }
  | { key: 'kitting.errors.digitsInvalid' }

const codePoints = (text: string) => [...text].length
const utf8Bytes = (text: string) => new TextEncoder().encode(text).length
const wholeIn = (value: unknown, min: number, max: number) => typeof value === 'number' && Number.isInteger(value) && value >= min && value <= max

/** Why a run cannot start yet (the first reason), or null. PIN lengths: code points, 63 bytes of UTF-8 at most. */
export function kittingStartProblem(settings: KittingSettings, pin: string, confirmation: string, keysConnected: number): StartProblem | null {
  if (keysConnected > 0) return { key: 'kitting.errors.keyConnectedBeforeStart' }
  if (!settings.changePin && !settings.setMinPinLength && !settings.registerLedger) return { key: 'kitting.errors.nothingToDo' }
  if (settings.changePin) {
    if (pin === '') return { key: 'kitting.errors.pinRequired' }
    if (codePoints(pin) < 4) return { key: 'kitting.errors.pinTooShort' }
    if (utf8Bytes(pin) > 63) return { key: 'kitting.errors.pinTooLong' }
    if (pin !== confirmation) return { key: 'kitting.errors.pinMismatch' }
  }
  if (settings.setMinPinLength) {
    if (!wholeIn(settings.minPinLength, 4, 63)) return { key: 'kitting.errors.minPinLengthRange' }
    if (settings.changePin && codePoints(pin) < settings.minPinLength) return { key: 'kitting.errors.pinShorterThanMin', min: settings.minPinLength }
  }
  if (settings.registerLedger && settings.nicknameMode === 'auto') {
    if (!wholeIn(settings.nextNumber, 0, Number.MAX_SAFE_INTEGER)) return { key: 'kitting.errors.numberInvalid' }
    if (!wholeIn(settings.digits, 1, 8)) return { key: 'kitting.errors.digitsInvalid' }
  }
  return null
}
