/** The fixed sample token: an HS256 token with a small JSON payload. */
export const SAMPLE_JWT =
  'eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkFpa28gSXRvIiwiaWF0IjoxNTE2MjM5MDIyfQ.1H9OfDUi7WcvXucYQoxRk6SEoCAPLr7KvmFG2J2LTTo'

export const MAX_MATCHES = 2000

/** "512 B", "1.5 KB", "2.2 MB". */
export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`
}

/** The file name of a native path: after the last "/", else after the last "\\". */
export function fileNameOfPath(path: string): string {
  const slash = path.lastIndexOf('/')
  if (slash >= 0) return path.slice(slash + 1)
  return path.slice(path.lastIndexOf('\\') + 1)
}

/** The UTF-8 length of a text. */
export function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length
}

export function escapeHtml(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;')
}

/** Where the query occurs in the text, case-insensitively, without overlaps, at most MAX_MATCHES. */
export function findMatches(text: string, rawQuery: string): number[] {
  const query = rawQuery.trim().toLowerCase()
  if (!query) return []
  const haystack = text.toLowerCase()
  const found: number[] = []
  let from = 0
  while (found.length < MAX_MATCHES) {
    const at = haystack.indexOf(query, from)
    if (at < 0) break
    found.push(at)
    from = at + query.length
  }
  return found
}

/** The text HTML-escaped with every match marked; the current one carries its own class. */
export function markMatches(text: string, rawQuery: string, current: number): string {
  const matches = findMatches(text, rawQuery)
  if (matches.length === 0) return escapeHtml(text)
  const length = rawQuery.trim().length
  const active = current < matches.length ? current : 0
  let html = ''
  let last = 0
  matches.forEach((at, index) => {
    html += escapeHtml(text.slice(last, at))
    const cls = index === active ? 'jwt-match jwt-match-current' : 'jwt-match'
    html += `<mark id="payload-match-${index}" class="${cls}">${escapeHtml(text.slice(at, at + length))}</mark>`
    last = at + length
  })
  return html + escapeHtml(text.slice(last))
}
