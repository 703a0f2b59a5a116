// The arithmetic of a windowed list: where each item starts, which items a stretch of the page shows, and how far
// the page must scroll when items above the viewport change height.

/** The top of every item and, last, the end of the list: `starts[i + 1] = starts[i] + sizes[i] + gap`. */
export function itemStarts(sizes: ArrayLike<number>, gap: number): Float64Array {
  const starts = new Float64Array(sizes.length + 1)
  for (let i = 0; i < sizes.length; i++) starts[i + 1] = starts[i]! + sizes[i]! + gap
  return starts
}

/** The height of the whole list: no gap after the last item. */
export function listHeight(starts: Float64Array, gap: number): number {
  const count = starts.length - 1
  return count === 0 ? 0 : starts[count]! - gap
}

/** The smallest index in [0, count] for which `passes` holds, `passes` being false then true along the list. */
function firstIndex(count: number, passes: (index: number) => boolean): number {
  let low = 0
  let high = count
  while (low < high) {
    const mid = (low + high) >> 1
    if (passes(mid)) high = mid
    else low = mid + 1
  }
  return low
}

/**
 * The items [start, end) that overlap the stretch from `top` to `bottom` (list coordinates), widened by `overscan`
 * on both sides. A stretch outside the list gives an empty range at its nearer end.
 */
export function visibleRange(starts: Float64Array, gap: number, top: number, bottom: number, overscan: number): { start: number; end: number } {
  const count = starts.length - 1
  const from = top - overscan
  const to = bottom + overscan
  const start = firstIndex(count, (i) => starts[i + 1]! - gap > from)
  const end = firstIndex(count, (i) => starts[i]! >= to)
  return { start, end: Math.max(start, end) }
}

/**
 * How far the page must scroll, after the items' heights changed from `before` to `after`, so that what the viewport
 * shows stays put: how far the item the viewport's top cuts through (or the first one below it) moved. That item
 * and those below it may change height as they like: they grow downwards, under the person's eyes.
 */
export function anchorShift(before: Float64Array, after: Float64Array, gap: number, viewTop: number): number {
  if (before.length !== after.length) return 0
  const anchor = firstIndex(before.length - 1, (i) => before[i + 1]! - gap > viewTop)
  return after[anchor]! - before[anchor]!
}

/** One drawn item, and before it the height of the stand-in for the items skipped since the last drawn one. */
export interface DrawnPart {
  index: number
  skippedBefore: number | null
}

/**
 * The items to draw: those of `range` and the `held` ones (kept drawn wherever the page is; out of the list they are
 * ignored), in order, each once. Between two drawn items that are not neighbours a stand-in takes the place of
 * those in between: with the gap on both of its sides, `skippedBefore` tall.
 */
export function drawnParts(starts: Float64Array, gap: number, range: { start: number; end: number }, held: readonly number[]): DrawnPart[] {
  const count = starts.length - 1
  const indices = new Set<number>()
  for (const index of held) if (index >= 0 && index < count && (index < range.start || index >= range.end)) indices.add(index)
  for (let index = range.start; index < range.end; index++) indices.add(index)
  const sorted = indices.size === range.end - range.start ? [...indices] : [...indices].sort((a, b) => a - b)
  return sorted.map((index, i) => {
    const previous = i > 0 ? sorted[i - 1]! : index - 1
    return { index, skippedBefore: i > 0 && previous < index - 1 ? starts[index]! - starts[previous + 1]! - gap : null }
  })
}
