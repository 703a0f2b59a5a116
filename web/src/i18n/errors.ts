import { catalogue } from './index'

/** Ordered substring rules on the lower-cased failure text; the first match picks the message. */
const RULES: ReadonlyArray<readonly [readonly string[], string]> = [
  [['service_unavailable:'], 'fidoErrors.serviceUnavailable'],
  [['service_rejected:'], 'fidoErrors.serviceRejected'],
  [['service_untrusted:', 'service_version_mismatch:', 'service_communication:'], 'fidoErrors.serviceError'],
  [['touch_only_not_allowed:'], 'fidoErrors.touchOnlyNotAllowed'],
  [['reregister_protocol_mismatch:'], 'reregister.errors.protocolMismatch'],
  [['record_not_found:'], 'reregister.errors.recordNotFound'],
  [['record_changed:'], 'registerModal.recordChanged'],
  [['mds_rate_limited:'], 'fidoErrors.mdsRateLimited'],
  [['mds_network:'], 'fidoErrors.mdsNetwork'],
  [['mds_invalid:'], 'fidoErrors.mdsInvalid'],
  [['mds_rollback:'], 'fidoErrors.mdsRollback'],
  [['0x37', 'ctap2_err_pin_policy_violation', 'pin policy violation'], 'fidoErrors.pinPolicyViolation'],
  [['0x31', 'ctap2_err_pin_invalid', 'pin invalid', 'pin_invalid:'], 'fidoErrors.pinInvalid'],
  [['0x32', 'ctap2_err_pin_blocked', 'pin blocked', 'pin_blocked:'], 'fidoErrors.pinBlocked'],
  [['0x34', 'ctap2_err_pin_auth_blocked'], 'fidoErrors.pinAuthBlocked'],
  [['0x39', 'ctap2_err_max_attempts'], 'fidoErrors.pinMaxAttempts'],
  [['0x35', '0x29', 'ctap2_err_pin_not_set', 'pin_not_set:'], 'fidoErrors.pinNotSet'],
  [['0x36', '0x2a', 'ctap2_err_pin_required', 'pin_required:'], 'fidoErrors.pinRequired'],
  [['ctap2_err_force_pin_change', 'force_pin_change', 'force pin change'], 'fidoErrors.forcePinChange'],
  [
    ['0x2f', '0x3a', 'ctap2_err_user_action_timeout', 'ctap2_err_action_timeout', 'user_action_timeout:'],
    'fidoErrors.userActionTimeout',
  ],
  [['0x23', 'ctap2_err_user_action_pending'], 'fidoErrors.userActionPending'],
  [['0x30', 'ctap2_err_not_allowed'], 'fidoErrors.notAllowed'],
  [['playground_excluded:'], 'fidoErrors.playgroundExcluded'],
  [['playground_no_passkey:'], 'fidoErrors.playgroundNoPasskey'],
  [['0x19', 'ctap2_err_credential_excluded', 'already_registered'], 'fidoErrors.credentialExcluded'],
  [['0x2e', 'ctap2_err_no_credentials'], 'fidoErrors.noCredentials'],
  [['uv_unavailable:'], 'fidoErrors.uvUnavailable'],
  [['rk_unsupported:'], 'fidoErrors.rkUnsupported'],
  [['0x28', 'ctap2_err_key_store_full'], 'fidoErrors.keyStoreFull'],
  [['0x3c', 'ctap2_err_uv_blocked', 'uv_blocked:'], 'fidoErrors.uvBlocked'],
  [['0x3f', 'ctap2_err_uv_invalid', 'uv_invalid:'], 'fidoErrors.uvInvalid'],
  [['0x3b', 'ctap2_err_up_required', 'up_required:'], 'fidoErrors.upRequired'],
  [['0x27', 'ctap2_err_operation_denied', 'operation_denied:'], 'fidoErrors.operationDenied'],
  [['0x40', 'ctap2_err_unauthorized_permission'], 'fidoErrors.unauthorizedPermission'],
  [['0x05', 'ctap1_err_timeout'], 'fidoErrors.timeout'],
  [['0x06', 'ctap1_err_channel_busy', 'failed to open device'], 'fidoErrors.deviceBusy'],
  [['selected_device_gone:'], 'fidoErrors.selectedDeviceGone'],
  [['multiple_devices:'], 'fidoErrors.multipleDevices'],
  [['セキュリティキーが接続されていません', 'device not found', 'no security key'], 'fidoErrors.deviceNotFound'],
  [['0x2b', 'ctap2_err_unsupported_option', 'key_does_not_support_friendly_name'], 'fidoErrors.unsupportedOption'],
  [['0x26', 'ctap2_err_unsupported_algorithm'], 'fidoErrors.unsupportedAlgorithm'],
  [['0x33', '0x38', 'ctap2_err_pin_auth_invalid', 'ctap2_err_pin_token_expired'], 'fidoErrors.pinAuthInvalid'],
  [['0x2c', 'ctap2_err_invalid_option'], 'fidoErrors.invalidOption'],
  [['0x03', '0x21', '0x3d', 'ctap1_err_invalid_length'], 'fidoErrors.invalidLength'],
  [['0x02', 'ctap1_err_invalid_parameter', 'ctap2_err_invalid_parameter'], 'fidoErrors.invalidParameter'],
]

const GENERIC_MARKERS = ['response_status err', 'hiderror', 'ctap']
// A status as the library writes it: 0x12 CTAP2_ERR_INVALID_CBOR, or 0x12: NAME.
const STATUS_WITH_NAME = /0x[0-9A-Fa-f]+(?:[ \t]*:[ \t]*|[ \t]+)\w+/
const STATUS_BYTE = /0x[0-9A-Fa-f]+/

function errorText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message
  }
  return String(error)
}

/**
 * Turns a backend failure (usually the rejection text of `invoke`) into one message in the active language.
 * Texts that no rule knows are returned as they came: the backend's own texts already carry a message.
 */
export function toErrorMessage(error: unknown, fallback?: string): string {
  const t = (key: string) => catalogue.t(key)
  if (!error) return fallback ?? t('common.error')
  const text = errorText(error)
  const lower = text.toLowerCase()
  for (const [needles, key] of RULES) {
    if (needles.some((needle) => lower.includes(needle))) return t(key)
  }
  if (GENERIC_MARKERS.some((marker) => lower.includes(marker))) {
    const status = STATUS_WITH_NAME.exec(text)?.[0] ?? STATUS_BYTE.exec(text)?.[0]
    return status ? `${t('fidoErrors.generic')} (${status})` : t('fidoErrors.generic')
  }
  return text
}
