import { onBeforeUnmount, watch, type Ref } from 'vue'
import { focusWithoutTooltip } from '@/tooltip/directive'

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([type="hidden"]):not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(',')

/** Focusable elements of the container in document order, only those that are rendered. */
export function focusableIn(container: HTMLElement): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => el.getClientRects().length > 0)
}

// Dialogs opened above a dialog trap the focus in turn: only the most recent trap acts.
const activeTraps: symbol[] = []
const isTopmost = (id: symbol) => activeTraps[activeTraps.length - 1] === id

/** While `active` holds, Tab and Shift+Tab cycle inside the container; focus returns to its old place afterwards. */
export function useFocusTrap(container: Ref<HTMLElement | null | undefined>, active: Ref<boolean> | (() => boolean)) {
  const id = Symbol('focus-trap')
  let previous: Element | null = null
  let running = false

  const onKeydown = (e: KeyboardEvent) => {
    const root = container.value
    if (e.key !== 'Tab' || !root || !isTopmost(id)) return
    const items = focusableIn(root)
    if (items.length === 0) {
      e.preventDefault()
      return
    }
    const first = items[0]!
    const last = items[items.length - 1]!
    const current = document.activeElement
    const outside = !current || !root.contains(current)
    if (e.shiftKey && (current === first || outside)) {
      e.preventDefault()
      last.focus()
    } else if (!e.shiftKey && (current === last || outside)) {
      e.preventDefault()
      first.focus()
    }
  }

  const onFocusIn = (e: FocusEvent) => {
    const root = container.value
    if (!root || !isTopmost(id) || root.contains(e.target as Node)) return
    focusableIn(root)[0]?.focus()
  }

  const start = () => {
    if (running) return
    running = true
    activeTraps.push(id)
    previous = document.activeElement
    document.addEventListener('keydown', onKeydown, true)
    document.addEventListener('focusin', onFocusIn, true)
  }
  const stop = (restore: boolean) => {
    if (!running) return
    running = false
    activeTraps.splice(activeTraps.indexOf(id), 1)
    document.removeEventListener('keydown', onKeydown, true)
    document.removeEventListener('focusin', onFocusIn, true)
    if (restore && previous instanceof HTMLElement && previous.isConnected) focusWithoutTooltip(previous)
    previous = null
  }

  watch(
    typeof active === 'function' ? active : () => active.value,
    (on) => (on ? start() : stop(true)),
    { immediate: true },
  )
  onBeforeUnmount(() => stop(false))
}
