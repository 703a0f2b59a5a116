import { catalogue } from '@/i18n'
import { toErrorMessage } from '@/i18n/errors'
import type { RegisteredKeyRecord } from '@/types/ledger'
import { errorText } from './forms'

export type ReregisterErrorKind = 'notNeeded' | 'otherRecord' | 'modelMismatch' | 'pinRequired' | 'other'


/** Nickname of the record whose id follows `code` in the text (up to the next colon), empty when none has it. */
function nameAfter(text: string, code: string, records: RegisteredKeyRecord[]): string {
  const rest = text.slice(text.indexOf(code) + code.length)
  const end = rest.indexOf(':')
  const id = (end < 0 ? rest : rest.slice(0, end)).trim()
  return records.find((r) => r.id === id)?.nickname ?? ''
}

/** What went wrong with a re-registration, and the message to show for it. */
export function classifyReregisterError(error: unknown, records: RegisteredKeyRecord[]): { kind: ReregisterErrorKind; message: string } {
  const text = errorText(error)
  if (text.includes('REREGISTER_NOT_NEEDED:')) {
    return { kind: 'notNeeded', message: catalogue.t('reregister.errors.notNeeded', { name: nameAfter(text, 'REREGISTER_NOT_NEEDED:', records) }) }
  }
  if (text.includes('REREGISTER_OTHER_RECORD:')) {
    return { kind: 'otherRecord', message: catalogue.t('reregister.errors.otherRecord', { name: nameAfter(text, 'REREGISTER_OTHER_RECORD:', records) }) }
  }
  if (text.includes('REREGISTER_MODEL_MISMATCH:')) return { kind: 'modelMismatch', message: catalogue.t('reregister.errors.modelMismatch') }
  if (text.includes('PIN_REQUIRED') || text.includes('0x36')) return { kind: 'pinRequired', message: catalogue.t('reregister.errors.pinRequired') }
  return { kind: 'other', message: toErrorMessage(error) }
}

function comparableAaguid(value: string | null | undefined): string {
  return (value ?? '').replace(/-/g, '').toLowerCase()
}

/** Two AAGUIDs name different models: both known (not empty, not all zeros) and unequal. */
export function isModelMismatch(a: string | null | undefined, b: string | null | undefined): boolean {
  const x = comparableAaguid(a)
  const y = comparableAaguid(b)
  const known = (v: string) => v !== '' && /[^0]/.test(v)
  return known(x) && known(y) && x !== y
}
