export default {
  ja: { memoPlaceholder: 'メモはありません' },
  en: { memoPlaceholder: 'No memo' },
}
