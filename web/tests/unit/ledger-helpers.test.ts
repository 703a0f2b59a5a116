import { beforeEach, describe, expect, it } from 'vitest'
import { setLocale } from '@/i18n'
import { colorChips, csvFileName, filterEntries, filterRecordEntries, sortByRecency, tagChips } from '@/ledger/inventory'
import { classifyReregisterError, isModelMismatch } from '@/ledger/reregister'
import { isPinRequiredError, parseTags } from '@/ledger/forms'
import { reregisterCandidates, wizardSteps } from '@/ledger/wizard'
import { checkDrafts, defaultOf, draftFromField, moveActive, newDraftField, optionsFromText, stripTemplateError, templateRequest, type DraftField } from '@/ledger/templateDraft'
import type { CustomFieldDef, RegisteredKeyRecord } from '@/types/ledger'

function record(id: string, extra: Partial<RegisteredKeyRecord> = {}): RegisteredKeyRecord {
  return {
    id,
    credentialId: `c-${id}`,
    protocol: 'ctap2',
    rpId: 'x',
    nickname: `Key ${id}`,
    colorTag: '#10B981',
    memo: '',
    tags: [],
    productName: 'Model',
    aaguid: '',
    registeredAt: '2026-01-01T00:00:00Z',
    lastConnectedAt: '',
    ...extra,
  }
}

beforeEach(() => setLocale('en'))

describe('inventory order and filters', () => {
  it('sorts newest first by parsed time, falling back to the registration, stable for equal times', () => {
    const records = [
      record('a', { lastConnectedAt: '2026-03-01T10:00:00+09:00' }), // 01:00 UTC
      record('b', { lastConnectedAt: '2026-03-01T02:00:00Z' }),
      record('c', { registeredAt: '2026-03-01T01:00:00Z' }), // same instant as a
      record('d', { lastConnectedAt: '2025-12-31T23:59:59Z' }),
      record('e', { lastConnectedAt: 'garbage', registeredAt: '' }),
    ]
    expect(sortByRecency(records).map((r) => r.id)).toEqual(['b', 'a', 'c', 'd', 'e'])
  })

  it('offers palette colours in palette order, then others by first appearance', () => {
    const records = [record('a', { colorTag: '#123456' }), record('b', { colorTag: '#EF4444' }), record('c', { colorTag: '#10B981' }), record('d', { colorTag: '' }), record('e', { colorTag: '#ABCDEF' })]
    expect(colorChips(records)).toEqual(['#10B981', '#EF4444', '#123456', '#ABCDEF'])
  })

  it('offers each tag once, trimmed, sorted by code units', () => {
    expect(tagChips([record('a', { tags: [' vip', 'b', ''] }), record('b', { tags: ['vip', 'B', ' '] })])).toEqual(['B', 'b', 'vip'])
  })

  const ledger = [
    record('a', { nickname: 'Office', tags: [' vip'], colorTag: '#EF4444' }),
    record('b', { memo: 'in the SAFE', tags: ['spare'] }),
    record('c', { productName: 'YubiKey 5', tags: ['vip'] }),
  ]
  it.each([
    [{ search: '', color: null, tag: 'vip' }, ['a', 'c']], // a stored " vip" matches the chip "vip"
    [{ search: '', color: null, tag: ' vip' }, ['a', 'c']],
    [{ search: '  safe ', color: null, tag: null }, ['b']],
    [{ search: 'yubi', color: null, tag: null }, ['c']],
    [{ search: 'SPA', color: null, tag: null }, ['b']],
    [{ search: '', color: '#EF4444', tag: null }, ['a']],
    [{ search: 'office', color: '#10B981', tag: null }, []],
    [{ search: '', color: null, tag: 'missing' }, []],
  ])('filter %j', (filter, ids) => {
    expect(filterRecordEntries(filterEntries(ledger), filter).map((r) => r.id)).toEqual(ids)
  })

  it('proposes a CSV name from the local time', () => {
    expect(csvFileName(new Date(2026, 0, 5, 7, 8, 9))).toBe('qxv_20260105_070809.csv')
  })
})

