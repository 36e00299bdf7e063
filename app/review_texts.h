// The texts of the review window, byte for byte (UTF-8 here): Japanese, the
// program's own language. A toolkit translates them as they are (the Qt
// program's English is app/qt/translations/vellomat-review_en.ts, which
// holds every one of them). %1, %2, ... stand for values, in order.
#pragma once

#include <string_view>

namespace velm::text::review {

inline constexpr std::string_view kTitle = "重複ファイルの確認";

// The summary line and the sets.
inline constexpr std::string_view kSummary = "%1 組、複製 %2 個、%3";
inline constexpr std::string_view kSetHeader = "%1 個のファイル、それぞれ %2";
inline constexpr std::string_view kChangedHeader = "比較の後に変わったか、なくなったファイル: %1 個";
inline constexpr std::string_view kNoSets = "重複ファイルはありません。";

// A file's state.
inline constexpr std::string_view kKept = "残す";
inline constexpr std::string_view kReferenceKept = "残す (参照フォルダ)";
inline constexpr std::string_view kMarked = "対象";
inline constexpr std::string_view kLeft = "そのまま";
inline constexpr std::string_view kGone = "なくなりました";
inline constexpr std::string_view kNoLongerEqual = "もう同じではありません";
inline constexpr std::string_view kTrashed = "ゴミ箱へ移動しました";
inline constexpr std::string_view kDeleted = "削除しました";
inline constexpr std::string_view kLinked = "ハードリンクに置き換えました";
inline constexpr std::string_view kSkippedChanged = "比較の後に変わったため、そのままにしました";
inline constexpr std::string_view kFailed = "できませんでした: %1";
inline constexpr std::string_view kPictureSize = "%1 × %2";
inline constexpr std::string_view kBytes = "%1 バイト";

// The controls.
inline constexpr std::string_view kOrder = "並び順:";
inline constexpr std::string_view kOrderSaving = "空く容量の大きい順";
inline constexpr std::string_view kOrderFolder = "フォルダ順";
inline constexpr std::string_view kOrderName = "名前順";
inline constexpr std::string_view kAction = "複製を:";
inline constexpr std::string_view kActionTrash = "ゴミ箱へ移動";
inline constexpr std::string_view kActionDelete = "削除";
inline constexpr std::string_view kActionLink = "ハードリンクに置き換え";
inline constexpr std::string_view kRun = "実行";
inline constexpr std::string_view kStop = "中止";
inline constexpr std::string_view kKeepThis = "これを残す";
inline constexpr std::string_view kWriteReport = "報告を JSON で書く";
inline constexpr std::string_view kOpenFolder = "フォルダをチェック...";
inline constexpr std::string_view kOpenFile = "結果を開く...";
inline constexpr std::string_view kFolderDialogTitle = "確認するフォルダを選んで下さい。";
inline constexpr std::string_view kFileDialogTitle = "確認する結果のファイルを選んで下さい。";
inline constexpr std::string_view kKeys =
    "↑↓: ファイル  PageUp/PageDown: 組  Space: 対象にする/しない  Delete: 対象にする  "
    "K: これを残す  Enter: 拡大  Ctrl+Enter: 実行";

// The confirmation and what follows.
inline constexpr std::string_view kConfirmTrash = "%1 個のファイル (%2) をゴミ箱へ移動します。";
inline constexpr std::string_view kConfirmDelete = "%1 個のファイル (%2) を削除します。元に戻せません。";
inline constexpr std::string_view kConfirmLink =
    "%1 個のファイル (%2) を、残すファイルへのハードリンクに置き換えます。";
inline constexpr std::string_view kNothingMarked = "対象のファイルがありません。";
inline constexpr std::string_view kDone = "%1 個を処理しました。そのままにしたもの %2 個、できなかったもの %3 個。";
inline constexpr std::string_view kReportWritten = "報告を %1 に書きました。";

// Errors of the sources.
inline constexpr std::string_view kNotJson = "ファイル %1 は velm の JSON ではありません";

}  // namespace velm::text::review
