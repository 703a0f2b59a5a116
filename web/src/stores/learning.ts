import { defineStore } from 'pinia'
import { computed, ref } from 'vue'

/** Training progress as the header's medal reads it; the training screen fills the lessons in. */
export const useLearningStore = defineStore('learning', () => {
  const lessonIds = ref<string[]>([])
  const done = ref<string[]>([])
  const completedAt = ref<string | null>(null)

  const total = computed(() => lessonIds.value.length)
  const doneCount = computed(() => done.value.filter((id) => lessonIds.value.includes(id)).length)
  const allDone = computed(() => total.value > 0 && doneCount.value === total.value)

  return { lessonIds, done, completedAt, total, doneCount, allDone }
})
