<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>vellomat-review</name>
    <message>
        <source>重複ファイルの確認</source>
        <translation>Review duplicates</translation>
    </message>
    <message>
        <source>%1 組、複製 %2 個、%3</source>
        <translation>%1 sets, %2 copies, %3</translation>
    </message>
    <message>
        <source>%1 個のファイル、それぞれ %2</source>
        <translation>%1 files of %2 each</translation>
    </message>
    <message>
        <source>比較の後に変わったか、なくなったファイル: %1 個</source>
        <translation>Files changed or gone since the comparison: %1</translation>
    </message>
    <message>
        <source>重複ファイルはありません。</source>
        <translation>No duplicate files.</translation>
    </message>
    <message>
        <source>残す</source>
        <translation>Kept</translation>
    </message>
    <message>
        <source>残す (参照フォルダ)</source>
        <translation>Kept (reference folder)</translation>
    </message>
    <message>
        <source>対象</source>
        <translation>Marked</translation>
    </message>
    <message>
        <source>そのまま</source>
        <translation>Left alone</translation>
    </message>
    <message>
        <source>なくなりました</source>
        <translation>Gone</translation>
    </message>
    <message>
        <source>もう同じではありません</source>
        <translation>No longer equal</translation>
    </message>
    <message>
        <source>ゴミ箱へ移動しました</source>
        <translation>Moved to the trash</translation>
    </message>
    <message>
        <source>削除しました</source>
        <translation>Deleted</translation>
    </message>
    <message>
        <source>ハードリンクに置き換えました</source>
        <translation>Replaced by a hard link</translation>
    </message>
    <message>
        <source>比較の後に変わったため、そのままにしました</source>
        <translation>Changed since the comparison: left as it is</translation>
    </message>
    <message>
        <source>できませんでした: %1</source>
        <translation>Not done: %1</translation>
    </message>
    <message>
        <source>%1 × %2</source>
        <translation>%1 × %2</translation>
    </message>
    <message>
        <source>%1 バイト</source>
        <translation>%1 bytes</translation>
    </message>
    <message>
        <source>並び順:</source>
        <translation>Order:</translation>
    </message>
    <message>
        <source>空く容量の大きい順</source>
        <translation>Largest saving first</translation>
    </message>
    <message>
        <source>フォルダ順</source>
        <translation>By folder</translation>
    </message>
    <message>
        <source>名前順</source>
        <translation>By name</translation>
    </message>
    <message>
        <source>複製を:</source>
        <translation>Copies:</translation>
    </message>
    <message>
        <source>ゴミ箱へ移動</source>
        <translation>Move to the trash</translation>
    </message>
    <message>
        <source>削除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>ハードリンクに置き換え</source>
        <translation>Replace by hard links</translation>
    </message>
    <message>
        <source>実行</source>
        <translation>Run</translation>
    </message>
    <message>
        <source>中止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>これを残す</source>
        <translation>Keep this one</translation>
    </message>
    <message>
        <source>報告を JSON で書く</source>
        <translation>Write a JSON report</translation>
    </message>
    <message>
        <source>フォルダをチェック...</source>
        <translation>Check a folder...</translation>
    </message>
    <message>
        <source>結果を開く...</source>
        <translation>Open a result...</translation>
    </message>
    <message>
        <source>確認するフォルダを選んで下さい。</source>
        <translation>Choose the folder to review.</translation>
    </message>
    <message>
        <source>確認する結果のファイルを選んで下さい。</source>
        <translation>Choose the result file to review.</translation>
    </message>
    <message>
        <source>↑↓: ファイル  PageUp/PageDown: 組  Space: 対象にする/しない  Delete: 対象にする  K: これを残す  Enter: 拡大  Ctrl+Enter: 実行</source>
        <translation>↑↓: files  PageUp/PageDown: sets  Space: mark/unmark  Delete: mark  K: keep this one  Enter: larger  Ctrl+Enter: run</translation>
    </message>
    <message>
        <source>%1 個のファイル (%2) をゴミ箱へ移動します。</source>
        <translation>Move %1 files (%2) to the trash?</translation>
    </message>
    <message>
        <source>%1 個のファイル (%2) を削除します。元に戻せません。</source>
        <translation>Delete %1 files (%2)? This cannot be undone.</translation>
    </message>
    <message>
        <source>%1 個のファイル (%2) を、残すファイルへのハードリンクに置き換えます。</source>
        <translation>Replace %1 files (%2) by hard links to the kept files?</translation>
    </message>
    <message>
        <source>対象のファイルがありません。</source>
        <translation>No file is marked.</translation>
    </message>
    <message>
        <source>%1 個を処理しました。そのままにしたもの %2 個、できなかったもの %3 個。</source>
        <translation>%1 done; %2 left as they were, %3 not done.</translation>
    </message>
    <message>
        <source>報告を %1 に書きました。</source>
        <translation>The report is in %1.</translation>
    </message>
    <message>
        <source>ファイル %1 は velm の JSON ではありません</source>
        <translation>The file %1 is not velm's JSON</translation>
    </message>
</context>
</TS>