describe('registration helpers', () => {
  it('splits tags at commas, trimming and dropping empty parts', () => {
    expect(parseTags(' a , ,b ')).toEqual(['a', 'b'])
    expect(parseTags('')).toEqual([])
  })

  it.each([
    ['PIN_REQUIRED: PIN が必要です', true],
    ['CTAP error 0x36', true],
    ['FIDO_ERR CTAP2_ERR_PIN_REQUIRED', true],
    [new Error('pinRequired'), true],
    ['PIN_NOT_SET: ...', false],
    ['0x31 PIN invalid', false],
  ])('isPinRequiredError(%j) is %s', (error, expected) => {
    expect(isPinRequiredError(error)).toBe(expected)
  })

  it.each([
    ['cb69481e-8ff7-4039-93ec-0a2729a154a8', 'CB69481E8FF7403993EC0A2729A154A8', false],
    ['cb69481e-8ff7-4039-93ec-0a2729a154a8', 'ee882879-721c-4913-9775-3dfcce97072a', true],
    ['', 'ee882879-721c-4913-9775-3dfcce97072a', false],
    ['00000000-0000-0000-0000-000000000000', 'ee882879-721c-4913-9775-3dfcce97072a', false],
    [null, undefined, false],
  ])('isModelMismatch(%j, %j) is %s', (a, b, expected) => {
    expect(isModelMismatch(a, b)).toBe(expected)
  })

  const records = [record('r-1', { nickname: 'Office' }), record('r-2', { nickname: 'Home' })]
  it.each([
    ['REREGISTER_NOT_NEEDED: r-1: already fine', 'notNeeded', 'This key is already registered as "Office", so it does not need to be re-registered.'],
    ['REREGISTER_OTHER_RECORD:r-2', 'otherRecord', 'This key is registered under another ledger entry, "Home". Use that entry instead.'],
    ['REREGISTER_OTHER_RECORD: gone: x', 'otherRecord', 'This key is registered under another ledger entry, "". Use that entry instead.'],
    ['REREGISTER_MODEL_MISMATCH: x', 'modelMismatch', 'The connected key is a different model. Tick the confirmation and try again.'],
    ['CTAP 0x36', 'pinRequired', 'This key needs its PIN for re-registration. Enter the PIN.'],
    ['RECORD_NOT_FOUND: 指定されたキーが見つかりません。', 'other', 'The ledger entry could not be found. It may have been deleted.'],
  ])('classifies %j', (error, kind, message) => {
    expect(classifyReregisterError(error, records)).toEqual({ kind, message })
  })
})

function stored(id: string, extra: Partial<CustomFieldDef> = {}): CustomFieldDef {
  return { id, label: id, fieldType: 'text', required: false, defaultValue: null, options: [], min: null, max: null, maxLength: null, archived: false, ...extra }
}
const draft = (id: string, extra: Partial<DraftField> = {}): DraftField => ({ ...draftFromField(stored(id)), ...extra })

