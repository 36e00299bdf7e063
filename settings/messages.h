// Every text of the settings load and store, byte for byte (UTF-8 here).
#pragma once

#include <string_view>

namespace velm::text {

// A value of the settings key could not be stored; %s is the value's name.
inline constexpr std::string_view kSetValueFailed = "'%s' の設定に失敗しました";

// Reading a stored value failed; %s is the value's name. The start-up load
// catches both and repairs the value, so neither reaches the user from there.
inline constexpr std::string_view kGetValueFailed = "'%s' のデータ取得に失敗しました";
inline constexpr std::string_view kInvalidValueType = "'%s' のデータ型が不正です";

}  // namespace velm::text
