import { isModelMismatch } from './reregister'
import type { RegisteredKeyRecord } from '@/types/ledger'

export type WizardStep = 'welcome' | 'pin' | 'fingerprint' | 'register' | 'done'

/** The wizard's steps: the fingerprint step only for a key with a sensor. */
export function wizardSteps(supportsBio: boolean): WizardStep[] {
  return supportsBio ? ['welcome', 'pin', 'fingerprint', 'register', 'done'] : ['welcome', 'pin', 'register', 'done']
}

/**
 * Records a new key may take over: FIDO2 records only; the record of the last reset first, records of another model
 * last, each group newest first (by text, the last connection or else the registration).
 */
export function reregisterCandidates(records: RegisteredKeyRecord[], resetRecordId: string | null, keyAaguid: string | null | undefined): RegisteredKeyRecord[] {
  const group = (r: RegisteredKeyRecord) => (r.id === resetRecordId ? 0 : isModelMismatch(r.aaguid, keyAaguid) ? 2 : 1)
  const when = (r: RegisteredKeyRecord) => r.lastConnectedAt || r.registeredAt
  return records
    .filter((r) => r.protocol !== 'u2f')
    .map((record, index) => ({ record, index, group: group(record), at: when(record) }))
    .sort((a, b) => a.group - b.group || (a.at === b.at ? a.index - b.index : a.at < b.at ? 1 : -1))
    .map(({ record }) => record)
}
