import { beforeEach, describe, expect, it } from 'vitest'
import { setLocale } from '@/i18n'
import {
  activeFields,
  codePointLength,
  customValuesFromRecord,
  defaultCustomValues,
  formatCustomValue,
  isBlankValue,
  normalizeCustomValues,
  textLimit,
  validateCustomValues,
} from '@/ledger/customFields'
import type { CustomFieldDef, CustomFieldType } from '@/types/ledger'

function field(id: string, fieldType: CustomFieldType, extra: Partial<CustomFieldDef> = {}): CustomFieldDef {
  return { id, label: id, fieldType, required: false, defaultValue: null, options: [], min: null, max: null, maxLength: null, archived: false, ...extra }
}

beforeEach(() => setLocale('en'))

describe('custom field helpers', () => {
  it('counts code points and caps the text limit at 2000', () => {
    expect(codePointLength('😀a')).toBe(2)
    expect(codePointLength(undefined)).toBe(0)
    expect(codePointLength(12)).toBe(2)
    expect(textLimit(field('t', 'text'))).toBe(2000)
    expect(textLimit(field('t', 'text', { maxLength: 5 }))).toBe(5)
    expect(textLimit(field('t', 'text', { maxLength: 5000 }))).toBe(2000)
  })

  const template = {
    fields: [
      field('n', 'number', { defaultValue: 3 }),
      field('gone', 'text', { archived: true }),
      field('c', 'checkbox'),
      field('s', 'select', { options: ['x', 'y'] }),
    ],
  }

  it('builds form values from defaults and from a record, active fields only', () => {
    expect(activeFields(template).map((f) => f.id)).toEqual(['n', 'c', 's'])
    expect(activeFields(null)).toEqual([])
    expect(defaultCustomValues(template)).toEqual({ n: 3, c: false, s: '' })
    expect(customValuesFromRecord(template, { n: 7, gone: 'old', other: 1 })).toEqual({ n: 7, c: false, s: '' })
    expect(customValuesFromRecord(template, undefined)).toEqual({ n: '', c: false, s: '' })
  })

  it.each([
    [undefined, true],
    [null, true],
    ['  ', true],
    ['', true],
    [false, false],
    [0, false],
    [' a ', false],
  ])('isBlankValue(%j) is %s', (value, blank) => {
    expect(isBlankValue(value)).toBe(blank)
  })

  it.each([
    [field('r', 'text', { label: ' Owner ', required: true }), '  ', '"Owner" is required.'],
    [field('r', 'checkbox', { label: 'Flag', required: true }), false, null],
    [field('n', 'number', { label: 'Count' }), 'abc', 'Enter a number for "Count".'],
    [field('n', 'number', { label: 'Count' }), 'Infinity', 'Enter a number for "Count".'],
    [field('n', 'number', { label: 'Count' }), ' 0x10 ', null],
    [field('n', 'number', { label: 'Count', min: 1, max: 5 }), '6', 'The value of "Count" is out of range.'],
    [field('n', 'number', { label: 'Count', min: 1 }), 0, 'The value of "Count" is out of range.'],
    [field('n', 'number', { label: 'Count', min: 5, max: 5 }), 5, null],
    [field('t', 'text', { label: 'Name', maxLength: 3 }), ' 😀😀😀 ', null],
    [field('t', 'multilineText', { label: 'Name', maxLength: 3 }), 'abcd', '"Name" must be 3 characters or fewer.'],
    [field('d', 'date', { label: 'Bought' }), '2024-2-3', 'Enter a date for "Bought".'],
    [field('d', 'date', { label: 'Bought' }), ' 2024-02-03', 'Enter a date for "Bought".'],
    [field('d', 'date', { label: 'Bought' }), '2024-02-03', null],
  ])('validateCustomValues %#', (f, value, message) => {
    expect(validateCustomValues({ fields: [f] }, { [f.id]: value })).toBe(message)
  })

  it('reports the first problem in template order and skips archived fields', () => {
    const fields = [field('x', 'text', { archived: true, required: true }), field('a', 'number', { label: 'A' }), field('b', 'text', { label: 'B', required: true })]
    expect(validateCustomValues({ fields }, { a: 'q', b: '' })).toBe('Enter a number for "A".')
    expect(validateCustomValues({ fields }, { a: '1', b: 'ok' })).toBeNull()
    setLocale('ja')
    expect(validateCustomValues({ fields }, { a: '1' })).toBe('「B」は必須の項目です。')
  })

  it('normalises values for sending: typed numbers and booleans, blanks and other fields left out', () => {
    const fields = [field('n', 'number'), field('c', 'checkbox'), field('t', 'text'), field('s', 'select', { options: ['x'] }), field('old', 'text', { archived: true })]
    expect(normalizeCustomValues({ fields }, { n: ' 12 ', c: false, t: '   ', s: 'x', old: 'v', stray: 1 })).toEqual({ n: 12, c: false, s: 'x' })
  })

  it('formats values for display', () => {
    expect(formatCustomValue(field('c', 'checkbox'), true)).toBe('Yes')
    expect(formatCustomValue(field('c', 'checkbox'), false)).toBe('No')
    expect(formatCustomValue(field('n', 'number'), 2.5)).toBe('2.5')
    expect(formatCustomValue(field('t', 'text'), undefined)).toBe('')
  })
})
