const PROVIDER = 'Corvyn Software'

const JA = `Corvyn Keystead Manager 利用規約

この利用規約（以下「本規約」）は、${PROVIDER}（以下「提供者」）が提供するソフトウェア「Corvyn Keystead Manager」（以下「本ソフトウェア」）の利用条件を定めるものです。本ソフトウェアをインストールし、または利用した時点で、利用者は本規約に同意したものとみなされます。

第1条（利用許諾）
提供者は、利用者に対し、本規約に従うことを条件として、本ソフトウェアを無償で、非独占的かつ譲渡不能な形で利用する権利を許諾します。

第2条（禁止事項）
利用者は、次の行為をしてはなりません。
1. 法令または公序良俗に違反する行為
2. 他人が所有または管理するセキュリティキーを、その許可なく操作する行為
3. 本ソフトウェアを改変した上で、提供者が提供するものと誤認させる形で配布する行為
4. 本ソフトウェアを利用して、第三者のシステムの運営を妨げる行為

第3条（知的財産権）
本ソフトウェアに関する著作権その他の知的財産権は、提供者または正当な権利者に帰属します。本ソフトウェアに含まれるオープンソースソフトウェアには、それぞれのライセンスが適用されます。

第4条（セキュリティキーの取り扱い）
PIN の設定・変更、パスキーや指紋の削除、キーの初期化などの操作は、キーに保存されたデータを変更し、または消去します。消去されたデータは元に戻せません。利用者は、操作の内容を確認した上で、自らの責任で実行するものとします。PIN を連続して誤るとキーがロックされることがあります。

第5条（免責）
本ソフトウェアは現状有姿で提供されます。提供者は、本ソフトウェアに不具合がないこと、特定の目的に適合することを保証しません。本ソフトウェアの利用により生じた損害（セキュリティキーのデータの消失、アカウントへのアクセス不能を含みます）について、提供者は、故意または重大な過失がある場合を除き、責任を負いません。

第6条（データの取り扱い）
本ソフトウェアは、キー台帳、設定およびログを利用者のコンピューター内にのみ保存し、提供者に送信しません。PIN は保存しません。バックアップファイルの保管は利用者の責任で行うものとします。

第7条（FIDO Alliance メタデータサービス）
本ソフトウェアは、FIDO Alliance が公開するメタデータサービス（FIDO MDS）からデータを取得することがあります。このデータの利用には、FIDO Alliance の定める利用条件が適用されます。提供者は、このデータの正確性および完全性を保証しません。

第8条（サポート）
提供者は、本ソフトウェアについて、問い合わせへの回答、不具合の修正その他のサポートを提供する義務を負いません。

第9条（変更および提供の終了）
提供者は、利用者への事前の通知なく、本ソフトウェアの内容を変更し、または提供を終了することができます。

第10条（商標）
FIDO、FIDO2 および FIDO Alliance は FIDO Alliance の商標です。本ソフトウェアに記載されるその他の会社名および製品名は、各社の商標または登録商標です。

第11条（本規約の変更）
提供者は、必要に応じて本規約を変更できます。変更後の本規約は、本ソフトウェア上で表示した時点から効力を生じ、利用者には改めて同意を求めます。

第12条（準拠法および管轄）
本規約は日本法に準拠します。本ソフトウェアまたは本規約に関して紛争が生じた場合は、東京地方裁判所を第一審の専属的合意管轄裁判所とします。

2026年10月13日 制定
${PROVIDER}
`

const EN = `Corvyn Keystead Manager Terms of Use

These Terms of Use (the "Terms") set out the conditions for using the software "Corvyn Keystead Manager" (the "Software") provided by ${PROVIDER} (the "Provider"). By installing or using the Software, you agree to these Terms.

Article 1 (License to Use)
Subject to these Terms, the Provider grants you a free of charge, non-exclusive and non-transferable right to use the Software.

Article 2 (Prohibited Acts)
You must not:
1. act against laws, regulations or public order;
2. operate a security key owned or managed by another person without that person's permission;
3. distribute a modified version of the Software in a way that could be mistaken for the Provider's own;
4. use the Software to disrupt the operation of a third party's systems.

Article 3 (Intellectual Property)
Copyright and other intellectual property rights in the Software belong to the Provider or to their rightful owners. The open source software included in the Software is subject to its own licenses.

Article 4 (Handling of Security Keys)
Setting or changing a PIN, deleting passkeys or fingerprints and resetting a key change or erase the data stored on the key. Erased data cannot be restored. You carry out such operations at your own responsibility after checking what they do. Repeated wrong PIN entries may lock the key.

Article 5 (Disclaimer)
The Software is provided as is. The Provider does not warrant that the Software is free of defects or fit for a particular purpose. Except in cases of intent or gross negligence, the Provider is not liable for any damage arising from the use of the Software, including loss of data on a security key or loss of access to accounts.

Article 6 (Data)
The Software keeps the key ledger, settings and logs only on your computer and does not send them to the Provider. PINs are never stored. You are responsible for keeping your backup files safe.

Article 7 (FIDO Alliance Metadata Service)
The Software may download data from the Metadata Service published by the FIDO Alliance (FIDO MDS). Use of that data is subject to the terms set by the FIDO Alliance. The Provider does not warrant the accuracy or completeness of that data.

Article 8 (Support)
The Provider has no obligation to answer inquiries, fix defects or otherwise support the Software.

Article 9 (Changes and Discontinuation)
The Provider may change the Software or stop providing it without prior notice.

Article 10 (Trademarks)
FIDO, FIDO2 and FIDO Alliance are trademarks of the FIDO Alliance. Other company and product names shown in the Software are trademarks or registered trademarks of their respective owners.

Article 11 (Changes to These Terms)
The Provider may change these Terms when needed. Changed Terms take effect when they are shown in the Software, and you will be asked to agree again.

Article 12 (Governing Law and Jurisdiction)
These Terms are governed by the laws of Japan. The Tokyo District Court has exclusive jurisdiction in the first instance over any dispute concerning the Software or these Terms.

Established: October 13, 2026
${PROVIDER}
`

/** The terms in the page's language: Japanese for "ja", English for any other locale. */
export function termsText(locale: string): string {
  return locale === 'ja' ? JA : EN
}
