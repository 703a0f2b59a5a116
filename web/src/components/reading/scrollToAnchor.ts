// The header keeps the top 80 pixels of the window; a chosen entry lands just below it.
export const HEADER_SPACE = 80

export function scrollToAnchor(id: string): boolean {
  const target = document.getElementById(id)
  if (!target) return false
  const top = target.getBoundingClientRect().top + window.scrollY - HEADER_SPACE
  window.scrollTo({ top, behavior: 'smooth' })
  return true
}
