/** The raw CTAPHID command the console sends. */
export interface CtapCommandRequest {
  commandType: string
  cmdCode: number | null
  payloadHex: string
  timeoutMs: number | null
}

/** One HID packet of the raw command's trace. */
export interface HidPacketDto {
  direction: 'tx' | 'rx'
  packetType: string
  cid: string
  cmd: number | null
  seq: number | null
  payloadLen: number | null
  rawHex: string
}

/** The raw command's reply: always all twelve members. */
export interface CtapCommandResponse {
  success: boolean
  commandType: string
  cmdCode: number
  cid: string
  statusCode: number | null
  statusName: string | null
  responseHex: string
  responseLen: number
  decodedCbor: unknown
  packets: HidPacketDto[]
  elapsedMs: number
  errorMessage: string | null
}

/** One entry of the console's history: a reply, or the error the command failed with. */
export type CtapHistoryEntry =
  | { id: string; timestamp: string; request: CtapCommandRequest; response: CtapCommandResponse; error?: undefined }
  | { id: string; timestamp: string; request: CtapCommandRequest; error: string; response?: undefined }

export interface JwtCertificateInfo {
  subject: string
  issuer: string
  notBefore: string
  notAfter: string
  serialNumber: string
  signatureAlgorithm: string
  san: string[]
  isCa: boolean
  rawDerHex: string
}

export interface JwtParseResult {
  header: unknown
  payload: unknown
  signatureHex: string
  signatureB64: string
  certificates: JwtCertificateInfo[]
  rawHeaderB64: string
  rawPayloadB64: string
}
