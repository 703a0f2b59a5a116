// Glossary search: a term matches when the normalised query is found in any of its texts.

export interface GlossaryTerm {
  id: string
  term: string
  reading?: string
  aliases?: string[]
  summary: string
  body: string[]
  note?: string
  related: string[]
}

export interface GlossaryCategory {
  id: string
  title: string
  terms: GlossaryTerm[]
}

/** NFKC and lower case, so full-width letters and either case find the same words. */
export function normalizeForSearch(text: string): string {
  return text.normalize('NFKC').toLowerCase()
}

export function termMatches(term: GlossaryTerm, query: string): boolean {
  const needle = normalizeForSearch(query.trim())
  if (needle === '') return true
  const haystack = [term.term, term.reading ?? '', ...(term.aliases ?? []), term.summary, ...term.body, term.note ?? ''].join('\n')
  return normalizeForSearch(haystack).includes(needle)
}

/** Every category with only its matching terms; categories left empty are dropped. No query: everything. */
export function filterGlossary(categories: GlossaryCategory[], query: string): GlossaryCategory[] {
  if (query.trim() === '') return categories
  return categories
    .map((category) => ({ ...category, terms: category.terms.filter((term) => termMatches(term, query)) }))
    .filter((category) => category.terms.length > 0)
}

/** The term's name by id across all categories, whatever the query; the id itself when unknown. */
export function termName(categories: GlossaryCategory[], id: string): string {
  for (const category of categories) {
    const found = category.terms.find((term) => term.id === id)
    if (found) return found.term
  }
  return id
}
