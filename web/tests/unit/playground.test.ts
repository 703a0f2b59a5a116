import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { catalogue, setLocale } from '@/i18n'
import type { PlaygroundAssertion, PlaygroundAuthenticateResult, PlaygroundRegisterResult } from '@/types/playground'

// The bridge is a scripted backend: each command answers from `replies`.
const bridge = vi.hoisted(() => ({
  replies: {} as Record<string, (args: Record<string, unknown>) => unknown>,
  calls: [] as Array<[string, Record<string, unknown>]>,
}))
vi.mock('@/bridge', () => ({
  invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    bridge.calls.push([cmd, args])
    const reply = bridge.replies[cmd]
    if (!reply) throw `Command ${cmd} not found`
    return reply(args)
  }),
  listen: vi.fn(() => () => {}),
}))

const { usePlaygroundStore } = await import('@/stores/playground')
const { useDeviceStore } = await import('@/stores/device')
const display = await import('@/playground/display')
const PlaygroundView = (await import('@/views/PlaygroundView.vue')).default

const flags = { userPresent: true, userVerified: false, attestedCredentialData: false, extensionData: false }
function registered(userName: string, credentialId: string): PlaygroundRegisterResult {
  return {
    rpId: 'playground.keystead.corvyn.app', credentialId, userId: 'aa'.repeat(16), userName, residentKey: false,
    userVerification: 'preferred', residentKeyRequirement: 'discouraged', attestation: 'none',
    userVerificationSatisfied: true, publicKeyAlg: -7, publicKeyType: 'ES256', publicKey: '04' + '11'.repeat(64),
    publicKeyPem: '', aaguid: '00'.repeat(16), fmt: 'none', attestationType: 'none', attestationAlg: -7,
    attestationVerified: null, attestationSubject: null, attestationCertCount: 0, flags, signCount: 1,
    rpIdHash: '00'.repeat(32), authData: '', challenge: '00'.repeat(32), extensions: [], elapsedMs: 12,
  }
}
function assertion(over: Partial<PlaygroundAssertion> = {}): PlaygroundAssertion {
  return {
    credentialId: 'c1', userId: '', userName: '', userDisplayName: '', userVerificationSatisfied: true, flags,
    signCount: 2, signature: '30', signatureVerified: true, rpIdHashMatches: true, authData: '', extensions: [], ...over,
  }
}
function signIn(assertions: PlaygroundAssertion[]): PlaygroundAuthenticateResult {
  return { rpId: 'playground.keystead.corvyn.app', challenge: '', discoverable: true, userVerification: 'preferred', assertions, elapsedMs: 5 }
}
const commands = () => bridge.calls.map(([c]) => c)
const lastArgs = (cmd: string) => [...bridge.calls].reverse().find(([c]) => c === cmd)?.[1]

beforeEach(() => {
  setActivePinia(createPinia())
  bridge.replies = {}
  bridge.calls = []
  setLocale('en')
})
afterEach(() => {
  vi.useRealTimers()
  document.body.innerHTML = ''
})

