// Texts of other screens that the application shell shows; their screens own the rest of these groups.
export const dashboard = {
  ja: {
    alreadyRegisteredTitle: '登録済みキーを検出',
    alreadyRegisteredNotice: 'このセキュリティキーは既に「{name}」として登録されているため、既存の登録データを表示しました。',
    aaguid: 'AAGUID',
    u2fNotice: { badge: 'U2F 専用' },
  },
  en: {
    alreadyRegisteredTitle: 'Already Registered Key Detected',
    alreadyRegisteredNotice: "This security key is already registered as '{name}'. Displayed existing registration data.",
    aaguid: 'AAGUID',
    u2fNotice: { badge: 'U2F only' },
  },
}

export const resetModal = {
  ja: {
    successTitle: '初期化が完了しました',
    successBody: 'セキュリティキーは工場出荷時の状態に戻りました。PIN・パスキー・指紋データはすべて消去されています。',
  },
  en: {
    successTitle: 'Factory Reset Complete',
    successBody: 'Your security key has been restored to factory defaults. All PINs, passkeys, and fingerprints have been erased.',
  },
}

export const backup = {
  ja: { modalTitle: 'キー台帳のバックアップ & 復元' },
  en: { modalTitle: 'Backup & Restore Key Inventory' },
}

export const footer = {
  ja: { tagline: 'FIDO2 / CTAP2 セキュリティキー管理', localOnly: 'キーの操作はすべてこの PC の中で行われます' },
  en: { tagline: 'FIDO2 / CTAP2 security key management', localOnly: 'Every key operation stays on this computer' },
}
