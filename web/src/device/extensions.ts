const EXTENSION_KEYS: Record<string, string> = {
  'hmac-secret': 'hmacSecret',
  credprotect: 'credProtect',
  largeblob: 'largeBlob',
  largeblobkey: 'largeBlob',
  minpinlength: 'minPinLength',
  credblob: 'credBlob',
  uvm: 'uvm',
  devicepubkey: 'devicePubKey',
  appid: 'appid',
  appidexclude: 'appid',
  bioenroll: 'bioEnroll',
}

/** The catalogue key (under dashboard.extensions.descriptions) describing an extension the key lists. */
export function extensionKey(name: string): string {
  return EXTENSION_KEYS[name.trim().toLowerCase()] ?? 'unknown'
}

/** A USB id as "0x" and four upper-case hexadecimal digits. */
export function usbIdHex(id: number): string {
  return `0x${(id & 0xffff).toString(16).toUpperCase().padStart(4, '0')}`
}