describe('display rules', () => {
  it('keeps the algorithms in one order whatever order they are ticked in', () => {
    expect(display.orderedAlgorithms(['es256', 'eddsa'])).toEqual(['eddsa', 'es256'])
    expect(display.orderedAlgorithms(['es256'])).toEqual(['es256'])
    expect(display.orderedAlgorithms([])).toEqual([])
  })

  it.each([
    ['abcdefghijklmnopqrstuvwxyz', 8, 6, 'abcdefgh…uvwxyz'],
    ['abcdefghijklmnopq', 8, 6, 'abcdefghijklmnopq'], // 17 = 8 + 6 + 3: shown whole
    ['abcdefghijklmnopqr', 8, 6, 'abcdefgh…mnopqr'],
  ])('shortens %s to %s', (text, head, tail, expected) => {
    expect(display.shorten(text, head, tail)).toBe(expected)
  })

  it('groups a 32-digit AAGUID and names the two algorithms', () => {
    expect(display.formatAaguid('c07f17105a6e4b119e1a3c22410d0001')).toBe('c07f1710-5a6e-4b11-9e1a-3c22410d0001')
    expect(display.formatAaguid('abc')).toBe('abc')
    expect([-7, -8, -257].map(display.algorithmLabel)).toEqual(['ES256 (-7)', 'EdDSA (-8)', '-257'])
  })

  it.each([
    ['a failed signature wins over an unchecked one', [assertion({ signatureVerified: false }), assertion({ signatureVerified: null })], 'warning', 'playground.authenticateVerifyFailed'],
    ['an RP id hash that does not match', [assertion({ rpIdHashMatches: false })], 'warning', 'playground.authenticateVerifyFailed'],
    ['user verification wanted but missing', [assertion({ userVerificationSatisfied: false })], 'warning', 'playground.authenticateVerifyFailed'],
    ['an unchecked signature without names', [assertion({ credentialId: 'zz', signatureVerified: null })], 'info', 'playground.authenticateUnverified'],
    ['an unchecked signature with a name', [assertion({ signatureVerified: null, userName: 'bob' })], 'info', 'playground.authenticateUnverifiedUser'],
    ['every check passed, named by the session credential', [assertion({ credentialId: 'C1' })], 'success', 'playground.authenticateSuccessUser'],
    ['every check passed, no name anywhere', [assertion({ credentialId: 'zz' })], 'success', 'playground.authenticateSuccess'],
  ] as const)('concludes a sign-in: %s', (_case, assertions, type, key) => {
    const verdict = display.concludeSignIn(signIn([...assertions]), [registered('alice', 'c1')])
    expect(verdict.type).toBe(type)
    expect(verdict.key).toBe(key)
  })

  it('names assertions by display name, then user name, then the session credential', () => {
    const credentials = [registered('carol', 'c3')]
    const verdict = display.concludeSignIn(
      signIn([assertion({ userDisplayName: 'Alice A', userName: 'alice' }), assertion({ userName: 'bob' }), assertion({ credentialId: 'C3' }), assertion({ credentialId: 'x' })]),
      credentials,
    )
    expect(verdict.params).toEqual({ name: 'Alice A, bob, carol' })
  })

  it('tells a PIN request and a wrong PIN apart in any letter case', () => {
    expect(display.pinNeeded('PIN_REQUIRED: この操作にはPINの入力が必要です。')).toBe(true)
    expect(display.pinNeeded('CTAP2_ERR_PIN_REQUIRED (0x36)')).toBe(true)
    expect(display.pinWrong('PIN_INVALID: PINが正しくありません。')).toBe(true)
    expect(display.pinWrong('PIN_REQUIRED: x')).toBe(false)
  })
})

