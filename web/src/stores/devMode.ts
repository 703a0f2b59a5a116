import { defineStore } from 'pinia'
import { ref } from 'vue'

const DEV_MODE_KEY = 'corvyn_dev_mode_enabled'

function readDevMode(): boolean {
  try {
    return window.localStorage.getItem(DEV_MODE_KEY) === 'true'
  } catch {
    return false
  }
}

/** Whether the hidden developer tools are shown; remembered across starts. */
export const useDevModeStore = defineStore('devMode', () => {
  const isDevMode = ref(readDevMode())
  const isExecuting = ref(false)

  function setDevMode(on: boolean) {
    isDevMode.value = on
    try {
      window.localStorage.setItem(DEV_MODE_KEY, on ? 'true' : 'false')
    } catch {
      // Not remembered; the mode holds for this run.
    }
  }

  const toggleDevMode = () => setDevMode(!isDevMode.value)

  function unlock(): boolean {
    if (isDevMode.value) return false
    setDevMode(true)
    return true
  }

  return { isDevMode, isExecuting, setDevMode, toggleDevMode, unlock }
})
