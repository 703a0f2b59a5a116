// The developer tools page: its heading and the four tools.
export default {
  ja: {
    title: '開発者ツール',
    subtitle:
      'CTAP コマンドの直接送受信テスト、汎用 JWT / JWS トークンの解析、CBOR やエンコードの相互変換、AAGUID からの機種情報検索を行える開発者・診断向けツール群です。',
    tabConsole: 'CTAPコンソール',
    tabConsoleDesc: '生の CTAP / HID コマンド送信テスト',
    tabJwt: 'JWT解析',
    tabJwtDesc: 'OAuth / OIDC / 汎用 JWT・JWS トークンの解析',
    tabConverter: 'データ変換',
    tabConverterDesc: 'CBOR ⇔ JSON、エンコードの相互変換',
    tabAaguid: 'AAGUID機種検索',
    tabAaguidDesc: 'AAGUID から FIDO 機種情報と MDS メタデータを検索',
  },
  en: {
    title: 'Developer Tools',
    subtitle:
      'Advanced diagnostics and utilities: raw CTAP command testing, general-purpose JWT / JWS token parser, CBOR / encoding conversion, and AAGUID device lookup.',
    tabConsole: 'CTAP Console',
    tabConsoleDesc: 'Raw CTAP / HID command testing',
    tabJwt: 'JWT Parser',
    tabJwtDesc: 'OAuth / OIDC / General-purpose JWT & JWS tokens',
    tabConverter: 'Data Converter',
    tabConverterDesc: 'CBOR ⇔ JSON & encoding conversions',
    tabAaguid: 'AAGUID Device Lookup',
    tabAaguidDesc: 'Lookup FIDO device info & MDS metadata from AAGUID',
  },
}
