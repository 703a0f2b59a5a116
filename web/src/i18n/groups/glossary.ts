import { b, h, item, kv, note, p, split, steps, type Bi } from '../bilingual'

// The glossary: a primer on passkeys and the terms by category.

interface TermSource {
  id: string
  term: Bi
  reading?: Bi
  aliases?: Bi[]
  summary: Bi
  body: Bi[]
  note?: Bi
  related: string[]
}
const term = (t: TermSource) => t

const primer = {
  id: 'primer',
  title: b('はじめに: パスキーとは', 'Introduction: What is a passkey?'),
  summary: b('用語を読む前に、パスキーの全体像をつかみましょう。', 'Get the big picture of passkeys before reading the terms.'),
  blocks: [
    p(
      'パスキーは、パスワードの代わりに使うログインの仕組みです。スマートフォンや PC、セキュリティキーの中にある秘密鍵で署名し、サイトは公開鍵でそれを確かめます。',
      'A passkey is a way of signing in without a password. A private key inside your phone, computer or security key makes a signature, and the site checks it with the matching public key.',
    ),
    h('パスワードとの違い', 'How it differs from a password'),
    kv(
      item(b('パスワード', 'Password'), b('覚えて入力する秘密。サイトにも照合用の情報が保存され、偽サイトに入力すると盗まれる。', 'A secret you remember and type. The site keeps data to compare it with, and a fake site can steal it.')),
      item(b('パスキー', 'Passkey'), b('機器の中の秘密鍵。入力する秘密がなく、登録したサイトでしか使われない。', 'A private key inside a device. There is nothing to type, and it only works on the site it was made for.')),
    ),
    p(
      'パスキーは登録したサイトのドメインに結び付くため、見た目がそっくりな偽サイトでは使われません。これがフィッシングに強い理由です。',
      'A passkey is bound to the domain of the site it was registered with, so a look-alike fake site cannot use it. That is why passkeys resist phishing.',
    ),
    p(
      'パスキーでのログインでは、多くの場合 PIN や指紋、顔による本人確認も同時に行われます。パスワードと2段階目の認証の両方を、1回の操作で置き換えます。',
      'Signing in with a passkey usually also checks who you are with a PIN, fingerprint or face, so one step replaces both the password and the second factor.',
    ),
    h('パスキーを保存する場所', 'Where passkeys live'),
    kv(
      item(b('スマートフォン・PC', 'Phone or computer'), b('OS やパスワードマネージャーが保存し、同じアカウントの機器間で同期されることが多い。', 'Kept by the operating system or a password manager, often synchronised across devices of the same account.'), ['smartphone', 'laptop']),
      item(b('セキュリティキー', 'Security key'), b('キーの中だけに保存され、外に取り出せない。持ち運んでどの PC でも使える。', 'Kept only inside the key and never exported. Carry it and use it on any computer.'), ['securityKey']),
    ),
    p(
      'このアプリは、セキュリティキーに保存されたパスキーや、キーの PIN・指紋・設定を管理するためのものです。',
      'This app manages the passkeys stored on security keys, and the keys’ PIN, fingerprints and settings.',
    ),
    h('パスキーでログインする流れ', 'Signing in with a passkey'),
    steps(
      b('サイトでパスキーでのログインを選ぶ', 'Choose to sign in with a passkey on the site'),
      b('セキュリティキーを挿し、求められたら PIN を入力する', 'Plug in the security key and enter its PIN when asked'),
      b('キーにタッチすると署名が送られ、ログインが完了する', 'Touch the key; the signature is sent and you are signed in'),
    ),
    p(
      '以下の用語解説では、これらの仕組みに出てくる言葉をカテゴリーごとに説明します。検索欄で用語を探すこともできます。',
      'The glossary below explains the words behind all this, category by category. Use the search box to find a term.',
    ),
    note('info', b('わからない言葉があったら', 'When a word is unclear'), b('各用語の下にある「関連する用語」から、つながりのある用語に移動できます。', 'Use the related terms under each entry to jump to connected words.')),
  ],
}

