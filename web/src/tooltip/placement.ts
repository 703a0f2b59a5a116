export type Placement = 'top' | 'bottom' | 'left' | 'right'

export const TOOLTIP_GAP = 8
export const VIEWPORT_MARGIN = 8
export const ARROW_INSET = 12

export interface Box {
  top: number
  bottom: number
  left: number
  right: number
}

export interface BubblePosition {
  top: number
  left: number
  placement: Placement
  arrowOffset: number
}

/** Bounds are applied low-first, so the low bound wins when the bubble is larger than the room. */
export function clamp(x: number, low: number, high: number): number {
  return Math.min(Math.max(x, low), Math.max(low, high))
}

/** Where the bubble goes: flipped at most once to the opposite side when it fits there and not here. */
export function placeBubble(target: Box, w: number, h: number, W: number, H: number, wanted: Placement): BubblePosition {
  const g = TOOLTIP_GAP
  const m = VIEWPORT_MARGIN
  let placement = wanted
  if (wanted === 'bottom' && target.bottom + g + h > H - m && target.top - g - h >= m) placement = 'top'
  else if (wanted === 'top' && target.top - g - h < m && target.bottom + g + h <= H - m) placement = 'bottom'
  else if (wanted === 'right' && target.right + g + w > W - m && target.left - g - w >= m) placement = 'left'
  else if (wanted === 'left' && target.left - g - w < m && target.right + g + w <= W - m) placement = 'right'

  if (placement === 'top' || placement === 'bottom') {
    const centre = (target.left + target.right) / 2
    const top = placement === 'bottom' ? target.bottom + g : target.top - g - h
    const left = clamp(centre - w / 2, m, W - m - w)
    return { top, left, placement, arrowOffset: clamp(centre - left, ARROW_INSET, w - ARROW_INSET) }
  }
  const centre = (target.top + target.bottom) / 2
  const left = placement === 'right' ? target.right + g : target.left - g - w
  const top = clamp(centre - h / 2, m, H - m - h)
  return { top, left, placement, arrowOffset: clamp(centre - top, ARROW_INSET, h - ARROW_INSET) }
}
