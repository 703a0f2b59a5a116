import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick, ref, withDirectives } from 'vue'
import { mount } from '@vue/test-utils'
import { setLocale } from '@/i18n'
import { useFeedback } from '@/composables/useFeedback'
import { useEnterKey, useImeEnter } from '@/composables/useEnterKey'
import { useFocusTrap } from '@/composables/useFocusTrap'
import PinInput from '@/components/common/PinInput.vue'
import FeedbackAlert from '@/components/common/FeedbackAlert.vue'
import { placeBubble } from '@/tooltip/placement'
import { anchorShift, drawnParts, itemStarts, listHeight, visibleRange } from '@/components/common/windowedLayout'
import { hideTooltip, tooltipDirective } from '@/tooltip/directive'
import { tooltipState } from '@/tooltip/state'

afterEach(() => {
  vi.useRealTimers()
  document.body.innerHTML = ''
})

describe('useFeedback', () => {
  it('clears after the timeout, restarts it on a new show, and keeps a zero-timeout message', () => {
    vi.useFakeTimers()
    const fb = useFeedback()
    fb.showSuccess('saved')
    vi.advanceTimersByTime(5000)
    fb.showWarning('careful')
    vi.advanceTimersByTime(9999)
    expect(fb.message.value).toBe('careful')
    expect(fb.type.value).toBe('warning')
    vi.advanceTimersByTime(1)
    expect(fb.message.value).toBeNull()
    fb.show('sticky', 'info', 0)
    vi.advanceTimersByTime(60_000)
    expect(fb.message.value).toBe('sticky')
  })

  it('shows nothing for an empty message, keeps the type on clear and maps errors', () => {
    setLocale('en')
    const fb = useFeedback()
    fb.showError('PIN_INVALID: PINが正しくありません。')
    expect(fb.message.value).toBe('Incorrect PIN. Please check your remaining retry attempts.')
    expect(fb.type.value).toBe('error')
    fb.show('', 'success')
    expect(fb.message.value).toBeNull()
    expect(fb.type.value).toBe('error')
    fb.clear()
    expect(fb.type.value).toBe('error')
  })

  it('is cleared when the alert closes', async () => {
    const fb = useFeedback()
    fb.show('hello', 'info', 0)
    const wrapper = mount(FeedbackAlert, { props: { alert: fb, title: 'Title' } })
    expect(wrapper.text()).toContain('hello')
    await wrapper.get('button').trigger('click')
    expect(fb.message.value).toBeNull()
    expect(wrapper.emitted('close')).toHaveLength(1)
  })
})

describe('PinInput', () => {
  it('toggles visibility with the matching label and passes attributes to the input', async () => {
    setLocale('ja')
    const wrapper = mount(PinInput, { props: { modelValue: '1234' }, attrs: { maxlength: 63, placeholder: 'PIN', id: 'pin' } })
    const input = wrapper.get('input')
    expect(input.attributes('type')).toBe('password')
    expect(input.attributes('maxlength')).toBe('63')
    expect(input.attributes('id')).toBe('pin')
    const toggle = wrapper.get('button')
    expect(toggle.attributes('aria-label')).toBe('PIN を表示')
    expect(toggle.attributes('aria-pressed')).toBe('false')
    await toggle.trigger('click')
    expect(input.attributes('type')).toBe('text')
    expect(toggle.attributes('aria-label')).toBe('PIN を隠す')
    expect(toggle.attributes('aria-pressed')).toBe('true')
    await input.setValue('98765')
    expect(wrapper.emitted('update:modelValue')!.at(-1)).toEqual(['98765'])
  })
})

function enterOn(el: HTMLElement, init: KeyboardEventInit = {}) {
  const event = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, ...init })
  Object.defineProperty(event, 'target', { value: el })
  return event
}

