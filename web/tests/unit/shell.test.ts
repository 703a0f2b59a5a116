import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { stubThrowingStorage } from './storage'
import { createApp } from 'vue'
import { createPinia, setActivePinia } from 'pinia'

const invoke = vi.hoisted(() => vi.fn(async (_cmd: string, _args?: Record<string, unknown>): Promise<unknown> => null))
vi.mock('@/bridge', () => ({ invoke, listen: vi.fn(() => () => {}) }))

const { formatLogArgument, logToBackend, installErrorLogging } = await import('@/app/errorLogging')
const { isTermsAccepted, acceptTerms, TERMS_VERSION } = await import('@/app/terms')
const { isFirstRun, markFirstRunDone } = await import('@/app/firstRun')
const { useUiStore } = await import('@/stores/ui')
const { useKittingStore } = await import('@/stores/kitting')
const { useTabs } = await import('@/app/tabs')
const { groupPackages, filterGroups } = await import('@/app/ossLicenses')
const { deviceOptionLabels } = await import('@/components/device/deviceLabels')
const { termsText } = await import('@/app/termsText')

beforeEach(() => {
  setActivePinia(createPinia())
  invoke.mockReset()
  invoke.mockResolvedValue(null)
  window.localStorage.clear()
})
afterEach(() => {
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
})

describe('log lines of the page', () => {
  it('formats errors, texts and other values', () => {
    const noStack = new TypeError('bad input')
    noStack.stack = undefined
    expect(formatLogArgument(noStack)).toBe('TypeError: bad input')
    const withStack = new Error('x')
    expect(formatLogArgument(withStack)).toBe(withStack.stack)
    expect(formatLogArgument('plain')).toBe('plain')
    expect(formatLogArgument({ a: 1 })).toBe('{"a":1}')
    expect(formatLogArgument(undefined)).toBe('undefined')
    const cyclic: Record<string, unknown> = {}
    cyclic.self = cyclic
    expect(formatLogArgument(cyclic)).toBe('[object Object]')
  })

  it('sends one write_frontend_log call with the values joined by blanks', () => {
    logToBackend('error', 'x', { a: 1 }, 3)
    expect(invoke).toHaveBeenCalledWith('write_frontend_log', { level: 'error', message: 'x {"a":1} 3' })
  })

  it('swallows a failing log call without writing to the console again', async () => {
    const app = createApp({ render: () => null })
    const original = console.error
    const seen: unknown[][] = []
    console.error = (...values: unknown[]) => seen.push(values)
    try {
      installErrorLogging(app)
      invoke.mockRejectedValue('backend down')
      console.error('x', { a: 1 })
      await new Promise((r) => setTimeout(r, 0))
      expect(seen).toEqual([['x', { a: 1 }]])
      expect(invoke).toHaveBeenCalledTimes(1)
      expect(invoke).toHaveBeenCalledWith('write_frontend_log', { level: 'error', message: 'x {"a":1}' })

      invoke.mockResolvedValue(null)
      const err = new Error('boom')
      app.config.errorHandler!(err, null, 'render function')
      expect(seen.at(-1)).toEqual([err])
      expect(invoke).toHaveBeenLastCalledWith('write_frontend_log', {
        level: 'error',
        message: `Vue error (render function): ${err.stack}`,
      })
      expect(invoke).toHaveBeenCalledTimes(2)
    } finally {
      console.error = original
    }
  })
})

describe('terms acceptance', () => {
  it.each([
    [JSON.stringify({ version: TERMS_VERSION, acceptedAt: '2026-10-14T00:00:00.000Z' }), true],
    [JSON.stringify({ version: '2025-01-01' }), false],
    ['not json', false],
    [JSON.stringify({ acceptedAt: 'x' }), false],
    ['null', false],
  ])('%s accepted: %s', (stored, accepted) => {
    window.localStorage.setItem('corvyn-terms-accepted', stored)
    expect(isTermsAccepted()).toBe(accepted)
  })

  it('is not accepted when absent or when storage fails, and acceptTerms stores the version', () => {
    expect(isTermsAccepted()).toBe(false)
    acceptTerms()
    expect(JSON.parse(window.localStorage.getItem('corvyn-terms-accepted')!).version).toBe('2026-10-13')
    expect(isTermsAccepted()).toBe(true)
    stubThrowingStorage()
    expect(isTermsAccepted()).toBe(false)
    expect(isFirstRun()).toBe(false)
  })

  it('has a first run only until it is marked', () => {
    expect(isFirstRun()).toBe(true)
    markFirstRunDone()
    expect(isFirstRun()).toBe(false)
    expect(Number.isNaN(Date.parse(window.localStorage.getItem('corvyn-mds-initial-fetch-attempted')!))).toBe(false)
  })

  it('has twelve articles in both languages with the date and provider', () => {
    expect(termsText('ja').match(/^第\d+条/gm)).toHaveLength(12)
    expect(termsText('en').match(/^Article \d+ /gm)).toHaveLength(12)
    expect(termsText('fr')).toBe(termsText('en'))
    expect(termsText('ja').split('\n')[0]).toContain('Corvyn Keystead Manager')
  })
})

