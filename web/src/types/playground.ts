// The records of the playground commands, as the backend writes them.

export type Requirement = 'discouraged' | 'preferred' | 'required'
export type AttestationOption = 'none' | 'direct'
export type AlgorithmOption = 'eddsa' | 'es256'

export interface PlaygroundFlags {
  userPresent: boolean
  userVerified: boolean
  attestedCredentialData: boolean
  extensionData: boolean
}

export interface PlaygroundRegisterRequest {
  userName: string
  userVerification: Requirement
  residentKey: Requirement
  attestation: AttestationOption
  algorithms: AlgorithmOption[]
  excludeCredentials: string[]
  pin?: string
}

export interface PlaygroundRegisterResult {
  rpId: string
  credentialId: string
  userId: string
  userName: string
  residentKey: boolean
  userVerification: string
  residentKeyRequirement: string
  attestation: string
  userVerificationSatisfied: boolean
  publicKeyAlg: number
  publicKeyType: string
  publicKey: string
  publicKeyPem: string
  aaguid: string
  fmt: string
  attestationType: 'basic' | 'self' | 'none'
  attestationAlg: number
  attestationVerified: boolean | null
  attestationSubject: string | null
  attestationCertCount: number
  flags: PlaygroundFlags
  signCount: number
  rpIdHash: string
  authData: string
  challenge: string
  extensions: string[]
  elapsedMs: number
}

export interface PlaygroundAuthenticateRequest {
  allowCredentials: { credentialId: string }[]
  userVerification: Requirement
  pin?: string
}

export interface PlaygroundKnownCredential {
  credentialId: string
  publicKey: string
  publicKeyAlg: number
}

export interface PlaygroundAssertion {
  credentialId: string
  userId: string
  userName: string
  userDisplayName: string
  userVerificationSatisfied: boolean
  flags: PlaygroundFlags
  signCount: number
  signature: string
  signatureVerified: boolean | null
  rpIdHashMatches: boolean
  authData: string
  extensions: string[]
}

export interface PlaygroundAuthenticateResult {
  rpId: string
  challenge: string
  discoverable: boolean
  userVerification: string
  assertions: PlaygroundAssertion[]
  elapsedMs: number
  /** Set on the logged copy when one account was chosen among the assertions. */
  accountCount?: number
}

export interface PlaygroundPinCheckRequest {
  operation: 'register' | 'authenticate'
  userVerification: Requirement
  residentKey?: Requirement
}

export type PlaygroundLogEntry =
  | { id: string; at: string; kind: 'register'; ok: true; result: PlaygroundRegisterResult }
  | { id: string; at: string; kind: 'authenticate'; ok: true; result: PlaygroundAuthenticateResult }
  | { id: string; at: string; kind: 'register' | 'authenticate'; ok: false; error: string }
