import { describe, expect, it } from 'vitest'
import { messages } from '@/i18n/messages'

type Node = Record<string, any>
const LOCALES = ['ja', 'en'] as const

// "p:2 h:2 list:1" -> counts by block type
function counts(blocks: Array<{ type: string }>): string {
  const by = new Map<string, number>()
  for (const block of blocks) by.set(block.type, (by.get(block.type) ?? 0) + 1)
  return [...by.entries()].sort(([a], [b]) => a.localeCompare(b)).map(([t, n]) => `${t}:${n}`).join(' ')
}
const expectedCounts = (text: string) => counts(text.split(', ').flatMap((part) => {
  const [n, type] = part.split(' ')
  return Array.from({ length: Number(n) }, () => ({ type: type! }))
}))

function texts(node: unknown, path = ''): Array<[string, string]> {
  if (typeof node === 'string') return [[path, node]]
  if (node && typeof node === 'object') return Object.entries(node).flatMap(([k, v]) => texts(v, `${path}.${k}`))
  return []
}

// id, minutes, demo, blocks, key points, correct answers
const LESSONS: Array<[string, number, string | undefined, string, number, number[]]> = [
  ['password-phishing', 3, 'phishingDemo', '2 p, 2 h, 1 list', 3, [1, 0]],
  ['auth-factors-totp', 3, 'totpDemo', '4 p, 3 h, 2 kv, 1 note', 3, [1, 0]],
  ['fido-anti-phishing', 4, 'fidoDomainDemo', '12 p, 5 h, 2 list, 1 fidoFlow, 2 kv, 1 fidoStructure', 3, [0, 0, 1]],
  ['what-is-security-key', 4, undefined, '6 p, 4 h, 2 kv, 2 note, 1 steps', 3, [0, 1, 2]],
  ['pin-role', 3, undefined, '5 p, 3 note, 3 h, 1 secretFlow, 1 kv, 1 list', 3, [1, 2]],
  ['biometrics-role', 3, undefined, '2 p, 2 h, 1 list, 2 note', 3, [2, 1]],
  ['pin-block', 4, 'pinRetries', '3 p, 1 h, 1 kv, 1 note', 3, [1, 1]],
  ['reset', 2, undefined, '3 p, 1 note, 2 h, 1 steps', 4, [1]],
  ['spare-and-lost', 3, undefined, '2 p, 2 h, 1 steps, 1 note', 3, [1]],
  ['register-and-authenticate', 6, 'registerAuthDemo', '4 p, 3 h, 2 kv, 3 note, 1 steps', 5, [1, 2, 0]],
]

describe.each(LOCALES)('catalogue content in %s', (locale) => {
  const root = messages[locale] as Node

  it('holds the ten lessons with their blocks, key points and answers', () => {
    const lessons = root.learning.lessons as Node[]
    expect(lessons.map((l) => [l.id, l.minutes, l.demo, counts(l.blocks), l.keyPoints.length, l.quiz.map((q: Node) => q.answer)])).toEqual(
      LESSONS.map(([id, minutes, demo, blocks, points, answers]) => [id, minutes, demo, expectedCounts(blocks), points, answers]),
    )
    const questions = lessons.flatMap((l) => l.quiz as Node[])
    expect(questions).toHaveLength(21)
    for (const question of questions) {
      expect(question.choices).toHaveLength(3)
      expect(question.explanation).not.toBe('')
    }
    expect(lessons.flatMap((l) => l.blocks).length).toBe(106)
    // The structure diagram brings its own title in each language.
    const structure = lessons[2]!.blocks.find((b: Node) => b.type === 'fidoStructure')
    expect(structure.title).toBeTruthy()
  })

  it('keeps the sample passwords at 14 and 13 characters', () => {
    expect([...root.learning.phishingDemo.dummyPasswordSample]).toHaveLength(14)
    expect([...root.learning.totpDemo.dummyPasswordSample]).toHaveLength(13)
  })

  it('names the simulator services under the reserved example domain', () => {
    const demo = root.learning.registerAuthDemo
    expect(demo.serviceA.domain).toMatch(/\.example$/)
    expect(demo.serviceB.domain).toMatch(/\.example$/)
  })

  it('has no text that the message syntax would cut or reject', () => {
    const bad = texts(root).filter(([, text]) => /[|@]/.test(text) || (/[{}]/.test(text) && !/^[^{}]*(\{[a-zA-Z]+\}[^{}]*)+$/.test(text)))
    expect(bad).toEqual([])
  })
})

