// The payload text cut into screen rows of a fixed number of columns, so that only the rows in view are drawn
// and a search marks only what is on screen. Every row has the same height: its place is its index.

/** Screen cells of the code point at `at`: 2 for the wide East Asian ranges and the emoji planes, else 1. */
function cellsAt(text: string, at: number): number {
  const code = text.codePointAt(at)!
  if (code < 0x1100) return 1
  const wide =
    (code <= 0x115f) ||
    (code >= 0x2e80 && code <= 0xa4cf) ||
    (code >= 0xac00 && code <= 0xd7a3) ||
    (code >= 0xf900 && code <= 0xfaff) ||
    (code >= 0xfe30 && code <= 0xfe4f) ||
    (code >= 0xff00 && code <= 0xff60) ||
    (code >= 0xffe0 && code <= 0xffe6) ||
    (code >= 0x1f300 && code <= 0x1faff) ||
    (code >= 0x20000 && code <= 0x3fffd)
  return wide ? 2 : 1
}

/**
 * Where each row starts: a row ends at a line break (not part of any row) or when the next character would
 * pass `columns` cells. A surrogate pair is never split; a row holds at least one character.
 */
export function rowStarts(text: string, columns: number): Uint32Array {
  const width = Math.max(1, Math.floor(columns))
  let starts = new Uint32Array(Math.max(16, (text.length / width) | 0))
  let count = 0
  const push = (at: number) => {
    if (count === starts.length) {
      const grown = new Uint32Array(starts.length * 2)
      grown.set(starts)
      starts = grown
    }
    starts[count++] = at
  }
  push(0)
  let used = 0
  for (let i = 0; i < text.length; ) {
    const unit = text.charCodeAt(i)
    if (unit === 10) {
      push(i + 1)
      used = 0
      i++
      continue
    }
    const size = unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length ? 2 : 1
    const cells = unit < 0x1100 ? 1 : cellsAt(text, i)
    if (used > 0 && used + cells > width) {
      push(i)
      used = 0
    }
    used += cells
    i += size
  }
  return starts.slice(0, count)
}

/** The end of row `row` (exclusive): before its line break, else where the next row starts. */
export function rowEnd(text: string, starts: Uint32Array, row: number): number {
  if (row + 1 >= starts.length) return text.length
  const next = starts[row + 1]!
  return text.charCodeAt(next - 1) === 10 ? next - 1 : next
}

/** The row that holds the character at `offset`. */
export function rowOf(starts: Uint32Array, offset: number): number {
  let low = 0
  let high = starts.length - 1
  while (low < high) {
    const middle = (low + high + 1) >> 1
    if (starts[middle]! <= offset) low = middle
    else high = middle - 1
  }
  return low
}

export interface RowPiece {
  text: string
  /** The match this piece belongs to, or -1 for plain text. */
  match: number
  current: boolean
  /** The piece that holds the match's first character carries its id. */
  first: boolean
}

/**
 * The text from `start` to `end` in pieces, every part of a match (at the sorted offsets `matches`, each
 * `length` long) a piece of its own; `current` is the current match's index.
 */
export function rowPieces(text: string, start: number, end: number, matches: readonly number[], length: number, current: number): RowPiece[] {
  const pieces: RowPiece[] = []
  // The first match that ends after the row starts.
  let low = 0
  let high = matches.length
  while (low < high) {
    const middle = (low + high) >> 1
    if (matches[middle]! + length <= start) low = middle + 1
    else high = middle
  }
  let at = start
  for (let index = low; length > 0 && index < matches.length && matches[index]! < end; index++) {
    const from = Math.max(matches[index]!, start)
    const to = Math.min(matches[index]! + length, end)
    if (from > at) pieces.push({ text: text.slice(at, from), match: -1, current: false, first: false })
    pieces.push({ text: text.slice(from, to), match: index, current: index === current, first: from === matches[index] })
    at = to
  }
  if (at < end || pieces.length === 0) pieces.push({ text: text.slice(at, end), match: -1, current: false, first: false })
  return pieces
}