describe('useEnterKey', () => {
  function form(html: string) {
    document.body.innerHTML = `<form>${html}</form>`
    return Array.from(document.querySelectorAll('input'))
  }

  it('moves from the first of two required blank inputs to the second', () => {
    const [a, b] = form('<input required><input required><input type="checkbox">')
    const { handleEnterKey } = useEnterKey()
    const submit = vi.fn()
    const event = enterOn(a!)
    handleEnterKey(event, submit)
    expect(submit).not.toHaveBeenCalled()
    expect(event.defaultPrevented).toBe(true)
    expect(document.activeElement).toBe(b)
  })

  it('wraps round to the first blank input and submits when none is blank', () => {
    const [a, , c] = form('<input required><input><input required value="x">')
    const { handleEnterKey } = useEnterKey()
    const submit = vi.fn()
    handleEnterKey(enterOn(c!), submit)
    expect(document.activeElement).toBe(a)
    a!.value = 'filled'
    handleEnterKey(enterOn(c!), submit)
    expect(submit).toHaveBeenCalledOnce()
  })

  it('submits a lone input and ignores text areas, buttons and other keys', () => {
    const [a] = form('<input><textarea></textarea><button>b</button>')
    const { handleEnterKey } = useEnterKey()
    const submit = vi.fn()
    handleEnterKey(enterOn(document.querySelector('textarea')!), submit)
    handleEnterKey(enterOn(document.querySelector('button')!), submit)
    handleEnterKey(enterOn(a!, { key: 'a' }), submit)
    expect(submit).not.toHaveBeenCalled()
    handleEnterKey(enterOn(a!), submit)
    expect(submit).toHaveBeenCalledOnce()
  })

  it('does nothing while an input method converts and for 100 ms after', () => {
    vi.useFakeTimers()
    document.body.innerHTML = '<input>'
    const input = document.querySelector('input')!
    const { handleEnterKey, onCompositionStart, onCompositionEnd } = useEnterKey()
    const submit = vi.fn()
    handleEnterKey(enterOn(input, { isComposing: true }), submit)
    handleEnterKey(enterOn(input, { keyCode: 229 }), submit)
    onCompositionStart()
    handleEnterKey(enterOn(input), submit)
    onCompositionEnd()
    vi.advanceTimersByTime(99)
    handleEnterKey(enterOn(input), submit)
    expect(submit).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    handleEnterKey(enterOn(input), submit)
    expect(submit).toHaveBeenCalledOnce()
  })
})

describe('useImeEnter', () => {
  it('calls back unless composing', () => {
    vi.useFakeTimers()
    const { handleEnter, onCompositionStart, onCompositionEnd } = useImeEnter()
    const cb = vi.fn()
    onCompositionStart()
    handleEnter(cb, new KeyboardEvent('keydown', { key: 'Enter' }))
    onCompositionEnd()
    vi.advanceTimersByTime(100)
    const event = new KeyboardEvent('keydown', { key: 'Enter', cancelable: true })
    handleEnter(cb, event)
    expect(cb).toHaveBeenCalledOnce()
    expect(event.defaultPrevented).toBe(true)
  })
})

describe('useFocusTrap', () => {
  it('keeps Tab inside from the first press and gives focus back when released', async () => {
    const open = ref(true)
    const outside = document.createElement('button')
    document.body.appendChild(outside)
    outside.focus()
    const Dialog = defineComponent({
      setup() {
        const root = ref<HTMLElement | null>(null)
        useFocusTrap(root, open)
        return () => h('div', { ref: root }, [h('button', { id: 'first' }), h('button', { id: 'last' })])
      },
    })
    mount(Dialog, { attachTo: document.body })
    const tab = (shiftKey = false) => {
      const e = new KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true })
      document.activeElement!.dispatchEvent(e)
    }
    tab()
    expect(document.activeElement?.id).toBe('first')
    tab(true)
    expect(document.activeElement?.id).toBe('last')
    tab()
    expect(document.activeElement?.id).toBe('first')
    open.value = false
    await nextTick()
    expect(document.activeElement).toBe(outside)
  })
})

describe('nested focus traps', () => {
  it('leave the focus to the dialog opened last and take it back when it closes', async () => {
    const outerOpen = ref(true)
    const innerOpen = ref(false)
    const Dialogs = defineComponent({
      setup() {
        const outer = ref<HTMLElement | null>(null)
        const inner = ref<HTMLElement | null>(null)
        useFocusTrap(outer, outerOpen)
        useFocusTrap(inner, innerOpen)
        return () => [
          h('div', { ref: outer }, [h('button', { id: 'outer-a' }), h('button', { id: 'outer-b' })]),
          h('div', { ref: inner }, [h('button', { id: 'inner-a' }), h('button', { id: 'inner-b' })]),
        ]
      },
    })
    mount(Dialogs, { attachTo: document.body })
    const tab = () => document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true }))
    tab()
    expect(document.activeElement?.id).toBe('outer-a')
    innerOpen.value = true
    await nextTick()
    tab()
    expect(document.activeElement?.id).toBe('inner-a')
    tab()
    tab()
    expect(document.activeElement?.id).toBe('inner-a')
    ;(document.getElementById('inner-b') as HTMLElement).focus()
    expect(document.activeElement?.id).toBe('inner-b')
    innerOpen.value = false
    await nextTick()
    expect(document.activeElement?.id).toBe('outer-a')
  })
})

