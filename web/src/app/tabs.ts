import { ref } from 'vue'
import { useKittingStore } from '@/stores/kitting'
import type { TabId } from './navigation'

/** The active tab with the bulk-setup leave guard: leaving a running bulk setup asks first. */
export function useTabs() {
  const activeTab = ref<TabId>('settings')
  const pendingTab = ref<TabId | null>(null)
  const kitting = useKittingStore()

  function setActiveTab(id: TabId) {
    if (id === activeTab.value) return
    if (activeTab.value === 'kitting' && kitting.isRunning) {
      pendingTab.value = id
      return
    }
    activeTab.value = id
  }

  function confirmLeave() {
    if (!pendingTab.value || kitting.isProcessing) return
    kitting.stop()
    activeTab.value = pendingTab.value
    pendingTab.value = null
  }

  function cancelLeave() {
    pendingTab.value = null
  }

  return { activeTab, pendingTab, setActiveTab, confirmLeave, cancelLeave }
}
