export default {
  ja: {
    menu: 'メニュー',
    navigation: 'ナビゲーション',
    tools: 'ツール',
    collapse: 'サイドバーを折りたたむ',
    expand: 'サイドバーを開く',
  },
  en: {
    menu: 'Menu',
    navigation: 'Navigation',
    tools: 'Tools',
    collapse: 'Collapse sidebar',
    expand: 'Expand sidebar',
  },
}
