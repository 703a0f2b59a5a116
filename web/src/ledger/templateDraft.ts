import { catalogue } from '@/i18n'
import { MAX_TEXT_LENGTH, codePointLength } from './customFields'
import type { CustomFieldDef, CustomFieldType, LedgerTemplate } from '@/types/ledger'

/** One field as the template dialog edits it: the stored shape plus the options as lines and a not-yet-saved mark. */
export interface DraftField extends Omit<CustomFieldDef, 'defaultValue' | 'min' | 'max' | 'maxLength'> {
  defaultValue: unknown
  min: number | string | null
  max: number | string | null
  maxLength: number | string | null
  optionsText: string
  isNew: boolean
}

export function draftFromField(field: CustomFieldDef): DraftField {
  return { ...field, options: [...field.options], optionsText: field.options.join('\n'), isNew: false }
}

export function newDraftField(id: string): DraftField {
  return {
    id,
    label: '',
    fieldType: 'text',
    required: false,
    defaultValue: null,
    options: [],
    min: null,
    max: null,
    maxLength: null,
    archived: false,
    isNew: true,
    optionsText: '',
  }
}

const isTextKind = (type: CustomFieldType) => type === 'text' || type === 'multilineText'
const isEmptyEntry = (v: unknown) => v === null || v === undefined || (typeof v === 'string' && v.trim() === '')

/** The options text as a list: lines trimmed, empty ones dropped, later duplicates dropped. */
export function optionsFromText(text: string): string[] {
  const seen = new Set<string>()
  for (const line of text.split('\n')) {
    const option = line.trim()
    if (option !== '') seen.add(option)
  }
  return [...seen]
}

export function maxLengthOf(field: DraftField): number | null {
  if (!isTextKind(field.fieldType) || isEmptyEntry(field.maxLength)) return null
  return Number(field.maxLength)
}

export function boundOf(field: DraftField, bound: 'min' | 'max'): number | null {
  if (field.fieldType !== 'number' || isEmptyEntry(field[bound])) return null
  return Number(field[bound])
}

export function defaultOf(field: DraftField): unknown {
  const value = field.defaultValue
  if (field.fieldType === 'checkbox') return value === true ? true : null
  if (isEmptyEntry(value)) return null
  if (field.fieldType === 'number') return Number(typeof value === 'string' ? value.trim() : value)
  return String(value)
}

/** A kind change (new fields only) starts the kind's limits and default afresh. */
export function changeKind(field: DraftField, fieldType: CustomFieldType): void {
  field.fieldType = fieldType
  field.defaultValue = fieldType === 'checkbox' ? false : null
  field.min = null
  field.max = null
  field.maxLength = null
}

/** The first problem of the active drafts, in the user's language, or null when the template can be saved. */
export function checkDrafts(fields: DraftField[]): string | null {
  const labels = new Set<string>()
  for (const field of fields.filter((f) => !f.archived)) {
    const label = field.label.trim()
    if (label === '') return catalogue.t('ledgerTemplate.errors.labelRequired')
    const lower = label.toLowerCase()
    if (labels.has(lower)) return catalogue.t('ledgerTemplate.errors.labelDuplicate', { label })
    labels.add(lower)
    const options = optionsFromText(field.optionsText)
    if (field.fieldType === 'select' && options.length === 0) return catalogue.t('ledgerTemplate.errors.optionsRequired', { label })
    const value = defaultOf(field)
    if (field.fieldType === 'number') {
      const min = boundOf(field, 'min')
      const max = boundOf(field, 'max')
      if (min !== null && max !== null && min > max) return catalogue.t('ledgerTemplate.errors.minMax', { label })
      if (value !== null && !Number.isFinite(value as number)) return catalogue.t('ledgerTemplate.errors.number', { label })
    }
    if (isTextKind(field.fieldType)) {
      const maxLength = maxLengthOf(field)
      if (maxLength !== null && !(Number.isInteger(maxLength) && maxLength >= 1 && maxLength <= MAX_TEXT_LENGTH)) {
        return catalogue.t('ledgerTemplate.errors.maxLengthRange', { label, max: MAX_TEXT_LENGTH })
      }
      if (maxLength !== null && value !== null && codePointLength(value) > maxLength) {
        return catalogue.t('ledgerTemplate.errors.defaultTooLong', { label, max: maxLength })
      }
    }
    if (field.fieldType === 'select' && value !== null && !options.includes(String(value))) {
      return catalogue.t('ledgerTemplate.errors.defaultNotInOptions', { label })
    }
  }
  return null
}

/** The request to save: every draft, active and archived, in list order, converted to the stored shape. */
export function templateRequest(stored: LedgerTemplate, fields: DraftField[]): LedgerTemplate {
  return {
    version: stored.version,
    updatedAt: stored.updatedAt ?? null,
    fields: fields.map((f) => ({
      id: f.id,
      label: f.label.trim(),
      fieldType: f.fieldType,
      required: f.required,
      defaultValue: defaultOf(f),
      options: f.fieldType === 'select' ? optionsFromText(f.optionsText) : [],
      min: boundOf(f, 'min'),
      max: boundOf(f, 'max'),
      maxLength: maxLengthOf(f),
      archived: f.archived,
    })),
  }
}

/** The backend's validation text without its code: everything up to the last marker of the first line goes. */
export function stripTemplateError(error: unknown): string {
  const text = typeof error === 'string' ? error : error instanceof Error ? error.message : String(error)
  const lineEnd = text.indexOf('\n')
  const firstLine = lineEnd < 0 ? text : text.slice(0, lineEnd)
  const marker = 'TEMPLATE_INVALID:'
  const at = firstLine.lastIndexOf(marker)
  if (at < 0) return text
  return text.slice(at + marker.length).replace(/^[ \t]+/, '')
}

/** Swap a field with its neighbour among the active fields; archived fields in between stay put. */
export function moveActive(fields: DraftField[], id: string, direction: -1 | 1): DraftField[] {
  const active = fields.map((f, i) => ({ f, i })).filter(({ f }) => !f.archived)
  const at = active.findIndex(({ f }) => f.id === id)
  const other = active[at + direction]
  if (at < 0 || !other) return fields
  const next = [...fields]
  const here = active[at]!.i
  next[here] = other.f
  next[other.i] = active[at]!.f
  return next
}
