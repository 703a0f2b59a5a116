export default {
  ja: {
    title: 'アプリケーション情報',
    productName: '製品名',
    version: 'バージョン',
    viewTerms: '利用規約を表示',
    viewOssLicenses: 'オープンソースライセンス',
  },
  en: {
    title: 'About',
    productName: 'Product name',
    version: 'Version',
    viewTerms: 'View Terms of Use',
    viewOssLicenses: 'Open Source Licenses',
  },
}
