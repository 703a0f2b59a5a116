import { defineStore } from 'pinia'
import { ref } from 'vue'

export const SIDEBAR_COLLAPSED_KEY = 'corvyn_sidebar_collapsed'

function readCollapsed(): boolean {
  try {
    return window.localStorage.getItem(SIDEBAR_COLLAPSED_KEY) === 'true'
  } catch {
    return false
  }
}

export const useUiStore = defineStore('ui', () => {
  const isSidebarCollapsed = ref(readCollapsed())

  function setSidebarCollapsed(value: boolean) {
    isSidebarCollapsed.value = value
    try {
      window.localStorage.setItem(SIDEBAR_COLLAPSED_KEY, value ? 'true' : 'false')
    } catch {
      // The choice holds for this run only.
    }
  }

  const toggleSidebar = () => setSidebarCollapsed(!isSidebarCollapsed.value)

  return { isSidebarCollapsed, setSidebarCollapsed, toggleSidebar }
})
