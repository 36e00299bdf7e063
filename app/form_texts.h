// The texts of the two windows, byte for byte (UTF-8 here). The engine's own
// texts (captions of a check, its messages) are in engine/messages.h.
#pragma once

#include <string_view>

namespace velm::text {

// The main window.
inline constexpr std::string_view kVersion = "ver0.15";
inline constexpr std::string_view kMakerNotice = "(C) The Vellomat authors";
inline constexpr std::string_view kStartButton = "チェックを開始";
inline constexpr std::string_view kStopButton = "中止";
inline constexpr std::string_view kExitButton = "終了";
inline constexpr std::string_view kDeleteOption = "重複ファイルを削除する";
inline constexpr std::string_view kSettingsButton = "各種の設定";

// The settings dialog.
inline constexpr std::string_view kSettingsCaption = "各種設定";
inline constexpr std::string_view kReferenceGroup = "参照フォルダの設定";
inline constexpr std::string_view kBrowse = "...";
inline constexpr std::string_view kPutBack = "戻す";
inline constexpr std::string_view kResultGroup = "結果を出力するフォルダの設定";
inline constexpr std::string_view kModeGroup = "検索モード";
inline constexpr std::string_view kNormalMode = "通常モード（推奨）";
inline constexpr std::string_view kMaskMode = "マスクモード";
inline constexpr std::string_view kOk = "OK";
inline constexpr std::string_view kCancel = "Cancel";
inline constexpr std::string_view kReferenceDialogTitle = "参照フォルダ (現在)";
inline constexpr std::string_view kResultDialogTitle = "結果を出力するフォルダを教えて下さい。";

// The error of a window that the system could not make.
inline constexpr std::string_view kCannotCreateWindow = "ウィンドウを作成できません";

// The name of the single-instance lock.
inline constexpr std::string_view kMutexId = "VELM";

}  // namespace velm::text
