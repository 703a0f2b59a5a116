// Small rules of the backup dialog, kept apart from the component so they can be tested alone.

// qxv_backup_YYYYMMDD_HHMMSS.corvyn in the computer's local time.
export function defaultBackupFileName(now: Date = new Date()): string {
  const two = (n: number) => String(n).padStart(2, '0')
  const date = `${now.getFullYear()}${two(now.getMonth() + 1)}${two(now.getDate())}`
  const time = `${two(now.getHours())}${two(now.getMinutes())}${two(now.getSeconds())}`
  return `qxv_backup_${date}_${time}.corvyn`
}

// The backend's decryption refusal; a security-key import adds the hint about the PIN state after it.
export const DECRYPT_FAILED_TEXT = '復号に失敗しました。パスワードまたはセキュリティキーが一致しません。'
export const DECRYPT_PIN_HINT_TEXT =
  'バックアップ作成時に PIN を入力した場合は同じ PIN を、入力しなかった場合は PIN を空欄にして、もう一度お試しください。'

/** The catalogue key of a decryption refusal, or null for any other error text. */
export function decryptFailureKey(error: unknown): 'backup.decryptFailed' | 'backup.decryptFailedPinHint' | null {
  const text = error instanceof Error ? error.message : String(error ?? '')
  if (text === DECRYPT_FAILED_TEXT) return 'backup.decryptFailed'
  if (text === DECRYPT_FAILED_TEXT + DECRYPT_PIN_HINT_TEXT) return 'backup.decryptFailedPinHint'
  return null
}

/** The creation time in the browser's local form for the locale; "-" when empty, the text itself when unreadable. */
export function createdAtText(createdAt: string, locale: string): string {
  if (!createdAt) return '-'
  const date = new Date(createdAt)
  return Number.isNaN(date.getTime()) ? createdAt : date.toLocaleString(locale)
}
