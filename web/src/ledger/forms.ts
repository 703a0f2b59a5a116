import type { RegisteredKeyRecord } from '@/types/ledger'

/** An error as text: itself when it is text, an error object's message, else its text form. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return String(error)
}

/** The tags text of the forms: split at commas, each trimmed, empty parts dropped. */
export function parseTags(text: string): string[] {
  return text
    .split(',')
    .map((tag) => tag.trim())
    .filter((tag) => tag !== '')
}

/** A PIN-required answer of the backend, the key or the library. */
export function isPinRequiredError(error: unknown): boolean {
  const text = errorText(error)
  return ['PIN_REQUIRED', '0x36', 'CTAP2_ERR_PIN_REQUIRED', 'pinRequired'].some((mark) => text.includes(mark))
}

/** A record's version as the backend compares it: when it was last edited, else when it was registered. */
export function recordVersion(record: RegisteredKeyRecord): string {
  return record.updatedAt ?? record.registeredAt
}

/** The backend's refusal of an edit made on a copy older than the stored record. */
export function isRecordChangedError(error: unknown): boolean {
  return errorText(error).startsWith('RECORD_CHANGED:')
}

/**
 * A refused save of a record's details, with what the ledger read right after the refusal holds of that record:
 * the stored record, null when it is gone, undefined when the read failed. Its message is the backend's text.
 */
export class RefusedEdit extends Error {
  constructor(
    refusal: unknown,
    readonly stored: RegisteredKeyRecord | null | undefined,
  ) {
    super(errorText(refusal), { cause: refusal })
    this.name = 'RefusedEdit'
  }
}
