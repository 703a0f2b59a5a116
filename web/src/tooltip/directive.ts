import type { Directive, DirectiveBinding } from 'vue'
import type { Placement } from './placement'
import { TOOLTIP_DELAY_MS, TOOLTIP_ID, tooltipState } from './state'

interface Entry {
  text: string
  placement: Placement
}

const registry = new Map<HTMLElement, Entry>()
// The registered elements that are disabled and have a text: they get no pointer events, so a pointer move looks
// for them by their boxes. Kept apart so that a move costs what these few cost, not what the whole registry holds.
const hitTested = new Set<HTMLElement>()
let pending: { element: HTMLElement; timer: ReturnType<typeof setTimeout> } | null = null
let installed = false
let quietFocus = false

function placementOf(binding: DirectiveBinding): Placement {
  if (binding.modifiers.top) return 'top'
  if (binding.modifiers.left) return 'left'
  if (binding.modifiers.right) return 'right'
  return 'bottom'
}

function isDisabled(el: HTMLElement): boolean {
  return (el as HTMLButtonElement).disabled === true
}

function cancelPending() {
  if (pending) clearTimeout(pending.timer)
  pending = null
}

/**
 * Focus that the page hands back (a dialog closing returns it to the button that opened it) is not the user
 * moving there with the keyboard: it brings up no tooltip, which would otherwise stay until the focus moves on.
 */
export function focusWithoutTooltip(el: HTMLElement) {
  quietFocus = true
  try {
    el.focus()
  } finally {
    quietFocus = false
  }
}

export function hideTooltip() {
  cancelPending()
  tooltipState.target?.removeAttribute('aria-describedby')
  tooltipState.target = null
}

function reveal(el: HTMLElement) {
  if (!el.isConnected) return
  const entry = registry.get(el)
  if (!entry) return
  tooltipState.target?.removeAttribute('aria-describedby')
  tooltipState.text = entry.text
  tooltipState.placement = entry.placement
  tooltipState.target = el
  el.setAttribute('aria-describedby', TOOLTIP_ID)
}

function showTooltip(el: HTMLElement, immediately: boolean) {
  const entry = registry.get(el)
  if (!entry || !entry.text) {
    hideTooltip()
    return
  }
  if (tooltipState.target === el || pending?.element === el) return
  cancelPending()
  if (immediately || tooltipState.target) {
    reveal(el)
    return
  }
  pending = {
    element: el,
    timer: setTimeout(() => {
      pending = null
      reveal(el)
    }, TOOLTIP_DELAY_MS),
  }
}

function registeredAncestor(node: EventTarget | null): HTMLElement | null {
  let el = node instanceof Element ? node : null
  while (el) {
    if (el instanceof HTMLElement && registry.has(el)) return el
    el = el.parentElement
  }
  return null
}

/** Disabled controls get no pointer events: find a registered one whose box holds the point, inside the hit element. */
function disabledAt(x: number, y: number, hit: Element | null): HTMLElement | null {
  if (!hit) return null
  for (const el of hitTested) {
    if (!hit.contains(el)) continue
    const r = el.getBoundingClientRect()
    if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) return el
  }
  return null
}

function targetAt(event: MouseEvent): HTMLElement | null {
  return registeredAncestor(event.target) ?? disabledAt(event.clientX, event.clientY, event.target as Element | null)
}

function install() {
  if (installed) return
  installed = true
  const doc = document
  doc.addEventListener(
    'pointermove',
    (e) => {
      if (e.pointerType === 'touch') return
      const target = targetAt(e)
      if (target) showTooltip(target, false)
      else if (tooltipState.target || pending) hideTooltip()
    },
    true,
  )
  doc.addEventListener('pointerdown', hideTooltip, true)
  doc.addEventListener(
    'focusin',
    (e) => {
      if (quietFocus) return
      const el = e.target as Element | null
      let visible = false
      try {
        visible = !!el?.matches(':focus-visible')
      } catch {
        visible = false
      }
      if (!visible) return
      const target = registeredAncestor(el)
      if (target) showTooltip(target, true)
    },
    true,
  )
  doc.addEventListener('focusout', hideTooltip, true)
  doc.addEventListener(
    'keydown',
    (e) => {
      if (e.key === 'Escape' && tooltipState.target) hideTooltip()
    },
    true,
  )
  // A click on a disabled control must not reach what lies beneath it.
  const swallow = (e: Event) => {
    const me = e as MouseEvent
    const el = registeredAncestor(me.target) ?? disabledAt(me.clientX, me.clientY, me.target as Element | null)
    if (el && isDisabled(el)) {
      e.stopPropagation()
      e.preventDefault()
    }
  }
  for (const name of ['click', 'dblclick', 'mousedown', 'mouseup', 'contextmenu']) doc.addEventListener(name, swallow, true)
  doc.documentElement.addEventListener('pointerleave', hideTooltip)
  window.addEventListener('blur', hideTooltip)
}

function store(el: HTMLElement, binding: DirectiveBinding<string | null | undefined>) {
  const entry = { text: binding.value ?? '', placement: placementOf(binding) }
  registry.set(el, entry)
  if (isDisabled(el) && entry.text) {
    el.style.pointerEvents = 'none'
    hitTested.add(el)
  } else if (hitTested.delete(el)) {
    el.style.pointerEvents = ''
  }
  if (tooltipState.target === el) {
    if (!entry.text) hideTooltip()
    else {
      tooltipState.text = entry.text
      tooltipState.placement = entry.placement
    }
  }
}

export const tooltipDirective: Directive<HTMLElement, string | null | undefined> = {
  mounted(el, binding) {
    install()
    store(el, binding)
  },
  updated(el, binding) {
    store(el, binding)
  },
  beforeUnmount(el) {
    registry.delete(el)
    hitTested.delete(el)
    if (tooltipState.target === el || pending?.element === el) hideTooltip()
  },
}
