import { describe, expect, it } from 'vitest'
import { fitFontSize, fontOf, wrapText, type TextMeasurer } from '@/components/learning/certificate/certificateImage'
import { certificateFileName, completionDate, longDate } from '@/components/learning/certificate/certificateDate'

// Every character is as wide as the font's pixel size times its weight in the table (ASCII half, others whole).
function fakeMeasurer(): TextMeasurer & { sizes: number[] } {
  const ctx = {
    font: fontOf('bold', 10),
    sizes: [] as number[],
    measureText(text: string) {
      const size = Number(/(\d+)px/.exec(ctx.font)![1])
      const units = [...text].reduce((sum, ch) => sum + (ch.charCodeAt(0) < 128 ? 0.5 : 1), 0)
      return { width: units * size }
    },
  }
  return ctx
}

describe('fitFontSize', () => {
  // text, max, min, limit -> size
  it.each([
    ['修了証', 150, 80, 1839, 150], // 450 fits at once
    ['修了証修了証修了証修了証修了証', 150, 80, 1839, 122], // 15 wide: 122 -> 1830
    ['名'.repeat(40), 120, 48, 1639, 48], // 40 wide never fits above 48
    ['名'.repeat(20), 120, 48, 1639, 80], // 20 x 80 = 1600
    ['PASSED', 52, 24, 170, 52], // 3 units x 52 = 156
    ['修了修了', 52, 24, 170, 40], // 4 x 40 = 160
  ])('fits %j from %i down to %i into %i px: %i', (text, max, min, limit, size) => {
    expect(fitFontSize(fakeMeasurer(), text, 'bold', max, min, limit)).toBe(size)
  })
})

describe('wrapText', () => {
  const wrap = (text: string, limit: number) => {
    const ctx = fakeMeasurer()
    ctx.font = fontOf('500', 10)
    return wrapText(ctx, text, limit)
  }

  it.each([
    ['Latin words stay whole', 'has completed all of it', 70, ['has completed', 'all of it']],
    ['a long word is not split', 'certification', 20, ['certification']],
    ['Japanese breaks anywhere', 'あいうえおかきくけこ', 50, ['あいうえお', 'かきくけこ']],
    ['a comma stays on its line', 'あいうえお、かきくけこ。', 50, ['あいうえお、', 'かきくけこ。']],
    ['a small kana stays too', 'あいうえおっかきくけこー', 50, ['あいうえおっ', 'かきくけこー']],
    ['blanks at a break vanish', 'abc  def', 20, ['abc', 'def']],
    ['empty text has no lines', '   ', 50, []],
    ['surrogate pairs are one character', '𠮷𠮷𠮷', 20, ['𠮷𠮷', '𠮷']],
  ])('%s', (_name, text, limit, lines) => {
    expect(wrap(text, limit)).toEqual(lines)
  })
})

describe('completion date', () => {
  it('uses the stored time, else now, and names the file by the local day', () => {
    const now = new Date(2025, 0, 5, 12)
    expect(completionDate(null, () => now)).toBe(now)
    expect(completionDate('not a date', () => now)).toBe(now)
    expect(completionDate('2024-03-15T10:00:00.000Z').toISOString()).toBe('2024-03-15T10:00:00.000Z')
    expect(certificateFileName(new Date(2024, 2, 5, 23, 59))).toBe('certificate-2024-03-05.pdf')
    expect(longDate(new Date(2024, 2, 5), 'ja')).toBe('2024年3月5日')
    expect(longDate(new Date(2024, 2, 5), 'en')).toBe('March 5, 2024')
  })
})