const basics = [
  term({
    id: 'passkey',
    term: b('パスキー', 'Passkey'),
    aliases: [b('Passkey', 'FIDO credential'), b('FIDO 認証情報', 'Discoverable credential')],
    summary: b('パスワードの代わりに使う、公開鍵暗号によるログイン用の認証情報。', 'A sign-in credential based on public-key cryptography, used instead of a password.'),
    body: [
      b('サイトごとに作られる鍵のペアで、秘密鍵は利用者の機器に、公開鍵はサイトに保存されます。登録したドメインでしか使われないため、フィッシングに強いのが特長です。', 'A key pair made for each site: the private key stays on your device and the public key goes to the site. It only works on the registered domain, which makes it resistant to phishing.'),
      b('一般には、ユーザー名を入力せずに使える検出可能な認証情報を指します。スマートフォンなどで同期されるものと、セキュリティキーに固定されるものがあります。', 'The word usually means a discoverable credential that works without typing a user name. Some are synced across phones and computers; others are bound to a security key.'),
    ],
    related: ['discoverable', 'synced-passkey', 'device-bound-passkey'],
  }),
  term({
    id: 'fido',
    term: b('FIDO', 'FIDO'),
    reading: b('ファイド', 'FIE-doh'),
    aliases: [b('Fast IDentity Online', 'Fast IDentity Online')],
    summary: b('パスワードに頼らない認証を実現するための標準規格の総称。', 'The family of standards for authentication that does not rely on passwords.'),
    body: [b('FIDO Alliance が定めています。古い U2F と UAF、現在の FIDO2 (WebAuthn と CTAP) があります。', 'Defined by the FIDO Alliance. It covers the older U2F and UAF and today’s FIDO2 (WebAuthn and CTAP).')],
    related: ['fido-alliance', 'fido2', 'u2f'],
  }),
  term({
    id: 'fido2',
    term: b('FIDO2', 'FIDO2'),
    summary: b('WebAuthn と CTAP からなる、現在の FIDO 認証の規格。', 'Today’s FIDO authentication standard, made of WebAuthn and CTAP.'),
    body: [
      b('Web サイトとブラウザの間は WebAuthn、PC と認証器の間は CTAP が受け持ちます。パスキーはこの規格の上に成り立っています。', 'WebAuthn links web sites and browsers, and CTAP links computers and authenticators. Passkeys are built on it.'),
      b('CTAP には 2.0、2.1、2.2 の版があり、2.1 では認証器の設定やパスキーの管理などが加わりました。', 'CTAP comes in versions 2.0, 2.1 and 2.2; version 2.1 added authenticator configuration and credential management among other things.'),
    ],
    related: ['webauthn', 'ctap', 'fido'],
  }),
  term({
    id: 'webauthn',
    term: b('WebAuthn', 'WebAuthn'),
    reading: b('ウェブオースン', 'web-authen'),
    aliases: [b('Web Authentication', 'Web Authentication')],
    summary: b('Web サイトがブラウザを通じて認証器を使うための API。W3C の標準。', 'The W3C standard API through which web sites use authenticators via the browser.'),
    body: [b('サイトは WebAuthn で登録 (鍵の作成) とログイン (署名の要求) を行います。ブラウザはサイトのドメインを確かめてから認証器に依頼します。', 'Sites use WebAuthn to register (create a key) and to sign in (ask for a signature). The browser checks the site’s domain before asking the authenticator.')],
    related: ['ctap', 'fido2', 'rp'],
  }),
  term({
    id: 'ctap',
    term: b('CTAP', 'CTAP'),
    reading: b('シータップ', 'see-tap'),
    aliases: [b('Client to Authenticator Protocol', 'Client to Authenticator Protocol')],
    summary: b('PC やスマートフォンが、USB・NFC・Bluetooth で認証器とやり取りするための手順。', 'The protocol computers and phones use to talk to authenticators over USB, NFC or Bluetooth.'),
    body: [
      b('FIDO Alliance が定めています。このアプリは CTAP でセキュリティキーと直接通信し、情報の取得や PIN・パスキーの管理を行います。', 'Defined by the FIDO Alliance. This app speaks CTAP directly to security keys to read their information and manage the PIN and passkeys.'),
      b('USB では CTAPHID という形式でメッセージを送ります。', 'Over USB the messages travel in the CTAPHID framing.'),
    ],
    related: ['webauthn', 'fido2', 'authenticator'],
  }),
  term({
    id: 'u2f',
    term: b('U2F', 'U2F'),
    aliases: [b('FIDO U2F', 'FIDO U2F'), b('CTAP1', 'CTAP1')],
    summary: b('FIDO2 より前の、2 段階目の認証のための規格。', 'The standard before FIDO2, for use as a second factor.'),
    body: [b('U2F 専用のキーは PIN やパスキーを持たず、パスワードに加えるタッチ操作として使われます。FIDO2 のキーの多くは U2F にも対応しています。', 'U2F-only keys have no PIN and no passkeys; they add a touch to a password sign-in. Most FIDO2 keys also support U2F.')],
    related: ['fido', 'two-factor'],
  }),
  term({
    id: 'fido-alliance',
    term: b('FIDO Alliance', 'FIDO Alliance'),
    summary: b('FIDO の規格を定め、製品の認定を行う業界団体。', 'The industry body that writes the FIDO standards and certifies products.'),
    body: [b('認証器の一覧であるメタデータサービス (MDS) も運営しています。', 'It also runs the Metadata Service (MDS), the list of authenticators.')],
    related: ['fido', 'certification'],
  }),
]

