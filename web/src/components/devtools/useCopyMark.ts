import { onBeforeUnmount, ref } from 'vue'

const COPIED_MS = 2000

/**
 * Clipboard copies with a "copied" mark on the button that made them: the mark lasts 2 s, a later copy takes it
 * over and an earlier copy's timer then leaves it alone.
 */
export function useCopyMark() {
  const copiedKey = ref<string | null>(null)
  let timer: ReturnType<typeof setTimeout> | null = null

  async function copy(key: string, text: string) {
    try {
      await navigator.clipboard.writeText(text)
    } catch (e) {
      console.error('Copy failed:', e)
      return
    }
    copiedKey.value = key
    if (timer) clearTimeout(timer)
    timer = setTimeout(() => {
      if (copiedKey.value === key) copiedKey.value = null
      timer = null
    }, COPIED_MS)
  }

  onBeforeUnmount(() => {
    if (timer) clearTimeout(timer)
  })

  return { copiedKey, copy }
}
