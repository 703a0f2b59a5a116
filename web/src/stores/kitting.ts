import { defineStore } from 'pinia'
import { computed, reactive, ref, watch } from 'vue'
import { catalogue } from '@/i18n'
import { toErrorMessage } from '@/i18n/errors'
import { useDeviceStore } from './device'
import { useKeyStore } from './keyStore'
import { activeFields, defaultCustomValues, normalizeCustomValues } from '@/ledger/customFields'
import { parseTags } from '@/ledger/forms'
import { formatKittingNickname, loadKittingSettings, saveKittingSettings } from '@/kitting/settings'
import type { CustomValues } from '@/types/ledger'

export type KittingPhase = 'idle' | 'waitingKey' | 'multipleKeys' | 'waitingRemoval' | 'waitingInput' | 'processing'
export type KittingStep = 'pin' | 'register' | 'minPinLength' | 'forcePinChange'
export type KittingStatus = 'success' | 'partial' | 'skipped' | 'failed'

export interface KittingLogEntry {
  seq: number
  time: string
  deviceName: string
  nickname: string | null
  status: KittingStatus
  message: string
  done: KittingStep[]
  unsupported: KittingStep[]
}

export interface KittingPendingInput {
  deviceId: string
  deviceName: string
  nickname: string
  customValues: CustomValues
}

const stepName = (step: KittingStep | null) => (step ? catalogue.t(`kitting.steps.${step}`) : '-')

/**
 * The bulk-setup run: settings (stored on every change), the phase machine driven by the connected keys, the
 * per-key procedure and the log. The initial PIN lives only in a variable of this store while a run is active.
 */
