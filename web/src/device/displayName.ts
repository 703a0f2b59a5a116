import type { MdsSummary } from '@/types/device'

function primarySubtag(tag: string): string {
  return tag.toLowerCase().split('-')[0] ?? ''
}

/** The model's name in the given language from its metadata summary, else its description; null when blank. */
export function pickDisplayName(summary: MdsSummary | null | undefined, locale: string): string | null {
  if (!summary) return null
  const wanted = primarySubtag(locale)
  let name: string | null | undefined = undefined
  for (const [tag, value] of Object.entries(summary.friendlyNames ?? {})) {
    if (primarySubtag(tag) === wanted) {
      name = value
      break
    }
  }
  // An empty name in the wanted language counts as none: the description names the model then.
  const chosen = (name ? name : summary.description)?.trim()
  return chosen ? chosen : null
}
