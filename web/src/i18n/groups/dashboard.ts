// The key details screen (for now its action row), and the already-registered notice the shell shows.
export default {
  ja: {
    alreadyRegisteredTitle: '登録済みキーを検出',
    alreadyRegisteredNotice: 'このセキュリティキーは既に「{name}」として登録されているため、既存の登録データを表示しました。',
    aaguid: 'AAGUID',
    u2fNotice: { badge: 'U2F 専用' },
    actions: {
      title: 'キーの設定',
      pinChange: 'PIN の変更',
      pinSet: 'PIN の設定',
      passkeyManage: 'パスキー管理',
      pinRequiredBadge: 'PIN が必要',
      bioManage: '指紋の管理',
      authnrConfig: '高度な設定',
      factoryReset: '初期化',
    },
    u2fUnsupported: {
      reset: 'U2F 専用キーはこのアプリから初期化できません。',
    },
  },
  en: {
    alreadyRegisteredTitle: 'Already Registered Key Detected',
    alreadyRegisteredNotice: "This security key is already registered as '{name}'. Displayed existing registration data.",
    aaguid: 'AAGUID',
    u2fNotice: { badge: 'U2F only' },
    actions: {
      title: 'Key Settings',
      pinChange: 'Change PIN',
      pinSet: 'Set PIN',
      passkeyManage: 'Manage Passkeys',
      pinRequiredBadge: 'PIN required',
      bioManage: 'Manage Fingerprints',
      authnrConfig: 'Advanced Settings',
      factoryReset: 'Factory Reset',
    },
    u2fUnsupported: {
      reset: 'A U2F-only key cannot be reset from this application.',
    },
  },
}
