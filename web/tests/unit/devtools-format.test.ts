import { describe, expect, it } from 'vitest'
import { formatHex, hexdump, packetHeading, parseRawCmdCode, payloadByteCount } from '@/components/devtools/consoleFormat'
import { fileNameOfPath, findMatches, formatFileSize } from '@/components/devtools/jwtText'
import { rowEnd, rowOf, rowPieces, rowStarts } from '@/components/devtools/payloadRows'
import { NON_UTF8_MARK, cborInputByteCount, convertEncoding } from '@/components/devtools/encoding'
import { certificationOf, isNotCertified, isUpdateAvailable, normalizeAaguid, securityNoticesOf } from '@/components/devtools/aaguid'

describe('console formatting', () => {
  it.each([
    ['0x04', '00 4'],
    ['A1:02', 'a1 02'],
    ['06a2 0101\n0201', '06 a2 01 01 02 01'],
    ['zz', ''],
  ])('Format Hex turns %j into %j', (input, output) => expect(formatHex(input)).toBe(output))

  it.each([
    ['06 a2 01', 3],
    ['0x04', 1],
    ['abc', 1],
    ['', 0],
  ])('counts %j as %i payload bytes', (input, count) => expect(payloadByteCount(input)).toBe(count))

  it.each([
    ['00', null],
    ['zz', null],
    ['', null],
    ['90', 0x90],
    ['8', 8],
    ['Ff', 0xff],
  ])('reads the raw command byte %j as %s', (text, code) => expect(parseRawCmdCode(text)).toBe(code))

  it('dumps 17 bytes as two rows with the character column lined up', () => {
    const hex = '48656c6c6f2046494430010203047f80' + '41'
    const rows = hexdump(hex).split('\n')
    expect(rows).toEqual([
      '00000000:  48 65 6C 6C 6F 20 46 49 44 30 01 02 03 04 7F 80   |Hello FID0......|',
      '00000010:  41' + ' '.repeat(46) + '  |A|',
    ])
    expect(rows[1]!.indexOf('|')).toBe(rows[0]!.indexOf('|'))
    expect(hexdump('')).toBe('')
  })

  it('names a packet by direction, kind, channel, command and sequence', () => {
    const base = { cid: 'ffffffff', payloadLen: 8, rawHex: '' }
    expect(packetHeading({ ...base, direction: 'tx', packetType: 'init', cmd: 0x86, seq: null })).toBe(
      'TX (Send) - init | CID: ffffffff | CMD: 0x86',
    )
    expect(packetHeading({ ...base, direction: 'rx', packetType: 'response_cont', cmd: null, seq: 0 })).toBe(
      'RX (Recv) - response_cont | CID: ffffffff | SEQ: 0',
    )
  })
})

describe('JWT screen texts', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [2290991, '2.2 MB'],
  ])('writes %i bytes as %s', (bytes, text) => expect(formatFileSize(bytes)).toBe(text))

  it('takes the file name after the last slash, else after the last backslash', () => {
    expect(fileNameOfPath('/tmp/dir/blob.jwt')).toBe('blob.jwt')
    expect(fileNameOfPath('C:\\Users\\me\\blob.jwt')).toBe('blob.jwt')
    expect(fileNameOfPath('plain.jwt')).toBe('plain.jwt')
  })

  it('finds matches case-insensitively without overlaps, at offsets of the text itself', () => {
    const text = '{"a": "<script>Ab</script>", "b": "aB", "c": "ab ab"}'
    expect(findMatches(text, ' AB ')).toHaveLength(4)
    expect(findMatches('aaaa', 'aa')).toEqual([0, 2])
    // "İ" lower-cases to two characters; the offsets after it still point into the text.
    expect(findMatches('İx İX', 'x')).toEqual([1, 4])
    expect(findMatches('a'.repeat(5000), 'a')).toHaveLength(2000)
  })
})

describe('payload rows', () => {
  it.each([
    ['', 4, [0]],
    ['abcdef', 4, [0, 4]],
    ['ab\ncd', 4, [0, 3]],
    ['abcd\nef', 4, [0, 5]],
    ['a\n', 4, [0, 2]],
    ['日本語', 4, [0, 2]],
    ['😀😀😀', 4, [0, 4]],
    ['あい', 1, [0, 1]],
  ])('cuts %j into rows of %i cells starting at %j', (text, columns, starts) => {
    expect([...rowStarts(text, columns)]).toEqual(starts)
  })

  it('ends a row before its line break and finds the row of an offset', () => {
    const text = 'abcdef\ngh'
    const starts = rowStarts(text, 4)
    expect([0, 1, 2].map((row) => text.slice(starts[row], rowEnd(text, starts, row)))).toEqual(['abcd', 'ef', 'gh'])
    expect([0, 3, 4, 6, 7, 9].map((offset) => rowOf(starts, offset))).toEqual([0, 0, 1, 1, 2, 2])
  })

  it('splits a row into plain and marked pieces, a match across rows marked in both', () => {
    const text = 'xx<b>ab</b> abab'
    const matches = findMatches(text, 'AB')
    expect(matches).toEqual([5, 12, 14])
    expect(rowPieces(text, 0, 6, matches, 2, 1)).toEqual([
      { text: 'xx<b>', match: -1, current: false, first: false },
      { text: 'a', match: 0, current: false, first: true },
    ])
    expect(rowPieces(text, 6, 16, matches, 2, 1)).toEqual([
      { text: 'b', match: 0, current: false, first: false },
      { text: '</b> ', match: -1, current: false, first: false },
      { text: 'ab', match: 1, current: true, first: true },
      { text: 'ab', match: 2, current: false, first: true },
    ])
    expect(rowPieces(text, 0, 0, matches, 2, 0)).toEqual([{ text: '', match: -1, current: false, first: false }])
  })
})

