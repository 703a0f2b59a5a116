import { b, h, item, kv, list, note, p, split, steps } from '../bilingual'

// The user manual shown on the documentation screen.

const section = (id: string, title: ReturnType<typeof b>, summary: ReturnType<typeof b>, blocks: unknown[]) => ({ id, title, summary, blocks })

const sections = [
  section('overview', b('このアプリについて', 'About This App'), b('Corvyn Keystead Manager でできることと、画面の構成です。', 'What Corvyn Keystead Manager does and how its screens are arranged.'), [
    p(
      'Corvyn Keystead Manager は、FIDO2 / CTAP2 に対応した USB セキュリティキーを管理するためのデスクトップアプリです。キーの状態を確認し、PIN やパスキー、指紋、キーの設定を管理できます。',
      'Corvyn Keystead Manager is a desktop application for managing USB security keys that support FIDO2 / CTAP2. It shows what a key is and can do, and manages its PIN, passkeys, fingerprints and settings.',
    ),
    h('主な機能', 'Main features'),
    list(
      b('キーの情報の表示と、PIN・パスキー・指紋・キー設定の管理', 'Key information, and management of the PIN, passkeys, fingerprints and key settings'),
      b('キー台帳: 手元のキーにニックネームやメモをつけて記録・検索し、CSV に書き出す', 'Key ledger: record your keys with nicknames and notes, search them and export them as CSV'),
      b('一括セットアップ、台帳の暗号化バックアップ、キーのヘルスチェック', 'Bulk setup, encrypted backups of the ledger, and key health checks'),
      b('プレイグラウンド、トレーニング、ドキュメント、用語解説', 'Playground, training, documentation and glossary'),
    ),
    h('画面の構成', 'Screen layout'),
    kv(
      item(b('サイドバー', 'Sidebar'), b('キー設定・キー管理・一括セットアップ・プレイグラウンド・学習用の画面を切り替える。下部から機種データベース、バックアップ、権限ガイド、アプリ情報、アンインストールを開く。', 'Switches between Key Settings, Key Management, Bulk Setup, Playground and the learning screens. Its lower part opens the model database, backups, the permissions guide, About and Uninstall.')),
      item(b('ヘッダー', 'Header'), b('接続中のキー、複数接続時のキーの切り替え、表示言語、トレーニングの進み具合を示す。', 'Shows the connected key, lets you switch keys when several are plugged in, and holds the language choice and the training progress badge.')),
      item(b('フッター', 'Footer'), b('キーの操作がすべてこの PC の中で行われることを示す。', 'Reminds you that every key operation stays on this computer.')),
    ),
    h('ネットワークを使う場面', 'When the network is used'),
    p(
      'キーの操作はすべてこの PC の中で完結します。ネットワークを使うのは、FIDO Alliance の機種データベース (MDS) をダウンロードするときだけです。',
      'Every key operation stays on this computer. The only network access is the download of the FIDO Alliance model database (MDS).',
    ),
    h('このマニュアルの読み方', 'Using this manual'),
    p(
      '左の目次から各章に移動できます。用語の意味は「用語解説」、キーの選び方は「セキュリティキーの選び方」、仕組みを順に学ぶには「FIDO トレーニング」を開いてください。',
      'Jump to a chapter from the contents on the left. For the meaning of a word see the Glossary, for choosing a key see Choosing a Key, and to learn the ideas step by step open FIDO Training.',
    ),
    p(
      'このアプリは Linux 向けに作られています。キーが見つからないときは「トラブルシューティング」の章を参照してください。',
      'This build runs on Linux. If your key is not found, see the Troubleshooting chapter.',
    ),
    note('info', b('表示言語', 'Display language'), b('日本語と英語を切り替えられます。キーから返るエラーの詳細は英語で表示されることがあります。', 'The interface is available in Japanese and English. Details of errors reported by a key may appear in English.')),
  ]),
  section('setup', b('新しいキーのセットアップ', 'Setting Up a New Key'), b('初めて使うキーを、セットアップウィザードで使える状態にします。', 'The setup wizard gets a new key ready for use.'), [
    p(
      'PIN が設定されていないキーを接続すると、キー設定の画面にセットアップを勧める案内が表示されます。そこからセットアップウィザードを開けます。',
      'When you connect a key that has no PIN, the Key Settings screen shows a banner that offers the setup wizard.',
    ),
    steps(
      b('PIN を設定する (必須)', 'Set a PIN (required)'),
      b('指紋センサー付きのキーなら指紋を登録する', 'On keys with a fingerprint sensor, enrol fingerprints'),
      b('キー台帳に新しく登録する、または以前の記録を引き継いで登録し直す', 'Register the key in the ledger, as a new record or by taking over an earlier record'),
      b('完了後、プレイグラウンドでキーを試す', 'Finish and, if you like, try the key in the playground'),
    ),
    p(
      '各手順ではキーへのタッチを求められることがあります。キーのランプが点滅したら、金属部分やボタンにタッチしてください。',
      'Some steps ask for a touch. When the key blinks, touch its contact or button.',
    ),
    note('warn', b('PIN を忘れないで', 'Remember the PIN'), b('PIN を忘れると、キーを初期化するしかありません。初期化するとキーのパスキーはすべて消えます。', 'A forgotten PIN can only be cleared by resetting the key, which erases all of its passkeys.')),
    p(
      'ウィザードを途中で閉じても、それまでに設定した PIN や指紋はキーに残ります。残りの手順は、キー設定の画面からいつでも行えます。',
      'If you close the wizard part way, the PIN and fingerprints set so far stay on the key; finish the rest from the Key Settings screen at any time.',
    ),
    note('info', b('台帳への登録でパスキーの枠は減らない', 'Ledger registration uses no passkey slot'), b('台帳への登録では、キーに保存されない認証情報を作ります。キーのパスキーの保存数は減りません。', 'Registering a key in the ledger creates a credential that is not stored on the key, so its passkey storage is not used.')),
  ]),
  section('hardware', b('キー情報の見方', 'Reading the Key Information'), b('キー設定の画面に表示される情報の意味です。', 'What the Key Settings screen tells you about a key.'), [
    p(
      'キーを接続すると、キー設定の画面にキーの情報が表示されます。表示される内容は、キーが CTAP の getInfo 命令で返した情報と、機種データベースの情報です。',
      'With a key connected, the Key Settings screen shows its information: what the key reports through the CTAP getInfo command, together with the model database’s entry.',
    ),
    kv(
      item(b('製品名・AAGUID', 'Product name, AAGUID'), b('キーの機種。AAGUID は機種ごとの識別子で、機種データベースの検索に使われる。', 'The model. The AAGUID identifies the model and is used to look it up in the model database.'), ['securityKey']),
      item(b('対応バージョン', 'Versions'), b('FIDO_2_0、FIDO_2_1、U2F_V2 など、キーが話せるプロトコル。', 'The protocols the key speaks, such as FIDO_2_0, FIDO_2_1 and U2F_V2.')),
      item(b('PIN の状態', 'PIN status'), b('PIN の有無と残り試行回数。', 'Whether a PIN is set and how many attempts remain.')),
      item(b('オプション', 'Options'), b('パスキー (rk)、本人確認 (uv)、指紋 (bioEnroll)、認証器設定 (authnrCfg) などへの対応。', 'Support for passkeys (rk), user verification (uv), fingerprints (bioEnroll), authenticator configuration (authnrCfg) and more.')),
    ),
    h('残り試行回数の表示', 'Remaining attempts'),
    p(
      'PIN の残り試行回数が少なくなると警告が表示されます。0 になるとキーは初期化しない限り使えなくなります。',
      'A warning appears when few PIN attempts remain. At zero the key can no longer be used until it is reset.',
    ),
    h('このキーが台帳にあるとき', 'When the key is in the ledger'),
    p(
      'キー台帳に登録済みのキーなら、ニックネームや色、メモなどの台帳の情報も表示されます。',
      'If the key is registered in the key ledger, its nickname, colour, memo and other ledger details are shown as well.',
    ),
    list(
      b('複数のキーを接続しているときは、ヘッダーで操作するキーを選ぶ', 'With several keys connected, choose the one to work with in the header'),
      b('キーを抜くと表示は消え、挿し直すと読み直される', 'Unplugging a key clears the screen; plugging it back in reads it again'),
    ),
    note('info', b('表示されない項目', 'Missing items'), b('キーが返さない情報は表示されません。古いキーや U2F 専用のキーでは、表示される項目が少なくなります。', 'Information the key does not report is not shown. Older keys and U2F-only keys show fewer items.')),
    note('warn', b('操作中はキーを抜かない', 'Do not unplug during an operation'), b('キーとやり取りしている間にキーを抜くと、操作は失敗します。', 'Unplugging a key while the app talks to it makes the operation fail.')),
  ]),
  section('mds', b('機種データベース (FIDO MDS)', 'Model Database (FIDO MDS)'), b('FIDO Alliance のメタデータサービスで、キーの機種と認定状況を確認します。', 'Check a key’s model and certification with the FIDO Alliance Metadata Service.'), [
    p(
      'FIDO メタデータサービス (MDS) は、FIDO Alliance が公開している認証器の一覧です。機種名、認定レベル、セキュリティ上の注意などが含まれます。',
      'The FIDO Metadata Service (MDS) is the FIDO Alliance’s published list of authenticators, with model names, certification levels and security notices.',
    ),
    steps(
      b('初回起動時に、アプリが一覧をダウンロードする', 'On first start the app downloads the list'),
      b('ダウンロードした一覧の署名と証明書チェーンを確かめてから保存する', 'It checks the list’s signature and certificate chain before storing it'),
      b('サイドバーの「機種データベース」から、いつでも手動で更新できる', 'Update it by hand at any time from Model database in the sidebar'),
    ),
    kv(
      item(b('認定レベル', 'Certification level'), b('FIDO 認定のレベル (L1、L2 など)。', 'The FIDO certification level (L1, L2 and so on).')),
      item(b('セキュリティ上の注意', 'Security notices'), b('脆弱性などが報告された機種には注意が表示される。', 'Models with reported weaknesses carry a notice.')),
      item(b('更新日', 'Last update'), b('保存している一覧の日付。', 'The date of the stored list.')),
    ),
    p(
      'キーを接続すると、キーの AAGUID で一覧を検索し、機種名や認定状況をキー設定の画面に表示します。',
      'When a key is connected, the app looks its AAGUID up in the list and shows the model name and certification on the Key Settings screen.',
    ),
    note('info', b('オフラインでも使える', 'Works offline'), b('一度ダウンロードした一覧は PC に保存されるので、ネットワークがなくても機種を確認できます。', 'Once downloaded, the list is kept on this computer, so models can be looked up without a network.')),
    note('warn', b('古い一覧に戻すことはしない', 'Older lists are refused'), b('保存しているものより古い一覧がダウンロードされた場合、アプリはそれを受け入れません。', 'If a downloaded list is older than the stored one, the app does not accept it.')),
  ]),
  section('health', b('キーのヘルスチェック', 'Key Health Check'), b('キーの状態をまとめて調べ、問題点を評価します。', 'Examine a key in one pass and rate what could be a problem.'), [
    p(
      'ヘルスチェックは、キー設定の画面から実行します。PIN を入力すると、キーの状態を一度に調べて項目ごとに評価します。',
      'Run the health check from the Key Settings screen. After you enter the PIN it examines the key in one pass and rates each item.',
    ),
    kv(
      item(b('PIN', 'PIN'), b('PIN の有無、残り試行回数、長さと推測されやすさ。', 'Whether a PIN is set, the attempts left, its length and how guessable it is.')),
      item(b('キーの設定', 'Key settings'), b('最小 PIN 長、登録された指紋、パスキーの空き。', 'Minimum PIN length, enrolled fingerprints, free passkey storage.')),
      item(b('動作確認', 'Live test'), b('実際に登録と認証を行い、キーが正しく署名できるか確かめる。', 'A real registration and authentication to check that the key signs correctly.')),
      item(b('機種と台帳', 'Model and ledger'), b('機種データベースでの状況と、キー台帳に登録されているか。', 'The model’s status in the model database and whether the key is in the ledger.')),
    ),
    h('タッチについて', 'Touches'),
    p(
      '動作確認ではキーへのタッチが必要です。キーが点滅したらタッチしてください。',
      'The live test needs touches. Touch the key whenever it blinks.',
    ),
    h('結果の見方', 'Reading the report'),
    p(
      '項目ごとの評価と、全体の評価が表示されます。注意が必要な項目には、対処のヒントが表示されます。',
      'Each item is rated and an overall rating is shown. Items that need attention come with a hint on what to do.',
    ),
    note('info', b('キーの内容は変わらない', 'The key is not changed'), b('動作確認で作る認証情報はキーに保存されない種類なので、パスキーの保存数は減りません。', 'The live test uses a credential that is not stored on the key, so no passkey slot is used.')),
    note('warn', b('PIN の入力に注意', 'Mind the PIN'), b('PIN を間違えると、残り試行回数が 1 減ります。', 'A wrong PIN uses up one of the remaining attempts.')),
  ]),
  section('pin', b('PIN の設定と変更', 'Setting and Changing the PIN'), b('キーの PIN を新しく設定したり、変更したりします。', 'Set a new PIN on a key or change the current one.'), [
    p(
      'PIN はキーを使う人が本人であることを確かめるための暗証番号です。キー設定の画面の PIN の項目から設定・変更します。',
      'The PIN proves that the person using the key is its owner. Set or change it from the PIN item on the Key Settings screen.',
    ),
    h('PIN の条件', 'PIN rules'),
    p(
      'PIN は 4 文字以上 63 バイト以下です。数字だけでなく英字や記号も使えます。キーによっては、より長い最小の長さが設定されています。',
      'A PIN has at least 4 characters and at most 63 bytes, and may contain letters and symbols as well as digits. Some keys are set to a longer minimum.',
    ),
    h('変更の手順', 'Changing the PIN'),
    steps(
      b('キー設定の画面で PIN の変更を選ぶ', 'Choose to change the PIN on the Key Settings screen'),
      b('現在の PIN を入力する', 'Enter the current PIN'),
      b('新しい PIN を 2 回入力する', 'Enter the new PIN twice'),
      b('「変更」を押す', 'Press Change'),
    ),
    p(
      '現在の PIN を間違えると、残り試行回数が 1 減ります。3 回続けて間違えると、キーを挿し直すまで入力できません。',
      'A wrong current PIN uses up one attempt. After three wrong entries in a row, re-plug the key before trying again.',
    ),
    note('danger', b('8 回間違えるとロック', 'Eight wrong PINs block the key'), b('正しい PIN を入れないまま 8 回間違えると PIN はロックされ、キーを初期化するしかなくなります。', 'Eight wrong entries without a correct one block the PIN, and only a reset makes the key usable again.')),
  ]),
  section('passkey', b('パスキーの管理', 'Managing Passkeys'), b('キーに保存されたパスキーを一覧し、不要なものを削除します。', 'List the passkeys stored on a key and delete the ones you no longer need.'), [
    p(
      'パスキー (検出可能な認証情報) は、キーの中に保存される認証情報です。キー設定の画面のパスキーの項目から、PIN を入力して一覧を表示します。',
      'Passkeys (discoverable credentials) are credentials stored inside the key. Open the passkey item on the Key Settings screen and enter the PIN to list them.',
    ),
    h('一覧に表示される内容', 'What the list shows'),
    list(
      b('サイトのドメイン (リライングパーティ ID)', 'The site’s domain (relying party ID)'),
      b('ユーザー名と表示名', 'The user name and display name'),
      b('保存数と残りの空き', 'How many are stored and how many more fit'),
    ),
    h('削除', 'Deleting'),
    p(
      'パスキーを削除すると、そのキーでそのアカウントにログインできなくなります。サイトに別のログイン手段があることを確かめてから削除してください。',
      'Deleting a passkey means the key can no longer sign in to that account. Make sure the site has another way for you to sign in first.',
    ),
    note('danger', b('削除は元に戻せない', 'Deletion cannot be undone'), b('削除したパスキーを復元する方法はありません。', 'There is no way to bring back a deleted passkey.')),
    note('info', b('一覧に出ない認証情報', 'Credentials not listed'), b('キーに保存されない種類の認証情報は一覧に表示されません。そのサイトで登録を削除してください。', 'Credentials that are not stored on the key do not appear here; remove them at the site instead.')),
  ]),
  section('bio', b('指紋の管理', 'Managing Fingerprints'), b('指紋センサー付きのキーで、指紋を登録・名前変更・削除します。', 'Enrol, rename and remove fingerprints on keys with a sensor.'), [
    p(
      '指紋センサー付きのキーでは、キー設定の画面から指紋を管理できます。指紋の操作には PIN が必要です。',
      'On a key with a fingerprint sensor, manage fingerprints from the Key Settings screen. Fingerprint operations require the PIN.',
    ),
    h('指紋の登録', 'Enrolling a fingerprint'),
    steps(
      b('PIN を入力する', 'Enter the PIN'),
      b('登録を始め、案内に従ってセンサーに指を何度も置く', 'Start enrolment and place your finger on the sensor repeatedly as asked'),
      b('すべての読み取りが終わったら、名前をつけて保存する', 'When all samples are taken, give the fingerprint a name'),
    ),
    p(
      '読み取りのたびに、指の置き方についての案内が表示されます。少しずつ位置を変えると認識が安定します。',
      'After each sample the screen tells you how it went. Shifting the finger a little each time makes recognition more reliable.',
    ),
    h('名前と削除', 'Names and removal'),
    p(
      '指紋につけた名前は、キーが名前を保存できない場合に備えて、この PC にも保存されます。指紋データそのものは PC には保存されません。',
      'Fingerprint names are also kept on this computer for keys that cannot store them. The fingerprint data itself is never stored on the computer.',
    ),
    note('info', b('登録の取り消し', 'Cancelling enrolment'), b('登録中に取り消すと、途中までの読み取りは破棄されます。', 'Cancelling during enrolment discards the samples taken so far.')),
  ]),
  section('advanced', b('キーの詳細設定 (CTAP 2.1)', 'Advanced Key Settings (CTAP 2.1)'), b('CTAP 2.1 に対応したキーで使える、認証器の設定です。', 'Authenticator settings available on keys that support CTAP 2.1.'), [
    p(
      'CTAP 2.1 の認証器設定 (authenticatorConfig) に対応したキーでは、キー設定の画面から次の3つを変更できます。変更には PIN が必要です。',
      'On keys that support CTAP 2.1 authenticator configuration, the Key Settings screen can change the three settings below. Each change needs the PIN.',
    ),
    h('最小 PIN 長', 'Minimum PIN length'),
    p(
      'PIN の最小の長さを引き上げます。引き下げることはできません。現在の PIN が新しい最小の長さより短い場合、次の利用時に PIN の変更が求められます。',
      'Raises the minimum PIN length; it can never be lowered. If the current PIN is shorter than the new minimum, a PIN change is demanded on next use.',
    ),
    h('PIN の強制変更', 'Force PIN change'),
    p(
      '次に使うときに PIN の変更を求めます。キーを人に配るとき、初期 PIN を使い続けないようにするのに役立ちます。',
      'Makes the key demand a new PIN before its next use, so that people you hand keys to do not keep the initial PIN.',
    ),
    h('常に本人確認 (alwaysUv)', 'Always require user verification (alwaysUv)'),
    p(
      '有効にすると、キーはすべての操作で PIN や指紋による本人確認を求めます。タッチだけの利用はできなくなります。',
      'When on, the key asks for a PIN or fingerprint for every operation; touch-only use is no longer possible.',
    ),
    note('warn', b('元に戻せない設定もある', 'Some changes are one-way'), b('最小 PIN 長の引き上げは初期化しない限り元に戻せません。', 'A raised minimum PIN length can only be undone by resetting the key.')),
  ]),
  section('inventory', b('キー台帳', 'The Key Ledger'), b('手元のキーを記録・検索・書き出しする「キー管理」の画面です。', 'The Key Management screen records, finds and exports your keys.'), [
    p(
      'キー台帳は、持っているセキュリティキーをこの PC に記録しておく仕組みです。どのキーを誰が持ち、どこで使っているかを管理できます。',
      'The key ledger records the security keys you own on this computer, so you can track who holds which key and where it is used.',
    ),
    h('登録', 'Registering a key'),
    p(
      'キーを接続してキー管理の画面から登録します。ニックネーム、色、タグ、メモ、カスタム項目を入力できます。',
      'Connect a key and register it from the Key Management screen, with a nickname, a colour, tags, a memo and custom fields.',
    ),
    p(
      '登録では、キーに保存されない認証情報 (アンカー) をキーに作ります。後でキーを挿したとき、このアンカーでどの記録のキーかを特定します。',
      'Registration makes an anchor on the key, a credential that is not stored on it. When the key is plugged in later, the anchor tells which record it belongs to.',
    ),
    note('info', b('パスキーの枠を使わない', 'No passkey slot used'), b('アンカーはキーに保存されないので、パスキーの保存数は減りません。', 'The anchor is not stored on the key, so its passkey storage is untouched.')),
    h('登録の条件', 'Registration policy'),
    list(
      b('PIN が設定されていないキーは、タッチだけでの登録を許可したときだけ登録できる', 'A key without a PIN can only be registered when touch-only registration is allowed'),
      b('PIN の強制変更が設定されたキーは、先に PIN を変更する必要がある', 'A key set to force a PIN change must have its PIN changed first'),
      b('すでに登録済みのキーは、既存の記録が表示される', 'A key that is already registered brings up its existing record'),
    ),
    h('キーの特定', 'Identifying a key'),
    p(
      'キーを挿すと、アプリは台帳のアンカーを使ってそのキーを特定し、台帳の情報を表示します。',
      'When you plug a key in, the app uses the ledger’s anchors to identify it and shows its ledger entry.',
    ),
    h('一覧と検索', 'List and search'),
    p(
      '一覧はニックネーム、タグ、メモ、機種名などで絞り込めます。色やタグで分類すると探しやすくなります。',
      'Filter the list by nickname, tag, memo, model name and more. Colours and tags make keys easier to find.',
    ),
    list(
      b('編集: ニックネームや色、タグ、メモ、カスタム項目を変更する', 'Edit: change the nickname, colour, tags, memo and custom fields'),
      b('削除: 台帳の記録だけを消す (キーの中身は変わらない)', 'Delete: removes only the ledger record (the key itself is unchanged)'),
    ),
    h('カスタム項目', 'Custom fields'),
    p(
      '台帳のテンプレートで、利用者名や部署、配布日などの独自の項目を定義できます。文字、数値、日付、選択肢などの種類があります。',
      'The ledger template defines your own fields, such as holder, department or issue date, of kinds like text, number, date and choice.',
    ),
    note('warn', b('項目の削除に注意', 'Removing a field'), b('テンプレートから項目を削除すると、その項目に入力した値は表示されなくなります。', 'Removing a field from the template hides the values entered for it.')),
    h('初期化したキーの再登録', 'Re-registering a reset key'),
    p(
      'キーを初期化するとアンカーも消えるため、キーを特定できなくなります。再登録すると、以前の記録の情報を引き継いで新しいアンカーを作れます。',
      'Resetting a key erases its anchor too, so it can no longer be identified. Re-registration makes a new anchor and keeps the earlier record’s details.',
    ),
    steps(
      b('初期化したキーを接続する', 'Connect the reset key'),
      b('キー管理の画面で再登録を選ぶ', 'Choose re-registration on the Key Management screen'),
      b('引き継ぐ記録を選ぶ (同じ種類・同じ機種の記録だけが選べる)', 'Pick the record to take over (only records of the same kind and model can be chosen)'),
    ),
    h('CSV への書き出し', 'Exporting as CSV'),
    p(
      '台帳は CSV ファイルに書き出せます。表計算ソフトで開いて一覧表として使えます。',
      'The ledger can be exported as a CSV file to open in a spreadsheet.',
    ),
    list(
      b('カスタム項目も列として書き出される', 'Custom fields become columns'),
      b('保存先はダイアログで選ぶ', 'You choose where the file is saved'),
    ),
    note('info', b('台帳はこの PC だけに保存される', 'The ledger stays on this computer'), b('台帳はどこにも送信されません。別の PC に移すにはバックアップを使います。', 'The ledger is never sent anywhere. Use a backup to move it to another computer.')),
    kv(
      item(b('ファイル', 'File'), b('keys.json (台帳) と ledger_template.json (テンプレート)', 'keys.json (the ledger) and ledger_template.json (the template)')),
      item(b('保存場所', 'Location'), b('~/.local/share/com.corvyn.keystead-manager', '~/.local/share/com.corvyn.keystead-manager')),
    ),
  ]),
  section('kitting', b('一括セットアップ', 'Bulk Setup'), b('多くのキーを、同じ設定で次々にセットアップします。', 'Prepare many keys one after another with the same settings.'), [
    p(
      '一括セットアップは、配布するキーをまとめて準備するための機能です。設定を決めて開始し、キーを1本ずつ挿していきます。',
      'Bulk setup prepares keys for distribution. Choose the settings, start the run and plug in the keys one at a time.',
    ),
    kv(
      item(b('初期 PIN', 'Initial PIN'), b('各キーに設定する PIN。', 'The PIN set on each key.')),
      item(b('台帳への登録', 'Ledger entry'), b('各キーを台帳に登録する。ニックネームには連番をつけられる。', 'Registers each key in the ledger, optionally with numbered nicknames.')),
      item(b('最小 PIN 長', 'Minimum PIN length'), b('キーの最小 PIN 長を引き上げる (CTAP 2.1 対応キーのみ)。', 'Raises the minimum PIN length (CTAP 2.1 keys only).')),
      item(b('PIN の強制変更', 'Force PIN change'), b('受け取った人が最初に PIN を変えるようにする。', 'Makes the recipient change the PIN first.')),
    ),
    steps(
      b('キーを1本も挿していない状態で設定を決めて開始する', 'With no key plugged in, choose the settings and start'),
      b('キーを1本挿し、処理が終わるのを待つ', 'Plug in one key and wait until it is done'),
      b('キーを抜いて次のキーを挿す', 'Unplug it and plug in the next one'),
      b('すべて終わったら停止し、実行ログを確認する', 'Stop when you are finished and check the run log'),
    ),
    p(
      '処理の結果は実行ログに1本ずつ記録されます。失敗したキーは、原因を確かめてから挿し直せば再び処理されます。',
      'The run log records the outcome for each key. A key that failed can be plugged in again once the cause is fixed.',
    ),
    note('warn', b('PIN が設定済みのキーは対象外', 'Keys with a PIN are skipped'), b('すでに PIN が設定されているキーは処理されません。先に初期化してください。', 'A key that already has a PIN is not processed. Reset it first.')),
    note('info', b('初期 PIN は保存されない', 'The initial PIN is not stored'), b('入力した初期 PIN は実行中だけメモリに保持され、画面を離れると消去されます。', 'The initial PIN lives in memory only while the run lasts and is erased when you leave the screen.')),
  ]),
  section('backup', b('台帳のバックアップと復元', 'Backing Up and Restoring the Ledger'), b('台帳を暗号化したファイルに保存し、別の PC でも復元できます。', 'Save the ledger to an encrypted file and restore it, also on another computer.'), [
    p(
      'バックアップには、キー台帳、台帳のテンプレート、指紋の名前が含まれます。ファイルは暗号化され、拡張子 .corvyn で保存されます。',
      'A backup holds the key ledger, its template and the fingerprint names. The file is encrypted and saved with the extension .corvyn.',
    ),
    h('暗号化の方法', 'Encryption methods'),
    kv(
      item(b('セキュリティキー', 'Security key'), b('キーの hmac-secret 拡張で暗号鍵を作る。復元には同じキーと PIN が必要。', 'The key’s hmac-secret extension derives the encryption key. Restoring needs the same key and its PIN.'), ['securityKey']),
      item(b('パスワード', 'Password'), b('入力したパスワードから暗号鍵を作る。復元には同じパスワードが必要。', 'The encryption key is derived from a password you type. Restoring needs the same password.'), ['laptop']),
    ),
    h('バックアップの手順', 'Making a backup'),
    steps(
      b('サイドバーからバックアップを開く', 'Open the backup dialog from the sidebar'),
      b('暗号化の方法を選び、キーまたはパスワードを用意する', 'Choose the method and have the key or the password ready'),
      b('保存先を選んで保存する', 'Choose where to save the file'),
    ),
    h('復元の手順', 'Restoring'),
    steps(
      b('バックアップファイルを選ぶ', 'Choose the backup file'),
      b('作成したときと同じキーまたはパスワードで復号する', 'Decrypt it with the same key or password used to make it'),
      b('内容を確認して取り込む', 'Check the contents and import them'),
    ),
    p(
      '取り込みでは、今の台帳に含まれない記録が追加されます。同じキーの記録がある場合は、新しいほうの情報が残ります。',
      'Importing adds the records your current ledger does not have; where both hold the same key, the more recent details are kept.',
    ),
    note('danger', b('キーやパスワードをなくすと復元できない', 'Lose the key or password, lose the backup'), b('バックアップに使ったキーを初期化・紛失したり、パスワードを忘れたりすると、復元できません。', 'If the key used for a backup is reset or lost, or the password forgotten, the backup cannot be restored.')),
    note('info', b('キーの中身はバックアップされない', 'The key’s contents are not backed up'), b('パスキーや PIN など、キーの中のデータはバックアップに含まれません。秘密鍵はキーから取り出せないためです。', 'Passkeys, the PIN and everything else inside the key are not part of a backup: private keys cannot be read out of a key.')),
  ]),
  section('reset', b('キーの初期化 (工場出荷状態に戻す)', 'Resetting a Key to Factory State'), b('キーのデータをすべて消して、工場出荷時の状態に戻します。', 'Erase everything on a key and return it to its factory state.'), [
    p(
      '初期化すると、PIN、キーに保存されたパスキー、登録した指紋がすべて消えます。そのキーで登録したサイトには、もうログインできません。',
      'A reset erases the PIN, every passkey on the key and all fingerprints. The key will no longer sign in to any site it was registered with.',
    ),
    note('danger', b('元に戻せない', 'Cannot be undone'), b('初期化したキーを元に戻す方法はありません。', 'There is no way to undo a reset.')),
    h('初期化の手順', 'How to reset'),
    steps(
      b('キー設定の画面から初期化ウィザードを開く', 'Open the reset wizard from the Key Settings screen'),
      b('案内に従ってキーを抜き、挿し直す', 'Unplug the key and plug it back in when asked'),
      b('挿し直したらすぐにキーにタッチする', 'Touch the key right after plugging it in'),
    ),
    p(
      '多くのキーは、挿してから数秒 (多くは約 10 秒) 以内にしか初期化を受け付けません。時間が過ぎた場合は、もう一度挿し直してやり直してください。',
      'Most keys accept a reset only within a few seconds (usually about 10) of being plugged in. If the time runs out, re-plug the key and try again.',
    ),
    note('warn', b('キーは1本だけ接続する', 'Connect only one key'), b('初期化ウィザードの実行中は、対象のキー以外を接続しないでください。', 'While the reset wizard runs, keep every other key unplugged.')),
    p(
      '初期化したキーが台帳に登録されていた場合は、キー管理の画面から再登録できます。',
      'If the reset key was in the ledger, re-register it from the Key Management screen.',
    ),
    note('info', b('初期化のあと', 'After the reset'), b('初期化したキーには PIN がありません。使う前に PIN を設定してください。', 'A reset key has no PIN. Set one before you use it.')),
  ]),
  section('playground', b('FIDO 認証プレイグラウンド', 'FIDO Authentication Playground'), b('サイトと同じように、接続したキーで登録とログインを試します。', 'Register and sign in with your key the way a web site would.'), [
    p(
      'プレイグラウンドでは、Web サイトが行うのと同じ登録とログイン (WebAuthn) を、接続したキーで試せます。',
      'The playground lets you run the same registration and sign-in (WebAuthn) that a web site performs, with the key you have connected.',
    ),
    h('試せること', 'What you can try'),
    p(
      'サイトが送るオプション (本人確認の要否、パスキーとして保存するかなど) を変えて、キーの返答と検証結果を確認できます。',
      'Change the options a site would send, such as whether user verification is required or the credential is stored as a passkey, and read what the key answers and whether it checks out.',
    ),
    steps(
      b('オプションを選んで登録する', 'Choose the options and register'),
      b('キーにタッチし、求められたら PIN を入力する', 'Touch the key, and enter the PIN when asked'),
      b('作成した認証情報でログインを試す', 'Sign in with the credential you created'),
    ),
    h('結果の見方', 'Reading the results'),
    kv(
      item(b('UP / UV', 'UP / UV'), b('タッチ (ユーザープレゼンス) と本人確認 (ユーザー検証) が行われたか。', 'Whether a touch (user presence) and user verification took place.')),
      item(b('署名カウンター', 'Signature counter'), b('キーが署名のたびに増やす数。', 'A number the key increases with each signature.')),
      item(b('検証結果', 'Verification'), b('署名が公開鍵で正しく確かめられたか。', 'Whether the signature checked out against the public key.')),
    ),
    h('注意点', 'Things to know'),
    p(
      'プレイグラウンドで作った記録はこの画面を開いている間だけ保持されます。',
      'What the playground creates is kept only while the screen is open.',
    ),
    note('warn', b('パスキーとして保存した場合', 'If you stored a passkey'), b('パスキーとして登録すると、キーの保存枠を1つ使います。不要になったらパスキーの管理から削除してください。', 'Registering as a passkey takes a storage slot on the key. Delete it under passkey management when you no longer need it.')),
    p(
      'FIDO トレーニングの最後のトレーニングでは、キーを使わないシミュレーターで同じ流れを学べます。',
      'The last module of FIDO Training walks through the same flow in a simulator that needs no key.',
    ),
  ]),
  section('u2f', b('U2F 専用キーについて', 'About U2F Only Keys'), b('FIDO2 に対応していない古いキーでできることです。', 'What older keys without FIDO2 can do.'), [
    p(
      'U2F (FIDO U2F) は FIDO2 より前の規格です。U2F にしか対応していないキーは、2 段階目の認証として使えますが、PIN やパスキーはありません。キー情報の対応バージョンに U2F_V2 だけが表示されるキーは U2F 専用です。',
      'U2F (FIDO U2F) is the standard that came before FIDO2. A U2F-only key works as a second factor but has no PIN and no passkeys. A key whose information lists only U2F_V2 among its versions is U2F-only.',
    ),
    h('このアプリでできること', 'What this app can do'),
    list(
      b('キーの情報の表示', 'Show the key’s information'),
      b('キー台帳への登録と特定', 'Register and identify the key in the ledger'),
    ),
    h('できないこと', 'What it cannot do'),
    p(
      'PIN の設定、パスキーや指紋の管理、キーの設定の変更は、U2F 専用のキーではできません。',
      'Setting a PIN, managing passkeys or fingerprints, and changing key settings are not possible on U2F-only keys.',
    ),
    h('台帳への登録', 'Ledger registration'),
    p(
      'U2F 専用のキーも台帳に登録できます。登録にはタッチが必要です。U2F の記録と FIDO2 の記録は別の種類として扱われます。',
      'U2F-only keys can be registered in the ledger too; registration needs a touch. U2F records and FIDO2 records are kept as different kinds.',
    ),
    note('info', b('買い替えの目安', 'Time to upgrade?'), b('パスキーを使いたい場合は、FIDO2 (CTAP 2.1 以上) に対応したキーを検討してください。', 'To use passkeys, consider a key that supports FIDO2 (CTAP 2.1 or later).')),
  ]),
  section('troubleshooting', b('トラブルシューティング', 'Troubleshooting'), b('キーが見つからないときや、操作が失敗するときの対処です。', 'What to do when a key is not found or an operation fails.'), [
    p(
      'まず、キーを抜いて挿し直してください。多くの問題はこれで解決します。',
      'First unplug the key and plug it back in. That solves most problems.',
    ),
    h('キーが一覧に出るが開けない', 'The key is listed but cannot be opened'),
    p(
      'Linux では、ログイン中のユーザーが FIDO キーの hidraw デバイスを開けるように udev ルールが必要です。README の「Security keys on Linux」の節にある1行のルール (FIDO トークンと判定された hidraw デバイスに uaccess タグをつけるもの) を /etc/udev/rules.d/70-fido.rules に保存し、sudo udevadm control --reload と sudo udevadm trigger を実行してから、キーを挿し直してください。ルールがないと、キーは一覧に出ても「セキュリティキーのオープンに失敗しました」となります。',
      'On Linux the signed-in user needs a udev rule to open FIDO hidraw devices. Save the one-line rule from the README’s "Security keys on Linux" section (it gives the uaccess tag to hidraw devices that udev recognises as FIDO tokens) as /etc/udev/rules.d/70-fido.rules, run sudo udevadm control --reload and sudo udevadm trigger, then plug the key in again. Without the rule the key is listed, but opening it fails with a message that the security key could not be opened.',
    ),
    h('キーが見つからない', 'No key is found'),
    list(
      b('別の USB ポートに挿す (USB ハブを使わない)', 'Try another USB port, without a hub'),
      b('キーが FIDO2 または U2F に対応しているか確かめる', 'Check that the key supports FIDO2 or U2F'),
      b('ブラウザなど、キーを使っている他のアプリを閉じる', 'Close other applications, such as browsers, that may be using the key'),
      b('サイドバーの「OS 権限 & 接続トラブルシューティング」を開く', 'Open OS Permissions & Troubleshooting from the sidebar'),
    ),
    h('操作が失敗する', 'An operation fails'),
    p(
      'エラーの内容は画面に表示されます。詳しい記録はログファイル ~/.local/share/com.corvyn.keystead-manager/logs/app.log に残ります。問い合わせの際はこのファイルを添えてください。',
      'The error is shown on screen, and details go to the log file ~/.local/share/com.corvyn.keystead-manager/logs/app.log. Attach this file when you ask for help.',
    ),
  ]),
  section('data', b('保存データとアンインストール', 'Stored Data and Uninstalling'), b('アプリが保存するデータと、アンインストールのしかたです。', 'What the app stores and how to uninstall it.'), [
    h('保存されるデータ', 'Stored data'),
    kv(
      item(b('データフォルダ', 'Data folder'), b('~/.local/share/com.corvyn.keystead-manager (XDG_DATA_HOME を設定している場合はその下)', '~/.local/share/com.corvyn.keystead-manager (under XDG_DATA_HOME when it is set)')),
      item(b('台帳とテンプレート', 'Ledger and template'), b('keys.json、ledger_template.json', 'keys.json, ledger_template.json')),
      item(b('指紋の名前', 'Fingerprint names'), b('fingerprints.json', 'fingerprints.json')),
      item(b('機種データベース', 'Model database'), b('mds.jwt、mds.json', 'mds.jwt, mds.json')),
      item(b('ログ', 'Logs'), b('logs/ の app.log と、日付つきの過去のログ (最大 5 つ)', 'app.log in logs/, with at most five dated older logs')),
      item(b('画面の設定', 'Screen settings'), b('言語、トレーニングの進み具合などは画面の保存領域に保存される', 'Language, training progress and similar choices are kept in the page’s own storage')),
    ),
    p(
      'キーの PIN や秘密鍵、指紋データは、この PC には保存されません。',
      'Keys’ PINs, private keys and fingerprint data are never stored on this computer.',
    ),
    h('アンインストール', 'Uninstalling'),
    p(
      'サイドバーの「アプリのアンインストール」から実行します。データを残すかどうかを選べます。データを残さない場合は、アプリの終了後にデータフォルダ (~/.config と ~/.cache の同名のフォルダも含む) が削除されます。ホームフォルダ内に置いたアプリのファイルはゴミ箱に移されます。システムにインストールしたアプリは、パッケージマネージャーで削除してください。',
      'Run it from Uninstall Application in the sidebar and choose whether to keep your data. Without keeping it, the data folder (and folders of the same name under ~/.config and ~/.cache) is removed after the app closes. An application file inside your home folder is moved to the Trash; remove a system-wide installation with your package manager.',
    ),
    note('warn', b('先にバックアップを', 'Back up first'), b('データを削除すると台帳も消えます。必要ならアンインストールの前にバックアップを作成してください。', 'Removing the data deletes the ledger. Make a backup first if you may need it.')),
  ]),
]

export default split({
  title: b('ドキュメント', 'Documentation'),
  subtitle: b('Corvyn Keystead Manager の使い方', 'How to use Corvyn Keystead Manager'),
  tocTitle: b('目次', 'Contents'),
  sections,
})
