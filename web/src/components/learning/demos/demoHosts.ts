// The demos' made-up addresses, all under the reserved .example domain; the look-alike swaps an l for a 1.

export const DEMO_ACCOUNT = 'corvyn.user@mail.example'
export const DEMO_SENDER = 'security-alert@support.example'
export const DEMO_SITE_NAME = 'Example Cloud'
export const LEGIT_DOMAIN = 'cloud.example'
export const LOOKALIKE_DOMAIN = 'c1oud.example'
export const ACCOUNT_HOST = (domain: string) => `accounts.${domain}`
