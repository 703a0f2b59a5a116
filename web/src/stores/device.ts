import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { invoke, listen, type Unlisten } from '@/bridge'
import { catalogue, currentLocale } from '@/i18n'
import { toErrorMessage } from '@/i18n/errors'
import { primaryCtapVersionLabel } from '@/device/ctapVersion'
import { pickDisplayName } from '@/device/displayName'
import type { ConnectedDeviceDto, DeviceInfo, DeviceStatusEvent, MdsSummary } from '@/types/device'

const ERROR_TIMEOUT_MS = 10000

/** The rejection of `invoke` as text: the backend's plain error text, or a plain conversion of anything else. */
function failureText(error: unknown): string {
  return typeof error === 'string' ? error : String(error)
}

/** Empty or absent optional texts go to the backend as null. */
function orNull(value: string | null | undefined): string | null {
  return value ? value : null
}

export const useDeviceStore = defineStore('device', () => {
  const isConnected = ref(false)
  const serviceUnavailable = ref(false)
  const deviceCount = ref(0)
  const devices = ref<ConnectedDeviceDto[]>([])
  const selectedDeviceId = ref<string | null>(null)
  const deviceInfo = ref<DeviceInfo | null>(null)
  const mdsByDevice = ref<Record<string, MdsSummary>>({})
  const isLoading = ref(false)
  const isResetting = ref(false)
  const isEnrollingBio = ref(false)
  const isHealthChecking = ref(false)
  const resetCompletedAt = ref<number | null>(null)
  const error = ref<string | null>(null)

  let errorTimer: ReturnType<typeof setTimeout> | null = null
  let unlistenStatus: Unlisten | null = null

  const primaryCtapVersion = computed(() => primaryCtapVersionLabel(deviceInfo.value?.versions))
  const isU2fOnly = computed(() => deviceInfo.value?.protocol === 'u2f')
  const displayName = computed(() => {
    if (!deviceInfo.value) return ''
    // Read the reactive locale so the name follows a language switch.
    void catalogue.locale.value
    return pickDisplayName(deviceInfo.value.mds, currentLocale()) ?? deviceInfo.value.productName
  })

  function nameForDevice(device: ConnectedDeviceDto): string {
    void catalogue.locale.value
    return pickDisplayName(mdsByDevice.value[device.id], currentLocale()) ?? device.productName
  }

  /** Shows a failure as a message in the active language for a while; no text clears it. */
  function setError(text?: string | null, timeoutMs = ERROR_TIMEOUT_MS) {
    if (errorTimer !== null) clearTimeout(errorTimer)
    errorTimer = null
    error.value = text ? toErrorMessage(text) : null
    if (error.value && timeoutMs > 0) {
      errorTimer = setTimeout(() => {
        errorTimer = null
        error.value = null
      }, timeoutMs)
    }
  }

  function clearError() {
    setError(null)
  }

  function rememberMds(id: string | null, summary: MdsSummary | null | undefined) {
    if (!id) return
    const next = { ...mdsByDevice.value }
    if (summary) next[id] = summary
    else delete next[id]
    mdsByDevice.value = next
  }

  /** Takes a status; returns whether the selection changed (the details are then dropped). */
  function applyStatus(status: DeviceStatusEvent): boolean {
    isConnected.value = !!status.connected
    serviceUnavailable.value = !!status.serviceUnavailable
    deviceCount.value = status.deviceCount ?? 0
    devices.value = status.devices ?? []
    const ids = new Set(devices.value.map((d) => d.id))
    const kept = Object.fromEntries(Object.entries(mdsByDevice.value).filter(([id]) => ids.has(id)))
    if (Object.keys(kept).length !== Object.keys(mdsByDevice.value).length) mdsByDevice.value = kept
    const next = status.selectedDeviceId ?? null
    const changed = next !== selectedDeviceId.value
    selectedDeviceId.value = next
    if (changed) deviceInfo.value = null
    return changed
  }

  async function fetchDeviceInfo() {
    if (!isConnected.value) {
      deviceInfo.value = null
      return
    }
    const selection = selectedDeviceId.value
    isLoading.value = true
    clearError()
    try {
      const info = await invoke<DeviceInfo>('get_device_info')
      if (selectedDeviceId.value === selection) {
        deviceInfo.value = info
        rememberMds(selection, info?.mds ?? null)
      }
    } catch (e) {
      console.error('[DeviceStore] Failed to get device info:', e)
      if (selectedDeviceId.value === selection) {
        setError(failureText(e))
        deviceInfo.value = null
      }
    } finally {
      isLoading.value = false
    }
  }

  function onStatusChanged(payload: DeviceStatusEvent) {
    const changed = applyStatus(payload)
    if (isResetting.value) return
    if (payload.connected) {
      if (changed || !deviceInfo.value) void fetchDeviceInfo()
    } else {
      deviceInfo.value = null
      clearError()
    }
  }

  async function initListener() {
    try {
      const status = await invoke<DeviceStatusEvent>('get_device_status')
      applyStatus(status)
      if (status.connected) await fetchDeviceInfo()
    } catch (e) {
      console.error('[DeviceStore] Failed to get initial device status:', e)
    }
    unlistenStatus?.()
    unlistenStatus = listen<DeviceStatusEvent>('device-status-changed', onStatusChanged)
  }

  async function refreshMds() {
    const aaguid = deviceInfo.value?.aaguid
    if (!aaguid) return
    const selection = selectedDeviceId.value
    try {
      const summary = await invoke<MdsSummary | null>('lookup_mds', { aaguid })
      if (selectedDeviceId.value === selection && deviceInfo.value) {
        deviceInfo.value = { ...deviceInfo.value, mds: summary }
        rememberMds(selection, summary)
      }
    } catch (e) {
      console.error('[DeviceStore] Failed to look up MDS:', e)
    }
  }

  async function selectDevice(deviceId: string) {
    if (deviceId === selectedDeviceId.value) return
    clearError()
    try {
      const status = await invoke<DeviceStatusEvent>('select_device', { deviceId })
      applyStatus(status)
      if (status.connected) await fetchDeviceInfo()
    } catch (e) {
      console.error('[DeviceStore] Failed to select device:', e)
      setError(failureText(e))
    }
  }

  async function refreshPinRetries(): Promise<number | null> {
    try {
      const retries = await invoke<number | null>('get_pin_retries')
      if (deviceInfo.value) deviceInfo.value = { ...deviceInfo.value, pinRetries: retries }
      return retries
    } catch (e) {
      console.error('[DeviceStore] Failed to refresh PIN retries:', e)
      return null
    }
  }

  /** A PIN or settings command: busy flag, error cleared first, details re-read on success. */
  async function settingsCommand(cmd: string, args: Record<string, unknown>, logText: string, refreshRetries: boolean) {
    clearError()
    isLoading.value = true
    try {
      await invoke(cmd, args)
    } catch (e) {
      const text = failureText(e)
      console.error(logText, e)
      setError(text)
      isLoading.value = false
      if (refreshRetries) await refreshPinRetries()
      throw text
    }
    isLoading.value = false
    await fetchDeviceInfo()
  }

  const setPin = (pin: string) => settingsCommand('set_pin', { pin }, '[DeviceStore] Failed to set PIN:', false)
  const changePin = (currentPin: string, newPin: string) =>
    settingsCommand('change_pin', { currentPin, newPin }, '[DeviceStore] Failed to change PIN:', true)
  const setMinPinLength = (pin: string | null | undefined, minLength: number) =>
    settingsCommand('set_min_pin_length', { pin: orNull(pin), minLength }, '[DeviceStore] Failed to set min PIN length:', true)
  const forceChangePin = (pin: string) =>
    settingsCommand('force_change_pin', { pin }, '[DeviceStore] Failed to force change PIN:', true)
  const toggleAlwaysUv = (pin: string) =>
    settingsCommand('toggle_always_uv', { pin }, '[DeviceStore] Failed to toggle always UV:', true)

  /** A plain pass-through: the reply, or a rejection with the failure text after logging it. */
  async function passThrough<T>(cmd: string, args: Record<string, unknown>, logText: string): Promise<T> {
    try {
      return await invoke<T>(cmd, args)
    } catch (e) {
      console.error(logText, e)
      throw failureText(e)
    }
  }

  const getPasskeyMetadata = (pin?: string | null) =>
    passThrough('get_passkey_metadata', { pin: orNull(pin) }, '[DeviceStore] Failed to get passkey metadata:')
  const listPasskeys = (pin?: string | null) =>
    passThrough('list_passkeys', { pin: orNull(pin) }, '[DeviceStore] Failed to list passkeys:')
  const deletePasskey = async (credentialId: string, pin?: string | null) => {
    await passThrough('delete_passkey', { credentialId, pin: orNull(pin) }, '[DeviceStore] Failed to delete passkey:')
  }
  const getBioSensorInfo = () => passThrough('get_bio_sensor_info', {}, '[DeviceStore] Failed to get bio sensor info:')
  const listFingerprints = (pin: string) =>
    passThrough('list_fingerprints', { pin }, '[DeviceStore] Failed to list fingerprints:')
  const setFingerprintName = async (templateId: string, name: string, pin: string) => {
    await passThrough('set_fingerprint_name', { templateId, name, pin }, '[DeviceStore] Failed to set fingerprint name:')
  }
  const removeFingerprint = async (templateId: string, pin: string) => {
    await passThrough('remove_fingerprint', { templateId, pin }, '[DeviceStore] Failed to remove fingerprint:')
  }

  async function startBioEnroll(pin: string, friendlyName?: string | null) {
    clearError()
    isEnrollingBio.value = true
    try {
      return await invoke('start_bio_enroll', { pin, friendlyName: orNull(friendlyName) })
    } catch (e) {
      console.error('[DeviceStore] Failed to enroll fingerprint:', e)
      setError(failureText(e))
      throw failureText(e)
    } finally {
      isEnrollingBio.value = false
    }
  }

  async function cancelBioEnroll() {
    try {
      await invoke('cancel_bio_enroll')
    } catch (e) {
      console.error('[DeviceStore] Failed to cancel bio enroll:', e)
    }
  }

  async function runHealthCheck(pin?: string | null, registeredRecordId?: string | null) {
    isHealthChecking.value = true
    try {
      const report = await invoke('run_health_check', { pin: orNull(pin), registeredRecordId: orNull(registeredRecordId) })
      await refreshPinRetries()
      return report
    } catch (e) {
      console.error('[DeviceStore] Health check failed:', e)
      await refreshPinRetries()
      throw failureText(e)
    } finally {
      isHealthChecking.value = false
    }
  }

  // The key comes back from a reset under a new path while the status events are held back: the status is read
  // again before the details.
  async function readKeyAfterReset() {
    try {
      applyStatus(await invoke<DeviceStatusEvent>('get_device_status'))
    } catch (e) {
      console.error('[DeviceStore] Failed to get device status after the reset:', e)
    }
    await fetchDeviceInfo()
  }

  /**
   * Runs the backend's reset wizard. `onSuccess` runs before `resetCompletedAt` changes, so whatever reacts to
   * the completion (the shell's notice) already sees what the caller recorded. A failure is thrown at once, for the
   * dialog to show it, and the key is read again after it too: it may be back under a new path (or be another key).
   */
  async function startResetWizard(onSuccess?: () => void) {
    clearError()
    isResetting.value = true
    try {
      await invoke('start_reset_wizard')
    } catch (e) {
      console.error('[DeviceStore] Failed to complete reset wizard:', e)
      isResetting.value = false
      const failure = failureText(e)
      // Reading the details clears the error shown: the failure is shown after them.
      void readKeyAfterReset().then(() => setError(failure))
      throw failure
    }
    isResetting.value = false
    onSuccess?.()
    resetCompletedAt.value = Date.now()
    await readKeyAfterReset()
  }

  async function cancelReset() {
    try {
      await invoke('cancel_reset')
    } catch (e) {
      console.error('[DeviceStore] Failed to cancel reset:', e)
    }
  }

  return {
    isConnected,
    serviceUnavailable,
    deviceCount,
    devices,
    selectedDeviceId,
    deviceInfo,
    mdsByDevice,
    isLoading,
    isResetting,
    isEnrollingBio,
    isHealthChecking,
    resetCompletedAt,
    error,
    primaryCtapVersion,
    isU2fOnly,
    displayName,
    nameForDevice,
    setError,
    clearError,
    applyStatus,
    initListener,
    fetchDeviceInfo,
    refreshMds,
    selectDevice,
    setPin,
    changePin,
    setMinPinLength,
    forceChangePin,
    toggleAlwaysUv,
    refreshPinRetries,
    getPasskeyMetadata,
    listPasskeys,
    deletePasskey,
    getBioSensorInfo,
    listFingerprints,
    setFingerprintName,
    removeFingerprint,
    startBioEnroll,
    cancelBioEnroll,
    runHealthCheck,
    startResetWizard,
    cancelReset,
  }
})
