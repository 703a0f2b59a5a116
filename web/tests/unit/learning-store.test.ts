import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { stubThrowingStorage } from './storage'
import { COMPLETED_AT_STORAGE_KEY, PROGRESS_STORAGE_KEY, catalogueLessonIds, useLearningStore } from '@/stores/learning'

const ids = catalogueLessonIds()
const NOW = new Date('2026-03-15T00:30:00.123Z')

beforeEach(() => {
  window.localStorage.clear()
  setActivePinia(createPinia())
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(NOW)
})
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
  window.localStorage.clear()
})

describe('learning store', () => {
  it('knows the ten lessons of the catalogue as soon as it exists', () => {
    expect(ids).toHaveLength(10)
    expect(useLearningStore().total).toBe(10)
  })

  // stored progress, stored time -> done count, all done, time in the store, time in storage
  it.each([
    ['nothing stored', null, null, 0, false, null, null],
    ['all ten without a time', JSON.stringify(ids), null, 10, true, NOW.toISOString(), NOW.toISOString()],
    ['all ten with a time', JSON.stringify(ids), '2025-01-02T03:04:05.000Z', 10, true, '2025-01-02T03:04:05.000Z', '2025-01-02T03:04:05.000Z'],
    ['a time with a lesson missing', JSON.stringify(ids.slice(1)), '2025-01-02T03:04:05.000Z', 9, false, null, null],
    ['an unknown id among three', JSON.stringify(['gone-lesson', ...ids.slice(0, 3)]), null, 3, false, null, null],
    ['an unknown id beside all ten', JSON.stringify([...ids, 'gone-lesson']), null, 10, true, NOW.toISOString(), NOW.toISOString()],
    ['corrupt progress', '{not json', null, 0, false, null, null],
    ['progress that is not a list', '{"a":1}', null, 0, false, null, null],
  ])('loads %s', (_name, progress, time, doneCount, allDone, completedAt, storedTime) => {
    if (progress !== null) window.localStorage.setItem(PROGRESS_STORAGE_KEY, progress)
    if (time !== null) window.localStorage.setItem(COMPLETED_AT_STORAGE_KEY, time)
    const store = useLearningStore()
    expect(store.doneCount).toBe(doneCount)
    expect(store.allDone).toBe(allDone)
    expect(store.completedAt).toBe(completedAt)
    expect(window.localStorage.getItem(COMPLETED_AT_STORAGE_KEY)).toBe(storedTime)
    // Loading never rewrites the progress, so an id the catalogue lost stays stored.
    expect(window.localStorage.getItem(PROGRESS_STORAGE_KEY)).toBe(progress)
  })

  it('starts from zero on a storage that throws and keeps progress in memory', () => {
    stubThrowingStorage()
    const store = useLearningStore()
    expect(store.doneCount).toBe(0)
    for (const id of ids) store.markCompleted(id)
    expect(store.allDone).toBe(true)
    expect(store.completedAt).toBe(NOW.toISOString())
  })

  it('stores each completion, stamps the last one once, and clears the stamp on reset', () => {
    const store = useLearningStore()
    for (const id of ids.slice(0, 3)) store.markCompleted(id)
    store.markCompleted(ids[0]!)
    expect(JSON.parse(window.localStorage.getItem(PROGRESS_STORAGE_KEY)!)).toEqual(ids.slice(0, 3))
    expect(Math.round((store.doneCount / store.total) * 100)).toBe(30)
    for (const id of ids.slice(3)) store.markCompleted(id)
    expect(store.completedAt).toBe(NOW.toISOString())
    vi.setSystemTime(new Date('2026-04-01T00:00:00.000Z'))
    store.markCompleted(ids[4]!)
    expect(window.localStorage.getItem(COMPLETED_AT_STORAGE_KEY)).toBe(NOW.toISOString())
    store.reset()
    expect(store.allDone).toBe(false)
    expect(store.completedAt).toBeNull()
    expect(window.localStorage.getItem(COMPLETED_AT_STORAGE_KEY)).toBeNull()
    expect(window.localStorage.getItem(PROGRESS_STORAGE_KEY)).toBe('[]')
    expect(store.isCompleted(ids[0]!)).toBe(false)
  })
})
