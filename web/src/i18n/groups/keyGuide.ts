import { b, h, item, kv, list, note, p, split, steps } from '../bilingual'

// The guide to choosing a security key.

const section = (id: string, title: ReturnType<typeof b>, summary: ReturnType<typeof b>, blocks: unknown[]) => ({ id, title, summary, blocks })

const sections = [
  section('intro', b('はじめに', 'Introduction'), b('自分に合ったセキュリティキーを選ぶための観点です。', 'What to look at when choosing a security key.'), [
    p(
      'セキュリティキーには、接続方式や機能、価格の違う多くの製品があります。使う機器と目的に合わせて選びましょう。',
      'Security keys come in many variants that differ in connectors, features and price. Choose by the devices you use and what you need.',
    ),
    list(
      b('どの機器に挿すか (USB-A、USB-C、スマートフォン)', 'Which devices you will plug it into (USB-A, USB-C, phone)'),
      b('PIN だけでよいか、指紋も使いたいか', 'Whether a PIN is enough or you want a fingerprint sensor'),
      b('パスキーをいくつ保存したいか', 'How many passkeys you want to store'),
      b('FIDO 認定を受けているか', 'Whether it is FIDO certified'),
    ),
  ]),
  section('connector', b('USB の端子', 'USB Connector'), b('PC やスマートフォンの端子に合うものを選びます。', 'Pick the connector that fits your computers and phones.'), [
    p(
      'キーの端子が機器に合わないと使えません。普段使う機器の端子を確かめましょう。',
      'A key whose connector does not fit your device is of no use. Check the ports of the devices you use every day.',
    ),
    kv(
      item(b('USB-A', 'USB-A'), b('多くのデスクトップ PC や古いノート PC にある長方形の端子。', 'The rectangular port on many desktops and older laptops.'), ['laptop']),
      item(b('USB-C', 'USB-C'), b('新しいノート PC や多くのスマートフォンにある小さな楕円形の端子。', 'The small oval port on newer laptops and most phones.'), ['laptop', 'smartphone']),
    ),
    h('両方の端子を使う場合', 'If you use both'),
    kv(
      item(b('両端子のキー', 'Dual-connector key'), b('USB-A と USB-C の両方を持つ製品もある。', 'Some keys carry both a USB-A and a USB-C connector.'), ['securityKey']),
      item(b('変換アダプター', 'Adapter'), b('使えるが、抜き挿しのときに外れやすく、なくしやすい。', 'Works, but it comes loose when plugging in and out, and is easy to lose.')),
    ),
    note('info', b('このアプリでの接続', 'Connecting to this app'), b('このアプリは USB で接続したキーを扱います。', 'This app works with keys connected over USB.')),
  ]),
  section('nfc', b('NFC (かざして使う)', 'NFC (Tap to Use)'), b('スマートフォンでも使いたいなら NFC 対応が便利です。', 'NFC is handy if you also want to use the key with a phone.'), [
    p(
      'NFC に対応したキーは、スマートフォンの背面にかざすだけで使えます。端子の形を気にせずに済みます。',
      'An NFC key works by holding it against the back of a phone, whatever the phone’s port.',
    ),
    p(
      'PC では USB で、スマートフォンでは NFC で、と使い分けられるため、1 本で多くの機器に対応できます。',
      'Use USB on computers and NFC on phones, and one key covers most of your devices.',
    ),
  ]),
  section('features', b('機能と価格', 'Features and Price'), b('必要な機能を見極めて、予算に合うものを選びます。', 'Work out which features you need and pick within your budget.'), [
    p(
      'FIDO2 に対応していることが前提です。U2F にしか対応していないキーでは、パスキーや PIN が使えません。',
      'FIDO2 support is a must: a U2F-only key has no passkeys and no PIN.',
    ),
    kv(
      item(b('FIDO2 (CTAP 2.1 以上)', 'FIDO2 (CTAP 2.1 or later)'), b('パスキーの管理や、最小 PIN 長などの設定ができる。', 'Allows passkey management and settings such as the minimum PIN length.')),
      item(b('指紋センサー', 'Fingerprint sensor'), b('PIN の代わりに指紋で本人確認できる。価格は高め。', 'Verifies you by fingerprint instead of a PIN, at a higher price.')),
      item(b('その他の機能', 'Other functions'), b('ワンタイムパスワードやスマートカードなど、FIDO 以外の機能を持つ製品もある。', 'Some keys add functions beyond FIDO, such as one-time passwords or smart-card use.')),
    ),
    note('info', b('高い製品が必要とは限らない', 'Expensive is not always needed'), b('PIN とタッチで使う FIDO2 のキーでも、フィッシングへの強さは同じです。', 'A FIDO2 key used with a PIN and a touch resists phishing just as well.')),
  ]),
  section('storage', b('保存できるパスキーの数', 'Number of Passkeys It Can Store'), b('キーに保存できるパスキーの数には上限があります。', 'A key can only hold so many passkeys.'), [
    p(
      'キーに保存できるパスキーの数は、機種によって数十から数百程度まで異なります。多くのサイトでパスキーを使うなら、保存数の多いものを選びましょう。',
      'Depending on the model, a key holds from a few dozen to a few hundred passkeys. If you will use passkeys on many sites, choose one with more room.',
    ),
    p(
      'キーに保存しない種類の認証情報は枠を使いません。2 段階目の認証として使うだけなら、保存数はあまり気にしなくて大丈夫です。',
      'Credentials that are not stored on the key use no room, so if you only use the key as a second factor, storage matters little.',
    ),
  ]),
  section('business', b('会社でキーを配る場合', 'Deploying Keys in a Company'), b('多くのキーを配るときに確かめておくことです。', 'What to check before handing out many keys.'), [
    list(
      b('全員に同じ機種を配ると、設定や案内をそろえやすい', 'Giving everyone the same model keeps settings and instructions simple'),
      b('最小 PIN 長や PIN の強制変更など、CTAP 2.1 の設定に対応しているか確かめる', 'Check support for CTAP 2.1 settings such as minimum PIN length and forced PIN change'),
      b('このアプリの一括セットアップとキー台帳で、配布と管理をまとめて行える', 'This app’s bulk setup and key ledger handle the roll-out and the bookkeeping'),
      b('予備のキーと、なくしたときの手続きを決めておく', 'Plan spare keys and a procedure for lost ones'),
    ),
  ]),
  section('trust', b('信頼できるキーを選ぶ', 'Choosing a Key You Can Trust'), b('安全性を確かめるための手がかりです。', 'Clues to a key’s trustworthiness.'), [
    kv(
      item(b('FIDO 認定', 'FIDO Certification'), b('FIDO Alliance の認定を受けているか。機種データベースで確認できる。', 'Whether the FIDO Alliance has certified it; the model database shows this.')),
      item(b('セキュリティ上の注意', 'Security notices'), b('機種データベースに注意が出ていないか。', 'Whether the model database lists a notice for it.')),
      item(b('購入先', 'Where you buy'), b('正規の販売経路から購入する。中古品や出所の分からない製品は避ける。', 'Buy through official channels; avoid second-hand keys and those of unknown origin.')),
    ),
  ]),
  section('backup', b('予備のキーも用意する', 'Get a Backup Key Too'), b('キーは 2 本以上あると安心です。', 'Two keys are safer than one.'), [
    p(
      'セキュリティキーの中身はコピーできないため、なくすとそのキーでログインできなくなります。予備のキーを用意し、同じサイトに登録しておきましょう。',
      'A security key cannot be copied, so losing it locks you out. Get a spare and register it with the same sites.',
    ),
    p(
      '予備のキーは、同じ機種でなくても構いません。メインとは別の安全な場所に保管してください。',
      'The spare need not be the same model. Keep it in a safe place away from the main one.',
    ),
  ]),
  section('summary', b('まとめ', 'Summary'), b('選ぶときの手順です。', 'The steps to a good choice.'), [
    steps(
      b('使う機器の端子 (USB-A、USB-C、NFC) を確かめる', 'Check your devices’ ports (USB-A, USB-C, NFC)'),
      b('FIDO2 に対応したキーを選ぶ', 'Choose a key that supports FIDO2'),
      b('指紋が必要か、保存数はどのくらい必要かを決める', 'Decide whether you need a fingerprint sensor and how much storage'),
      b('FIDO 認定と機種データベースの情報を確かめる', 'Check its FIDO certification and the model database'),
      b('予備を含めて 2 本以上用意する', 'Get at least two keys, including a spare'),
    ),
  ]),
]

export default split({
  title: b('セキュリティキーの選び方', 'Choosing a Security Key'),
  subtitle: b('自分に合ったキーを選ぶためのガイド', 'A guide to finding the right key for you'),
  tocTitle: b('目次', 'Contents'),
  sections,
})
