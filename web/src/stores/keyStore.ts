import { defineStore } from 'pinia'
import { ref } from 'vue'
import { invoke } from '@/bridge'
import { useDeviceStore } from './device'
import { errorText, RefusedEdit } from '@/ledger/forms'
import type {
  BackupInspection,
  ImportResult,
  LedgerTemplate,
  RegisterKeyInput,
  RegisterKeyResult,
  RegisteredKeyRecord,
  ReregisterKeyInput,
  UpdateKeyMemoInput,
} from '@/types/ledger'

export type { RegisteredKeyRecord } from '@/types/ledger'

const NOTICE_TIMEOUT_MS = 10000

/** The eight ledger colours; the first is a new record's default. */
export const COLOR_PALETTE = ['#10B981', '#06B6D4', '#3B82F6', '#8B5CF6', '#EC4899', '#F59E0B', '#EF4444', '#64748B'] as const

/** An empty PIN text means "no PIN" to the backend. */
function pinOrNull(pin: string | null | undefined): string | null {
  return pin ? pin : null
}

/**
 * The key ledger as the page holds it: the records, the current key's record, the template, the busy flags and the
 * device-to-record links of this page session. Console lines carry the error only, never what the user typed: the
 * shell copies console errors into the application log.
 */
export const useKeyStore = defineStore('keyStore', () => {
  const registeredKeys = ref<RegisteredKeyRecord[]>([])
  const ledgerTemplate = ref<LedgerTemplate>({ version: 0, fields: [] })
  const currentKeyRecord = ref<RegisteredKeyRecord | null>(null)
  const resetRecordId = ref<string | null>(null)
  const alreadyRegisteredNotice = ref<{ nickname: string } | null>(null)
  const isLoading = ref(false)
  const isIdentifying = ref(false)
  const isRegistering = ref(false)
  const error = ref<string | null>(null)
  const recordByDevice = ref<Record<string, string>>({})
  let noticeTimer: ReturnType<typeof setTimeout> | null = null

  const selectedDevice = () => useDeviceStore().selectedDeviceId
  const stillSelected = (d: string | null) => selectedDevice() === d

  async function withLoading<T>(work: () => Promise<T>): Promise<T> {
    isLoading.value = true
    try {
      return await work()
    } finally {
      isLoading.value = false
    }
  }

  // Reads the ledger and answers what this read found, or undefined when it could not be read. Only the newest read
  // lands in the list: an older one answering late would bring back records a later save replaced.
  let readCount = 0
  function readLedger(): Promise<RegisteredKeyRecord[] | undefined> {
    const read = ++readCount
    return withLoading(async () => {
      try {
        const keys = await invoke<RegisteredKeyRecord[]>('get_registered_keys')
        if (read === readCount) registeredKeys.value = keys
        return keys
      } catch (e) {
        console.error('[KeyStore] Failed to fetch registered keys:', e)
        return undefined
      }
    })
  }

  async function fetchRegisteredKeys() {
    await readLedger()
  }

  async function fetchTemplate() {
    try {
      ledgerTemplate.value = await invoke<LedgerTemplate>('get_ledger_template')
    } catch (e) {
      console.error('[KeyStore] Failed to load ledger template:', e)
    }
  }

  async function saveTemplate(template: LedgerTemplate): Promise<LedgerTemplate> {
    const saved = await invoke<LedgerTemplate>('save_ledger_template', { template })
    ledgerTemplate.value = saved
    return saved
  }

  function rememberIdentified(deviceId: string | null | undefined, record: RegisteredKeyRecord | null | undefined) {
    if (!deviceId || !record) return
    recordByDevice.value = { ...recordByDevice.value, [deviceId]: record.id }
  }

  function rememberResetRecord(id: string | null) {
    resetRecordId.value = id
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

  async function identifyConnectedKey(pin?: string | null): Promise<RegisteredKeyRecord | null> {
    const d = selectedDevice()
    isIdentifying.value = true
    error.value = null
    try {
      const record = await invoke<RegisteredKeyRecord | null>('identify_connected_key', { pin: pinOrNull(pin) })
      rememberIdentified(d, record)
      if (stillSelected(d)) currentKeyRecord.value = record ?? null
      await fetchRegisteredKeys()
      return record ?? null
    } catch (e) {
      console.warn('[KeyStore] Key identification failed or cancelled:', e)
      if (stillSelected(d)) currentKeyRecord.value = null
      return null
    } finally {
      isIdentifying.value = false
    }
  }

  async function identifyConnectedKeySilent(): Promise<RegisteredKeyRecord | null> {
    const d = selectedDevice()
    try {
      const record = await invoke<RegisteredKeyRecord | null>('identify_connected_key_silent')
      if (record) {
        rememberIdentified(d, record)
        if (stillSelected(d)) {
          currentKeyRecord.value = record
          await fetchRegisteredKeys()
        }
      }
      return record ?? null
    } catch (e) {
      console.warn('[KeyStore] Silent key identification failed:', e)
      return null
    }
  }

  async function registerKey(input: RegisterKeyInput): Promise<RegisterKeyResult> {
    const d = selectedDevice()
    isRegistering.value = true
    error.value = null
    try {
      const result = await invoke<RegisterKeyResult>('register_key', {
        nickname: input.nickname,
        colorTag: input.colorTag,
        memo: input.memo,
        tags: input.tags,
        pin: pinOrNull(input.pin),
        customFields: input.customFields ?? null,
        allowTouchOnly: input.allowTouchOnly ?? false,
      })
      rememberIdentified(d, result.record)
      if (stillSelected(d)) currentKeyRecord.value = result.record
      await fetchRegisteredKeys()
      return result
    } catch (e) {
      console.error('[KeyStore] Key registration failed:', e)
      error.value = errorText(e)
      throw e
    } finally {
      isRegistering.value = false
    }
  }

  async function reregisterKey(input: ReregisterKeyInput): Promise<RegisteredKeyRecord> {
    const d = selectedDevice()
    isRegistering.value = true
    error.value = null
    try {
      const record = await invoke<RegisteredKeyRecord>('reregister_key', {
        recordId: input.recordId,
        pin: pinOrNull(input.pin),
        allowModelMismatch: input.allowModelMismatch ?? false,
      })
      rememberIdentified(d, record)
      if (stillSelected(d)) currentKeyRecord.value = record
      if (resetRecordId.value === record.id) resetRecordId.value = null
      await fetchRegisteredKeys()
      return record
    } catch (e) {
      console.error('[KeyStore] Key re-registration failed:', e)
      throw errorText(e)
    } finally {
      isRegistering.value = false
    }
  }

  function forgetRecord(id: string) {
    if (currentKeyRecord.value?.id === id) currentKeyRecord.value = null
    if (resetRecordId.value === id) resetRecordId.value = null
    recordByDevice.value = Object.fromEntries(Object.entries(recordByDevice.value).filter(([, recordId]) => recordId !== id))
  }

  // A refused edit may mean another window changed or deleted the record: show the ledger as it is stored. Answers
  // what this read found of the record (null when gone, undefined when the read failed), as a newer read may have
  // taken the list's place meanwhile.
  async function rereadAfterRefusedEdit(id: string): Promise<RegisteredKeyRecord | null | undefined> {
    const keys = await readLedger()
    if (!keys) return undefined
    const stored = keys.find((r) => r.id === id) ?? null
    if (!stored) forgetRecord(id)
    else if (currentKeyRecord.value?.id === id) currentKeyRecord.value = stored
    return stored
  }

  // A refusal rejects as a RefusedEdit that carries what the re-read found of the record.
  async function updateKeyMemo(input: UpdateKeyMemoInput): Promise<RegisteredKeyRecord> {
    let record: RegisteredKeyRecord
    try {
      record = await withLoading(() =>
        invoke<RegisteredKeyRecord>('update_key_memo', {
          id: input.id,
          nickname: input.nickname,
          colorTag: input.colorTag,
          memo: input.memo,
          tags: input.tags,
          customFields: input.customFields ?? null,
          recordVersion: input.recordVersion ?? null,
        }),
      )
    } catch (e) {
      console.error('[KeyStore] Failed to update memo:', e)
      throw new RefusedEdit(e, await rereadAfterRefusedEdit(input.id))
    }
    if (currentKeyRecord.value?.id === record.id) currentKeyRecord.value = record
    await fetchRegisteredKeys()
    return record
  }

  async function deleteKey(id: string): Promise<void> {
    try {
      await withLoading(() => invoke<boolean>('delete_registered_key', { id }))
    } catch (e) {
      console.error('[KeyStore] Failed to delete key:', e)
      throw e
    }
    forgetRecord(id)
    await fetchRegisteredKeys()
  }

  // Backups: pass-throughs whose errors reach the backup screen unchanged.
  function exportBackupPassword(password: string): Promise<string> {
    return invoke<string>('export_backup_password', { password })
  }

  function exportBackupHmac(pin?: string | null): Promise<string> {
    return invoke<string>('export_backup_hmac', { pin: pinOrNull(pin) })
  }

  function inspectBackupFile(content: string): Promise<BackupInspection> {
    return invoke<BackupInspection>('inspect_backup_file', { backupContent: content })
  }

  async function reloadAfterImport(result: ImportResult): Promise<ImportResult> {
    await fetchRegisteredKeys()
    await fetchTemplate()
    return result
  }

  async function importBackupPassword(content: string, password: string): Promise<ImportResult> {
    return reloadAfterImport(await invoke<ImportResult>('import_backup_password', { backupContent: content, password }))
  }

  async function importBackupHmac(content: string, pin?: string | null): Promise<ImportResult> {
    return reloadAfterImport(await invoke<ImportResult>('import_backup_hmac', { backupContent: content, pin: pinOrNull(pin) }))
  }

  async function saveBackupFile(path: string, content: string): Promise<void> {
    await invoke('save_backup_file', { filePath: path, content })
  }

  return {
    registeredKeys,
    ledgerTemplate,
    currentKeyRecord,
    resetRecordId,
    alreadyRegisteredNotice,
    isLoading,
    isIdentifying,
    isRegistering,
    error,
    fetchRegisteredKeys,
    fetchTemplate,
    saveTemplate,
    identifyConnectedKey,
    identifyConnectedKeySilent,
    registerKey,
    reregisterKey,
    updateKeyMemo,
    deleteKey,
    exportBackupPassword,
    exportBackupHmac,
    inspectBackupFile,
    importBackupPassword,
    importBackupHmac,
    saveBackupFile,
    rememberIdentified,
    rememberResetRecord,
    clearAlreadyRegisteredNotice,
    showAlreadyRegisteredNotice,
    recordForDevice,
    clearCurrentKey,
    switchToDevice,
    forgetDisconnectedDevices,
  }
})
