import { getCurrentInstance, onBeforeUnmount, ref } from 'vue'

const NOT_TEXT_TYPES = new Set(['range', 'checkbox', 'radio', 'submit', 'button', 'reset', 'file', 'color', 'image'])
const COMPOSITION_GUARD_MS = 100

/** Tracks input-method composition so the Enter that confirms a conversion is never taken as a submit. */
function useComposition() {
  const isComposing = ref(false)
  let timer: ReturnType<typeof setTimeout> | null = null
  const onCompositionStart = () => {
    if (timer !== null) clearTimeout(timer)
    timer = null
    isComposing.value = true
  }
  const onCompositionEnd = () => {
    if (timer !== null) clearTimeout(timer)
    timer = setTimeout(() => {
      timer = null
      isComposing.value = false
    }, COMPOSITION_GUARD_MS)
  }
  const isImeActive = (event: KeyboardEvent) => isComposing.value || event.isComposing || event.keyCode === 229
  if (getCurrentInstance()) {
    onBeforeUnmount(() => {
      if (timer !== null) clearTimeout(timer)
    })
  }
  return { isComposing, onCompositionStart, onCompositionEnd, isImeActive }
}

function isTextInput(el: EventTarget | null): el is HTMLInputElement {
  return el instanceof HTMLInputElement && !NOT_TEXT_TYPES.has(el.type)
}

function isEditable(el: HTMLInputElement): boolean {
  return (
    el.type !== 'hidden' && !el.disabled && !el.readOnly && !NOT_TEXT_TYPES.has(el.type) && el.getClientRects().length > 0
  )
}

/**
 * Enter in a text field: submits when the form has nothing else to fill in, otherwise moves on to the next blank
 * field (required ones first).
 */
export function useEnterKey() {
  const composition = useComposition()

  const handleEnterKey = (event: KeyboardEvent, submit: () => void) => {
    if (composition.isImeActive(event) || event.key !== 'Enter') return
    const input = event.target
    if (!isTextInput(input)) return
    const form = input.form
    if (!form) {
      event.preventDefault()
      submit()
      return
    }
    const editable = Array.from(form.querySelectorAll('input')).filter(isEditable)
    if (editable.length <= 1) {
      event.preventDefault()
      submit()
      return
    }
    const required = editable.filter((el) => el.required)
    const candidates = required.length > 0 ? required : editable
    const blank = candidates.filter((el) => el.value.trim() === '')
    event.preventDefault()
    if (blank.length === 0) {
      submit()
      return
    }
    const position = editable.indexOf(input)
    const next = blank.find((el) => editable.indexOf(el) > position) ?? blank[0]!
    next.focus()
    if (next.value.length > 0) next.select()
  }

  return { ...composition, handleEnterKey }
}

/** Enter runs the callback unless an input method is composing. */
export function useImeEnter() {
  const composition = useComposition()
  const handleEnter = (callback: () => void, event: KeyboardEvent) => {
    if (composition.isImeActive(event)) return
    event.preventDefault()
    callback()
  }
  return { ...composition, handleEnter }
}