describe('playground store', () => {
  it('keeps the 20 newest attempts, newest first', async () => {
    const store = usePlaygroundStore()
    let n = 0
    bridge.replies.playground_register = () => registered(`u${++n}`, `id${n}`)
    for (let i = 0; i < 21; i++) await store.register({ userName: 'x', userVerification: 'preferred', residentKey: 'discouraged', attestation: 'none', algorithms: ['es256'], excludeCredentials: [] })
    expect(store.log).toHaveLength(20)
    const name = (entry: (typeof store.log)[number] | undefined) => (entry?.ok && entry.kind === 'register' ? entry.result.userName : null)
    expect(name(store.log[0])).toBe('u21')
    expect(name(store.log.at(-1))).toBe('u2')
    expect(store.credentials[0]!.userName).toBe('u21')
  })

  it('sends every session credential as known, logs sign-in failures only, and the chosen account with the count', async () => {
    const store = usePlaygroundStore()
    bridge.replies.playground_register = () => registered('alice', 'c1')
    await store.register({ userName: 'alice', userVerification: 'preferred', residentKey: 'discouraged', attestation: 'none', algorithms: ['es256'], excludeCredentials: [] })
    const result = signIn([assertion({ credentialId: 'a' }), assertion({ credentialId: 'b' }), assertion({ credentialId: 'c' })])
    bridge.replies.playground_authenticate = () => result
    const answered = await store.authenticate({ allowCredentials: [], userVerification: 'preferred' })
    expect(lastArgs('playground_authenticate')).toEqual({
      request: { allowCredentials: [], userVerification: 'preferred', knownCredentials: [{ credentialId: 'c1', publicKey: '04' + '11'.repeat(64), publicKeyAlg: -7 }] },
    })
    expect(store.log).toHaveLength(1) // the registration only
    const logged = store.recordAuthentication(answered, 1)
    expect(logged.assertions.map((a) => a.credentialId)).toEqual(['b'])
    expect(logged.accountCount).toBe(3)
    expect(store.log).toHaveLength(2)

    bridge.replies.playground_authenticate = () => {
      throw 'PLAYGROUND_NO_PASSKEY: このキーにはプレイグラウンドのパスキーが保存されていません。'
    }
    await expect(store.authenticate({ allowCredentials: [], userVerification: 'preferred' })).rejects.toContain('PLAYGROUND_NO_PASSKEY')
    const failure = store.log[0]!
    expect(failure.ok).toBe(false)
    expect(!failure.ok && failure.error).toBe(catalogue.t('fidoErrors.playgroundNoPasskey'))
    expect(store.isBusy).toBe(false)
  })

  it('does not log a failed PIN check and drops a credential from the list only', async () => {
    const store = usePlaygroundStore()
    bridge.replies.playground_pin_requirement = () => {
      throw 'SELECTED_DEVICE_GONE: x'
    }
    await expect(store.checkPinRequirement({ operation: 'authenticate', userVerification: 'preferred' })).rejects.toBeTruthy()
    expect(store.log).toHaveLength(0)
    bridge.replies.playground_register = () => registered('alice', 'c1')
    await store.register({ userName: 'alice', userVerification: 'preferred', residentKey: 'discouraged', attestation: 'none', algorithms: ['es256'], excludeCredentials: [] })
    store.removeCredential('C1') // exactly that id
    expect(store.credentials).toHaveLength(1)
    store.removeCredential('c1')
    expect(store.credentials).toHaveLength(0)
    expect(commands()).not.toContain('delete_passkey')
  })
})

