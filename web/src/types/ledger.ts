/** Ledger shapes as the backend sends them (compact JSON of keys.json records, the template and backup replies). */

export type CustomFieldType = 'text' | 'multilineText' | 'number' | 'date' | 'select' | 'checkbox'

export type CustomValue = string | number | boolean | null

export interface CustomFieldDef {
  id: string
  label: string
  fieldType: CustomFieldType
  required: boolean
  defaultValue: CustomValue | unknown
  options: string[]
  min: number | null
  max: number | null
  maxLength: number | null
  archived: boolean
}

export interface LedgerTemplate {
  version: number
  updatedAt?: string | null
  fields: CustomFieldDef[]
}

export interface RegisteredKeyRecord {
  id: string
  credentialId: string
  protocol: string
  rpId: string
  nickname: string
  colorTag: string
  memo: string
  tags: string[]
  productName: string
  aaguid: string
  registeredAt: string
  lastConnectedAt: string
  updatedAt?: string
  customFields?: Record<string, unknown>
}

export interface RegisterKeyResult {
  record: RegisteredKeyRecord
  isAlreadyRegistered: boolean
}

export interface RegisterKeyInput {
  nickname: string
  colorTag: string
  memo: string
  tags: string[]
  pin?: string | null
  customFields?: Record<string, unknown> | null
  allowTouchOnly?: boolean
}

export interface ReregisterKeyInput {
  recordId: string
  pin?: string | null
  allowModelMismatch?: boolean
}

export interface UpdateKeyMemoInput {
  id: string
  nickname: string
  colorTag: string
  memo: string
  tags: string[]
  customFields?: Record<string, unknown> | null
  /** recordVersion of the copy the edit was made on: the save is refused when the stored record is newer. */
  recordVersion?: string | null
}

/** Form values of the custom fields: field id to text, number or boolean (empty text for no value). */
export type CustomValues = Record<string, unknown>

export interface BackupInspection {
  format: string
  version: number
  createdAt: string
  encryptionMethod: string
  productName: string | null
  aaguid: string | null
  hasCredentialId: boolean
}

export interface ImportResult {
  importedKeysCount: number
  addedKeysCount: number
  updatedKeysCount: number
  keptNewerKeysCount: number
  importedFingerprintsCount: number
  // Imported template fields left out because the template already held its 50 fields.
  skippedTemplateFieldsCount: number
  // Newer imported records left out because their id or credential id is another local record's.
  clashingKeysCount: number
}
