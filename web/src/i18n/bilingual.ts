// Long catalogue content is written once with both languages side by side, so the Japanese and English trees
// cannot drift apart in structure; `split` turns such a tree into the group's two catalogues.

export interface Bi {
  readonly ja: string
  readonly en: string
}
const BI = Symbol('bilingual')
type Tagged = Bi & { [BI]: true }

export const b = (ja: string, en: string): Bi => ({ ja, en, [BI]: true }) as Tagged
const isBi = (v: unknown): v is Bi => typeof v === 'object' && v !== null && BI in v

type Tree = unknown
function pick(node: Tree, locale: 'ja' | 'en'): unknown {
  if (isBi(node)) return node[locale]
  if (Array.isArray(node)) return node.map((n) => pick(n, locale))
  if (node !== null && typeof node === 'object') {
    return Object.fromEntries(Object.entries(node).map(([k, v]) => [k, pick(v, locale)]))
  }
  return node
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function split(tree: Record<string, unknown>): { ja: Record<string, any>; en: Record<string, any> } {
  return { ja: pick(tree, 'ja') as Record<string, unknown>, en: pick(tree, 'en') as Record<string, unknown> }
}

// Content blocks.
export const p = (ja: string, en: string) => ({ type: 'p', text: b(ja, en) })
export const h = (ja: string, en: string) => ({ type: 'h', text: b(ja, en) })
export const list = (...items: Bi[]) => ({ type: 'list', items })
export const steps = (...items: Bi[]) => ({ type: 'steps', items })
export const kv = (...items: Array<{ k: Bi; v: Bi; icons?: string[] }>) => ({ type: 'kv', items })
export const item = (k: Bi, v: Bi, icons?: string[]) => (icons ? { k, v, icons } : { k, v })
export const note = (tone: 'info' | 'warn' | 'danger', title: Bi, text: Bi) => ({ type: 'note', tone, title, text })
