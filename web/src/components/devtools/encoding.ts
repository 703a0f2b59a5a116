export type EncodingFormat = 'hex' | 'base64' | 'base64url' | 'text'

export const NON_UTF8_MARK = '(非UTF-8バイナリデータ)'

export interface EncodingOutputs {
  hex: string
  base64: string
  base64url: string
  text: string
  length: number
  error: string | null
}

const EMPTY: EncodingOutputs = { hex: '', base64: '', base64url: '', text: '', length: 0, error: null }

function fromBinaryString(binary: string): Uint8Array {
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

function toBase64(bytes: Uint8Array): string {
  let binary = ''
  for (const b of bytes) binary += String.fromCharCode(b)
  return btoa(binary)
}

function inputBytes(raw: string, trimmed: string, format: EncodingFormat): Uint8Array {
  switch (format) {
    case 'hex': {
      const digits = trimmed.replace(/[^0-9a-fA-F]/g, '')
      if (digits.length % 2 !== 0) throw new Error('16進数の文字数が偶数ではありません')
      const bytes = new Uint8Array(digits.length / 2)
      for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(digits.slice(2 * i, 2 * i + 2), 16)
      return bytes
    }
    case 'base64':
      return fromBinaryString(atob(trimmed))
    case 'base64url': {
      let text = trimmed.replace(/-/g, '+').replace(/_/g, '/')
      while (text.length % 4 !== 0) text += '='
      return fromBinaryString(atob(text))
    }
    case 'text':
      return new TextEncoder().encode(raw)
  }
}

/** The encoding sub-tool: the input read in its format and written in every form; no backend. */
export function convertEncoding(raw: string, format: EncodingFormat): EncodingOutputs {
  const trimmed = raw.trim()
  if (!trimmed) return EMPTY
  try {
    const bytes = inputBytes(raw, trimmed, format)
    const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')
    const base64 = toBase64(bytes)
    let text: string
    try {
      text = new TextDecoder('utf-8', { fatal: true }).decode(bytes)
    } catch {
      text = NON_UTF8_MARK
    }
    return {
      hex,
      base64,
      base64url: base64.replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, ''),
      text,
      length: bytes.length,
      error: null,
    }
  } catch (e) {
    const message = e && typeof e === 'object' && 'message' in e ? String((e as { message: unknown }).message) : String(e)
    return { ...EMPTY, error: message }
  }
}

/** The byte count shown for the CBOR decode input. */
export function cborInputByteCount(input: string, format: 'hex' | 'base64'): number {
  const trimmed = input.trim()
  if (!trimmed) return 0
  if (format === 'hex') return Math.floor((trimmed.match(/[0-9a-fA-F]/g)?.length ?? 0) / 2)
  try {
    return atob(trimmed.replace(/\s+/g, '').replace(/-/g, '+').replace(/_/g, '/')).length
  } catch {
    return 0
  }
}

/** The samples of the CBOR sub-tool: one object, and its CBOR as the encoder writes it. */
export const SAMPLE_JSON = `{
  "name": "Alice",
  "age": 30,
  "active": true,
  "tags": [
    "admin",
    "user"
  ]
}`
export const SAMPLE_CBOR_HEX =
  'a466616374697665f563616765181e646e616d6565416c6963656474616773826561646d696e6475736572'
export const SAMPLE_CBOR_BASE64 = 'pGZhY3RpdmX1Y2FnZRgeZG5hbWVlQWxpY2VkdGFnc4JlYWRtaW5kdXNlcg=='