const mechanism = [
  term({
    id: 'security-key',
    term: b('セキュリティキー', 'Security key'),
    aliases: [b('ハードウェアキー', 'Hardware key'), b('ローミング認証器', 'Roaming authenticator')],
    summary: b('USB や NFC で使う、持ち運べる専用の認証器。', 'A portable dedicated authenticator used over USB or NFC.'),
    body: [b('秘密鍵をキーの中で作り、外に出しません。どの PC にも挿して使え、電池は不要です。', 'It creates private keys inside and never lets them out. Plug it into any computer; it needs no battery.')],
    related: ['authenticator', 'device-bound-passkey'],
  }),
  term({
    id: 'authenticator',
    term: b('認証器', 'Authenticator'),
    aliases: [b('オーセンティケーター', 'FIDO authenticator')],
    summary: b('鍵のペアを作り、秘密鍵で署名する機器やソフトウェア。', 'The device or software that creates key pairs and signs with the private key.'),
    body: [b('セキュリティキーのような外付けのものと、スマートフォンや PC に組み込まれたものがあります。本人確認 (PIN や指紋) も認証器が行います。', 'It can be external, like a security key, or built into a phone or computer. The authenticator also performs user verification (PIN or fingerprint).')],
    related: ['security-key', 'ctap'],
  }),
  term({
    id: 'public-key',
    term: b('公開鍵暗号', 'Public-key cryptography'),
    aliases: [b('公開鍵', 'Public key'), b('秘密鍵', 'Private key')],
    summary: b('公開してよい鍵と秘密にする鍵の、対になった2つの鍵を使う暗号方式。', 'Cryptography with a pair of keys: one that can be public and one that must stay private.'),
    body: [b('秘密鍵で作った署名は、対になる公開鍵でしか確かめられません。公開鍵から秘密鍵を求めることは事実上できません。', 'A signature made with the private key can only be checked with its public key, and the private key cannot practically be derived from the public one.')],
    related: ['signature', 'credential'],
  }),
  term({
    id: 'signature',
    term: b('署名', 'Signature'),
    aliases: [b('デジタル署名', 'Digital signature')],
    summary: b('秘密鍵でデータに付ける印。公開鍵で正しさを確かめられる。', 'A mark made on data with a private key, checkable with the public key.'),
    body: [b('FIDO では、サイトが毎回送るチャレンジとサイトのドメインなどに認証器が署名します。署名は毎回異なるので、盗んでも使い回せません。', 'In FIDO the authenticator signs the site’s fresh challenge together with the site’s domain and other details. Every signature is different, so a stolen one cannot be replayed.')],
    related: ['public-key', 'registration'],
  }),
  term({
    id: 'phishing',
    term: b('フィッシング', 'Phishing'),
    summary: b('本物そっくりの偽サイトに誘導して、パスワードなどを入力させる詐欺。', 'A scam that lures people to a copy of a real site to make them type passwords and codes.'),
    body: [b('ドメインが一文字違いの偽サイトがよく使われます。パスワードやワンタイムパスワードは盗まれますが、パスキーはドメインが違うと使われないため防げます。', 'Fake sites often use a domain one character away from the real one. Passwords and one-time codes can be stolen; passkeys are not used on a different domain, so they resist it.')],
    related: ['passkey', 'two-factor', 'rp'],
  }),
  term({
    id: 'two-factor',
    term: b('二要素認証 / 多要素認証', 'Two-factor / multi-factor authentication'),
    aliases: [b('2FA', '2FA'), b('MFA', 'MFA')],
    summary: b('知識・所持・生体のうち、2 種類以上を組み合わせる本人確認。', 'Verification that combines two or more of knowledge, possession and inherence.'),
    body: [b('パスワードとワンタイムパスワードの組み合わせが代表的です。PIN 付きのセキュリティキーは、1 つの機器で所持と知識の2要素を満たします。', 'A password plus a one-time code is the usual example. A security key with a PIN covers possession and knowledge in one device.')],
    related: ['pin', 'security-key'],
  }),
  term({
    id: 'synced-passkey',
    term: b('同期パスキー', 'Synced passkey'),
    aliases: [b('マルチデバイスパスキー', 'Multi-device passkey')],
    summary: b('クラウドのアカウントを通じて、複数の機器に同期されるパスキー。', 'A passkey synchronised across devices through a cloud account.'),
    body: [b('機器をなくしても、同じアカウントの別の機器で使い続けられます。一方で、秘密鍵がクラウドのアカウントの保護に依存します。', 'Losing a device does not lose the passkey, but its safety then depends on the protection of the cloud account.')],
    related: ['passkey', 'device-bound-passkey'],
  }),
  term({
    id: 'device-bound-passkey',
    term: b('デバイス固定パスキー', 'Device-bound passkey'),
    summary: b('1 台の機器の中だけにあり、コピーや同期ができないパスキー。', 'A passkey that lives in one device only and cannot be copied or synced.'),
    body: [b('セキュリティキーに保存されるパスキーがこれにあたります。キーをなくすと使えなくなるため、予備のキーを登録しておくことが大切です。', 'Passkeys stored on a security key are device-bound. If the key is lost they are gone, so register a spare key too.')],
    related: ['security-key', 'synced-passkey', 'discoverable'],
  }),
]

