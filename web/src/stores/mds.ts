import { defineStore } from 'pinia'
import { ref } from 'vue'
import { invoke } from '@/bridge'
import { useDeviceStore } from './device'

import type { MdsStatus, MdsUpdateResult } from '@/types/mds'

export type { MdsStatus, MdsUpdateResult }

/** The model database's status and its update, as the page shell uses them. */
export const useMdsStore = defineStore('mds', () => {
  const status = ref<MdsStatus | null>(null)
  const isUpdating = ref(false)

  async function fetchStatus() {
    try {
      status.value = await invoke<MdsStatus>('get_mds_status')
    } catch (e) {
      console.error('[MdsStore] Failed to get MDS status:', e)
    }
  }

  async function update(): Promise<MdsUpdateResult> {
    isUpdating.value = true
    try {
      const result = await invoke<MdsUpdateResult>('update_mds')
      status.value = result.status
      if (result.updated) await useDeviceStore().refreshMds()
      return result
    } catch (e) {
      console.error('[MdsStore] Failed to update MDS:', e)
      throw typeof e === 'string' ? e : String(e)
    } finally {
      isUpdating.value = false
    }
  }

  return { status, isUpdating, fetchStatus, update }
})
