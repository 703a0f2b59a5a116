import { defineStore } from 'pinia'
import { reactive, ref } from 'vue'

/** The bulk-setup run as the page shell sees it; the bulk-setup screen drives it. */
export const useKittingStore = defineStore('kitting', () => {
  const isRunning = ref(false)
  const isProcessing = ref(false)
  const counts = reactive({ success: 0 })

  function stop() {
    if (isProcessing.value) return
    isRunning.value = false
  }

  return { isRunning, isProcessing, counts, stop }
})
