import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterEach, describe, expect, it } from 'vitest'
import { buildCertificatePdf, bytesToBase64, pdfDate, pdfTextString } from '@/components/learning/certificate/pdf'

// A 2 x 2 baseline RGB JPEG in the certificate's teal.
const TINY_JPEG = Uint8Array.from(
  Buffer.from(
    '/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAYEBQYFBAYGBQYHBwYIChAKCgkJChQODwwQFxQYGBcUFhYaHSUfGhsjHBYWICwgIyYnKSopGR8tMC0oMCUoKSj/2wBDAQcHBwoIChMKChMoGhYaKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCj/wAARCAACAAIDASIAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAb/xAAUEAEAAAAAAAAAAAAAAAAAAAAA/8QAFQEBAQAAAAAAAAAAAAAAAAAABAb/xAAUEQEAAAAAAAAAAAAAAAAAAAAA/9oADAMBAAIRAxEAPwCHAPQr/9k=',
    'base64',
  ),
)

describe('pdfTextString', () => {
  it.each([
    ['', '<FEFF>'],
    ['A', '<FEFF0041>'],
    ['修了証 - 山田', '<FEFF4FEE4E868A3C0020002D00205C717530>'],
    ['𠮷野', '<FEFFD842DFB791CE>'],
  ])('writes %j as UTF-16 units', (text, hex) => {
    expect(pdfTextString(text)).toBe(hex)
  })
})

describe('pdfDate', () => {
  const zone = process.env.TZ
  afterEach(() => {
    if (zone === undefined) delete process.env.TZ
    else process.env.TZ = zone
  })

  // Node applies a changed TZ at once.
  it.each([
    ['Asia/Tokyo', "D:20240316030405+09'00'"],
    ['UTC', "D:20240315180405+00'00'"],
    ['America/St_Johns', "D:20240315153405-02'30'"],
  ])('in %s', (tz, expected) => {
    process.env.TZ = tz
    expect(pdfDate(new Date('2024-03-15T18:04:05Z'))).toBe(expected)
  })
})

describe('buildCertificatePdf', () => {
  const pdf = buildCertificatePdf(TINY_JPEG, 2339, 1654, 842, 595, {
    title: '修了証 - 𠮷田',
    author: '𠮷田',
    subject: 'FIDO トレーニング / 修了日: 2024年3月15日',
    creationDate: new Date('2024-03-15T18:04:05Z'),
  })
  const latin1 = Buffer.from(pdf).toString('latin1')

  it('starts with the header and the binary comment bytes', () => {
    expect([...pdf.subarray(0, 15)]).toEqual([...Buffer.from('%PDF-1.4\n', 'latin1'), 37, 226, 227, 207, 211, 10])
  })

  it('points every cross-reference entry at its object and startxref at the table', () => {
    const xref = Number(/startxref\n(\d+)\n%%EOF\n$/.exec(latin1)![1])
    expect(latin1.slice(xref, xref + 5)).toBe('xref\n')
    const entries = latin1.slice(xref).split('\n').slice(2, 9)
    expect(entries[0]).toBe('0000000000 65535 f ')
    entries.slice(1).forEach((entry, i) => {
      expect(entry).toMatch(/^\d{10} 00000 n $/)
      const at = Number(entry.slice(0, 10))
      expect(latin1.slice(at, at + 8)).toBe(`${i + 1} 0 obj\n`)
    })
  })

  it('carries the JPEG whole with its byte length and the page drawing it', () => {
    const marker = `/Length ${TINY_JPEG.length} >>\nstream\n`
    const start = latin1.indexOf(marker) + marker.length
    expect(start).toBeGreaterThan(marker.length)
    expect(pdf.subarray(start, start + TINY_JPEG.length)).toEqual(TINY_JPEG)
    expect(latin1.slice(start + TINY_JPEG.length, start + TINY_JPEG.length + 11)).toBe('\nendstream\n')
    expect(latin1).toContain('/MediaBox [0 0 842 595]')
    expect(latin1).toContain('/Width 2339 /Height 1654 ')
    expect(latin1).toContain('<< /Length 31 >>\nstream\nq\n842 0 0 595 0 0 cm\n/Im0 Do\nQ\nendstream\n')
    expect(latin1).toContain('/Author <FEFFD842DFB77530>')
    expect(latin1).toContain(`/Creator ${pdfTextString('Corvyn Keystead Manager')} /CreationDate (D:`)
    expect(latin1.endsWith('trailer\n<< /Size 7 /Root 1 0 R /Info 6 0 R >>\n' + latin1.slice(latin1.lastIndexOf('startxref')))).toBe(true)
  })

  it('passes a PDF checker when one is installed', () => {
    let qpdf = true
    try {
      execFileSync('qpdf', ['--version'])
    } catch {
      qpdf = false
    }
    if (!qpdf) return
    const dir = mkdtempSync(join(tmpdir(), 'corvyn-pdf-'))
    try {
      writeFileSync(join(dir, 'c.pdf'), pdf)
      const out = execFileSync('qpdf', ['--check', join(dir, 'c.pdf')]).toString()
      expect(out).toContain('No syntax or stream encoding errors')
    } finally {
      rmSync(dir, { recursive: true, force: true })
    }
  })

  it('encodes in Base64 across slices', () => {
    const big = new Uint8Array(70000).map((_, i) => i % 251)
    expect(bytesToBase64(big)).toBe(Buffer.from(big).toString('base64'))
  })
})
