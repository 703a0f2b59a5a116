import { defineStore } from 'pinia'
import { ref } from 'vue'

export const usePlaygroundStore = defineStore('playground', () => {
  const isBusy = ref(false)
  return { isBusy }
})
