import { defineStore } from 'pinia'
import { ref } from 'vue'
import { invoke, listen } from '@/bridge'
import type { CtapCommandRequest, CtapCommandResponse, CtapHistoryEntry } from '@/types/devtools'

const DEV_MODE_KEY = 'corvyn_dev_mode_enabled'
export const HISTORY_KEY = 'corvyn_ctap_history'
export const HISTORY_LIMIT = 40

function readDevMode(): boolean {
  try {
    return window.localStorage.getItem(DEV_MODE_KEY) === 'true'
  } catch {
    return false
  }
}

function readHistory(): CtapHistoryEntry[] {
  try {
    const stored = window.localStorage.getItem(HISTORY_KEY)
    if (stored === null) return []
    const parsed: unknown = JSON.parse(stored)
    return Array.isArray(parsed) ? (parsed as CtapHistoryEntry[]) : []
  } catch {
    return []
  }
}

function newEntryId(): string {
  try {
    if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID()
  } catch {
    // fall through to the clock
  }
  return String(Date.now())
}

/** A rejection as text: the backend's text, else an error's message, else its JSON. */
function errorText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message
  }
  try {
    return JSON.stringify(error) ?? String(error)
  } catch {
    return String(error)
  }
}

/** Developer mode, remembered across starts, and the raw CTAP console's command, reply and history. */
export const useDevModeStore = defineStore('devMode', () => {
  const isDevMode = ref(readDevMode())
  const isExecuting = ref(false)
  const keepAliveMessage = ref<string | null>(null)
  const history = ref<CtapHistoryEntry[]>(readHistory())
  const currentResponse = ref<CtapCommandResponse | null>(null)
  const currentError = ref<string | null>(null)
  let keepAliveSubscribed = false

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

  function record(entry: CtapHistoryEntry) {
    history.value = [entry, ...history.value].slice(0, HISTORY_LIMIT)
    try {
      window.localStorage.setItem(HISTORY_KEY, JSON.stringify(history.value))
    } catch {
      // The history stays in memory for this run.
    }
  }

  async function sendCommand(request: CtapCommandRequest): Promise<CtapCommandResponse> {
    if (isExecuting.value) throw 'a command is already running'
    isExecuting.value = true
    keepAliveMessage.value = null
    currentError.value = null
    currentResponse.value = null
    if (!keepAliveSubscribed) {
      keepAliveSubscribed = true
      listen<{ message?: string }>('ctap-keepalive', (payload) => {
        keepAliveMessage.value = payload?.message ?? null
      })
    }
    const sent: CtapCommandRequest = { ...request }
    const base = () => ({ id: newEntryId(), timestamp: new Date().toLocaleTimeString(), request: sent })
    try {
      const response = await invoke<CtapCommandResponse>('execute_ctap_command', { request: sent })
      currentResponse.value = response
      record({ ...base(), response })
      return response
    } catch (e) {
      const text = errorText(e)
      currentError.value = text
      record({ ...base(), error: text })
      throw e
    } finally {
      isExecuting.value = false
      keepAliveMessage.value = null
    }
  }

  function clearHistory() {
    history.value = []
    currentResponse.value = null
    currentError.value = null
    try {
      window.localStorage.removeItem(HISTORY_KEY)
    } catch {
      // nothing stored to remove
    }
  }

  /** Shows a history entry's reply or error as the current one. */
  function showEntry(entry: CtapHistoryEntry) {
    currentResponse.value = entry.response ?? null
    currentError.value = entry.response ? null : (entry.error ?? null)
  }

  return {
    isDevMode,
    isExecuting,
    keepAliveMessage,
    history,
    currentResponse,
    currentError,
    setDevMode,
    toggleDevMode,
    unlock,
    sendCommand,
    clearHistory,
    showEntry,
  }
})
