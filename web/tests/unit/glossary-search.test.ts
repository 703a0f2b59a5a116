import { describe, expect, it } from 'vitest'
import { filterGlossary, termMatches, termName, type GlossaryCategory } from '@/components/reading/glossarySearch'

const categories: GlossaryCategory[] = [
  {
    id: 'basics',
    title: 'Basics',
    terms: [
      { id: 'ctap', term: 'CTAP', summary: 'How a computer talks to a key.', body: ['Client to Authenticator Protocol.'], related: ['webauthn'] },
      { id: 'webauthn', term: 'WebAuthn', reading: 'ウェブオースン', summary: 'The browser API.', body: [], related: [] },
    ],
  },
  {
    id: 'app',
    title: 'This app',
    terms: [
      { id: 'kitting', term: 'Bulk Setup', aliases: ['Kitting'], summary: 'Many keys at once.', body: ['One after another.'], note: 'Needs a PIN.', related: [] },
    ],
  },
]

describe('glossary filter', () => {
  // query -> ids of the terms left, category by category
  it.each([
    ['', [['ctap', 'webauthn'], ['kitting']]],
    ['   ', [['ctap', 'webauthn'], ['kitting']]],
    ['ＣＴＡＰ', [['ctap']]],
    ['ctap', [['ctap']]],
    ['  Ctap ', [['ctap']]],
    ['kitting', [['kitting']]],
    ['ｳｪﾌﾞ', [['webauthn']]],
    ['needs a pin', [['kitting']]],
    ['one after', [['kitting']]],
    ['zzz', []],
  ])('%j keeps %j', (query, expected) => {
    expect(filterGlossary(categories, query).map((c) => c.terms.map((t) => t.id))).toEqual(expected)
  })

  it('does not join texts into matches across their boundary', () => {
    expect(termMatches(categories[0]!.terms[0]!, 'key.client')).toBe(false)
  })

  it('names related terms whatever the query, and unknown ids as themselves', () => {
    expect(termName(categories, 'kitting')).toBe('Bulk Setup')
    expect(termName(categories, 'gone')).toBe('gone')
  })
})