export const useKittingStore = defineStore('kitting', () => {
  const device = useDeviceStore()
  const keyStore = useKeyStore()

  const settings = reactive(loadKittingSettings())
  watch(settings, () => saveKittingSettings(settings), { deep: true })

  const phase = ref<KittingPhase>('idle')
  const currentStep = ref<KittingStep | null>(null)
  const log = ref<KittingLogEntry[]>([])
  const pendingInput = ref<KittingPendingInput | null>(null)

  let runPin = ''
  let handled = new Set<string>()
  let seq = 0

  const isRunning = computed(() => phase.value !== 'idle')
  const isProcessing = computed(() => phase.value === 'processing')
  const nextNickname = computed(() => formatKittingNickname(settings.nicknamePrefix, settings.nextNumber, settings.digits))
  const counts = computed(() => {
    const tally = { success: 0, partial: 0, skipped: 0, failed: 0 }
    for (const entry of log.value) tally[entry.status]++
    return tally
  })

  function addEntry(entry: Omit<KittingLogEntry, 'seq' | 'time'>) {
    seq += 1
    log.value = [{ seq, time: new Date().toLocaleTimeString(), ...entry }, ...log.value]
  }

  function afterKey() {
    currentStep.value = null
    pendingInput.value = null
    phase.value = 'waitingRemoval'
    evaluate()
  }

  function skip(deviceId: string, message: string) {
    handled.add(deviceId)
    addEntry({ deviceName: device.displayName, nickname: null, status: 'skipped', message, done: [], unsupported: [] })
    afterKey()
  }

  function qualify(deviceId: string) {
    const info = device.deviceInfo!
    if (info.protocol === 'u2f') return skip(deviceId, catalogue.t('kitting.log.skippedU2f'))
    if (info.hasPin === true) return skip(deviceId, catalogue.t('kitting.log.skippedHasPin'))
    if (settings.registerLedger && !settings.changePin && info.alwaysUv === true) return skip(deviceId, catalogue.t('kitting.log.skippedAlwaysUv'))
    const keyMin = typeof info.minPinLength === 'number' ? info.minPinLength : 4
    if (settings.changePin && [...runPin].length < keyMin) return skip(deviceId, catalogue.t('kitting.log.skippedPinTooShort', { min: keyMin }))
    if (settings.registerLedger && (settings.nicknameMode === 'manual' || activeFields(keyStore.ledgerTemplate).length > 0)) {
      pendingInput.value = {
        deviceId,
        deviceName: device.displayName,
        nickname: settings.nicknameMode === 'auto' ? nextNickname.value : '',
        customValues: defaultCustomValues(keyStore.ledgerTemplate),
      }
      phase.value = 'waitingInput'
      return
    }
    void runKey(deviceId, settings.registerLedger ? nextNickname.value : '', {})
  }

  function evaluate() {
    if (phase.value === 'idle' || phase.value === 'processing') return
    const ids = device.devices.map((d) => d.id)
    if (ids.length >= 2) {
      pendingInput.value = null
      phase.value = 'multipleKeys'
      return
    }
    if (ids.length === 0) {
      pendingInput.value = null
      phase.value = 'waitingKey'
      return
    }
    const id = ids[0]!
    if (handled.has(id)) {
      pendingInput.value = null
      phase.value = 'waitingRemoval'
      return
    }
    if (phase.value === 'waitingInput' && pendingInput.value?.deviceId === id) return
    pendingInput.value = null
    phase.value = 'waitingKey'
    if (device.selectedDeviceId === id && device.deviceInfo) qualify(id)
  }

  async function runKey(deviceId: string, nickname: string, customValues: CustomValues) {
    if (!device.deviceInfo) return
    phase.value = 'processing'
    handled.add(deviceId)
    const deviceName = device.displayName
    const done: KittingStep[] = []
    const unsupported: KittingStep[] = []
    let entryNickname: string | null = null
    const step = async (id: KittingStep, action: () => Promise<unknown>) => {
      currentStep.value = id
      await action()
      done.push(id)
    }
    try {
      if (settings.changePin) await step('pin', () => device.setPin(runPin))
      if (settings.registerLedger) {
        await step('register', async () => {
          const result = await keyStore.registerKey({
            nickname,
            colorTag: settings.colorTag,
            memo: settings.memo.trim(),
            tags: parseTags(settings.tags),
            pin: settings.changePin ? runPin : null,
            customFields: normalizeCustomValues(keyStore.ledgerTemplate, customValues),
            allowTouchOnly: !settings.changePin,
          })
          entryNickname = result.record.nickname
          if (settings.nicknameMode === 'auto' && !result.isAlreadyRegistered) settings.nextNumber += 1
        })
      }
      if (settings.setMinPinLength) {
        if (device.deviceInfo?.supportsSetMinPinLength === true) {
          await step('minPinLength', () => device.setMinPinLength(settings.changePin ? runPin : null, settings.minPinLength))
        } else {
          unsupported.push('minPinLength')
        }
      }
      if (settings.changePin && settings.forcePinChange) {
        if (device.deviceInfo?.supportsAuthnrCfg === true) await step('forcePinChange', () => device.forceChangePin(runPin))
        else unsupported.push('forcePinChange')
      }
      const joiner = catalogue.locale.value === 'ja' ? '、' : ', '
      const message = unsupported.length
        ? catalogue.t('kitting.log.successWithUnsupported', { steps: unsupported.map(stepName).join(joiner) })
        : catalogue.t('kitting.log.success')
      addEntry({ deviceName, nickname: entryNickname, status: 'success', message, done, unsupported })
    } catch (e) {
      addEntry({
        deviceName,
        nickname: entryNickname,
        status: done.length > 0 ? 'partial' : 'failed',
        message: catalogue.t('kitting.log.failedAt', { step: stepName(currentStep.value), reason: toErrorMessage(e) }),
        done,
        unsupported,
      })
    }
    afterKey()
  }

  function start(pin: string) {
    if (isRunning.value || device.devices.length > 0) return
    runPin = pin
    handled = new Set()
    pendingInput.value = null
    phase.value = 'waitingKey'
    evaluate()
  }

  function stop() {
    if (isProcessing.value) return
    phase.value = 'idle'
    currentStep.value = null
    runPin = ''
    handled = new Set()
    pendingInput.value = null
  }

  function clearLog() {
    if (isProcessing.value) return
    log.value = []
  }

  function submitPendingInput() {
    const pending = pendingInput.value
    if (phase.value !== 'waitingInput' || !pending) return
    void runKey(pending.deviceId, pending.nickname, pending.customValues)
  }

  function skipPendingInput() {
    const pending = pendingInput.value
    if (phase.value !== 'waitingInput' || !pending) return
    skip(pending.deviceId, catalogue.t('kitting.log.skippedByUser'))
  }

  watch(
    () => [device.devices.map((d) => d.id).join('\n'), device.selectedDeviceId, device.deviceInfo] as const,
    () => evaluate(),
  )

  return {
    settings,
    phase,
    currentStep,
    log,
    pendingInput,
    counts,
    isRunning,
    isProcessing,
    nextNickname,
    start,
    stop,
    clearLog,
    submitPendingInput,
    skipPendingInput,
  }
})
