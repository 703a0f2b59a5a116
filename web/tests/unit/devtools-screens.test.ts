import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { flushPromises, mount } from '@vue/test-utils'
import { setLocale } from '@/i18n'

// A scripted backend: each command answers from `replies`; the drop subscription resolves or rejects.
const bridge = vi.hoisted(() => ({
  replies: {} as Record<string, (args: Record<string, unknown>) => unknown>,
  calls: [] as Array<[string, Record<string, unknown>]>,
  drop: null as null | ((event: { type: string; paths: string[] }) => void),
  dropRefused: false,
  unlistened: 0,
}))
vi.mock('@/bridge', () => ({
  invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    bridge.calls.push([cmd, args])
    const reply = bridge.replies[cmd]
    if (!reply) throw `Command ${cmd} not found`
    return reply(args)
  }),
  listen: vi.fn(() => () => {}),
  onDragDrop: vi.fn(async (handler: (event: { type: string; paths: string[] }) => void) => {
    if (bridge.dropRefused) throw 'not provided'
    bridge.drop = handler
    return () => {
      bridge.unlistened++
      bridge.drop = null
    }
  }),
}))

const DevJwtDecoder = (await import('@/components/devtools/DevJwtDecoder.vue')).default
const DevAaguidLookup = (await import('@/components/devtools/DevAaguidLookup.vue')).default
const DevDataConverter = (await import('@/components/devtools/DevDataConverter.vue')).default
const DevCtapConsole = (await import('@/components/devtools/DevCtapConsole.vue')).default
const { SAMPLE_JWT } = await import('@/components/devtools/jwtText')
const { useDeviceStore } = await import('@/stores/device')
const { useDevModeStore } = await import('@/stores/devMode')

const parsed = (payload: unknown) => ({
  header: { alg: 'HS256' },
  payload,
  signatureHex: 'ab'.repeat(32),
  signatureB64: 'x',
  certificates: [],
  rawHeaderB64: 'h',
  rawPayloadB64: 'p',
})

// A paste event as the browser sends it, the clipboard holding `text`.
function pasteOf(text: string): ClipboardEvent {
  const paste = new Event('paste', { bubbles: true, cancelable: true })
  Object.defineProperty(paste, 'clipboardData', { value: { getData: (type: string) => (type === 'text/plain' ? text : '') } })
  return paste as ClipboardEvent
}