const verification = [
  term({
    id: 'pin',
    term: b('PIN', 'PIN'),
    aliases: [b('暗証番号', 'Client PIN')],
    summary: b('セキュリティキーを使う人が本人であることを確かめるための暗証番号。', 'The secret that proves the person using a security key is its owner.'),
    body: [
      b('4 文字以上 63 バイト以下で、英字や記号も使えます。PIN はキーの中で確かめられ、サイトには送られません。', 'It has 4 characters to 63 bytes and may include letters and symbols. The key checks it itself; it is never sent to a site.'),
      b('正しい PIN を入れないまま 8 回間違えるとロックされ、3 回続けて間違えるとキーの挿し直しが必要です。', 'Eight wrong entries without a correct one block it, and three wrong in a row need a re-plug.'),
    ],
    note: b('PIN はキーに 1 つで、すべてのサイトで共通です。', 'A key has one PIN, shared by every site.'),
    related: ['uv', 'min-pin-length', 'reset'],
  }),
  term({
    id: 'biometrics',
    term: b('生体認証', 'Biometrics'),
    aliases: [b('指紋認証', 'Fingerprint')],
    summary: b('指紋や顔など、体の特徴で本人を確かめる方法。', 'Verifying a person by a body feature such as a fingerprint or face.'),
    body: [b('指紋センサー付きのセキュリティキーでは、指紋データはキーの中だけに保存され、照合もキーの中で行われます。', 'On a security key with a sensor, fingerprint data is stored and matched only inside the key.')],
    related: ['uv', 'pin'],
  }),
  term({
    id: 'up',
    term: b('ユーザープレゼンス (UP)', 'User presence (UP)'),
    aliases: [b('タッチ', 'Touch'), b('UP', 'UP')],
    summary: b('キーへのタッチで、人がその場にいることを確かめること。', 'Confirming by a touch that a person is present.'),
    body: [b('誰であるかは確かめません。遠隔の攻撃者が、利用者に気づかれずにキーを使うことを防ぎます。', 'It does not tell who the person is, but it stops a remote attacker from using the key without you noticing.')],
    related: ['uv', 'security-key'],
  }),
  term({
    id: 'uv',
    term: b('ユーザー検証 (UV)', 'User verification (UV)'),
    aliases: [b('本人確認', 'UV')],
    summary: b('PIN や指紋で、キーを使う人が本人であることを確かめること。', 'Confirming with a PIN or fingerprint that the person using the key is its owner.'),
    body: [b('サイトは、ログインのときに UV を求めるかどうかを指定できます。UV を行うと、署名に「本人確認済み」の印がつきます。', 'A site can ask for UV when you sign in. When it happens, the signed data carries a verified flag.')],
    related: ['up', 'pin', 'biometrics'],
  }),
  term({
    id: 'always-uv',
    term: b('常に本人確認 (alwaysUv)', 'Always require user verification'),
    aliases: [b('alwaysUv', 'alwaysUv')],
    summary: b('すべての操作で PIN や指紋を求めるようにするキーの設定。', 'A key setting that demands a PIN or fingerprint for every operation.'),
    body: [b('CTAP 2.1 の認証器設定の一つです。有効にすると、タッチだけでの利用や、U2F での利用ができなくなることがあります。', 'One of the CTAP 2.1 authenticator settings. When on, touch-only use, and on many keys U2F use, is no longer possible.')],
    related: ['uv', 'min-pin-length'],
  }),
  term({
    id: 'min-pin-length',
    term: b('最小 PIN 長', 'Minimum PIN length'),
    summary: b('キーが受け付ける PIN の最小の文字数。', 'The fewest characters a key accepts in a PIN.'),
    body: [b('初期値は 4 文字です。CTAP 2.1 に対応したキーでは引き上げられますが、初期化しない限り引き下げられません。', 'The default is 4. Keys that support CTAP 2.1 can raise it, but it cannot be lowered short of a reset.')],
    related: ['pin', 'always-uv', 'kitting'],
  }),
]