describe('ui store', () => {
  it('reads and writes the collapsed flag', () => {
    window.localStorage.setItem('corvyn_sidebar_collapsed', 'true')
    const ui = useUiStore()
    expect(ui.isSidebarCollapsed).toBe(true)
    ui.toggleSidebar()
    expect(window.localStorage.getItem('corvyn_sidebar_collapsed')).toBe('false')
  })

  it('starts and toggles with a storage that throws', () => {
    stubThrowingStorage()
    const ui = useUiStore()
    expect(ui.isSidebarCollapsed).toBe(false)
    ui.setSidebarCollapsed(true)
    expect(ui.isSidebarCollapsed).toBe(true)
  })
})

describe('setActiveTab', () => {
  it('switches freely without a bulk-setup run and ignores the current tab', () => {
    const tabs = useTabs()
    tabs.setActiveTab('settings')
    expect(tabs.pendingTab.value).toBeNull()
    tabs.setActiveTab('docs')
    expect(tabs.activeTab.value).toBe('docs')
  })

  it('asks before leaving a running bulk setup; confirming waits for the key in progress', () => {
    const kitting = useKittingStore()
    const tabs = useTabs()
    tabs.setActiveTab('kitting')
    kitting.phase = 'waitingKey'
    tabs.setActiveTab('glossary')
    expect(tabs.activeTab.value).toBe('kitting')
    expect(tabs.pendingTab.value).toBe('glossary')

    kitting.phase = 'processing'
    tabs.confirmLeave()
    expect(tabs.activeTab.value).toBe('kitting')
    expect(kitting.isRunning).toBe(true)

    kitting.phase = 'waitingRemoval'
    tabs.confirmLeave()
    expect(tabs.activeTab.value).toBe('glossary')
    expect(tabs.pendingTab.value).toBeNull()
    expect(kitting.isRunning).toBe(false)
  })

  it('forgets the chosen tab on cancel', () => {
    const kitting = useKittingStore()
    const tabs = useTabs()
    tabs.setActiveTab('kitting')
    kitting.phase = 'waitingKey'
    tabs.setActiveTab('docs')
    tabs.cancelLeave()
    expect(tabs.pendingTab.value).toBeNull()
    expect(tabs.activeTab.value).toBe('kitting')
  })
})

describe('licence list', () => {
  const pkg = (name: string, license: string, extra: Record<string, unknown> = {}) => ({
    name, version: '1.0.0', license, kind: 'npm', texts: [] as number[], ...extra,
  })

  it('groups by kind and name, merging licences, sources and texts without repeats', () => {
    const groups = groupPackages([
      pkg('a', 'MIT', { source: 's1', texts: [0] }),
      pkg('b', 'ISC'),
      pkg('a', 'Apache-2.0', { repository: 'r', source: 's2', texts: [0, 1] }),
      pkg('a', 'MIT', { source: 's1' }),
      { ...pkg('a', 'BSD-2-Clause'), kind: 'native' },
    ])
    expect(groups.map((g) => g.key)).toEqual(['npm:a', 'npm:b', 'native:a'])
    expect(groups[0]).toMatchObject({ license: 'MIT / Apache-2.0', repository: 'r', sources: ['s1', 's2'], texts: [0, 1] })
  })

  it('filters by name or licence in any letter case; blanks keep everything', () => {
    const groups = groupPackages([pkg('vue', 'MIT'), pkg('Mitt', 'ISC'), pkg('lucide', 'ISC')])
    expect(filterGroups(groups, ' mIt ').map((g) => g.name)).toEqual(['vue', 'Mitt'])
    expect(filterGroups(groups, '   ')).toHaveLength(3)
  })
})

describe('key selector labels', () => {
  const devices = [
    { id: 'p1', productName: 'Key', vid: 1, pid: 1 },
    { id: 'p2', productName: 'Key', vid: 1, pid: 1 },
    { id: 'p3', productName: 'Other', vid: 1, pid: 2 },
  ]
  const src = (nicknames: Record<string, string>) => ({
    nameFor: (d: { productName: string }) => d.productName,
    nicknameFor: (d: { id: string }) => nicknames[d.id] ?? null,
    named: (nickname: string, product: string) => `${nickname} (${product})`,
    numbered: (product: string, n: number) => `${product} #${n}`,
  })

  it('numbers keys of the same model and names ledger keys', () => {
    expect(deviceOptionLabels(devices, src({})).map((o) => o.label)).toEqual(['Key #1', 'Key #2', 'Other'])
    expect(deviceOptionLabels(devices, src({ p1: 'Office' })).map((o) => o.label)).toEqual(['Office (Key)', 'Key #2', 'Other'])
  })

  it('splits a numbered label so the number survives cutting, and keeps other labels whole', () => {
    const parts = (labels: ReturnType<typeof deviceOptionLabels>) => labels.map((o) => [o.head, o.tail])
    expect(parts(deviceOptionLabels(devices, src({ p1: 'Office' })))).toEqual([['Office (Key)', ''], ['Key', ' #2'], ['Other', '']])
    // A catalogue that puts the number first has nothing to keep at the end.
    const numberFirst = { ...src({}), numbered: (product: string, n: number) => `${n}: ${product}` }
    expect(parts(deviceOptionLabels(devices, numberFirst))).toEqual([['1: Key', ''], ['2: Key', ''], ['Other', '']])
  })
})
