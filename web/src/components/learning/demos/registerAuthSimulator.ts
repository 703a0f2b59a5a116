// The registration and sign-in simulator: a made-up key, browser and two services exchanging random bytes.
// Service A keeps credentials that stay off the key (sign-in by user name); Service B registers passkeys on it.
import { getCurrentInstance, onUnmounted, reactive, ref } from 'vue'

export type ServiceId = 'a' | 'b'
export type SimulatorTab = ServiceId | 'manage'
export type LogActor = 'toKey' | 'key' | 'toService' | 'service' | 'browser'

/** One line of the exchange; `text` is a catalogue key under the simulator's section. */
export interface LogEntry {
  actor: LogActor
  text: string
  params?: Record<string, string | number>
  value?: string
  check?: boolean
  error?: boolean
}

export interface SimulatorResult {
  ok: boolean
  text: string
  params?: Record<string, string | number>
}

export interface KeyPasskey {
  id: string
  service: 'b'
  user: string
}

interface Step {
  entry: LogEntry
  verify?: boolean
  apply?: () => void
}

export const KEY_CAPACITY = 25
export const FIRST_STEP_MS = 300
export const NEXT_STEP_MS = 900
export const DEFAULT_USER = 'corvyn'

export function randomHex(bytes: number): string {
  const buffer = crypto.getRandomValues(new Uint8Array(bytes))
  return [...buffer].map((b) => b.toString(16).padStart(2, '0')).join('')
}

/** The first 16 hex digits in groups of four, then an ellipsis. */
export function shortHex(hex: string): string {
  return `${(hex.slice(0, 16).match(/.{1,4}/g) ?? []).join(' ')} …`
}

