// The data converter.
export default {
  ja: {
    subCbor: 'CBOR ⇔ JSON',
    subEncoding: 'エンコード変換 (Hex / Base64 / Text)',
    cborDecodeMode: 'デコード',
    cborEncodeMode: 'エンコード',
    input: '入力',
    output: '出力',
    cborHexPlaceholder: 'CBOR 16進数文字列を貼り付けてください (例: a2 01 01 02 01)...',
    cborBase64Placeholder: 'CBOR Base64 または Base64URL 文字列を貼り付けてください...',
    inputFormat: '入力形式',
    encInputPlaceholder: '変換したいデータを入力してください...',
  },
  en: {
    subCbor: 'CBOR ⇔ JSON',
    subEncoding: 'Encoding (Hex / Base64 / Text)',
    cborDecodeMode: 'Decode',
    cborEncodeMode: 'Encode',
    input: 'Input',
    output: 'Output',
    cborHexPlaceholder: 'Paste CBOR hex string (e.g. a2 01 01 02 01)...',
    cborBase64Placeholder: 'Paste CBOR Base64 or Base64URL string...',
    inputFormat: 'Input Format',
    encInputPlaceholder: 'Enter data to convert...',
  },
}
