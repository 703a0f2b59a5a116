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

/**
 * The text lower-cased with every character keeping its length, so that an offset in it is the same offset in
 * the text ("İ" lower-cases to two characters and stays as it is).
 */
export function lowerKeepingOffsets(text: string): string {
  const lowered = text.toLowerCase()
  if (lowered.length === text.length) return lowered
  let out = ''
  for (const character of text) {
    const lower = character.toLowerCase()
    out += lower.length === character.length ? lower : character
  }
  return out
}

/**
 * Where the query occurs in a text already lowered by lowerKeepingOffsets, case-insensitively, without
 * overlaps, at most MAX_MATCHES.
 */
export function findInLowered(lowered: string, rawQuery: string): number[] {
  const query = lowerKeepingOffsets(rawQuery.trim())
  if (!query) return []
  const found: number[] = []
  let from = 0
  while (found.length < MAX_MATCHES) {
    const at = lowered.indexOf(query, from)
    if (at < 0) break
    found.push(at)
    from = at + query.length
  }
  return found
}

/** Where the query occurs in the text, case-insensitively, without overlaps, at most MAX_MATCHES. */
export function findMatches(text: string, rawQuery: string): number[] {
  return findInLowered(lowerKeepingOffsets(text), rawQuery)
}
