import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import { messages } from '@/i18n/messages'

export const PROGRESS_STORAGE_KEY = 'corvyn-learning-progress'
export const COMPLETED_AT_STORAGE_KEY = 'corvyn-learning-completed-at'

/** The lesson ids of the course, the same in both languages. */
export function catalogueLessonIds(): string[] {
  const lessons: unknown = messages.en.learning?.lessons
  if (!Array.isArray(lessons)) return []
  return lessons.map((lesson) => (lesson as { id?: unknown }).id).filter((id): id is string => typeof id === 'string')
}

function readProgress(): Set<string> {
  try {
    const raw = window.localStorage.getItem(PROGRESS_STORAGE_KEY)
    if (raw === null) return new Set()
    const parsed: unknown = JSON.parse(raw)
    if (!Array.isArray(parsed)) return new Set()
    return new Set(parsed.filter((id): id is string => typeof id === 'string'))
  } catch {
    return new Set()
  }
}

function readCompletedAt(): string | null {
  try {
    return window.localStorage.getItem(COMPLETED_AT_STORAGE_KEY)
  } catch {
    return null
  }
}

function store(key: string, value: string | null) {
  try {
    if (value === null) window.localStorage.removeItem(key)
    else window.localStorage.setItem(key, value)
  } catch {
    // Refused storage: progress lives in memory until the page closes.
  }
}

/**
 * Training progress. The lesson ids are read from the catalogue when the store is created (the header creates
 * it long before the training screen opens), so the completion time is judged against the whole course.
 */
export const useLearningStore = defineStore('learning', () => {
  const lessonIds = catalogueLessonIds()
  const completed = ref<Set<string>>(readProgress())
  const completedAt = ref<string | null>(readCompletedAt())

  const total = computed(() => lessonIds.length)
  const doneCount = computed(() => lessonIds.filter((id) => completed.value.has(id)).length)
  const allDone = computed(() => total.value > 0 && doneCount.value === total.value)

  function settleCompletedAt() {
    if (allDone.value && completedAt.value === null) completedAt.value = new Date().toISOString()
    else if (!allDone.value && completedAt.value !== null) completedAt.value = null
    store(COMPLETED_AT_STORAGE_KEY, completedAt.value)
  }
  settleCompletedAt()

  watch(completed, (ids) => store(PROGRESS_STORAGE_KEY, JSON.stringify([...ids])), { flush: 'sync' })
  watch(allDone, settleCompletedAt, { flush: 'sync' })

  const isCompleted = (id: string) => completed.value.has(id)
  function markCompleted(id: string) {
    if (completed.value.has(id)) return
    completed.value = new Set([...completed.value, id])
  }
  function reset() {
    completed.value = new Set()
  }

  return { completed, completedAt, total, doneCount, allDone, isCompleted, markCompleted, reset }
})
