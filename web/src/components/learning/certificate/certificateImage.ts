// Draws the certificate of completion on a canvas and encodes it as JPEG.

export const CERTIFICATE_WIDTH = 2339
export const CERTIFICATE_HEIGHT = 1654
export const PRODUCT_NAME = 'Corvyn Keystead Manager'
export const FONT_STACK =
  '"Hiragino Mincho ProN", "Hiragino Mincho Pro", "Yu Mincho", "YuMincho", "Noto Serif JP", "Noto Serif CJK JP", "MS PMincho", serif'

const PAPER = '#fffdf6'
const INK = '#1f2937'
const MUTED = '#4b5563'
const TEAL = '#0f766e'
const GOLD = '#b08d3c'
const CENTER_X = 1169.5

export interface CertificateTexts {
  title: string
  subtitle: string
  presentedTo: string
  nameSuffix: string
  body: string
  dateLabel: string
  issuer: string
  seal: string
}

/** The part of a 2D context that fitting and wrapping need. */
export interface TextMeasurer {
  font: string
  measureText(text: string): { width: number }
}

export const fontOf = (weight: string, size: number) => `${weight} ${size}px ${FONT_STACK}`

/** The largest size, in steps of 4 from `max` down, at which the text fits `limit`; `min` when none does. */
export function fitFontSize(ctx: TextMeasurer, text: string, weight: string, max: number, min: number, limit: number): number {
  for (let size = max; size > min; size -= 4) {
    ctx.font = fontOf(weight, size)
    if (ctx.measureText(text).width <= limit) return size
  }
  return min
}

// Characters that never begin a line in Japanese text.
const NO_LINE_START = new Set(
  [...'ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶー、。，．・：；？！」』）】〉》'],
)
const TOKEN = /[A-Za-z0-9'’.,:;!?()-]+|\s+|[^]/gu

/** Greedy wrapping with the context's current font: Latin words stay whole, any other character may break. */
export function wrapText(ctx: TextMeasurer, text: string, limit: number): string[] {
  const lines: string[] = []
  let line = ''
  for (const token of text.match(TOKEN) ?? []) {
    const widened = line + token
    if (ctx.measureText(widened).width > limit && line.trim() !== '' && !NO_LINE_START.has(token)) {
      lines.push(line.trim())
      line = token.replace(/^\s+/, '')
    } else {
      line = widened
    }
  }
  if (line.trim() !== '') lines.push(line.trim())
  return lines
}

function diamond(ctx: CanvasRenderingContext2D, x: number, y: number) {
  ctx.beginPath()
  ctx.moveTo(x, y - 22)
  ctx.lineTo(x + 22, y)
  ctx.lineTo(x, y + 22)
  ctx.lineTo(x - 22, y)
  ctx.closePath()
  ctx.fill()
}

function text(ctx: CanvasRenderingContext2D, value: string, x: number, y: number, color: string, font: string) {
  ctx.fillStyle = color
  ctx.font = font
  ctx.fillText(value, x, y)
}

/** Draws the whole certificate on the context (2339 x 1654). */
export function drawCertificate(ctx: CanvasRenderingContext2D, texts: CertificateTexts, name: string, date: string) {
  ctx.fillStyle = PAPER
  ctx.fillRect(0, 0, CERTIFICATE_WIDTH, CERTIFICATE_HEIGHT)
  ctx.strokeStyle = TEAL
  ctx.lineWidth = 14
  ctx.strokeRect(60, 60, 2219, 1534)
  ctx.strokeStyle = GOLD
  ctx.lineWidth = 4
  ctx.strokeRect(96, 96, 2147, 1462)
  ctx.fillStyle = GOLD
  for (const [x, y] of [[96, 96], [2243, 96], [96, 1558], [2243, 1558]] as const) diamond(ctx, x, y)

  ctx.textAlign = 'center'
  ctx.textBaseline = 'alphabetic'
  text(ctx, PRODUCT_NAME, CENTER_X, 250, TEAL, fontOf('600', 40))
  const titleSize = fitFontSize(ctx, texts.title, 'bold', 150, 80, 1839)
  text(ctx, texts.title, CENTER_X, 430, INK, fontOf('bold', titleSize))
  text(ctx, texts.subtitle, CENTER_X, 530, MUTED, fontOf('500', 50))

  let nameY = 750
  if (texts.presentedTo !== '') {
    text(ctx, texts.presentedTo, CENTER_X, 660, MUTED, `italic ${fontOf('400', 46)}`)
    nameY = 780
  }
  const nameLine = name + texts.nameSuffix
  const nameSize = fitFontSize(ctx, nameLine, 'bold', 120, 48, 1639)
  text(ctx, nameLine, CENTER_X, nameY, INK, fontOf('bold', nameSize))
  const underline = Math.min(1739, Math.max(900, ctx.measureText(nameLine).width + 160))
  ctx.strokeStyle = GOLD
  ctx.lineWidth = 4
  ctx.beginPath()
  ctx.moveTo(CENTER_X - underline / 2, nameY + 40)
  ctx.lineTo(CENTER_X + underline / 2, nameY + 40)
  ctx.stroke()

  ctx.font = fontOf('500', 50)
  wrapText(ctx, texts.body, 1539).forEach((line, index) => {
    text(ctx, line, CENTER_X, nameY + 170 + 80 * index, INK, fontOf('500', 50))
  })

  ctx.textAlign = 'left'
  text(ctx, texts.dateLabel, 300, 1334, MUTED, fontOf('500', 40))
  text(ctx, date, 300, 1404, INK, fontOf('bold', 56))
  ctx.textAlign = 'right'
  text(ctx, texts.issuer, 1819, 1334, MUTED, fontOf('500', 40))
  text(ctx, PRODUCT_NAME, 1819, 1404, TEAL, fontOf('bold', 56))

  ctx.beginPath()
  ctx.arc(1979, 1374, 120, 0, Math.PI * 2)
  ctx.fillStyle = 'rgba(15, 118, 110, 0.06)'
  ctx.fill()
  ctx.strokeStyle = TEAL
  ctx.lineWidth = 8
  ctx.stroke()
  ctx.beginPath()
  ctx.arc(1979, 1374, 100, 0, Math.PI * 2)
  ctx.lineWidth = 3
  ctx.stroke()
  ctx.textAlign = 'center'
  ctx.textBaseline = 'middle'
  const sealSize = fitFontSize(ctx, texts.seal, 'bold', 52, 24, 170)
  text(ctx, texts.seal, 1979, 1374, TEAL, fontOf('bold', sealSize))
}

export interface CertificateImage {
  jpeg: Uint8Array
  width: number
  height: number
}

export async function renderCertificateImage(texts: CertificateTexts, name: string, date: string): Promise<CertificateImage> {
  if (typeof document !== 'undefined' && document.fonts?.ready) await document.fonts.ready
  const canvas = document.createElement('canvas')
  canvas.width = CERTIFICATE_WIDTH
  canvas.height = CERTIFICATE_HEIGHT
  const ctx = canvas.getContext('2d')
  if (!ctx) throw new Error('canvas is not available')
  drawCertificate(ctx, texts, name, date)
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.92))
  if (!blob) throw new Error('failed to encode the certificate image')
  return { jpeg: new Uint8Array(await blob.arrayBuffer()), width: CERTIFICATE_WIDTH, height: CERTIFICATE_HEIGHT }
}