describe('tooltip placement', () => {
  const W = 800
  const H = 600
  it('flips above near the bottom edge when there is room, else stays below pressed to the margin', () => {
    const nearBottom = { top: 560, bottom: 580, left: 100, right: 140 }
    expect(placeBubble(nearBottom, 100, 30, W, H, 'bottom')).toMatchObject({ placement: 'top', top: 522 })
    const tall = { top: 20, bottom: 580, left: 100, right: 140 }
    expect(placeBubble(tall, 100, 30, W, H, 'bottom').placement).toBe('bottom')
  })

  it('clamps the bubble and its arrow inside the window', () => {
    const atLeft = { top: 100, bottom: 120, left: 0, right: 10 }
    const pos = placeBubble(atLeft, 200, 30, W, H, 'bottom')
    expect(pos.left).toBe(8)
    expect(pos.arrowOffset).toBe(12)
    const wide = placeBubble(atLeft, 1000, 30, W, H, 'top')
    expect(wide.left).toBe(8)
  })
})

describe('windowed list layout', () => {
  // Three items of 50, 100 and 50 pixels with a gap of 10: they start at 0, 60 and 170, and the list ends at 220.
  const starts = itemStarts([50, 100, 50], 10)

  it('places items one after another with the gap between them, none after the last', () => {
    expect([...starts]).toEqual([0, 60, 170, 230])
    expect(listHeight(starts, 10)).toBe(220)
    expect(listHeight(itemStarts([], 10), 10)).toBe(0)
  })

  it.each([
    ['the top of the list', 0, 55, 0, { start: 0, end: 1 }],
    ['a stretch inside one item', 70, 90, 0, { start: 1, end: 2 }],
    ['a stretch across a gap', 55, 65, 0, { start: 1, end: 2 }],
    ['a stretch touching the next item', 70, 170, 0, { start: 1, end: 2 }],
    ['the whole list', -100, 500, 0, { start: 0, end: 3 }],
    ['overscan reaching the neighbours', 70, 90, 90, { start: 0, end: 3 }],
    ['a stretch above the list', -300, -100, 0, { start: 0, end: 0 }],
    ['a stretch below the list', 400, 600, 0, { start: 3, end: 3 }],
  ])('draws the items of %s', (_, top, bottom, overscan, range) => {
    expect(visibleRange(starts, 10, top, bottom, overscan)).toEqual(range)
  })

  it('finds any item of a long list by halving', () => {
    const long = itemStarts(Array.from({ length: 10_000 }, (_, i) => (i % 2 ? 200 : 50)), 0)
    // Pairs of 250 pixels: item 5,000 starts at 625,000.
    expect(visibleRange(long, 0, 625_000, 625_100, 0)).toEqual({ start: 5000, end: 5002 })
  })

  it.each([
    ['an item above the viewport grows', [50, 140, 50], 200, 40],
    ['the item the viewport top cuts through grows', [50, 140, 50], 100, 0],
    ['an item below the viewport top grows', [50, 100, 90], 100, 0],
    ['items above shrink', [20, 60, 50], 180, -70],
    ['the list lies below the viewport top', [90, 100, 50], -40, 0],
    ['the viewport lies below the list', [90, 100, 50], 300, 40],
  ])('keeps the view in place when %s', (_, sizes, viewTop, shift) => {
    expect(anchorShift(starts, itemStarts(sizes, 10), 10, viewTop)).toBe(shift)
  })

  it('does not anchor a different list', () => {
    expect(anchorShift(starts, itemStarts([50, 100], 10), 10, 300)).toBe(0)
  })

  describe('items held drawn out of view', () => {
    // Five items of 50, 100, 50, 20 and 30 pixels with a gap of 10: they start at 0, 60, 170, 230 and 260.
    const five = itemStarts([50, 100, 50, 20, 30], 10)
    it.each([
      ['none', { start: 1, end: 3 }, [], [[1, null], [2, null]]],
      ['one inside the range', { start: 1, end: 3 }, [2], [[1, null], [2, null]]],
      // Item 0 ends at 50, item 3 starts at 230: a 160 px stand-in for items 1 and 2 with a gap on each side.
      ['one far above', { start: 3, end: 5 }, [0], [[0, null], [3, 160], [4, null]]],
      ['one far below', { start: 0, end: 2 }, [4], [[0, null], [1, null], [4, 80]]],
      ['one next to the range', { start: 1, end: 3 }, [3], [[1, null], [2, null], [3, null]]],
      ['neighbours, the list\'s ends ignored', { start: 3, end: 5 }, [-1, 0, 1, 5], [[0, null], [1, null], [3, 50], [4, null]]],
      ['some with an empty range', { start: 5, end: 5 }, [2, 1], [[1, null], [2, null]]],
    ])('%s', (_, range, held, parts) => {
      expect(drawnParts(five, 10, range, held).map((p) => [p.index, p.skippedBefore])).toEqual(parts)
    })

    it('puts every drawn item at its place in the whole list', () => {
      // Laid out as the list draws them: the padding down to the first, then each item after the gap, a stand-in
      // and another gap before it where items were skipped.
      const sizes = [50, 100, 50, 20, 30]
      const parts = drawnParts(five, 10, { start: 3, end: 4 }, [0, 1])
      let at = five[parts[0]!.index]!
      for (const part of parts) {
        if (part.skippedBefore !== null) at += part.skippedBefore + 10
        expect(at).toBe(five[part.index])
        at += sizes[part.index]! + 10
      }
    })
  })
})