beforeEach(() => {
  setActivePinia(createPinia())
  setLocale('en')
  bridge.replies = {}
  bridge.calls = []
  bridge.drop = null
  bridge.dropRefused = false
  bridge.unlistened = 0
})
afterEach(() => {
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

describe('JWT decoder', () => {
  it('decodes the sample on opening and searches the payload with wrap-around', async () => {
    bridge.replies.dev_parse_jwt = () => parsed({ note: 'abc <script>alert(1)</script> ABC', more: 'xabcx' })
    const wrapper = mount(DevJwtDecoder, { attachTo: document.body })
    await flushPromises()
    expect(bridge.calls[0]).toEqual(['dev_parse_jwt', { jwt: SAMPLE_JWT }])
    expect(wrapper.find('[data-testid="dev-jwt-signature"]').text()).toContain('ab'.repeat(32))

    const search = wrapper.find('[data-testid="dev-jwt-search"]')
    await search.setValue('abc')
    const count = () => wrapper.find('[data-testid="dev-jwt-match-count"]').text()
    expect(count()).toBe('1 of 3')
    await search.trigger('keydown', { key: 'Enter', shiftKey: true })
    expect(count()).toBe('3 of 3')
    await search.trigger('keydown', { key: 'Enter' })
    expect(count()).toBe('1 of 3')
    const payload = wrapper.find('[data-testid="dev-jwt-payload"]')
    expect(payload.findAll('mark')).toHaveLength(3)
    expect(payload.find('script').exists()).toBe(false)
    expect(payload.text()).toContain('<script>alert(1)</script>')
    await search.trigger('keydown', { key: 'Escape' })
    expect(wrapper.find('[data-testid="dev-jwt-match-count"]').exists()).toBe(false)
    wrapper.unmount()
  })

  it('searches a payload that is a JSON string as that string', async () => {
    bridge.replies.dev_parse_jwt = () => parsed('quote " here')
    const wrapper = mount(DevJwtDecoder)
    await flushPromises()
    await wrapper.find('[data-testid="dev-jwt-search"]').setValue('"')
    expect(wrapper.find('[data-testid="dev-jwt-match-count"]').text()).toBe('1 of 1') // not the JSON form's 3
  })

  it('shows the busy state from the change of the token until the reply, the earlier result dimmed', async () => {
    bridge.replies.dev_parse_jwt = () => parsed({ first: 1 })
    const wrapper = mount(DevJwtDecoder)
    await flushPromises()
    expect(wrapper.find('[data-testid="dev-jwt-busy"]').exists()).toBe(false)
    let answer: (value: unknown) => void = () => {}
    bridge.replies.dev_parse_jwt = () => new Promise((resolve) => (answer = resolve))
    await wrapper.find('[data-testid="dev-jwt-input"]').setValue('a.b.c')
    expect(wrapper.find('[data-testid="dev-jwt-busy"]').text()).toBe('Decoding...')
    expect(wrapper.find('[data-testid="dev-jwt-result"]').attributes('aria-busy')).toBe('true')
    expect(wrapper.find('[data-testid="dev-jwt-payload"]').text()).toContain('"first": 1')
    answer(parsed({ second: 2 }))
    await flushPromises()
    expect(wrapper.find('[data-testid="dev-jwt-busy"]').exists()).toBe(false)
    expect(wrapper.find('[data-testid="dev-jwt-result"]').attributes('aria-busy')).toBe('false')
    expect(wrapper.find('[data-testid="dev-jwt-payload"]').text()).toContain('"second": 2')
  })

  it('draws only the rows in view of a long payload, counts every match and draws the one moved to', async () => {
    const entries = Array.from({ length: 5000 }, (_, i) => ({ id: i, note: i % 1000 === 999 ? 'Needle <b>' : 'hay' }))
    bridge.replies.dev_parse_jwt = () => parsed({ entries })
    const wrapper = mount(DevJwtDecoder, { attachTo: document.body })
    await flushPromises()
    const payload = wrapper.find('[data-testid="dev-jwt-payload"]')
    const rows = () => payload.findAll('[data-testid="dev-jwt-payload-row"]')
    expect(rows().length).toBeGreaterThan(10)
    expect(rows().length).toBeLessThan(100)
    expect(rows()[1]!.element.textContent).toBe('  "entries": [')

    const search = wrapper.find('[data-testid="dev-jwt-search"]')
    await search.setValue('needle <B>')
    expect(wrapper.find('[data-testid="dev-jwt-match-count"]').text()).toBe('1 of 5')
    expect(payload.findAll('mark')).toHaveLength(0) // the first match is far below the first rows
    // Nothing is laid out here: the panel takes the place it is asked to scroll to.
    const panel = payload.element as HTMLElement
    let asked = -1
    panel.scrollTo = ((options: ScrollToOptions) => (asked = options.top!)) as typeof panel.scrollTo
    await search.trigger('keydown', { key: 'Enter', shiftKey: true })
    await flushPromises()
    expect(wrapper.find('[data-testid="dev-jwt-match-count"]').text()).toBe('5 of 5')
    expect(asked).toBeGreaterThan(0)
    Object.defineProperty(panel, 'scrollTop', { value: asked, configurable: true })
    panel.dispatchEvent(new Event('scroll'))
    await flushPromises()
    const current = payload.find('#payload-match-4')
    expect(current.classes()).toContain('jwt-match-current')
    expect(current.text()).toBe('Needle <b>')
    wrapper.unmount()
  })

  it('copies a selection over wrapped rows as the payload text, without the breaks between its rows', async () => {
    bridge.replies.dev_parse_jwt = () => parsed({ long: `${'x'.repeat(300)}END`, next: 1 })
    const wrapper = mount(DevJwtDecoder, { attachTo: document.body })
    await flushPromises()
    const text = JSON.stringify({ long: `${'x'.repeat(300)}END`, next: 1 }, null, 2)
    const rows = wrapper.findAll('[data-testid="dev-jwt-payload-row"]').map((r) => r.element as HTMLElement)
    expect(rows.length).toBeGreaterThan(4) // the long line takes several rows
    const textIn = (row: HTMLElement) => [...row.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent)!
    const last = rows.find((row) => row.textContent!.includes('"next"'))!
    document.getSelection()!.setBaseAndExtent(textIn(rows[1]!), 2, textIn(last), 8)
    const copied: string[] = []
    const copy = new Event('copy', { bubbles: true, cancelable: true })
    Object.defineProperty(copy, 'clipboardData', { value: { setData: (_type: string, value: string) => copied.push(value) } })
    rows[1]!.dispatchEvent(copy)
    expect(copy.defaultPrevented).toBe(true)
    expect(copied).toEqual([text.slice(text.indexOf('"long"'), text.indexOf('"next"') + 6)])
    wrapper.unmount()
  })

  it('takes a copy sent to a text field without the focus, and leaves the focused field its own copy', async () => {
    const payload = { first: 'alpha', second: 'beta', third: 'gamma' }
    bridge.replies.dev_parse_jwt = () => parsed(payload)
    const wrapper = mount(DevJwtDecoder, { attachTo: document.body })
    await flushPromises()
    const text = JSON.stringify(payload, null, 2)
    const search = wrapper.find('[data-testid="dev-jwt-search"]').element as HTMLInputElement
    const row = wrapper.findAll('[data-testid="dev-jwt-payload-row"]')[2]!.element as HTMLElement
    const copyAt = (target: HTMLElement) => {
      const copied: string[] = []
      const copy = new Event('copy', { bubbles: true, cancelable: true })
      Object.defineProperty(copy, 'clipboardData', { value: { setData: (_type: string, value: string) => copied.push(value) } })
      target.dispatchEvent(copy)
      return { prevented: copy.defaultPrevented, copied }
    }
    // A drag from row 3 up to beside the search field: WebKit sends the copy to the field, which has no focus.
    const besideSearch = search.parentElement!
    const rowText = [...row.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent)!
    document.getSelection()!.setBaseAndExtent(rowText, 4, besideSearch, besideSearch.childNodes.length)
    expect(document.activeElement).toBe(document.body)
    const taken = copyAt(search)
    expect(taken.prevented).toBe(true)
    expect(taken.copied).toHaveLength(1)
    expect(taken.copied[0]!.endsWith(`\n${text.slice(0, text.indexOf('"second"') + 2)}`)).toBe(true)

    // Text selected in the focused field is the field's to copy.
    search.value = 'needle'
    search.focus()
    search.setSelectionRange(0, 6)
    expect(copyAt(search)).toEqual({ prevented: false, copied: [] })
    wrapper.unmount()
  })

  it('shows a long token by its beginning, and a paste on it replaces the token', async () => {
    bridge.replies.dev_parse_jwt = () => parsed({})
    const wrapper = mount(DevJwtDecoder)
    await flushPromises()
    await wrapper.find('[data-testid="dev-jwt-input"]').setValue(`h.${'p'.repeat(70_000)}.s`)
    await flushPromises()
    expect(wrapper.find('[data-testid="dev-jwt-input"]').exists()).toBe(false)
    expect(wrapper.find('[data-testid="dev-jwt-input-long"]').text()).toContain('70,004 characters')
    expect(bridge.calls.at(-1)![1].jwt).toHaveLength(70_004)
    wrapper.find('[data-testid="dev-jwt-input-preview"]').element.dispatchEvent(pasteOf('x.y.z'))
    await flushPromises()
    expect((wrapper.find('[data-testid="dev-jwt-input"]').element as HTMLTextAreaElement).value).toBe('x.y.z')
    expect(bridge.calls.at(-1)).toEqual(['dev_parse_jwt', { jwt: 'x.y.z' }])
  })

  it('takes a long paste into the field in place of its selection itself, and leaves a shorter one to the field', async () => {
    bridge.replies.dev_parse_jwt = (args) => parsed({ decodedLength: String(args.jwt).length })
    const long = 'p'.repeat(70_000)
    // `taken`: the token the page sets, or null where the field is left to insert the paste (65,536 characters
    // is the longest token the field still shows).
    // `file`: a token read from a file, whose line breaks the field shows as "\n" (as browsers hold a field's value).
    const cases: Array<{ name: string; before: string; file?: boolean; selection: number[]; pasted: string; taken: string | null }> = [
      { name: 'into the empty field', before: '', selection: [0, 0], pasted: `h.${long}.s`, taken: `h.${long}.s` },
      { name: 'over a selection', before: 'head.MIDDLE.tail', selection: [5, 11], pasted: long, taken: `head.${long}.tail` },
      { name: 'at the caret', before: 'ab', selection: [1, 1], pasted: long, taken: `a${long}b` },
      { name: 'with its line breaks as the field keeps them', before: '', selection: [0, 0], pasted: `h.\r\n${long}\r.s`, taken: `h.\n${long}\n.s` },
      { name: 'as long as the field still shows', before: 'ab', selection: [1, 1], pasted: 'p'.repeat(65_536), taken: null },
      { name: 'short', before: 'ab', selection: [2, 2], pasted: 'x.y.z', taken: null },
      { name: 'over a selection of a token read with CR LF', before: 'a\r\nb\r\nc\r\nd\r\n', file: true, selection: [6, 7], pasted: long, taken: `a\nb\nc\n${long}` },
    ]
    for (const { name, before, file, selection, pasted, taken } of cases) {
      const wrapper = mount(DevJwtDecoder, { attachTo: document.body })
      await flushPromises()
      const input = wrapper.find('[data-testid="dev-jwt-input"]')
      const field = input.element as HTMLTextAreaElement
      if (file) {
        bridge.replies.dev_read_file_text = () => before
        bridge.drop!({ type: 'drop', paths: ['/tokens/crlf.jwt'] })
        await flushPromises()
        field.value = field.value.replace(/\r\n/g, '\n')
      } else {
        await input.setValue(before)
      }
      await flushPromises()
      field.focus()
      field.setSelectionRange(selection[0]!, selection[1]!)
      const calls = bridge.calls.length
      const paste = pasteOf(pasted)
      field.dispatchEvent(paste)
      await flushPromises()
      expect(paste.defaultPrevented, name).toBe(taken !== null)
      if (taken === null) {
        expect(field.value, name).toBe(before)
        expect(bridge.calls.length, name).toBe(calls)
        expect(document.activeElement, name).toBe(field)
      } else {
        expect(wrapper.find('[data-testid="dev-jwt-input-long"]').text(), name).toContain(`${taken.length.toLocaleString('en')} characters`)
        expect(bridge.calls.at(-1), name).toEqual(['dev_parse_jwt', { jwt: taken }])
        expect(wrapper.find('[data-testid="dev-jwt-payload"]').text(), name).toContain(`"decodedLength": ${taken.length}`)
        // The keyboard stays in the token box: the preview takes the field's focus.
        expect(document.activeElement, name).toBe(wrapper.find('[data-testid="dev-jwt-input-preview"]').element)
      }
      wrapper.unmount()
    }
  })

  it('clears the result without a call when the text is deleted, and shows rejections unchanged', async () => {
    bridge.replies.dev_parse_jwt = (args) => {
      if (args.jwt === 'bad') throw 'JWT は 2 つまたは 3 つのパート (ヘッダー.ペイロード[.署名]) である必要があります'
      return parsed({})
    }
    const wrapper = mount(DevJwtDecoder)
    await flushPromises()
    const input = wrapper.find('[data-testid="dev-jwt-input"]')
    await input.setValue('bad')
    await flushPromises()
    expect(wrapper.find('[data-testid="dev-jwt-error"]').text()).toBe(
      'JWT は 2 つまたは 3 つのパート (ヘッダー.ペイロード[.署名]) である必要があります',
    )
    const calls = bridge.calls.length
    await input.setValue('  ')
    await flushPromises()
    expect(bridge.calls.length).toBe(calls)
    expect(wrapper.find('[data-testid="dev-jwt-error"]').exists()).toBe(false)
    expect(wrapper.find('[data-testid="dev-jwt-header"]').exists()).toBe(false)
  })

  it('reads a file the shell drops by its path and labels it with its name and size', async () => {
    bridge.replies.dev_parse_jwt = () => parsed({})
    bridge.replies.dev_read_file_text = () => ` ${'x'.repeat(1536)}\n`
    const wrapper = mount(DevJwtDecoder)
    await flushPromises()
    bridge.drop!({ type: 'enter', paths: [] })
    await flushPromises()
    expect(wrapper.find('[data-testid="dev-jwt-drop-hint"]').exists()).toBe(true)
    bridge.drop!({ type: 'drop', paths: ['C:\\tokens\\blob.jwt', '/ignored'] })
    await flushPromises()
    expect(bridge.calls).toContainEqual(['dev_read_file_text', { path: 'C:\\tokens\\blob.jwt' }])
    expect(wrapper.find('[data-testid="dev-jwt-file-label"]').text()).toBe('blob.jwt (1.5 KB)')
    expect(wrapper.find('[data-testid="dev-jwt-drop-hint"]').exists()).toBe(false)
    expect((wrapper.find('[data-testid="dev-jwt-input"]').element as HTMLTextAreaElement).value).toBe('x'.repeat(1536))

    bridge.replies.dev_read_file_text = () => {
      throw "ファイル '/x' の読み込みに失敗しました: not a regular file"
    }
    bridge.drop!({ type: 'drop', paths: ['/x'] })
    await flushPromises()
    expect(wrapper.find('[data-testid="dev-jwt-error"]').text()).toBe(
      "ファイル読み込みエラー: ファイル '/x' の読み込みに失敗しました: not a regular file",
    )
    wrapper.unmount()
    expect(bridge.unlistened).toBe(1)
  })

  it('warns and keeps the page drag events when the shell has no drop subscription', async () => {
    bridge.dropRefused = true
    bridge.replies.dev_parse_jwt = () => parsed({})
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const wrapper = mount(DevJwtDecoder)
    await flushPromises()
    expect(warn).toHaveBeenCalled()
    const area = wrapper.find('[data-testid="dev-jwt-input"]').element.parentElement!
    area.dispatchEvent(new Event('dragenter', { bubbles: true, cancelable: true }))
    await flushPromises()
    expect(wrapper.find('[data-testid="dev-jwt-drop-hint"]').exists()).toBe(true)
    area.dispatchEvent(new Event('dragleave', { bubbles: true, cancelable: true }))
    await flushPromises()
    expect(wrapper.find('[data-testid="dev-jwt-drop-hint"]').exists()).toBe(false)
  })
})

describe('AAGUID lookup', () => {
  const blobEntry = {
    aaguid: '2fc0579f-8113-47ea-b116-e804db9950b5',
    metadataStatement: {
      description: 'Sample Key',
      friendlyNames: { 'ja-JP': 'サンプルキー', en: 'Sample Key EN' },
      authenticatorVersion: 5,
      protocolFamily: 'fido2',
      keyProtection: ['hardware', 'secure_element'],
      cryptoStrength: 128,
      attestationRootCertificates: ['a', 'b'],
    },
    statusReports: [{ status: 'FIDO_CERTIFIED_L1plus' }, { status: 'FIDO_CERTIFIED_L2' }, { status: 'USER_VERIFICATION_BYPASS', url: 'https://n' }],
    timeOfLastStatusChange: '2024-01-02',
  }
  const cacheEntry = {
    authenticatorVersion: 2,
    description: 'Cached Key',
    friendlyNames: {},
    icon: 'data:image/png;base64,AA==',
    legalHeader: 'x',
    statusReports: [{ status: 'NOT_FIDO_CERTIFIED' }, { status: 'UPDATE_AVAILABLE' }],
    timeOfLastStatusChange: '2023-05-06',
  }

  async function lookUp(reply: () => unknown, typed = ' 2FC0579F-8113-47EA-B116-E804DB9950B5 ') {
    bridge.replies.lookup_mds_raw = reply
    const wrapper = mount(DevAaguidLookup)
    await wrapper.find('[data-testid="dev-aaguid-input"]').setValue(typed)
    await wrapper.find('[data-testid="dev-aaguid-input"]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    return wrapper
  }

  it('shows a BLOB entry with its highest certification and its statement details', async () => {
    const wrapper = await lookUp(() => blobEntry)
    expect(bridge.calls).toEqual([['lookup_mds_raw', { aaguid: '2fc0579f811347eab116e804db9950b5' }]])
    expect(wrapper.find('[data-testid="dev-aaguid-normalized"]').text()).toBe('2fc0579f-8113-47ea-b116-e804db9950b5')
    expect(wrapper.find('[data-testid="dev-aaguid-name"]').text()).toBe('MDS Model: Sample Key EN')
    expect(wrapper.find('[data-testid="dev-aaguid-certification"]').exists()).toBe(true)
    await wrapper.find('[data-testid="dev-aaguid-details-toggle"]').trigger('click')
    const details = wrapper.find('[data-testid="dev-aaguid-details"]').text()
    expect(details).toContain('hardware, secure_element')
    expect(details).toContain('128 bits')
    expect(details).toContain('Root Certificates:2')
    expect(details).toContain('https://n')
    expect(details).toContain('2024-01-02')
  })

  it('shows a cache entry (a flat statement) with "-" for what the cache does not carry', async () => {
    const wrapper = await lookUp(() => cacheEntry)
    expect(wrapper.find('[data-testid="dev-aaguid-name"]').text()).toBe('MDS Model: Cached Key')
    expect(wrapper.find('[data-testid="dev-aaguid-certification"]').exists()).toBe(false)
    expect(wrapper.find('img[alt="Device icon"]').attributes('src')).toBe('data:image/png;base64,AA==')
    await wrapper.find('[data-testid="dev-aaguid-details-toggle"]').trigger('click')
    const details = wrapper.find('[data-testid="dev-aaguid-details"]').text()
    expect(details).toContain('Protocol:-')
    expect(details).toContain('Crypto Strength:-')
    expect(details).toContain('No security issues reported (Normal)')
    expect(wrapper.find('[data-testid="dev-aaguid-raw"]').text()).toContain('"legalHeader": "x"')
  })

  it.each([
    ['null', () => null],
    ['an object without a statement', () => ({ aaguid: 'x' })],
    ['a rejection', () => {
      throw 'MDS_INVALID: broken'
    }],
  ])('turns %s into not found', async (_name, reply) => {
    const wrapper = await lookUp(reply)
    expect(wrapper.find('[data-testid="dev-aaguid-not-found"]').text()).toBe('No matching model was found in the MDS database.')
    // Typing again clears the verdict.
    await wrapper.find('[data-testid="dev-aaguid-input"]').setValue('2fc0579f')
    expect(wrapper.find('[data-testid="dev-aaguid-not-found"]').exists()).toBe(false)
    expect(wrapper.find('[data-testid="dev-aaguid-invalid"]').exists()).toBe(true)
  })

  it('does not search an invalid AAGUID and flags an all-zero one', async () => {
    const wrapper = await lookUp(() => null, '2fc0579f811347eab116e804db9950b')
    expect(bridge.calls).toEqual([])
    expect(wrapper.find('[data-testid="dev-aaguid-invalid"]').exists()).toBe(true)
    await wrapper.find('[data-testid="dev-aaguid-input"]').setValue('0'.repeat(32))
    expect(wrapper.find('[data-testid="dev-aaguid-all-zero"]').exists()).toBe(true)
  })
})

describe('data converter', () => {
  it('converts only when the shown mode’s input or format changes', async () => {
    bridge.replies.dev_decode_cbor = () => ({ '1': 2 })
    bridge.replies.dev_encode_cbor = (args) => (args.format === 'base64' ? 'oQEC' : 'a10102')
    const wrapper = mount(DevDataConverter)
    await wrapper.find('[data-testid="dev-converter-decode-input"]').setValue(' a1 01 02 ')
    await flushPromises()
    expect(bridge.calls).toEqual([['dev_decode_cbor', { input: 'a1 01 02', format: 'hex' }]])
    expect(wrapper.find('[data-testid="dev-converter-output"]').text()).toBe('{\n  "1": 2\n}')
    expect(wrapper.find('[data-testid="dev-converter-bytes"]').text()).toBe('(3 bytes)')

    await wrapper.find('[data-testid="dev-converter-mode-encode"]').trigger('click')
    await flushPromises()
    expect(bridge.calls).toHaveLength(1) // switching the mode converts nothing
    await wrapper.find('[data-testid="dev-converter-sample"]').trigger('click')
    await wrapper.find('[data-testid="dev-converter-encode-base64"]').trigger('click')
    await flushPromises()
    expect(bridge.calls.slice(1).map(([, args]) => args.format)).toEqual(['hex', 'base64'])
    expect(wrapper.find('[data-testid="dev-converter-output"]').text()).toBe('oQEC')
  })

  it('shows a rejection unchanged and clears the output', async () => {
    bridge.replies.dev_decode_cbor = () => {
      throw '16進数文字列の解析に失敗しました: invalid hexadecimal character at position 0'
    }
    const wrapper = mount(DevDataConverter)
    await wrapper.find('[data-testid="dev-converter-decode-input"]').setValue('zz')
    await flushPromises()
    expect(wrapper.find('[data-testid="dev-converter-error"]').text()).toBe(
      '16進数文字列の解析に失敗しました: invalid hexadecimal character at position 0',
    )
    expect(wrapper.find('[data-testid="dev-converter-output"]').exists()).toBe(false)
  })

  it('shows the encoding outputs and hides the copy button of non-UTF-8 text', async () => {
    const wrapper = mount(DevDataConverter)
    await wrapper.find('[data-testid="dev-converter-sub-encoding"]').trigger('click')
    expect(wrapper.find('[data-testid="dev-encoding-text"]').text()).toContain('Hello, World!')
    await wrapper.find('[data-testid="dev-encoding-input"]').setValue('ff fe')
    const text = wrapper.find('[data-testid="dev-encoding-text"]')
    expect(text.text()).toContain('(非UTF-8バイナリデータ)')
    expect(text.find('button').exists()).toBe(false)
    expect(wrapper.find('[data-testid="dev-encoding-hex"]').text()).toContain('HEX (2 bytes)')
  })
})

describe('CTAP console', () => {
  const reply = (decodedCbor: unknown) => ({
    success: true, commandType: 'raw', cmdCode: 0x88, cid: '00000001', statusCode: null, statusName: null,
    responseHex: '', responseLen: 0, decodedCbor, packets: [], elapsedMs: 1, errorMessage: null,
  })

  it('sends the raw command byte only when it reads as a non-zero number, and the payload as typed', async () => {
    useDeviceStore().isConnected = true
    bridge.replies.execute_ctap_command = () => reply(null)
    const wrapper = mount(DevCtapConsole)
    await wrapper.find('[data-testid="dev-console-type-raw"]').trigger('click')
    await wrapper.find('[data-testid="dev-console-payload"]').setValue('06:a1 01')
    for (const [typed, sent] of [['00', null], ['zz', null], ['88', 0x88]] as const) {
      await wrapper.find('[data-testid="dev-console-raw-cmd"]').setValue(typed)
      await wrapper.find('[data-testid="dev-console-send"]').trigger('click')
      await flushPromises()
      expect(bridge.calls.at(-1)).toEqual([
        'execute_ctap_command',
        { request: { commandType: 'raw', cmdCode: sent, payloadHex: '06:a1 01', timeoutMs: 15000 } },
      ])
    }
    // No decoded CBOR: the inspector moved to the hex dump.
    expect(wrapper.find('[data-testid="dev-console-tab-hexdump"]').attributes('aria-selected')).toBe('true')
  })

  it('is disabled without a key and loads a failed history entry with its error', async () => {
    const store = useDevModeStore()
    store.history = [
      { id: '1', timestamp: 't', request: { commandType: 'ping', cmdCode: 0x81, payloadHex: 'ab', timeoutMs: 15000 }, error: 'キーからの応答がタイムアウトしました。' },
    ]
    store.currentResponse = reply({}) as never
    const wrapper = mount(DevCtapConsole)
    expect(wrapper.find('[data-testid="dev-console-send"]').attributes('disabled')).toBeDefined()
    expect(wrapper.find('[data-testid="dev-console-key-required"]').exists()).toBe(true)
    await wrapper.find('[data-testid="dev-console-tab-history"]').trigger('click')
    await wrapper.find('[data-testid="dev-console-history"] button').trigger('click')
    expect(store.currentResponse).toBeNull()
    expect(wrapper.find('[data-testid="dev-console-error"]').text()).toContain('キーからの応答がタイムアウトしました。')
    expect((wrapper.find('[data-testid="dev-console-payload"]').element as HTMLTextAreaElement).value).toBe('ab')
    expect((wrapper.find('[data-testid="dev-console-preset"]').element as HTMLSelectElement).value).toBe('custom')
  })
})
