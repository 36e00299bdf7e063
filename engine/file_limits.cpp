/*
 * Turns a path pattern into tokens, matches whole paths against them, and tests whether a path
 * begins with a folder. The PathGlob constructor folds the pattern's letters and writes each
 * separator as kPathSeparator; Matches folds the path's letters as it goes and expects that same
 * separator in it. Matching keeps the set of reachable prefix lengths for each token instead of
 * backtracking, so the work grows with tokens times path length.
 */
#include "engine/file_limits.h"

#include "platform/path_rules.h"

namespace velm {
namespace {

char Folded(char c) {
  return kFoldsLetterCase && c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool IsSeparator(char c) {
  return c == '/' || c == kPathSeparator;
}

// "\" escapes where it is no separator.
bool IsEscape(char c) {
  return c == '\\' && kPathSeparator != '\\';
}

}  // namespace

PathGlob::PathGlob(std::string_view pattern) : pattern_(pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    Token t;
    if (c == '*') {
      if (i + 1 < pattern.size() && pattern[i + 1] == '*') {
        ++i;
        while (i + 1 < pattern.size() && pattern[i + 1] == '*') ++i;
        const bool folders = i + 1 < pattern.size() && IsSeparator(pattern[i + 1]);
        if (folders) ++i;
        t.kind = folders ? Kind::kAnyFolders : Kind::kAnyPath;
      } else {
        t.kind = Kind::kStar;
      }
    } else if (c == '?') {
      t.kind = Kind::kAnyChar;
    } else if (c == '[' && pattern.find(']', i + 2) != std::string_view::npos) {
      std::size_t j = i + 1;
      t.kind = Kind::kSet;
      if (pattern[j] == '!' || pattern[j] == '^') {
        t.negated = true;
        ++j;
      }
      // A "]" right after the opening stands for itself.
      for (bool first = true; j < pattern.size() && (first || pattern[j] != ']'); first = false) {
        char lo = pattern[j++];
        if (IsEscape(lo) && j < pattern.size()) lo = pattern[j++];
        char hi = lo;
        // A "-" just before the "]" stands for itself: "[a-]" holds "a" and "-".
        if (j + 1 < pattern.size() && pattern[j] == '-' && pattern[j + 1] != ']') {
          hi = pattern[j + 1];
          j += 2;
        }
        // A single character is stored as a range from itself to itself.
        t.set.push_back(Folded(lo));
        t.set.push_back(Folded(hi));
      }
      if (j >= pattern.size()) {  // no closing "]": a plain "["
        // i stays on the "[", so the rest is read again as ordinary tokens: "[!]" matches just
        // those three characters.
        t = Token();
        t.c = '[';
      } else {
        i = j;
      }
    } else if (IsSeparator(c)) {
      t.c = kPathSeparator;
    } else {
      // A "\" at the very end has nothing to escape and stands for itself.
      if (IsEscape(c) && i + 1 < pattern.size()) ++i;
      t.c = Folded(pattern[i]);
    }
    tokens_.push_back(std::move(t));
  }
}

bool PathGlob::Matches(std::string_view path) const {
  // can[k]: the tokens so far match path's first k characters.
  const std::size_t n = path.size();
  std::vector<char> can(n + 1, 0), next(n + 1, 0);
  can[0] = 1;
  for (const Token& t : tokens_) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;  // can[j] for some j below k
    for (std::size_t k = 0; k <= n; ++k) {
      const char p = k > 0 ? path[k - 1] : 0;
      switch (t.kind) {
        case Kind::kChar:
          next[k] = k > 0 && can[k - 1] && Folded(p) == t.c;
          break;
        case Kind::kAnyChar:
          next[k] = k > 0 && can[k - 1] && p != kPathSeparator;
          break;
        case Kind::kSet:
          if (k > 0 && can[k - 1] && p != kPathSeparator) {
            bool in = false;
            const char f = Folded(p);
            for (std::size_t s = 0; s + 1 < t.set.size() && !in; s += 2) {
              in = static_cast<unsigned char>(f) >= static_cast<unsigned char>(t.set[s]) &&
                   static_cast<unsigned char>(f) <= static_cast<unsigned char>(t.set[s + 1]);
            }
            // A negated set still refuses the separator, by the test above.
            next[k] = in != t.negated;
          }
          break;
        case Kind::kStar:
          // Either the star takes nothing, or it extends a match ending one character earlier.
          next[k] = can[k] || (k > 0 && next[k - 1] && p != kPathSeparator);
          break;
        case Kind::kAnyPath:
          next[k] = can[k] || (k > 0 && next[k - 1]);
          break;
        case Kind::kAnyFolders:
          // On "a/b/x", starting from 0, this reaches 0, 2 and 4: nothing, or whole folders up to
          // a separator.
          next[k] = can[k] || (k > 0 && p == kPathSeparator && any);
          break;
      }
      any = any || can[k];
    }
    can.swap(next);
  }
  return can[n] != 0;
}

bool FolderHolds(std::string_view folder, std::string_view path) {
  // The folder itself counts as held. Its closing separator is what keeps "/a/" from holding
  // "/ab/x".
  if (path.size() < folder.size()) return false;
  for (std::size_t i = 0; i < folder.size(); ++i) {
    if (Folded(folder[i]) != Folded(path[i])) return false;
  }
  return true;
}

}  // namespace velm