describe('tooltip directive over a long list', () => {
  // A thousand tooltips, as a big ledger registers, of which only the chosen few are disabled buttons.
  function mountList(disabledAt: Set<number>) {
    const disabled = ref(disabledAt)
    const List = defineComponent({
      directives: { tooltip: tooltipDirective },
      setup: () => () =>
        h('div', { id: 'list' }, Array.from({ length: 1000 }, (_, i) =>
          withDirectives(h('button', { id: `b${i}`, disabled: disabled.value.has(i) }, String(i)), [[tooltipDirective, `tip ${i}`]]),
        )),
    })
    return { wrapper: mount(List, { attachTo: document.body }), disabled }
  }
  // What a move may read of an element to decide whether it is a disabled one under the pointer.
  function countElementReads() {
    const spies = [
      vi.spyOn(HTMLElement.prototype, 'style', 'get'),
      vi.spyOn(HTMLButtonElement.prototype, 'disabled', 'get'),
      vi.spyOn(Node.prototype, 'contains'),
      vi.spyOn(Element.prototype, 'getBoundingClientRect'),
    ]
    return {
      total: () => spies.reduce((n, s) => n + s.mock.calls.length, 0),
      restore: () => spies.forEach((s) => s.mockRestore()),
    }
  }
  // happy-dom lays nothing out: every box is empty at (0, 0), so a move there is over each disabled button.
  const moveOverList = () =>
    document.getElementById('list')!.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, clientX: 0, clientY: 0, pointerType: 'mouse' }))

  it('finds the disabled button under the pointer by visiting the disabled few, not every registered element', async () => {
    vi.useFakeTimers()
    const { wrapper } = mountList(new Set([500]))
    const reads = countElementReads()
    moveOverList()
    vi.advanceTimersByTime(200)
    const perMove = reads.total()
    reads.restore()
    expect(tooltipState.target?.id).toBe('b500')
    expect(tooltipState.text).toBe('tip 500')
    expect(perMove).toBeLessThan(20)
    hideTooltip()
    wrapper.unmount()
  })

  it('follows buttons that become enabled or disabled', async () => {
    vi.useFakeTimers()
    const { wrapper, disabled } = mountList(new Set([3]))
    const b3 = document.getElementById('b3')!
    expect(b3.style.pointerEvents).toBe('none')
    disabled.value = new Set([7])
    await nextTick()
    expect(b3.style.pointerEvents).toBe('')
    moveOverList()
    vi.advanceTimersByTime(200)
    expect(tooltipState.target?.id).toBe('b7')
    hideTooltip()
    wrapper.unmount()
  })
})
