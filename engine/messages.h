// Every text the engine shows, byte for byte (UTF-8 here).
#pragma once

#include <string>
#include <string_view>

namespace velm::text {

inline constexpr std::string_view kProductName = "Vellomat";
inline constexpr std::string_view kUnsetMarker = "不定";

// Check run.
inline constexpr std::string_view kSearchDialogTitle = "検索対象にするフォルダを教えて下さい。";
inline constexpr std::string_view kSearchDialogFileName = "ファイル名無効";
inline constexpr std::string_view kSearching = "ファイルの検索中・・・";
inline constexpr std::string_view kDeleting = "削除処理中・・・";
inline constexpr std::string_view kCompleted = "チェックを完了しました。";
inline constexpr std::string_view kDeletedCountSuffix = "個のファイルを削除しました。\n";
inline constexpr std::string_view kCompletionTitle = "終了";

// Folder walk captions.
inline constexpr std::string_view kSearchFolderPrefix = "検索フォルダ(";
inline constexpr std::string_view kSearchFilePrefix = "検索ファイル(";
inline constexpr std::string_view kReferenceFolderPrefix = "参照フォルダ(";
inline constexpr std::string_view kReferenceFilePrefix = "参照ファイル(";

// Matching pass.
inline constexpr std::string_view kChecking = "チェック中";

// Deletion.
inline constexpr std::string_view kDeleteFailed =
    "ファイルを削除できませんでした。\n全ての処理を中止します。";

// Platform errors. %s stands for a path or a value.
inline constexpr std::string_view kCannotCreateFile = "ﾌｧｲﾙ %s を作成できません";
inline constexpr std::string_view kCannotOpenFile = "ﾌｧｲﾙ %s は開けません";
inline constexpr std::string_view kStreamReadError = "ｽﾄﾘｰﾑからの読み込みｴﾗｰ";
inline constexpr std::string_view kStreamWriteError = "ｽﾄﾘｰﾑへの書き込みｴﾗｰ";
inline constexpr std::string_view kOutOfMemory = "ﾒﾓﾘｽﾄﾘｰﾑの拡大中にﾒﾓﾘが足りなくなりました";
inline constexpr std::string_view kListIndexError = "ﾘｽﾄのｲﾝﾃﾞｯｸｽが範囲を超えています";
inline constexpr std::string_view kNotAnInteger = "'%s' は整数ではありません";

// Replaces the first "%s" of a message by value.
inline std::string Format(std::string_view message, std::string_view value) {
  auto at = message.find("%s");
  if (at == std::string_view::npos) return std::string(message);
  std::string out;
  out.reserve(message.size() + value.size());
  out.append(message.substr(0, at)).append(value).append(message.substr(at + 2));
  return out;
}

}  // namespace velm::text
