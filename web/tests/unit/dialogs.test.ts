import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h, nextTick, ref } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import ModalShell from '@/components/dialogs/ModalShell.vue'
import DialogHeader from '@/components/dialogs/DialogHeader.vue'

const mounted: VueWrapper[] = []
function unmountAll() {
  for (const w of mounted.splice(0)) w.unmount()
  document.body.innerHTML = ''
}
afterEach(unmountAll)

function escapeOn(target: EventTarget, init: KeyboardEventInit = {}) {
  const event = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true, ...init })
  target.dispatchEvent(event)
  return event
}

// Two dialogs at chosen levels, each with a field that may keep Escape for itself; records every close request.
function mountTwo(levels: { a: 50 | 60 | 70; b: 50 | 60 | 70 }) {
  const aOpen = ref(true)
  const bOpen = ref(false)
  const closed: string[] = []
  const field = (name: string) =>
    h('input', {
      id: `${name}-field`,
      onKeydown: (e: KeyboardEvent) => {
        if (e.key === 'Escape' && (e.target as HTMLInputElement).value !== '') e.preventDefault()
      },
    })
  const Host = defineComponent({
    setup() {
      return () => [
        h(ModalShell, { open: aOpen.value, level: levels.a, onClose: () => closed.push('a') }, () => [field('a')]),
        h(ModalShell, { open: bOpen.value, level: levels.b, onClose: () => closed.push('b') }, () => [field('b')]),
      ]
    },
  })
  mounted.push(mount(Host, { attachTo: document.body }))
  return { aOpen, bOpen, closed }
}

describe('ModalShell and Escape', () => {
  it('closes only the dialog in front, by level first and then by the order of opening', async () => {
    const cases = [
      { levels: { a: 50, b: 60 }, front: 'b' },
      { levels: { a: 60, b: 60 }, front: 'b' },
      { levels: { a: 70, b: 50 }, front: 'a' },
    ] as const
    for (const c of cases) {
      const { bOpen, closed } = mountTwo(c.levels)
      bOpen.value = true
      await nextTick()
      escapeOn(document.body)
      expect(closed, JSON.stringify(c)).toEqual([c.front])
      unmountAll()
    }
  })

  it('leaves Escape to a field that used it, to an IME composition and after the dialog closed', async () => {
    const { aOpen, closed } = mountTwo({ a: 50, b: 50 })
    await nextTick()
    const input = document.getElementById('a-field') as HTMLInputElement
    input.value = 'typed'
    expect(escapeOn(input).defaultPrevented).toBe(true)
    escapeOn(document.body, { isComposing: true })
    expect(closed).toEqual([])
    input.value = ''
    escapeOn(input)
    expect(closed).toEqual(['a'])
    aOpen.value = false
    await nextTick()
    escapeOn(document.body)
    expect(closed).toEqual(['a'])
  })

  it('moves the focus into the dialog when it opens and closes on the backdrop only when allowed', async () => {
    const outside = document.createElement('button')
    document.body.appendChild(outside)
    outside.focus()
    const closes: boolean[] = []
    for (const closeOnBackdrop of [true, false]) {
      const wrapper = mount(ModalShell, {
        props: { open: true, closeOnBackdrop, label: 'Dialog' },
        slots: { default: () => h('p', 'body') },
        attachTo: document.body,
      })
      await nextTick()
      await nextTick()
      const panel = document.querySelector('[role=dialog]') as HTMLElement
      expect(panel.contains(document.activeElement)).toBe(true)
      ;(document.querySelector('.modal-overlay') as HTMLElement).click()
      panel.click()
      closes.push((wrapper.emitted('close') ?? []).length === 1)
      wrapper.unmount()
    }
    expect(closes).toEqual([true, false])
  })
})

describe('DialogHeader', () => {
  it('shows its × unless closable is false, and the × asks to close', async () => {
    const cases = [
      { props: {}, shown: true },
      { props: { closable: true }, shown: true },
      { props: { closable: false }, shown: false },
    ]
    for (const c of cases) {
      const wrapper = mount(DialogHeader, { props: { title: 'Title', ...c.props } })
      const button = wrapper.find('[data-testid=dialog-close]')
      expect(button.exists(), JSON.stringify(c.props)).toBe(c.shown)
      if (c.shown) {
        await button.trigger('click')
        expect(wrapper.emitted('close')).toHaveLength(1)
      }
    }
  })
})
