// The settings text: whatever parses is written and read back as the same
// tree, and any tree of storable names and values survives being written
// and read.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "settings/store_text.h"
#include "tests/fuzz/fuzz_check.h"

namespace velm::fuzz {
namespace {

// The text's own keys and values are sound: storable, and no two keys (nor
// two names in a key) the same for the store.
void CheckParsedTree(const KeyTree& tree) {
  for (std::size_t i = 0; i < tree.keys().size(); ++i) {
    const KeyTree::Key& key = tree.keys()[i];
    FUZZ_CHECK(IsStorableKeyPath(key.path));
    for (std::size_t j = 0; j < i; ++j) FUZZ_CHECK(!SameName(tree.keys()[j].path, key.path));
    for (std::size_t v = 0; v < key.values.size(); ++v) {
      FUZZ_CHECK(IsStorableValueName(key.values[v].first));
      for (std::size_t w = 0; w < v; ++w) {
        FUZZ_CHECK(!SameName(key.values[w].first, key.values[v].first));
      }
    }
  }
}

void CheckRoundTrip(const KeyTree& tree) {
  const std::string text = StoreText(tree);
  auto back = ParseStoreText(text);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(SameTree(tree, *back));
  FUZZ_CHECK(StoreText(*back) == text);
}

// A tree made of the bytes: storable paths and names, values of any type and data.
KeyTree TreeOf(FuzzedDataProvider& bytes) {
  static constexpr std::uint32_t kTypes[] = {kTypeString, kTypeExpandString, kTypeDword,
                                             kTypeBinary, kTypeNone};
  KeyTree tree;
  while (bytes.remaining_bytes() > 0) {
    std::string path = bytes.ConsumeRandomLengthString(40);
    std::string name = bytes.ConsumeRandomLengthString(20);
    std::uint32_t type = bytes.ConsumeBool() ? bytes.PickValueInArray(kTypes)
                                             : bytes.ConsumeIntegral<std::uint32_t>();
    std::string data = bytes.ConsumeRandomLengthString(40);
    if (!IsStorableKeyPath(path)) continue;
    if (IsStorableValueName(name)) {
      tree.SetValue(path, name, StoredValue{type, std::move(data)});
    } else {
      tree.AddKey(path);
    }
  }
  return tree;
}

}  // namespace
}  // namespace velm::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velm;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto tree = ParseStoreText(text)) {
    fuzz::CheckParsedTree(*tree);
    fuzz::CheckRoundTrip(*tree);
  }
  FuzzedDataProvider bytes(data, size);
  fuzz::CheckRoundTrip(fuzz::TreeOf(bytes));
  return 0;
}
