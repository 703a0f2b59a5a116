// Texts of other screens that the application shell shows; their screens own the rest of these groups.
export const footer = {
  ja: { tagline: 'FIDO2 / CTAP2 セキュリティキー管理', localOnly: 'キーの操作はすべてこの PC の中で行われます' },
  en: { tagline: 'FIDO2 / CTAP2 security key management', localOnly: 'Every key operation stays on this computer' },
}
