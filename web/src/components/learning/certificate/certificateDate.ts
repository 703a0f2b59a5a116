// The completion date as the certificate shows it and as its file name carries it.

export function completionDate(completedAt: string | null, now: () => Date = () => new Date()): Date {
  if (completedAt) {
    const parsed = new Date(completedAt)
    if (!Number.isNaN(parsed.getTime())) return parsed
  }
  return now()
}

export function longDate(date: Date, locale: string): string {
  return date.toLocaleDateString(locale === 'ja' ? 'ja-JP' : 'en-US', { year: 'numeric', month: 'long', day: 'numeric' })
}

/** certificate-YYYY-MM-DD.pdf in local time. */
export function certificateFileName(date: Date): string {
  const two = (n: number) => String(n).padStart(2, '0')
  return `certificate-${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}.pdf`
}