const credentials = [
  term({
    id: 'credential',
    term: b('認証情報', 'Credential'),
    aliases: [b('クレデンシャル', 'Public key credential')],
    summary: b('登録のときに作られる、鍵のペアとそれに結び付いた情報。', 'The key pair created at registration together with the data bound to it.'),
    body: [b('認証情報 ID、サイトのドメイン、ユーザーの情報などを含みます。キーに保存される検出可能なものと、保存されない非検出型のものがあります。', 'It includes a credential ID, the site’s domain and user details. Some are discoverable and stored on the key; others are non-discoverable and are not.')],
    related: ['discoverable', 'non-discoverable'],
  }),
  term({
    id: 'discoverable',
    term: b('検出可能な認証情報', 'Discoverable credential'),
    aliases: [b('レジデントキー', 'Resident key'), b('rk', 'rk')],
    summary: b('キーの中に保存され、ユーザー名なしで見つけられる認証情報。一般にパスキーと呼ばれる。', 'A credential stored on the key and found without a user name; commonly called a passkey.'),
    body: [b('保存できる数には上限があります。このアプリのパスキーの管理で一覧・削除できます。', 'The number that fits is limited. List and delete them in this app’s passkey management.')],
    related: ['passkey', 'slot', 'non-discoverable'],
  }),
  term({
    id: 'non-discoverable',
    term: b('非検出型の認証情報', 'Non-discoverable credential'),
    aliases: [b('サーバー側認証情報', 'Server-side credential')],
    summary: b('キーに保存されず、サイトが預かる認証情報 ID からキーが秘密鍵を復元する認証情報。', 'A credential not stored on the key; the key rebuilds the private key from the credential ID the site keeps.'),
    body: [b('キーの保存枠を使わないため、数の上限がありません。ログインのときはユーザー名の入力が必要です。キーを初期化すると使えなくなります。', 'It uses no storage on the key, so there is no limit. Signing in needs a user name first, and a reset makes it unusable.')],
    related: ['discoverable', 'zero-slot'],
  }),
  term({
    id: 'slot',
    term: b('スロット', 'Slot'),
    aliases: [b('保存枠', 'Passkey storage')],
    summary: b('キーに保存できるパスキーの枠。', 'The room a key has for storing passkeys.'),
    body: [b('機種によって数十から数百程度まで異なります。空きの数は、キーの情報やパスキーの管理で確認できます。', 'Depending on the model it ranges from a few dozen to a few hundred. Check the free count in the key information or passkey management.')],
    related: ['discoverable', 'zero-slot'],
  }),
  term({
    id: 'rp',
    term: b('リライングパーティ', 'Relying party'),
    aliases: [b('RP', 'RP'), b('RP ID', 'RP ID')],
    summary: b('FIDO 認証を使ってログインさせる側のサイトやサービス。', 'The site or service that signs users in with FIDO authentication.'),
    body: [b('RP ID は通常そのサイトのドメインです。認証情報は RP ID に結び付き、ほかのドメインでは使われません。', 'The RP ID is normally the site’s domain. Credentials are bound to it and are not used on any other domain.')],
    related: ['webauthn', 'phishing'],
  }),
  term({
    id: 'registration',
    term: b('登録と認証', 'Registration and authentication'),
    aliases: [b('登録', 'Registration'), b('認証', 'Authentication')],
    summary: b('鍵のペアを作ってサイトに公開鍵を渡す「登録」と、署名でログインする「認証」。', 'Registration creates a key pair and gives the site the public key; authentication signs you in with a signature.'),
    body: [b('CTAP では登録を makeCredential、認証を getAssertion という命令で行います。', 'In CTAP, registration is the makeCredential command and authentication is getAssertion.')],
    related: ['credential', 'signature'],
  }),
  term({
    id: 'attestation',
    term: b('アテステーション', 'Attestation'),
    aliases: [b('構成証明', 'Attestation statement')],
    summary: b('登録のとき、認証器が自分の機種を証明するために付ける署名。', 'A signature an authenticator adds at registration to prove its model.'),
    body: [b('企業などでは、認定されたキーだけを許可するために使われます。機種の証明には AAGUID とメタデータサービスの情報が使われます。', 'Organisations use it to allow only approved keys. The AAGUID and the Metadata Service’s data identify the model.')],
    related: ['aaguid', 'mds', 'registration'],
  }),
]