// id, blocks
const MANUAL: Array<[string, string]> = [
  ['overview', '4 p, 4 h, 1 list, 1 kv, 1 note'],
  ['setup', '3 p, 1 steps, 2 note'],
  ['hardware', '3 p, 1 kv, 2 h, 1 list, 2 note'],
  ['mds', '2 p, 1 steps, 1 kv, 2 note'],
  ['health', '3 p, 1 kv, 2 h, 2 note'],
  ['pin', '3 p, 2 h, 1 steps, 1 note'],
  ['passkey', '2 p, 2 h, 1 list, 2 note'],
  ['bio', '3 p, 2 h, 1 steps, 1 note'],
  ['advanced', '4 p, 3 h, 1 note'],
  ['inventory', '8 p, 7 h, 1 steps, 3 note, 3 list, 1 kv'],
  ['kitting', '2 p, 1 kv, 1 steps, 2 note'],
  ['backup', '2 p, 3 h, 1 kv, 2 steps, 2 note'],
  ['reset', '3 p, 3 note, 1 h, 1 steps'],
  ['playground', '4 p, 3 h, 1 steps, 1 kv, 1 note'],
  ['u2f', '3 p, 3 h, 1 list, 1 note'],
  ['troubleshooting', '3 p, 3 h, 1 list'],
  ['data', '2 h, 2 p, 1 kv, 1 note'],
]
const KEY_GUIDE: Array<[string, string]> = [
  ['intro', '1 p, 1 list'],
  ['connector', '1 p, 2 kv, 1 h, 1 note'],
  ['nfc', '2 p'],
  ['features', '1 p, 1 kv, 1 note'],
  ['storage', '2 p'],
  ['business', '1 list'],
  ['trust', '1 kv'],
  ['backup', '2 p'],
  ['summary', '1 steps'],
]
const GLOSSARY: Array<[string, string[]]> = [
  ['basics', ['passkey', 'fido', 'fido2', 'webauthn', 'ctap', 'u2f', 'fido-alliance']],
  ['mechanism', ['security-key', 'authenticator', 'public-key', 'signature', 'phishing', 'two-factor', 'synced-passkey', 'device-bound-passkey']],
  ['verification', ['pin', 'biometrics', 'up', 'uv', 'always-uv', 'min-pin-length']],
  ['credentials', ['credential', 'discoverable', 'non-discoverable', 'slot', 'rp', 'registration', 'attestation']],
  ['key-info', ['aaguid', 'mds', 'certification', 'firmware', 'hmac-secret', 'nfc']],
  ['app', ['ledger', 'zero-slot', 'identify', 'reset', 'health-check', 'backup', 'kitting']],
]

describe.each(LOCALES)('reading catalogues in %s', (locale) => {
  const root = messages[locale] as Node

  it('hold the manual\'s 17 sections and 147 blocks', () => {
    const sections = root.manual.sections as Node[]
    expect(sections.map((s) => [s.id, counts(s.blocks)])).toEqual(MANUAL.map(([id, blocks]) => [id, expectedCounts(blocks)]))
    expect(sections.flatMap((s) => s.blocks)).toHaveLength(147)
  })

  it('hold the key guide\'s nine sections and nothing more', () => {
    const sections = root.keyGuide.sections as Node[]
    expect(sections.map((s) => [s.id, counts(s.blocks)])).toEqual(KEY_GUIDE.map(([id, blocks]) => [id, expectedCounts(blocks)]))
    expect(sections.flatMap((s) => s.blocks)).toHaveLength(19)
  })

  it('hold the primer and 41 terms whose 96 related links all resolve', () => {
    const glossary = root.glossary
    expect([glossary.primer.id, counts(glossary.primer.blocks)]).toEqual(['primer', expectedCounts('5 p, 3 h, 2 kv, 1 steps, 1 note')])
    const categories = glossary.categories as Node[]
    expect(categories.map((c) => [c.id, c.terms.map((t: Node) => t.id)])).toEqual(GLOSSARY)
    const ids = new Set(categories.flatMap((c) => c.terms.map((t: Node) => t.id)))
    const links = categories.flatMap((c) => c.terms.flatMap((t: Node) => t.related as string[]))
    expect(links).toHaveLength(96)
    expect(links.filter((id) => !ids.has(id))).toEqual([])
    for (const t of categories.flatMap((c) => c.terms as Node[])) expect(t.related).not.toContain(t.id)
  })
})

describe('certificate texts', () => {
  it.each([
    ['ja', ['修了証', 'FIDO トレーニング', '', ' 殿', '修了日', '発行', '修了']],
    ['en', ['Certificate of Completion', 'FIDO Training', 'This is to certify that', '', 'Date of completion', 'Issued by', 'PASSED']],
  ] as const)('are printed as tabled in %s', (locale, expected) => {
    const text = (messages[locale] as Node).learning.certificate.text
    expect([text.title, text.subtitle, text.presentedTo, text.nameSuffix, text.dateLabel, text.issuer, text.seal]).toEqual(expected)
  })
})