describe('template dialog', () => {
  it.each([
    [[draft('a', { label: '  ' })], 'Enter a field name.'],
    [[draft('a', { label: 'Dept' }), draft('b', { label: ' dept ' })], 'The field name "dept" is used more than once.'],
    [[draft('a', { label: 'Dept' }), draft('b', { label: 'dept', archived: true })], null],
    [[draft('s', { label: 'S', fieldType: 'select', optionsText: '\n  \n' })], 'Enter at least one choice for "S".'],
    [[draft('n', { label: 'N', fieldType: 'number', min: '6', max: '5' })], 'The minimum of "N" is greater than the maximum.'],
    [[draft('n', { label: 'N', fieldType: 'number', min: '', max: '5' })], null],
    [[draft('n', { label: 'N', fieldType: 'number', defaultValue: 'abc' })], 'Enter a number for "N".'],
    [[draft('t', { label: 'T', maxLength: 0 })], 'The max length of "T" must be between 1 and 2000.'],
    [[draft('t', { label: 'T', maxLength: '2.5' })], 'The max length of "T" must be between 1 and 2000.'],
    [[draft('t', { label: 'T', maxLength: 2000 })], null],
    [[draft('t', { label: 'T', maxLength: 2, defaultValue: 'abc' })], 'The default of "T" is longer than its max length (2 characters).'],
    [[draft('s', { label: 'S', fieldType: 'select', optionsText: 'a\nb', defaultValue: 'c' })], 'The default of "S" is not one of the choices.'],
  ])('check %#', (fields, message) => {
    expect(checkDrafts(fields)).toBe(message)
  })

  it('converts drafts for saving: options, bounds, lengths, defaults by kind', () => {
    const fields = [
      draft('s', { label: ' Dept ', fieldType: 'select', optionsText: '\n a\na\nb\n', maxLength: 5, min: 1 }),
      draft('c', { label: 'Flag', fieldType: 'checkbox', defaultValue: false }),
      draft('n', { label: 'N', fieldType: 'number', min: '', max: '10', defaultValue: ' 12 ' }),
      draft('t', { label: 'T', maxLength: '', defaultValue: '' }),
      draft('old', { archived: true }),
    ]
    const request = templateRequest({ version: 4, fields: [] }, fields)
    expect(request.version).toBe(4)
    expect(request.updatedAt).toBeNull()
    expect(request.fields).toEqual([
      { id: 's', label: 'Dept', fieldType: 'select', required: false, defaultValue: null, options: ['a', 'b'], min: null, max: null, maxLength: null, archived: false },
      { id: 'c', label: 'Flag', fieldType: 'checkbox', required: false, defaultValue: null, options: [], min: null, max: null, maxLength: null, archived: false },
      { id: 'n', label: 'N', fieldType: 'number', required: false, defaultValue: 12, options: [], min: null, max: 10, maxLength: null, archived: false },
      { id: 't', label: 'T', fieldType: 'text', required: false, defaultValue: null, options: [], min: null, max: null, maxLength: null, archived: false },
      { id: 'old', label: 'old', fieldType: 'text', required: false, defaultValue: null, options: [], min: null, max: null, maxLength: null, archived: true },
    ])
    expect(defaultOf(draft('c', { fieldType: 'checkbox', defaultValue: true }))).toBe(true)
    expect(optionsFromText('b\na\nb')).toEqual(['b', 'a'])
  })

  it('moves among active fields only, leaving archived ones in place', () => {
    const fields = [draft('a'), draft('x', { archived: true }), draft('b'), draft('c')]
    expect(moveActive(fields, 'a', 1).map((f) => f.id)).toEqual(['b', 'x', 'a', 'c'])
    expect(moveActive(fields, 'a', -1).map((f) => f.id)).toEqual(['a', 'x', 'b', 'c'])
    expect(moveActive(fields, 'c', 1)).toBe(fields)
    expect(newDraftField('z')).toMatchObject({ id: 'z', isNew: true, fieldType: 'text', archived: false })
  })

  it.each([
    ['TEMPLATE_INVALID: 追加項目は 50 個までです。', '追加項目は 50 個までです。'],
    ['Error: TEMPLATE_INVALID: TEMPLATE_INVALID:  nested', 'nested'],
    ['TEMPLATE_INVALID: first\nTEMPLATE_INVALID: second', 'first\nTEMPLATE_INVALID: second'],
    ['something else', 'something else'],
  ])('strips %j', (error, shown) => {
    expect(stripTemplateError(error)).toBe(shown)
  })
})

describe('setup wizard', () => {
  it('has a fingerprint step only for a key with a sensor', () => {
    expect(wizardSteps(false)).toEqual(['welcome', 'pin', 'register', 'done'])
    expect(wizardSteps(true)).toEqual(['welcome', 'pin', 'fingerprint', 'register', 'done'])
  })

  it('offers FIDO2 records: the reset record first, other models last, each group newest first', () => {
    const key = 'ee882879-721c-4913-9775-3dfcce97072a'
    const other = 'cb69481e-8ff7-4039-93ec-0a2729a154a8'
    const records = [
      record('old', { aaguid: key, lastConnectedAt: '2026-01-01T00:00:00Z' }),
      record('u2f', { protocol: 'u2f', lastConnectedAt: '2026-09-01T00:00:00Z' }),
      record('foreign-new', { aaguid: other, lastConnectedAt: '2026-08-01T00:00:00Z' }),
      record('new', { aaguid: '', registeredAt: '2026-05-01T00:00:00Z' }),
      record('reset', { aaguid: other, lastConnectedAt: '2025-01-01T00:00:00Z' }),
      record('foreign-old', { aaguid: other.toUpperCase(), lastConnectedAt: '2026-02-01T00:00:00Z' }),
    ]
    expect(reregisterCandidates(records, 'reset', key).map((r) => r.id)).toEqual(['reset', 'new', 'old', 'foreign-new', 'foreign-old'])
    expect(reregisterCandidates(records, null, null).map((r) => r.id)).toEqual(['foreign-new', 'new', 'foreign-old', 'old', 'reset'])
  })
})
