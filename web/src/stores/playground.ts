import { defineStore } from 'pinia'
import { ref } from 'vue'
import { invoke } from '@/bridge'
import { toErrorMessage } from '@/i18n/errors'
import { PLAYGROUND_LOG_LIMIT } from '@/playground/constants'
import type {
  PlaygroundAuthenticateRequest,
  PlaygroundAuthenticateResult,
  PlaygroundLogEntry,
  PlaygroundPinCheckRequest,
  PlaygroundRegisterRequest,
  PlaygroundRegisterResult,
} from '@/types/playground'

// Each kind of entry without the id and time it gets when recorded.
type NewEntry = PlaygroundLogEntry extends infer E ? (E extends PlaygroundLogEntry ? Omit<E, 'id' | 'at'> : never) : never

// The credentials made in this session and the log of attempts: in memory only, for as long as the page lives
// (the screen is re-created on every tab switch and key change; this store is not).
export const usePlaygroundStore = defineStore('playground', () => {
  const credentials = ref<PlaygroundRegisterResult[]>([])
  const log = ref<PlaygroundLogEntry[]>([])
  const isBusy = ref(false)

  function record(entry: NewEntry): PlaygroundLogEntry {
    const logged = { ...entry, id: crypto.randomUUID(), at: new Date().toISOString() } as PlaygroundLogEntry
    log.value = [logged, ...log.value].slice(0, PLAYGROUND_LOG_LIMIT)
    return logged
  }

  async function busyWhile<T>(work: () => Promise<T>): Promise<T> {
    isBusy.value = true
    try {
      return await work()
    } finally {
      isBusy.value = false
    }
  }

  function register(request: PlaygroundRegisterRequest): Promise<PlaygroundRegisterResult> {
    return busyWhile(async () => {
      try {
        const result = await invoke<PlaygroundRegisterResult>('playground_register', { request })
        credentials.value = [result, ...credentials.value]
        record({ kind: 'register', ok: true, result })
        return result
      } catch (error) {
        record({ kind: 'register', ok: false, error: toErrorMessage(error) })
        throw error
      }
    })
  }

  /** The sign-in's result, not yet logged: the screen logs it once the user chose among several accounts. */
  function authenticate(request: PlaygroundAuthenticateRequest): Promise<PlaygroundAuthenticateResult> {
    return busyWhile(async () => {
      const knownCredentials = credentials.value.map((c) => ({
        credentialId: c.credentialId,
        publicKey: c.publicKey,
        publicKeyAlg: c.publicKeyAlg,
      }))
      try {
        return await invoke<PlaygroundAuthenticateResult>('playground_authenticate', {
          request: { ...request, knownCredentials },
        })
      } catch (error) {
        record({ kind: 'authenticate', ok: false, error: toErrorMessage(error) })
        throw error
      }
    })
  }

  /** Logs a sign-in; with `index`, only the chosen assertion and how many the key offered. */
  function recordAuthentication(result: PlaygroundAuthenticateResult, index?: number): PlaygroundAuthenticateResult {
    const logged =
      index === undefined
        ? result
        : { ...result, assertions: [result.assertions[index]], accountCount: result.assertions.length }
    record({ kind: 'authenticate', ok: true, result: logged })
    return logged
  }

  function recordAuthenticationError(text: string): void {
    record({ kind: 'authenticate', ok: false, error: text })
  }

  function checkPinRequirement(request: PlaygroundPinCheckRequest): Promise<boolean> {
    return busyWhile(() => invoke<boolean>('playground_pin_requirement', { request }))
  }

  function removeCredential(credentialId: string): void {
    credentials.value = credentials.value.filter((c) => c.credentialId !== credentialId)
  }

  function clearLog(): void {
    log.value = []
  }

  return {
    credentials,
    log,
    isBusy,
    register,
    authenticate,
    recordAuthentication,
    recordAuthenticationError,
    checkPinRequirement,
    removeCredential,
    clearLog,
  }
})
