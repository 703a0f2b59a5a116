import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { setLocale } from '@/i18n'
import { messages } from '@/i18n/messages'
import LearningView from '@/views/LearningView.vue'
import ManualBlocks from '@/components/reading/ManualBlocks.vue'
import FidoDomainSimulationDemo from '@/components/learning/demos/FidoDomainSimulationDemo.vue'
import { useLearningStore } from '@/stores/learning'

enableAutoUnmount(afterEach)
let pinia = createPinia()
beforeEach(() => {
  window.localStorage.clear()
  pinia = createPinia()
  setActivePinia(pinia)
  setLocale('en')
  window.scrollTo = vi.fn() as unknown as typeof window.scrollTo
})
afterEach(() => {
  vi.useRealTimers()
  setLocale('ja')
})

describe('LearningView', () => {
  it('completes a lesson once every question is right, after a wrong pick and a retry', async () => {
    const wrapper = mount(LearningView, { global: { plugins: [pinia] } })
    await wrapper.get('[data-lesson="reset"]').trigger('click')
    const store = useLearningStore()
    const question = () => wrapper.get('[data-question="0"]')
    await question().get('[data-choice="0"]').trigger('click')
    expect(wrapper.find('[data-testid="quiz-incorrect"]').exists()).toBe(true)
    // A wrong pick neither reveals the answer nor lets another choice be picked.
    expect(wrapper.find('[data-testid="quiz-correct"]').exists()).toBe(false)
    expect(question().get('[data-choice="1"]').attributes('disabled')).toBeDefined()
    expect(store.isCompleted('reset')).toBe(false)
    await wrapper.get('[data-testid="quiz-retry"]').trigger('click')
    await question().get('[data-choice="1"]').trigger('click')
    expect(wrapper.get('[data-testid="quiz-correct"]').text()).toContain('Correct')
    expect(store.isCompleted('reset')).toBe(true)
    expect(wrapper.find('[data-testid="lesson-completed"]').exists()).toBe(true)
  })

  it('needs every question of a lesson, in any order', async () => {
    const wrapper = mount(LearningView, { global: { plugins: [pinia] } })
    await wrapper.get('[data-lesson="register-and-authenticate"]').trigger('click')
    const store = useLearningStore()
    for (const [q, choice] of [[2, 0], [0, 1]] as const) await wrapper.get(`[data-question="${q}"] [data-choice="${choice}"]`).trigger('click')
    expect(store.isCompleted('register-and-authenticate')).toBe(false)
    await wrapper.get('[data-question="1"] [data-choice="2"]').trigger('click')
    expect(store.isCompleted('register-and-authenticate')).toBe(true)
  })

  it('shows progress, the certificate button when all are done, and resets without asking', async () => {
    const store = useLearningStore()
    const ids = (messages.en.learning.lessons as Array<{ id: string }>).map((l) => l.id)
    for (const id of ids.slice(0, 3)) store.markCompleted(id)
    const wrapper = mount(LearningView, { global: { plugins: [pinia] } })
    expect(wrapper.get('[data-testid="learning-bar"]').attributes('style')).toContain('width: 30%')
    expect(wrapper.find('[data-testid="certificate-open"]').exists()).toBe(false)
    for (const id of ids) store.markCompleted(id)
    await flushPromises()
    expect(wrapper.find('[data-testid="certificate-open"]').exists()).toBe(true)
    await wrapper.get('[data-testid="learning-reset"]').trigger('click')
    expect(wrapper.find('[data-testid="certificate-open"]').exists()).toBe(false)
    expect(store.completedAt).toBeNull()
  })
})

describe('ManualBlocks', () => {
  it('skips a block of an unknown type and renders the rest as text', () => {
    const wrapper = mount(ManualBlocks, {
      props: {
        blocks: [
          { type: 'p', text: '<b>one</b>' },
          { type: 'video', src: 'x' },
          { type: 'steps', items: ['a', 'b'] },
          { type: 'fidoStructure', serverTitle: 'S' },
        ],
      },
    })
    expect(wrapper.findAll('[data-block]').map((b) => b.attributes('data-block'))).toEqual(['p', 'steps', 'fidoStructure'])
    expect(wrapper.get('[data-block="p"]').text()).toBe('<b>one</b>')
    expect(wrapper.findAll('[data-block="steps"] li').map((li) => li.text())).toEqual(['1a', '2b'])
    expect(wrapper.get('[data-testid="fido-structure-title"]').text()).toBe('FIDO2 の全体像と構成')
  })
})

describe('FidoDomainSimulationDemo', () => {
  const flow = (w: ReturnType<typeof mount>) => {
    const el = w.find('[data-testid="fido-flow"]')
    return el.exists() ? [Number(el.attributes('data-step')), el.attributes('data-state')] : [0, 'idle']
  }

  // phase, touch after (ms from start or null), checkpoints [ms from start, step, state]
  it.each([
    ['real site', 1, 2000, [[999, 1, 'inProgress'], [1000, 2, 'inProgress'], [2000, 3, 'waitingTouch'], [2749, 3, 'verifying'], [2750, 4, 'verifying'], [3750, 5, 'verifying'], [4850, 6, 'result']]],
    ['fake site', 2, null, [[1000, 2, 'inProgress'], [2199, 2, 'inProgress'], [2200, 3, 'inProgress'], [3200, 4, 'result']]],
  ] as const)('plays the %s', async (_name, phase, touchAt, checkpoints) => {
    vi.useFakeTimers()
    const wrapper = mount(FidoDomainSimulationDemo)
    if (phase === 2) await wrapper.get('[data-testid="fido-phase2"]').trigger('click')
    await wrapper.get('[data-testid="fido-start"]').trigger('click')
    let now = 0
    let touched = false
    for (const [at, step, state] of checkpoints) {
      if (touchAt !== null && !touched && at > touchAt) {
        touched = true
        vi.advanceTimersByTime(touchAt - now)
        now = touchAt
        await wrapper.vm.$nextTick()
        await wrapper.get('[data-testid="fido-touch"]').trigger('click')
      }
      vi.advanceTimersByTime(at - now)
      now = at
      await wrapper.vm.$nextTick()
      expect([at, ...flow(wrapper)]).toEqual([at, step, state])
    }
    if (phase === 2) expect(wrapper.find('[data-testid="fido-touch"]').exists()).toBe(false)
  })

  it('stops the animation at once when the phase switches, and on unmount', async () => {
    vi.useFakeTimers()
    const wrapper = mount(FidoDomainSimulationDemo)
    await wrapper.get('[data-testid="fido-start"]').trigger('click')
    vi.advanceTimersByTime(1000)
    await wrapper.get('[data-testid="fido-phase2"]').trigger('click')
    vi.advanceTimersByTime(5000)
    await wrapper.vm.$nextTick()
    expect(flow(wrapper)).toEqual([0, 'idle'])
    await wrapper.get('[data-testid="fido-start"]').trigger('click')
    wrapper.unmount()
    expect(vi.getTimerCount()).toBe(0)
  })
})
