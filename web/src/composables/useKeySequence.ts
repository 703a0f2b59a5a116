import { onBeforeUnmount, onMounted } from 'vue'
import { isEditableTarget } from '@/app/editableTarget'

/** The key presses that open developer mode. */
export const DEV_MODE_SEQUENCE = [
  'arrowup',
  'arrowup',
  'arrowdown',
  'arrowdown',
  'arrowleft',
  'arrowright',
  'arrowleft',
  'arrowright',
  'b',
  'a',
] as const

/** Listens for the developer-mode key sequence while the calling component is mounted. */
export function useKeySequence(onMatch: () => void) {
  let buffer: string[] = []
  const onKeydown = (e: KeyboardEvent) => {
    if (e.ctrlKey || e.altKey || e.metaKey || isEditableTarget(e.target)) return
    buffer = [...buffer, e.key.toLowerCase()].slice(-DEV_MODE_SEQUENCE.length)
    if (buffer.length === DEV_MODE_SEQUENCE.length && buffer.every((k, i) => k === DEV_MODE_SEQUENCE[i])) {
      buffer = []
      onMatch()
    }
  }
  onMounted(() => window.addEventListener('keydown', onKeydown))
  onBeforeUnmount(() => window.removeEventListener('keydown', onKeydown))
  return { reset: () => (buffer = []) }
}
