// The new-key setup wizard; for now the PIN rules it shares with the configuration dialog.
export default {
  ja: {
    pin: {
      placeholder: '{min} 文字以上',
      tooShort: 'PIN は {min} 文字以上で入力してください。',
      tooLong: 'PIN が長すぎます（UTF-8 で 63 バイトまで）。',
      mismatch: 'PIN が確認用の入力と一致しません。',
    },
  },
  en: {
    pin: {
      placeholder: 'At least {min} characters',
      tooShort: 'The PIN needs at least {min} characters.',
      tooLong: 'The PIN is too long (63 bytes of UTF-8 at most).',
      mismatch: 'The PIN does not match the confirmation.',
    },
  },
}