describe('playground screen', () => {
  function mountReady() {
    const device = useDeviceStore()
    device.isConnected = true
    device.deviceInfo = { connected: true, productName: 'Key', protocol: 'fido2', versions: ['FIDO_2_1'], aaguid: '', pinRetries: 8, mds: null } as never
    return mount(PlaygroundView, { attachTo: document.body })
  }
  const click = async (testId: string) => {
    document.querySelector<HTMLElement>(`[data-testid="${testId}"]`)!.click()
    await flushPromises()
  }
  const type = async (wrapper: ReturnType<typeof mount>, text: string) => {
    await wrapper.find('[data-testid="playground-user-name"]').setValue(text)
  }

  it('sends the session credential of the same name as excluded, and the algorithms in their order', async () => {
    const wrapper = mountReady()
    bridge.replies.playground_pin_requirement = () => false
    bridge.replies.playground_register = () => registered('ab', 'c-ab')
    await type(wrapper, ' ab ')
    await click('playground-advanced')
    await click('alg-eddsa') // untick both, then tick es256 before eddsa
    await click('alg-es256')
    await click('playground-register')
    expect(document.body.textContent).toContain(catalogue.t('playground.algorithmRequired'))
    expect(commands()).toEqual([])
    await click('alg-es256')
    await click('alg-eddsa')
    await click('playground-register')
    await click('playground-register')
    const sent = lastArgs('playground_register')!.request as Record<string, unknown>
    expect(sent.algorithms).toEqual(['eddsa', 'es256'])
    expect(sent.userName).toBe('ab')
    expect(sent.excludeCredentials).toEqual(['c-ab'])
    expect('pin' in sent).toBe(false)
    wrapper.unmount()
  })

  it('asks for the PIN when the key wants it, refuses blanks, and asks again after a wrong PIN', async () => {
    const wrapper = mountReady()
    bridge.replies.playground_pin_requirement = () => true
    let attempts = 0
    bridge.replies.playground_register = (args) => {
      attempts++
      if ((args.request as { pin?: string }).pin === '111111') throw 'PIN_INVALID: PINが正しくありません。'
      return registered('alice', 'c1')
    }
    await type(wrapper, 'alice')
    await click('playground-register')
    const pinField = () => document.querySelector<HTMLInputElement>('[data-testid="playground-pin"]')!
    expect(pinField()).toBeTruthy()
    pinField().value = '   '
    pinField().dispatchEvent(new Event('input'))
    await click('playground-pin-submit')
    expect(document.querySelector('[data-testid="playground-pin-error"]')!.textContent).toBe(catalogue.t('playground.pinRequired'))
    expect(attempts).toBe(0)

    pinField().value = ' 111111 '
    pinField().dispatchEvent(new Event('input'))
    await click('playground-pin-submit')
    expect(attempts).toBe(1)
    expect(document.querySelector('[data-testid="playground-pin-error"]')!.textContent).toBe(catalogue.t('fidoErrors.pinInvalid'))
    expect(pinField().value).toBe('')

    pinField().value = '123456'
    pinField().dispatchEvent(new Event('input'))
    await click('playground-pin-submit')
    expect(document.querySelector('[data-testid="playground-pin"]')).toBeNull()
    expect(document.body.textContent).toContain(catalogue.t('playground.registerSuccess'))
    expect(usePlaygroundStore().log.map((e) => e.ok)).toEqual([true, false])
    wrapper.unmount()
  })

  it('opens the PIN dialog when the key answers that it needs one although the check said no', async () => {
    const wrapper = mountReady()
    bridge.replies.playground_pin_requirement = () => false
    bridge.replies.playground_authenticate = () => {
      throw 'PIN_REQUIRED: この操作にはPINの入力が必要です。'
    }
    await click('playground-passkey')
    expect(document.querySelector('[data-testid="playground-pin-dialog"]')).toBeTruthy()
    expect(document.querySelector('[data-testid="playground-pin-error"]')).toBeNull()
    wrapper.unmount()
  })

  it('refuses to sign in a name no session credential has, without calling the key', async () => {
    const wrapper = mountReady()
    await type(wrapper, 'nobody')
    await click('playground-authenticate')
    expect(document.body.textContent).toContain(catalogue.t('playground.userNotRegistered', { name: 'nobody' }))
    expect(commands()).toEqual([])
    wrapper.unmount()
  })

  it('lets the user choose among several accounts, and logs a cancelled choice', async () => {
    const wrapper = mountReady()
    bridge.replies.playground_pin_requirement = () => false
    bridge.replies.playground_authenticate = () =>
      signIn([assertion({ credentialId: 'a', userName: 'ann' }), assertion({ credentialId: 'b', userName: 'ben' }), assertion({ credentialId: 'c', userName: 'cat' })])
    await click('playground-passkey')
    const options = document.querySelectorAll<HTMLButtonElement>('[data-testid="account-option"]')
    expect(options).toHaveLength(3)
    expect(document.activeElement).toBe(options[0])
    options[1]!.click()
    await flushPromises()
    const store = usePlaygroundStore()
    const logged = store.log[0]!
    expect(logged.ok && logged.kind === 'authenticate' && logged.result.accountCount).toBe(3)
    expect(document.querySelector('[data-testid="sign-in-line"]')!.textContent).toContain(catalogue.t('playground.accountSelected', { count: 3 }))

    await click('playground-passkey')
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await flushPromises()
    expect(document.querySelector('[data-testid="account-chooser"]')).toBeNull()
    const cancelled = store.log[0]!
    expect(!cancelled.ok && cancelled.error).toBe(catalogue.t('playground.accountSelectCanceled'))
    wrapper.unmount()
  })
})

describe('playground texts', () => {
  const dynamic = [
    ...['discouraged', 'preferred', 'required'].map((r) => `playground.requirement.${r}`),
    ...['basic', 'self', 'none'].map((a) => `playground.attestationType.${a}`),
    ...['none', 'direct'].map((a) => `playground.attestationOption.${a}`),
    'playground.authenticateUnverifiedUser',
    'playground.authenticateSuccessUser',
  ]
  it.each(['ja', 'en'])('has every key built at run time in %s', (locale) => {
    expect(dynamic.filter((key) => !catalogue.te(key, locale))).toEqual([])
  })
})