describe('encoding sub-tool', () => {
  it.each([
    ['hex', '48 65:6c 6c 6f', { hex: '48656c6c6f', base64: 'SGVsbG8=', base64url: 'SGVsbG8', text: 'Hello', length: 5 }],
    ['base64', ' +/8= ', { hex: 'fbff', base64: '+/8=', base64url: '-_8', text: NON_UTF8_MARK, length: 2 }],
    ['base64url', '-_8', { hex: 'fbff', length: 2 }],
    ['text', 'é ', { hex: 'c3a920', length: 3 }], // the trailing blank is kept in text mode
    ['hex', 'ff fe', { text: NON_UTF8_MARK }],
  ] as const)('reads %s input %j', (format, input, expected) => {
    expect(convertEncoding(input, format)).toMatchObject({ ...expected, error: null })
  })

  it('reports an odd hex digit count and an unreadable Base64 text, with empty outputs', () => {
    expect(convertEncoding('0x41', 'hex')).toEqual({ hex: '', base64: '', base64url: '', text: '', length: 0, error: '16進数の文字数が偶数ではありません' })
    const bad = convertEncoding('%%%', 'base64')
    expect(bad.error).toBeTruthy()
    expect(bad.length).toBe(0)
    expect(convertEncoding('   ', 'text').length).toBe(0)
  })

  it('counts the CBOR decode input in bytes', () => {
    expect(cborInputByteCount('a1 01 0', 'hex')).toBe(2)
    expect(cborInputByteCount('oQEC', 'base64')).toBe(3)
    expect(cborInputByteCount('A_A', 'base64')).toBe(2) // URL-safe, unpadded: still counted when accepted
    expect(cborInputByteCount('!!', 'base64')).toBe(0)
    expect(cborInputByteCount('  ', 'hex')).toBe(0)
  })
})

describe('AAGUID lookup rules', () => {
  it.each([
    ['2FC0579F-8113-47EA-B116-E804DB9950B5', true, '2fc0579f-8113-47ea-b116-e804db9950b5', false],
    [' 2fc0579f 811347eab116e804db9950b5 ', true, '2fc0579f-8113-47ea-b116-e804db9950b5', false],
    ['2fc0579f811347eab116e804db9950b', false, '', false], // 31 digits
    ['00000000-0000-0000-0000-000000000000', true, '00000000-0000-0000-0000-000000000000', true],
  ])('normalises %j', (input, valid, hyphenated, allZero) => {
    expect(normalizeAaguid(input)).toMatchObject({ valid, hyphenated, allZero })
  })

  it('picks the highest certification, the first of equal ones, else the reply’s own', () => {
    const reports = (...statuses: string[]) => ({ statusReports: statuses.map((status) => ({ status })) })
    expect(certificationOf(reports('FIDO_CERTIFIED_L1plus', 'FIDO_CERTIFIED_L2', 'FIDO_CERTIFIED_L1'))).toBe('FIDO_CERTIFIED_L2')
    expect(certificationOf({ ...reports('NOT_FIDO_CERTIFIED'), certification: 'FIDO_CERTIFIED_L1' })).toBe('FIDO_CERTIFIED_L1')
    expect(isNotCertified(reports('NOT_FIDO_CERTIFIED'))).toBe(true)
    expect(isNotCertified({ ...reports('NOT_FIDO_CERTIFIED', 'FIDO_CERTIFIED') })).toBe(false)
    expect(isNotCertified({ notCertified: true })).toBe(true)
    expect(isUpdateAvailable(reports('UPDATE_AVAILABLE'))).toBe(true)
    expect(isUpdateAvailable({ updateAvailable: false })).toBe(false)
    expect(securityNoticesOf(reports('REVOKED', 'FIDO_CERTIFIED', 'USER_VERIFICATION_BYPASS')).map((r) => r.status)).toEqual([
      'REVOKED',
      'USER_VERIFICATION_BYPASS',
    ])
    expect(securityNoticesOf({ securityNotices: [{ status: 'X' }], ...reports('REVOKED') })).toEqual([{ status: 'X' }])
  })
})
