import { getCurrentInstance, onUnmounted, ref, type Ref } from 'vue'
import { toErrorMessage } from '@/i18n/errors'

export type FeedbackType = 'success' | 'error' | 'warning' | 'info'

export interface Feedback {
  message: Ref<string | null>
  type: Ref<FeedbackType>
  show: (message: string | null | undefined, type?: FeedbackType, timeoutMs?: number) => void
  showError: (error: unknown, timeoutMs?: number) => void
  showSuccess: (message: string, timeoutMs?: number) => void
  showInfo: (message: string, timeoutMs?: number) => void
  showWarning: (message: string, timeoutMs?: number) => void
  clear: () => void
}

/** One notice slot with its own clear timer; cleared when the owning component unmounts. */
export function useFeedback(): Feedback {
  const message = ref<string | null>(null)
  const type = ref<FeedbackType>('info')
  let timer: ReturnType<typeof setTimeout> | null = null

  const clear = () => {
    if (timer !== null) clearTimeout(timer)
    timer = null
    message.value = null
  }

  const show = (text: string | null | undefined, kind: FeedbackType = 'info', timeoutMs = 10000) => {
    clear()
    if (!text) return
    message.value = text
    type.value = kind
    if (timeoutMs > 0) {
      timer = setTimeout(() => {
        timer = null
        message.value = null
      }, timeoutMs)
    }
  }

  if (getCurrentInstance()) onUnmounted(clear)

  return {
    message,
    type,
    show,
    showError: (error, timeoutMs = 10000) => show(toErrorMessage(error), 'error', timeoutMs),
    showSuccess: (text, timeoutMs = 10000) => show(text, 'success', timeoutMs),
    showInfo: (text, timeoutMs = 10000) => show(text, 'info', timeoutMs),
    showWarning: (text, timeoutMs = 10000) => show(text, 'warning', timeoutMs),
    clear,
  }
}