const keyInfo = [
  term({
    id: 'aaguid',
    term: b('AAGUID', 'AAGUID'),
    aliases: [b('Authenticator Attestation GUID', 'Authenticator Attestation GUID')],
    summary: b('認証器の機種を表す 128 ビットの識別子。', 'A 128-bit identifier of an authenticator model.'),
    body: [b('同じ機種のキーはすべて同じ AAGUID を持ちます。このアプリは AAGUID で機種データベースを検索します。', 'Every key of the same model carries the same AAGUID. This app looks models up in the model database by AAGUID.')],
    note: b('AAGUID がすべて 0 のキーは、機種を明かしていません。', 'A key whose AAGUID is all zeros does not reveal its model.'),
    related: ['mds', 'attestation'],
  }),
  term({
    id: 'mds',
    term: b('メタデータサービス', 'Metadata Service'),
    aliases: [b('MDS', 'MDS'), b('FIDO MDS', 'FIDO MDS'), b('機種データベース', 'Model database')],
    summary: b('FIDO Alliance が公開している、認証器の機種情報の一覧。', 'The FIDO Alliance’s published list of authenticator models.'),
    body: [b('機種名、認定レベル、セキュリティ上の注意などが含まれ、署名付きで配布されます。このアプリは署名を確かめてから保存します。', 'It holds model names, certification levels and security notices, and is distributed signed; this app checks the signature before storing it.')],
    related: ['aaguid', 'certification', 'fido-alliance'],
  }),
  term({
    id: 'certification',
    term: b('FIDO 認定', 'FIDO Certification'),
    summary: b('FIDO Alliance が、製品が規格に合い安全であることを認める制度。', 'The FIDO Alliance programme that confirms a product meets the standard and is secure.'),
    body: [b('機能の認定に加えて、認証器のセキュリティの強さを L1 から L3+ までのレベルで認定します。', 'Besides functional certification, authenticators are rated for security at levels from L1 up to L3+.')],
    related: ['mds', 'fido-alliance'],
  }),
  term({
    id: 'firmware',
    term: b('ファームウェア', 'Firmware'),
    summary: b('キーの中で動くソフトウェア。', 'The software running inside the key.'),
    body: [b('多くのセキュリティキーは、安全のためにファームウェアを更新できません。脆弱性が見つかった場合は、キーの交換が必要になることがあります。', 'Most security keys cannot have their firmware updated, for safety. If a weakness is found, the key may need to be replaced.')],
    related: ['certification', 'security-key'],
  }),
  term({
    id: 'hmac-secret',
    term: b('hmac-secret', 'hmac-secret'),
    aliases: [b('PRF', 'PRF')],
    summary: b('キーの中の秘密と入力値から、毎回同じ秘密の値を作る CTAP の拡張機能。', 'A CTAP extension that derives the same secret value from a key-held secret and an input.'),
    body: [b('このアプリは、キーを使った台帳のバックアップで、この値から暗号鍵を作ります。キーを初期化すると同じ値は作れなくなります。', 'This app derives the encryption key of key-protected ledger backups from it. After a reset the key can no longer produce the same value.')],
    related: ['backup', 'credential'],
  }),
  term({
    id: 'nfc',
    term: b('NFC', 'NFC'),
    aliases: [b('近距離無線通信', 'Near Field Communication')],
    summary: b('キーをスマートフォンなどにかざして使うための無線通信。', 'Short-range radio for using a key by holding it to a phone or reader.'),
    body: [b('NFC 対応のキーは、USB ポートのないスマートフォンでも使えます。このアプリは USB で接続したキーを扱います。', 'NFC keys work with phones that have no suitable port. This app works with keys connected over USB.')],
    related: ['security-key'],
  }),
]

