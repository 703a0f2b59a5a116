import { afterEach, describe, expect, it, vi } from 'vitest'
import { stubThrowingStorage } from './storage'
import { catalogue, setLocale } from '@/i18n'
import { toErrorMessage } from '@/i18n/errors'
import { messages } from '@/i18n/messages'
import ja from '@/i18n/groups/fidoErrors'

function keysOf(value: unknown, prefix = ''): string[] {
  if (value === null || typeof value !== 'object') return [prefix]
  return Object.entries(value as Record<string, unknown>).flatMap(([k, v]) => keysOf(v, prefix ? `${prefix}.${k}` : k))
}

afterEach(() => {
  setLocale('ja')
  window.localStorage.clear()
})

describe('catalogues', () => {
  it('hold the same keys in Japanese and English', () => {
    expect(keysOf(messages.ja).sort()).toEqual(keysOf(messages.en).sort())
  })

  it('render every text without placeholders exactly as written', () => {
    // Characters with a meaning to the message syntax (such as @ or |) would change a text silently.
    const changed: string[] = []
    const walk = (node: unknown, prefix: string, locale: 'ja' | 'en') => {
      for (const [k, v] of Object.entries(node as Record<string, unknown>)) {
        const key = prefix ? `${prefix}.${k}` : k
        if (typeof v === 'string') {
          if (!v.includes('{') && catalogue.t(key, {}, { locale }) !== v) changed.push(`${locale}:${key}`)
        } else {
          walk(v, key, locale)
        }
      }
    }
    walk(messages.ja, '', 'ja')
    walk(messages.en, '', 'en')
    expect(changed).toEqual([])
  })

  it('hold the 43 error messages', () => {
    expect(Object.keys(ja.ja)).toHaveLength(43)
  })
})

describe('detectLocale', () => {
  async function detectWith(stored: string | null, language: string) {
    vi.resetModules()
    window.localStorage.clear()
    if (stored !== null) window.localStorage.setItem('corvyn-locale', stored)
    vi.spyOn(navigator, 'language', 'get').mockReturnValue(language)
    const mod = await import('@/i18n')
    const locale = mod.detectLocale()
    vi.restoreAllMocks()
    return locale
  }

  it.each([
    [null, 'ja-JP', 'ja'],
    ['fr', 'ja-JP', 'ja'],
    [null, 'en-GB', 'en'],
    ['en', 'ja-JP', 'en'],
    ['ja', 'en-US', 'ja'],
    [null, '', 'en'],
  ])('stored %s with browser %s gives %s', async (stored, language, expected) => {
    expect(await detectWith(stored, language)).toBe(expected)
  })

  it('survives a storage that throws', async () => {
    vi.resetModules()
    stubThrowingStorage()
    const mod = await import('@/i18n')
    expect(['ja', 'en']).toContain(mod.detectLocale())
    vi.unstubAllGlobals()
  })
})

// One sample text per rule, with the rule's key: each sample only matches its own rule or a later one.
const RULE_CASES: Array<[string, string]> = [
  ['SERVICE_UNAVAILABLE: サービスなし', 'fidoErrors.serviceUnavailable'],
  ['SERVICE_REJECTED: 拒否', 'fidoErrors.serviceRejected'],
  ['SERVICE_UNTRUSTED: x', 'fidoErrors.serviceError'],
  ['SERVICE_VERSION_MISMATCH: x', 'fidoErrors.serviceError'],
  ['SERVICE_COMMUNICATION: x', 'fidoErrors.serviceError'],
  ['TOUCH_ONLY_NOT_ALLOWED: x', 'fidoErrors.touchOnlyNotAllowed'],
  ['REREGISTER_PROTOCOL_MISMATCH:abc: 種類が違います', 'reregister.errors.protocolMismatch'],
  ['RECORD_NOT_FOUND: 見つかりません', 'reregister.errors.recordNotFound'],
  ['RECORD_CHANGED: このキーの登録情報は別のウィンドウで変更されました。', 'registerModal.recordChanged'],
  ['MDS_RATE_LIMITED: x', 'fidoErrors.mdsRateLimited'],
  ['MDS_NETWORK: x', 'fidoErrors.mdsNetwork'],
  ['MDS_INVALID: x', 'fidoErrors.mdsInvalid'],
  ['MDS_ROLLBACK: x', 'fidoErrors.mdsRollback'],
  ['PIN の設定に失敗しました: 0x37', 'fidoErrors.pinPolicyViolation'],
  ['FIDO_ERR_PIN_POLICY_VIOLATION pin policy violation', 'fidoErrors.pinPolicyViolation'],
  ['PIN_INVALID: PINが正しくありません。', 'fidoErrors.pinInvalid'],
  ['status CTAP2_ERR_PIN_INVALID', 'fidoErrors.pinInvalid'],
  ['PIN_BLOCKED: x', 'fidoErrors.pinBlocked'],
  ['error 0x32', 'fidoErrors.pinBlocked'],
  ['error 0x34', 'fidoErrors.pinAuthBlocked'],
  ['CTAP2_ERR_MAX_ATTEMPTS', 'fidoErrors.pinMaxAttempts'],
  ['error 0x39', 'fidoErrors.pinMaxAttempts'],
  ['PIN_NOT_SET: x', 'fidoErrors.pinNotSet'],
  ['error 0x29', 'fidoErrors.pinNotSet'],
  ['PIN_REQUIRED: x', 'fidoErrors.pinRequired'],
  ['error 0x2A', 'fidoErrors.pinRequired'],
  ['FORCE_PIN_CHANGE: x', 'fidoErrors.forcePinChange'],
  ['USER_ACTION_TIMEOUT: x', 'fidoErrors.userActionTimeout'],
  ['error 0x3a', 'fidoErrors.userActionTimeout'],
  ['error 0x23', 'fidoErrors.userActionPending'],
  ['CTAP2_ERR_NOT_ALLOWED', 'fidoErrors.notAllowed'],
  ['PLAYGROUND_EXCLUDED: x', 'fidoErrors.playgroundExcluded'],
  ['PLAYGROUND_NO_PASSKEY: x', 'fidoErrors.playgroundNoPasskey'],
  ['ALREADY_REGISTERED: x', 'fidoErrors.credentialExcluded'],
  ['error 0x19', 'fidoErrors.credentialExcluded'],
  ['error 0x2e', 'fidoErrors.noCredentials'],
  ['UV_UNAVAILABLE: x', 'fidoErrors.uvUnavailable'],
  ['RK_UNSUPPORTED: x', 'fidoErrors.rkUnsupported'],
  ['CTAP2_ERR_KEY_STORE_FULL', 'fidoErrors.keyStoreFull'],
  ['UV_BLOCKED: x', 'fidoErrors.uvBlocked'],
  ['UV_INVALID: x', 'fidoErrors.uvInvalid'],
  ['UP_REQUIRED: x', 'fidoErrors.upRequired'],
  ['OPERATION_DENIED: x', 'fidoErrors.operationDenied'],
  ['error 0x40', 'fidoErrors.unauthorizedPermission'],
  ['CTAP1_ERR_TIMEOUT', 'fidoErrors.timeout'],
  ['Failed to open device.', 'fidoErrors.deviceBusy'],
  ['SELECTED_DEVICE_GONE: x', 'fidoErrors.selectedDeviceGone'],
  ['MULTIPLE_DEVICES: x', 'fidoErrors.multipleDevices'],
  ['FIDO セキュリティキーが接続されていません。', 'fidoErrors.deviceNotFound'],
  ['no security key here', 'fidoErrors.deviceNotFound'],
  ['KEY_DOES_NOT_SUPPORT_FRIENDLY_NAME', 'fidoErrors.unsupportedOption'],
  ['error 0x26', 'fidoErrors.unsupportedAlgorithm'],
  ['CTAP2_ERR_PIN_TOKEN_EXPIRED', 'fidoErrors.pinAuthInvalid'],
  ['error 0x2c', 'fidoErrors.invalidOption'],
  ['error 0x3d', 'fidoErrors.invalidLength'],
  ['CTAP2_ERR_INVALID_PARAMETER', 'fidoErrors.invalidParameter'],
]

