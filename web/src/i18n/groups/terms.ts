export default {
  ja: {
    title: '利用規約',
    agreementTitle: '利用規約への同意',
    agreementDesc: 'Corvyn Keystead Manager をお使いいただく前に、利用規約をお読みください。',
    agreeCheckbox: '利用規約に同意します',
    agree: '同意して始める',
    decline: '同意しない (終了)',
  },
  en: {
    title: 'Terms of Use',
    agreementTitle: 'Agree to the Terms of Use',
    agreementDesc: 'Please read the Terms of Use before using Corvyn Keystead Manager.',
    agreeCheckbox: 'I agree to the Terms of Use',
    agree: 'Agree and start',
    decline: 'Decline (quit)',
  },
}
