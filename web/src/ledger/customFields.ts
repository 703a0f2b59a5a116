import { catalogue } from '@/i18n'
import type { CustomFieldDef, CustomValues, LedgerTemplate } from '@/types/ledger'

/** Longest text value the backend accepts, whatever a field's own maximum says. */
export const MAX_TEXT_LENGTH = 2000

type TemplateLike = Pick<LedgerTemplate, 'fields'> | null | undefined

export function textLimit(field: Pick<CustomFieldDef, 'maxLength'>): number {
  return Math.min(field.maxLength ?? MAX_TEXT_LENGTH, MAX_TEXT_LENGTH)
}

/** Length in Unicode code points, the unit the backend counts text values in. */
export function codePointLength(value: unknown): number {
  if (value === undefined || value === null) return 0
  return Array.from(String(value)).length
}

export function activeFields(template: TemplateLike): CustomFieldDef[] {
  return (template?.fields ?? []).filter((f) => !f.archived)
}

function emptyValue(field: CustomFieldDef): unknown {
  return field.fieldType === 'checkbox' ? false : ''
}

export function defaultCustomValues(template: TemplateLike): CustomValues {
  const values: CustomValues = {}
  for (const field of activeFields(template)) {
    values[field.id] = field.defaultValue ?? emptyValue(field)
  }
  return values
}

export function customValuesFromRecord(template: TemplateLike, stored: Record<string, unknown> | null | undefined): CustomValues {
  const values: CustomValues = {}
  for (const field of activeFields(template)) {
    const value = stored?.[field.id]
    values[field.id] = value ?? emptyValue(field)
  }
  return values
}

export function isBlankValue(value: unknown): boolean {
  if (value === undefined || value === null) return true
  return typeof value === 'string' && value.trim() === ''
}

/** A number field's form value as a number: numbers as they are, texts trimmed and converted. */
function asNumber(value: unknown): number {
  if (typeof value === 'number') return value
  if (typeof value === 'string') return Number(value.trim())
  return NaN
}

const DATE_PATTERN = /^\d{4}-\d{2}-\d{2}$/

/** The first problem of the form values, in the user's language, checking the active fields in template order. */
export function validateCustomValues(template: TemplateLike, values: CustomValues): string | null {
  for (const field of activeFields(template)) {
    const label = field.label.trim()
    const value = values[field.id]
    if (isBlankValue(value)) {
      if (field.required) return catalogue.t('ledgerTemplate.errors.required', { label })
      continue
    }
    switch (field.fieldType) {
      case 'number': {
        const n = asNumber(value)
        if (!Number.isFinite(n)) return catalogue.t('ledgerTemplate.errors.number', { label })
        if ((field.min !== null && field.min !== undefined && n < field.min) || (field.max !== null && field.max !== undefined && n > field.max)) {
          return catalogue.t('ledgerTemplate.errors.range', { label })
        }
        break
      }
      case 'text':
      case 'multilineText':
        if (codePointLength(String(value).trim()) > textLimit(field)) {
          return catalogue.t('ledgerTemplate.errors.tooLong', { label, max: textLimit(field) })
        }
        break
      case 'date':
        if (!DATE_PATTERN.test(String(value))) return catalogue.t('ledgerTemplate.errors.date', { label })
        break
      default:
        break
    }
  }
  return null
}

/** The `customFields` object to send: active fields only, blanks left out, numbers and booleans typed. */
export function normalizeCustomValues(template: TemplateLike, values: CustomValues): Record<string, unknown> {
  const result: Record<string, unknown> = {}
  for (const field of activeFields(template)) {
    const value = values[field.id]
    if (isBlankValue(value)) continue
    if (field.fieldType === 'number') result[field.id] = asNumber(value)
    else if (field.fieldType === 'checkbox') result[field.id] = Boolean(value)
    else result[field.id] = String(value)
  }
  return result
}

export function formatCustomValue(field: Pick<CustomFieldDef, 'fieldType'>, value: unknown): string {
  if (value === undefined || value === null || value === '') return ''
  if (field.fieldType === 'checkbox') return catalogue.t(value ? 'ledgerTemplate.yes' : 'ledgerTemplate.no')
  return String(value)
}