export function useRegisterAuthSimulator(domains: Record<ServiceId, string>) {
  const tab = ref<SimulatorTab>('a')
  const vault = reactive<Record<ServiceId, Array<{ user: string; publicKey: string }>>>({ a: [], b: [] })
  const keyStorage = ref<KeyPasskey[]>([])
  const signedIn = reactive<Record<ServiceId, boolean>>({ a: false, b: false })
  const registerName = ref(DEFAULT_USER)
  const loginName = ref(DEFAULT_USER)
  const log = ref<LogEntry[]>([])
  const running = ref(false)
  const awaitingVerification = ref(false)
  const pin = ref('')
  const pinError = ref('')
  const result = ref<SimulatorResult | null>(null)
  const accountChoice = ref<string[]>([])
  const pendingSignature = ref('')
  const formError = ref('')
  const pendingDelete = ref<string | null>(null)
  const deletedOnce = ref(false)

  let timer: ReturnType<typeof setTimeout> | null = null
  let queue: Step[] = []
  let onDone: (() => void) | null = null

  function cancelTimer() {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }

  function play(steps: Step[], done: () => void, continueLog = false) {
    cancelTimer()
    running.value = false
    awaitingVerification.value = false
    pin.value = ''
    pinError.value = ''
    accountChoice.value = []
    if (!continueLog) log.value = []
    result.value = null
    formError.value = ''
    queue = [...steps]
    onDone = done
    running.value = true
    timer = setTimeout(advance, FIRST_STEP_MS)
  }

  function advance() {
    timer = null
    const head = queue[0]
    if (!head) {
      running.value = false
      const done = onDone
      onDone = null
      done?.()
      return
    }
    if (head.verify) {
      awaitingVerification.value = true
      return
    }
    queue.shift()
    head.apply?.()
    log.value = [...log.value, head.entry]
    timer = setTimeout(advance, NEXT_STEP_MS)
  }

  function verified() {
    pin.value = ''
    pinError.value = ''
    queue[0] = { ...queue[0]!, verify: false }
    awaitingVerification.value = false
    advance()
  }

  /** Any PIN of four characters or more is taken; the simulated key compares nothing. */
  function verifyWithPin() {
    if (!awaitingVerification.value) return
    if (pin.value.length < 4) {
      pinError.value = 'pinTooShort'
      return
    }
    verified()
  }

  function verifyWithFingerprint() {
    if (awaitingVerification.value) verified()
  }

  function register() {
    if (running.value || tab.value === 'manage') return
    const service = tab.value
    const user = registerName.value.trim()
    if (user === '') {
      formError.value = 'usernameRequired'
      return
    }
    const domain = domains[service]
    const challenge = randomHex(32)
    const publicKey = randomHex(65)
    const storeOnKey = () => {
      keyStorage.value = [
        ...keyStorage.value.filter((p) => !(p.service === 'b' && p.user === user)),
        { id: randomHex(16), service: 'b', user },
      ]
    }
    play(
      [
        { entry: { actor: 'toKey', text: service === 'a' ? 'steps.regRequestA' : 'steps.regRequestB', params: { user }, value: shortHex(challenge) } },
        service === 'a'
          ? { entry: { actor: 'key', text: 'steps.regCreateA', params: { domain } }, verify: true }
          : { entry: { actor: 'key', text: 'steps.regCreateB', params: { user, domain } }, verify: true, apply: storeOnKey },
        { entry: { actor: 'toService', text: 'steps.regReturn', value: shortHex(publicKey) } },
        {
          entry: { actor: 'service', text: 'steps.regSave', params: { user } },
          apply: () => {
            vault[service] = [...vault[service].filter((e) => e.user !== user), { user, publicKey }]
          },
        },
      ],
      () => {
        loginName.value = user
        result.value = { ok: true, text: 'registered' }
      },
    )
  }

  function signedInAs(service: ServiceId, user: string) {
    return () => {
      signedIn[service] = true
      result.value = { ok: true, text: 'authenticated', params: { user } }
    }
  }

  function login() {
    if (running.value || tab.value === 'manage') return
    const service = tab.value
    if (vault[service].length === 0) {
      formError.value = 'registerFirst'
      return
    }
    const domain = domains[service]
    const challenge = randomHex(32)
    const signature = randomHex(64)
    const browserStep: Step = {
      entry: { actor: 'browser', text: 'steps.authDomainCheck', params: { domain }, value: `https://${domain}`, check: true },
    }
    if (service === 'a') {
      const user = loginName.value.trim()
      if (user === '') {
        formError.value = 'usernameRequired'
        return
      }
      if (!vault.a.some((e) => e.user === user)) {
        cancelTimer()
        log.value = []
        formError.value = ''
        result.value = { ok: false, text: 'userNotFound', params: { user } }
        return
      }
      play(
        [
          { entry: { actor: 'toKey', text: 'steps.authRequestA', params: { user }, value: shortHex(challenge) } },
          browserStep,
          { entry: { actor: 'key', text: 'steps.authSignA', value: shortHex(signature) }, verify: true },
          { entry: { actor: 'service', text: 'steps.authVerify', params: { user } } },
        ],
        signedInAs('a', user),
      )
      return
    }
    const candidates = keyStorage.value.filter((p) => p.service === 'b').map((p) => p.user)
    const opening: Step[] = [{ entry: { actor: 'toKey', text: 'steps.authRequestB', value: shortHex(challenge) } }, browserStep]
    if (candidates.length === 0) {
      play([...opening, { entry: { actor: 'key', text: 'steps.authNotFoundB', error: true }, verify: true }], () => {
        result.value = { ok: false, text: 'authFailed' }
      })
    } else if (candidates.length === 1) {
      const user = candidates[0]!
      play(
        [
          ...opening,
          { entry: { actor: 'key', text: 'steps.authFindB', params: { user }, value: shortHex(signature) }, verify: true },
          { entry: { actor: 'service', text: 'steps.authVerify', params: { user } } },
        ],
        signedInAs('b', user),
      )
    } else {
      play([...opening, { entry: { actor: 'key', text: 'steps.authFoundManyB', params: { count: candidates.length } }, verify: true }], () => {
        pendingSignature.value = signature
        accountChoice.value = candidates
      })
    }
  }

  function chooseAccount(user: string) {
    accountChoice.value = []
    play(
      [
        { entry: { actor: 'key', text: 'steps.authSignB', params: { user }, value: shortHex(pendingSignature.value) } },
        { entry: { actor: 'service', text: 'steps.authVerify', params: { user } } },
      ],
      signedInAs('b', user),
      true,
    )
  }

  function cancelChoice() {
    accountChoice.value = []
    result.value = { ok: false, text: 'selectCancelled' }
  }

  function switchTab(next: SimulatorTab) {
    cancelTimer()
    queue = []
    onDone = null
    running.value = false
    awaitingVerification.value = false
    pin.value = ''
    pinError.value = ''
    accountChoice.value = []
    log.value = []
    result.value = null
    formError.value = ''
    pendingDelete.value = null
    tab.value = next
    const latest = next === 'manage' ? undefined : vault[next].at(-1)
    registerName.value = latest?.user ?? DEFAULT_USER
    loginName.value = latest?.user ?? DEFAULT_USER
  }

  function restart() {
    vault.a = []
    vault.b = []
    keyStorage.value = []
    signedIn.a = false
    signedIn.b = false
    deletedOnce.value = false
    switchTab('a')
  }

  function confirmDelete() {
    if (pendingDelete.value === null) return
    const id = pendingDelete.value
    keyStorage.value = keyStorage.value.filter((p) => p.id !== id)
    pendingDelete.value = null
    deletedOnce.value = true
  }

  if (getCurrentInstance()) onUnmounted(cancelTimer)

  return {
    tab,
    vault,
    keyStorage,
    signedIn,
    registerName,
    loginName,
    log,
    running,
    awaitingVerification,
    pin,
    pinError,
    result,
    accountChoice,
    formError,
    pendingDelete,
    deletedOnce,
    register,
    login,
    verifyWithPin,
    verifyWithFingerprint,
    chooseAccount,
    cancelChoice,
    switchTab,
    restart,
    confirmDelete,
    dispose: cancelTimer,
  }
}