describe('toErrorMessage', () => {
  for (const locale of ['ja', 'en'] as const) {
    it.each(RULE_CASES)(`[${locale}] %s gives %s`, (text, key) => {
      setLocale(locale)
      const expected = catalogue.t(key, {}, { locale })
      expect(expected).not.toBe(key)
      expect(toErrorMessage(text)).toBe(expected)
    })
  }

  it('gives the English text of an incorrect PIN in English mode', () => {
    setLocale('en')
    expect(toErrorMessage('PIN_INVALID: PINが正しくありません。')).toBe(
      'Incorrect PIN. Please check your remaining retry attempts.',
    )
  })

  it('applies the rules in order', () => {
    setLocale('en')
    // Rule 12 (0x31) comes before rule 36.
    expect(toErrorMessage('SELECTED_DEVICE_GONE: 0x31')).toBe(catalogue.t('fidoErrors.pinInvalid'))
    // Status bytes match inside longer numbers too.
    expect(toErrorMessage('code 0x310')).toBe(catalogue.t('fidoErrors.pinInvalid'))
  })

  it('names the library status after the generic message', () => {
    setLocale('en')
    const generic = 'An error occurred while communicating with the security key.'
    expect(toErrorMessage('ctap failed: 0x12 CTAP2_ERR_INVALID_CBOR Error when parsing CBOR.')).toBe(
      `${generic} (0x12 CTAP2_ERR_INVALID_CBOR)`,
    )
    expect(toErrorMessage('RESPONSE_STATUS err 0x7F: Other_Thing')).toBe(`${generic} (0x7F: Other_Thing)`)
    expect(toErrorMessage('HIDError status 0x7F')).toBe(`${generic} (0x7F)`)
    expect(toErrorMessage('CTAP exchange broke')).toBe(generic)
    setLocale('ja')
    expect(toErrorMessage('CTAP exchange broke')).toBe('セキュリティキーの処理中にエラーが発生しました。')
  })

  it('returns unknown texts unchanged and handles any value', () => {
    const text = 'REREGISTER_MODEL_MISMATCH: 接続中のキーは、登録済みのキーとは別の機種です。'
    expect(toErrorMessage(text)).toBe(text)
    setLocale('en')
    expect(toErrorMessage(new Error('MDS_NETWORK: 接続できません'))).toBe(catalogue.t('fidoErrors.mdsNetwork'))
    expect(toErrorMessage({ message: 'PIN_REQUIRED: x' })).toBe(catalogue.t('fidoErrors.pinRequired'))
    expect(toErrorMessage(42)).toBe('42')
    expect(toErrorMessage(null, 'fallback text')).toBe('fallback text')
    expect(toErrorMessage('')).toBe('An error occurred')
    setLocale('ja')
    expect(toErrorMessage(undefined)).toBe('エラーが発生しました')
    expect(toErrorMessage(false)).toBe('エラーが発生しました')
  })

  it('stores the chosen language', () => {
    setLocale('en')
    expect(window.localStorage.getItem('corvyn-locale')).toBe('en')
  })
})
