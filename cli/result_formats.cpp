/*
 * Renders the engine's sets of equal files as groups text or as a JSON document, and delivers it
 * in step with the actions on the copies. FormattedResult::Prepare runs before the actions with a
 * rendering that assumes they all succeed; Write or Discard then finishes with the real outcomes.
 * What has already gone to standard output is remembered in sent_ and headSent_, so that nothing
 * is written twice. For JSON this rests on the part before "sets" being the same in every
 * rendering.
 */
#include "cli/result_formats.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/console.h"
#include "cli/escape.h"
#include "cli/standard_output.h"
#include "engine/error.h"
#include "engine/messages.h"
#include "platform/path_rules.h"

namespace velm::cli {
namespace {

using Json = nlohmann::ordered_json;

// True when text is well-formed UTF-8 (no overlong form, no surrogate,
// nothing above U+10FFFF).
bool IsUtf8(std::string_view text) {
  // char may be signed, so bytes are compared as unsigned values.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = b(i);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    // Bytes 80 to BF cannot lead, C0 and C1 would only begin overlong forms, and F5 upwards would
    // lie above U+10FFFF; they all end in the last else.
    if (lead >= 0xC2 && lead <= 0xDF) {
      n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      n = 3;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      n = 4;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // The length test has to come first, as it keeps b(i + 1) inside the text. For a sequence cut
    // off at the end, such as a lone E2, it returns false.
    if (text.size() - i < n || b(i + 1) < lo || b(i + 1) > hi) return false;
    // The special limits concern the second byte only; later ones just have to be continuation
    // bytes, 80 to BF.
    for (std::size_t k = 2; k < n; ++k) {
      if ((b(i + k) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // The cast keeps a byte above 7F from becoming a negative index: E9 gives "e9".
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// A text member, and its bytes in hexadecimal beside it when it is no UTF-8.
void PutText(Json& object, const std::string& name, const std::string& text) {
  // The bytes are stored as they are, even when malformed, so the object has to be written through
  // Dumped: the library's default dump throws on text that is not UTF-8.
  object[name] = text;
  if (!IsUtf8(text)) object[name + "_hex"] = Hex(text);
}

// A value as JSON text: bytes that are no UTF-8 become U+FFFD (the _hex
// member keeps them); DEL and the C1 controls, which the library leaves as
// they are, become \u escapes, so that the text cannot steer a terminal.
std::string Dumped(const Json& value) {
  // An indent of -1 gives a single line, and the library escapes line breaks inside strings, so a
  // dumped value never contains a real one. JsonHeadLength relies on that.
  const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  static const char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0x7F) {
      out += "\\u007f";
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080 to U+009F (the text is UTF-8 here: 0xC2 always leads).
      const auto low = static_cast<unsigned char>(text[++i]);
      out += "\\u00";
      out += kDigits[low >> 4];
      out += kDigits[low & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string GroupsText(const EntryTable& entries, const std::vector<ResultSet>& sets, bool nulEnded,
                       const std::function<std::string(std::string_view)>& shown) {
  const char end = nulEnded ? '\0' : '\n';
  std::string out;
  for (const ResultSet& set : sets) {
    for (const ResultMember& m : set.members) {
      out += shown(entries.Path(m.entry));
      out += end;
    }
    // Two files a and b give "a\nb\n\n"; with nulEnded a set ends in two NUL bytes instead.
    out += end;
  }
  return out;
}

std::string JsonDocument(const EntryTable& entries, const std::vector<ResultSet>& sets,
                         const CheckDescription& check, std::span<const ActionResult> outcomes,
                         const ResultTotals& totals, std::optional<std::int64_t> freedBytes,
                         bool complete) {
  // Nothing put into head may depend on outcomes, totals, freedBytes or complete: Prepare may send
  // this part before the actions, and Write later sends only what follows it.
  Json head = Json::object();
  head["format_version"] = 1;
  head["program"] = "velm " VELM_VERSION;
  PutText(head, "search", check.searchDirs.empty() ? std::string() : check.searchDirs.front());
  if (check.searchDirs.size() > 1) {
    Json folders = Json::array();
    for (const std::string& folder : check.searchDirs) {
      Json f = Json::object();
      PutText(f, "path", folder);
      folders.push_back(std::move(f));
    }
    head["search_folders"] = std::move(folders);
  }
  if (check.reference) {
    PutText(head, "reference", *check.reference);
  } else {
    head["reference"] = nullptr;
  }
  head["mode"] = check.mask ? "mask" : "normal";
  head["delete"] = check.deleteCopies;
  if (check.action) {
    head["action"] = ActionName(*check.action);
  } else {
    head["action"] = nullptr;
  }
  head["dry_run"] = check.dryRun;

  std::string out = "{\n";
  for (const auto& [name, value] : head.items()) {
    // The comma is always right, as "sets" follows the last of these members.
    out += "  " + Dumped(name) + ": " + Dumped(value) + ",\n";
  }

  // One set a line.
  out += "  \"sets\": [";
  bool first = true;
  for (const ResultSet& set : sets) {
    Json kept = Json::array(), copyList = Json::array();
    for (const ResultMember& m : set.members) {
      Json member = Json::object();
      PutText(member, "path", entries.Path(m.entry));
      member["file"] = m.file;
      if (m.copy) {
        const ActionResult none;
        // An index past the end of outcomes, as for a copy that was never reached, gets a default
        // ActionResult.
        const ActionResult& done = m.deleteIndex < outcomes.size() ? outcomes[m.deleteIndex] : none;
        // True for a real deletion only: a copy moved to the trash, or one in a dry run, has false
        // here and its word in "action".
        member["deleted"] = check.action == ActionKind::kDelete && !check.dryRun &&
                            done.outcome == ActionOutcome::kDone;
        // With no action chosen the outcome passed is kNotReached whatever outcomes holds, and
        // kDelete merely fills the place of the kind.
        member["action"] = ActionWord(check.action.value_or(ActionKind::kDelete),
                                      check.action ? done.outcome : ActionOutcome::kNotReached);
        if (!done.reason.empty()) PutText(member, "reason", done.reason);
        copyList.push_back(std::move(member));
      } else {
        member["reference"] = m.reference;
        kept.push_back(std::move(member));
      }
    }
    Json object = Json::object();
    object["size"] = set.size;
    object["kept"] = std::move(kept);
    object["copies"] = std::move(copyList);
    out += first ? "\n    " : ",\n    ";
    out += Dumped(object);
    first = false;
  }
  // With no set at all, first is still true and the array closes on its own line as "sets": [].
  out += first ? "],\n" : "\n  ],\n";

  Json summary = Json::object();
  summary["sets"] = sets.size();
  summary["copies"] = totals.copies;
  summary["bytes_in_copies"] = totals.copyBytes;
  summary["deleted"] = totals.deleted;
  summary["deleted_bytes"] = totals.freedBytes;
  // A copy that was not reached counts in neither number: two done, one failed and one not reached
  // give 2 and 1. A dry run counts its copies as acted.
  std::size_t acted = 0, notActed = 0;
  for (const ActionResult& r : outcomes) {
    if (r.outcome == ActionOutcome::kDone || r.outcome == ActionOutcome::kWouldDo) {
      ++acted;
    } else if (r.outcome != ActionOutcome::kNotReached) {
      ++notActed;
    }
  }
  summary["acted"] = acted;
  summary["not_acted"] = notActed;
  // null keeps "not known" apart from a measured 0.
  if (freedBytes) {
    summary["freed_bytes"] = *freedBytes;
  } else {
    summary["freed_bytes"] = nullptr;
  }
  out += "  \"summary\": " + Dumped(summary) + ",\n";
  out += "  \"complete\": " + Dumped(complete) + "\n}\n";
  return out;
}

// The line break in the pattern cannot occur inside a name, since Dumped leaves none there, so the
// first match is the real member. The break itself belongs to the head. Without a match the length
// is 0 and the whole document counts as the rest.
std::size_t JsonHeadLength(std::string_view document) {
  const std::size_t at = document.find("\n  \"sets\": ");
  return at == std::string_view::npos ? 0 : at + 1;
}

FormattedResult::FormattedResult(const CheckEngine& engine, Platform& platform, Format format,
                                 CheckDescription check, bool nulEnded, bool resultFile,
                                 bool escaped, std::function<void()> beforeOutput)
    : engine_(engine),
      format_(format),
      check_(std::move(check)),
      nulEnded_(nulEnded),
      resultFile_(resultFile),
      escaped_(escaped),
      beforeOutput_(std::move(beforeOutput)),
      file_(platform) {}

std::string FormattedResult::Render(bool allDone, bool complete) const {
  const std::vector<ResultSet> sets = ResultGroups(engine_);
  if (format_ == Format::kJson) {
    // Only a real deletion gives CountResult a number of deletions; for other actions and dry runs
    // it gets 0.
    const bool deleting = check_.action == ActionKind::kDelete && !check_.dryRun;
    if (allDone) {
      // Stands in for the outcomes to come: every entry of DeleteList done, or "would do" in a dry
      // run.
      const std::vector<ActionResult> all(
          engine_.DeleteList.Count(),
          ActionResult{check_.dryRun ? ActionOutcome::kWouldDo : ActionOutcome::kDone, {}});
      const std::size_t deleted = deleting ? all.size() : 0;
      return JsonDocument(engine_.Entries, sets, check_, all, CountResult(engine_, deleted),
                          std::nullopt, complete);
    }
    const std::size_t deleted =
        deleting ? static_cast<std::size_t>(std::max(0, engine_.DeletedCount)) : 0;
    return JsonDocument(engine_.Entries, sets, check_, engine_.LastActions.results,
                        CountResult(engine_, deleted), engine_.LastActions.freedBytes, complete);
  }
  if (resultFile_) {
    return GroupsText(engine_.Entries, sets, nulEnded_,
                      [](std::string_view p) { return ToListText(p); });
  }
  const bool escaped = escaped_;
  return GroupsText(engine_.Entries, sets, nulEnded_, [escaped](std::string_view p) {
    return escaped ? Escaped(p) : std::string(p);
  });
}

void FormattedResult::Output(std::string_view text, bool afterStop) {
  // The callback may be empty, and calling an empty std::function would throw.
  if (beforeOutput_) beforeOutput_();
  const bool ok = format_ == Format::kJson ? WriteOutputUtf8(text, afterStop) : WriteOutput(text);
  if (!ok) RaiseStreamError();
}

void FormattedResult::Prepare(const std::string& resultPath, std::span<const std::string_view>) {
  // Clears the state of an earlier Prepare. It does not call this class's own Discard, which would
  // finish a begun JSON document on standard output.
  file_.Discard();
  sent_ = false;
  headSent_ = 0;
  // As it will stand once every copy is deleted.
  const std::string bytes = Render(true, true);
  if (resultFile_) {
    file_.Prepare(resultPath, bytes);
  } else if (format_ == Format::kGroups) {
    // The groups text holds paths only and no outcomes, so it can go out whole before the actions.
    Output(bytes);
    sent_ = true;
  } else {
    // Room for the whole, with every "true" a "false" and the summary's
    // numbers grown; then the head.
    // A copy not acted on has a longer word and its reason.
    if (!ReserveOutput(bytes.size() + engine_.DeleteList.Count() * 64 + 64)) RaiseStreamError();
    const std::size_t head = JsonHeadLength(bytes);
    Output(std::string_view(bytes).substr(0, head));
    // Set only after the write succeeded, so that a failed one does not make Discard send the rest
    // of the document.
    headSent_ = head;
  }
}

void FormattedResult::Write(const std::string& resultPath, std::span<const std::string_view>) {
  const std::string bytes = Render(false, true);
  if (resultFile_) {
    // The prepared file, unless another file was named since or the
    // outcome differs from the one prepared for.
    file_.Commit(resultPath, bytes);
    return;
  }
  // Prepare has already written everything; the flag is cleared for the next result.
  if (sent_) {
    sent_ = false;
    return;
  }
  const std::size_t head = headSent_;
  // Cleared before the write, so that a Discard after a failure here does not send the rest a
  // second time. If no head was sent, the length is 0 and the whole document goes out.
  headSent_ = 0;
  Output(std::string_view(bytes).substr(head));
}

void FormattedResult::Discard() {
  file_.Discard();
  sent_ = false;
  // Nothing of a JSON document is out, so there is nothing to close; groups text already sent
  // stays as it is.
  if (headSent_ == 0) return;
  // A document begun on standard output is ended with what was done.
  const std::size_t head = headSent_;
  headSent_ = 0;
  try {
    // Takes the outcomes so far from the engine and marks the document as not complete; it
    // continues exactly where the head stopped.
    const std::string bytes = Render(false, false);
    Output(std::string_view(bytes).substr(head), true);
  } catch (...) {
    // The check's own error (or stop) is what velm reports.
  }
}

}  // namespace velm::cli