const app = [
  term({
    id: 'ledger',
    term: b('キー台帳', 'Key ledger'),
    aliases: [b('キー管理', 'Key management')],
    summary: b('持っているセキュリティキーを記録しておく、このアプリの一覧。', 'This app’s register of the security keys you own.'),
    body: [b('ニックネーム、色、タグ、メモ、カスタム項目を記録し、CSV に書き出せます。台帳はこの PC だけに保存されます。', 'It records nicknames, colours, tags, memos and custom fields and can be exported as CSV. The ledger stays on this computer.')],
    related: ['identify', 'zero-slot', 'backup'],
  }),
  term({
    id: 'zero-slot',
    term: b('ゼロスロット使用', 'Zero slot usage'),
    summary: b('台帳への登録で、キーのパスキーの枠を使わないこと。', 'Ledger registration uses none of the key’s passkey storage.'),
    body: [b('登録では非検出型の認証情報 (アンカー) を作るため、キーには何も保存されません。', 'Registration makes a non-discoverable credential (an anchor), so nothing is stored on the key.')],
    related: ['non-discoverable', 'slot', 'ledger'],
  }),
  term({
    id: 'identify',
    term: b('キーの特定', 'Identify'),
    aliases: [b('識別', 'Identification')],
    summary: b('挿したキーが台帳のどの記録のキーかを調べること。', 'Finding out which ledger record a plugged-in key belongs to.'),
    body: [b('台帳のアンカーをキーに示し、キーが認識したものから記録を見つけます。初期化したキーは特定できないため、再登録します。', 'The app shows the key the ledger’s anchors and finds the record from the one it recognises. A reset key cannot be identified and has to be re-registered.')],
    related: ['ledger', 'reset'],
  }),
  term({
    id: 'reset',
    term: b('初期化', 'Factory reset'),
    aliases: [b('リセット', 'Reset')],
    summary: b('キーを工場出荷時の状態に戻し、PIN・パスキー・指紋をすべて消すこと。', 'Returning a key to its factory state, erasing the PIN, passkeys and fingerprints.'),
    body: [b('元に戻せません。多くのキーは、挿してから数秒以内にしか初期化を受け付けません。', 'It cannot be undone. Most keys only accept it within a few seconds of being plugged in.')],
    related: ['pin', 'identify'],
  }),
  term({
    id: 'health-check',
    term: b('ヘルスチェック', 'Health check'),
    summary: b('キーの状態をまとめて調べ、問題点を評価するこのアプリの機能。', 'This app’s one-pass examination of a key that rates possible problems.'),
    body: [b('PIN、残り試行回数、パスキーの空き、動作確認、機種の状況、台帳への登録などを評価します。', 'It rates the PIN, the attempts left, free passkey storage, a live test, the model’s status and ledger registration.')],
    related: ['pin', 'mds'],
  }),
  term({
    id: 'backup',
    term: b('バックアップ', 'Backup'),
    summary: b('台帳・テンプレート・指紋の名前を、暗号化したファイルに保存すること。', 'Saving the ledger, its template and fingerprint names to an encrypted file.'),
    body: [b('セキュリティキー (hmac-secret) かパスワードで暗号化します。キーの中のパスキーや PIN はバックアップされません。', 'It is encrypted with a security key (hmac-secret) or a password. Passkeys and the PIN inside a key are not backed up.')],
    related: ['hmac-secret', 'ledger'],
  }),
  term({
    id: 'kitting',
    term: b('一括セットアップ', 'Bulk Setup'),
    aliases: [b('キッティング', 'Kitting')],
    summary: b('多くのキーを、同じ設定で次々に準備するこのアプリの機能。', 'This app’s feature for preparing many keys one after another with the same settings.'),
    body: [b('初期 PIN の設定、台帳への登録、最小 PIN 長、PIN の強制変更をキーごとに行います。', 'For each key it sets the initial PIN, registers it in the ledger, and applies the minimum PIN length and forced PIN change.')],
    related: ['ledger', 'min-pin-length'],
  }),
]

const category = (id: string, title: Bi, terms: TermSource[]) => ({ id, title, terms })

export default split({
  title: b('用語解説', 'Glossary'),
  subtitle: b('FIDO とセキュリティキーの用語をやさしく解説します', 'Plain explanations of FIDO and security-key terms'),
  tocTitle: b('目次', 'Contents'),
  searchPlaceholder: b('用語を検索 (例: CTAP、パスキー)', 'Search terms (e.g. CTAP, passkey)'),
  noResults: b('該当する用語が見つかりませんでした。', 'No matching terms were found.'),
  aliasLabel: b('別名', 'Also called'),
  relatedLabel: b('関連する用語', 'Related terms'),
  primer,
  categories: [
    category('basics', b('基本の用語', 'Basic terms'), basics),
    category('mechanism', b('仕組み', 'How it works'), mechanism),
    category('verification', b('本人確認', 'Verifying who you are'), verification),
    category('credentials', b('登録と保存', 'Registration and storage'), credentials),
    category('key-info', b('キーの情報', 'Key information'), keyInfo),
    category('app', b('このアプリの用語', 'Terms used in this app'), app),
  ],
})
