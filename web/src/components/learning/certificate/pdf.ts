// The certificate's one-page PDF 1.4 file, written byte by byte: one JPEG image drawn over the whole page.

const encoder = new TextEncoder()
const CREATOR = 'Corvyn Keystead Manager'

/** A PDF text string in UTF-16BE with its byte order mark, as hexadecimal ("<FEFF...>"). */
export function pdfTextString(text: string): string {
  let hex = ''
  for (let i = 0; i < text.length; i += 1) hex += text.charCodeAt(i).toString(16).toUpperCase().padStart(4, '0')
  return `<FEFF${hex}>`
}

const two = (n: number) => String(n).padStart(2, '0')

/** A PDF date in local time with the local offset, e.g. D:20240315093000+09'00'. */
export function pdfDate(date: Date): string {
  const ahead = -date.getTimezoneOffset()
  const sign = ahead >= 0 ? '+' : '-'
  const minutes = Math.abs(ahead)
  return (
    `D:${String(date.getFullYear()).padStart(4, '0')}${two(date.getMonth() + 1)}${two(date.getDate())}` +
    `${two(date.getHours())}${two(date.getMinutes())}${two(date.getSeconds())}` +
    `${sign}${two(Math.floor(minutes / 60))}'${two(minutes % 60)}'`
  )
}

export interface PdfInfo {
  title: string
  author: string
  subject: string
  creationDate: Date
}

// Collects the file's parts; offsets are counted in bytes of the finished file.
class ByteWriter {
  private parts: Uint8Array[] = []
  length = 0

  bytes(part: Uint8Array) {
    this.parts.push(part)
    this.length += part.length
  }

  line(text: string) {
    this.bytes(encoder.encode(`${text}\n`))
  }

  finish(): Uint8Array {
    const out = new Uint8Array(this.length)
    let at = 0
    for (const part of this.parts) {
      out.set(part, at)
      at += part.length
    }
    return out
  }
}

export function buildCertificatePdf(
  jpeg: Uint8Array,
  imageWidth: number,
  imageHeight: number,
  pageWidth: number,
  pageHeight: number,
  info: PdfInfo,
): Uint8Array {
  const out = new ByteWriter()
  const offsets: number[] = []
  const object = (number: number, write: () => void) => {
    offsets[number] = out.length
    out.line(`${number} 0 obj`)
    write()
    out.line('endobj')
  }

  out.line('%PDF-1.4')
  // A comment of bytes above 127 tells readers the file is binary.
  out.bytes(new Uint8Array([37, 226, 227, 207, 211, 10]))
  object(1, () => out.line('<< /Type /Catalog /Pages 2 0 R >>'))
  object(2, () => out.line('<< /Type /Pages /Kids [3 0 R] /Count 1 >>'))
  object(3, () =>
    out.line(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${pageWidth} ${pageHeight}] ` +
        '/Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>',
    ),
  )
  object(4, () => {
    out.line(
      `<< /Type /XObject /Subtype /Image /Width ${imageWidth} /Height ${imageHeight} /ColorSpace /DeviceRGB ` +
        `/BitsPerComponent 8 /Filter /DCTDecode /Length ${jpeg.length} >>`,
    )
    out.line('stream')
    out.bytes(jpeg)
    out.line('')
    out.line('endstream')
  })
  const content = encoder.encode(`q\n${pageWidth} 0 0 ${pageHeight} 0 0 cm\n/Im0 Do\nQ\n`)
  object(5, () => {
    out.line(`<< /Length ${content.length} >>`)
    out.line('stream')
    out.bytes(content)
    out.line('endstream')
  })
  object(6, () =>
    out.line(
      `<< /Title ${pdfTextString(info.title)} /Author ${pdfTextString(info.author)} ` +
        `/Subject ${pdfTextString(info.subject)} /Creator ${pdfTextString(CREATOR)} ` +
        `/CreationDate (${pdfDate(info.creationDate)}) >>`,
    ),
  )

  const xref = out.length
  out.line('xref')
  out.line('0 7')
  out.line('0000000000 65535 f ')
  for (let n = 1; n <= 6; n += 1) out.line(`${String(offsets[n]).padStart(10, '0')} 00000 n `)
  out.line('trailer')
  out.line('<< /Size 7 /Root 1 0 R /Info 6 0 R >>')
  out.line('startxref')
  out.line(String(xref))
  out.line('%%EOF')
  return out.finish()
}

/** Standard Base64 of the bytes, built in slices so long files do not overflow the argument list. */
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = ''
  for (let at = 0; at < bytes.length; at += 32768) {
    binary += String.fromCharCode(...bytes.subarray(at, at + 32768))
  }
  return btoa(binary)
}
