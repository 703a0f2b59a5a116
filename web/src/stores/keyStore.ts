import { defineStore } from 'pinia'
import { ref } from 'vue'
import { invoke } from '@/bridge'
import { useDeviceStore } from './device'

/** One ledger entry as the shell reads it; the ledger screens own the full record. */
export interface RegisteredKeyRecord {
  id: string
  nickname: string
  [member: string]: unknown
}

const NOTICE_TIMEOUT_MS = 10000

/** The key ledger as the page shell needs it: the records, the current key's record and the device-to-record links. */
export const useKeyStore = defineStore('keyStore', () => {
  const registeredKeys = ref<RegisteredKeyRecord[]>([])
  const template = ref<unknown>(null)
  const currentKeyRecord = ref<RegisteredKeyRecord | null>(null)
  const resetRecordId = ref<string | null>(null)
  const alreadyRegisteredNotice = ref<{ nickname: string } | null>(null)
  const isIdentifying = ref(false)
  const isRegistering = ref(false)
  const error = ref<string | null>(null)
  const recordByDevice = ref<Record<string, string>>({})
  let noticeTimer: ReturnType<typeof setTimeout> | null = null

  async function fetchRegisteredKeys() {
    try {
      registeredKeys.value = await invoke<RegisteredKeyRecord[]>('get_registered_keys')
    } catch (e) {
      console.error('[KeyStore] Failed to fetch registered keys:', e)
    }
  }

  async function fetchTemplate() {
    try {
      template.value = await invoke('get_ledger_template')
    } catch (e) {
      console.error('[KeyStore] Failed to load ledger template:', e)
    }
  }

  function clearAlreadyRegisteredNotice() {
    if (noticeTimer !== null) clearTimeout(noticeTimer)
    noticeTimer = null
    alreadyRegisteredNotice.value = null
  }

  function showAlreadyRegisteredNotice(nickname: string) {
    clearAlreadyRegisteredNotice()
    alreadyRegisteredNotice.value = { nickname }
    noticeTimer = setTimeout(clearAlreadyRegisteredNotice, NOTICE_TIMEOUT_MS)
  }

  function recordForDevice(deviceId: string | null): RegisteredKeyRecord | null {
    if (!deviceId) return null
    const id = recordByDevice.value[deviceId]
    return (id && registeredKeys.value.find((r) => r.id === id)) || null
  }

  function clearCurrentKey() {
    currentKeyRecord.value = null
    error.value = null
    clearAlreadyRegisteredNotice()
  }

  function switchToDevice(deviceId: string | null) {
    currentKeyRecord.value = recordForDevice(deviceId)
    error.value = null
    clearAlreadyRegisteredNotice()
  }

  function forgetDisconnectedDevices(ids: string[]) {
    const keep = new Set(ids)
    recordByDevice.value = Object.fromEntries(Object.entries(recordByDevice.value).filter(([id]) => keep.has(id)))
  }

  async function identifyConnectedKeySilent(): Promise<RegisteredKeyRecord | null> {
    const device = useDeviceStore()
    const selection = device.selectedDeviceId
    try {
      const record = await invoke<RegisteredKeyRecord | null>('identify_connected_key_silent')
      if (record && selection) {
        recordByDevice.value = { ...recordByDevice.value, [selection]: record.id }
        if (device.selectedDeviceId === selection) {
          currentKeyRecord.value = record
          await fetchRegisteredKeys()
        }
      }
      return record ?? null
    } catch (e) {
      console.warn('[KeyStore] Failed to identify the connected key:', e)
      return null
    }
  }

  return {
    registeredKeys,
    template,
    currentKeyRecord,
    resetRecordId,
    alreadyRegisteredNotice,
    isIdentifying,
    isRegistering,
    error,
    fetchRegisteredKeys,
    fetchTemplate,
    clearAlreadyRegisteredNotice,
    showAlreadyRegisteredNotice,
    recordForDevice,
    clearCurrentKey,
    switchToDevice,
    forgetDisconnectedDevices,
    identifyConnectedKeySilent,
  }
})
