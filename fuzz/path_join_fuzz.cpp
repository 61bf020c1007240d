// Path joining and cleaning, checked against a cleaner written here from the
// rules (runs of "/" are one, "." goes, ".." takes the element before it or
// stays at the start of a relative path) and for what a clean path looks like.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "fs/path.h"

namespace {

using fuzz::Shown;

// Walks the elements between slashes and keeps a stack of them: empty and "." elements are
// dropped, ".." pops the last kept element unless that is itself "..", and otherwise stays only on
// a relative path. For example, "a/../../b" keeps "a", pops it, keeps "..", then "b", giving
// "../b", while "/../x" gives "/x".
std::string ReferenceClean(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  // The "<=" lets the loop see the empty element after a trailing "/"; start then passes the end
  // and the loop stops.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(start, end - start);
    start = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
      }
      continue;
    }
    kept.push_back(element);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  // Only a relative path can keep nothing (a rooted one is at least "/"), so "a/.." and "" both
  // clean to ".".
  return out.empty() ? "." : out;
}

// JoinPath is called with a brace list, so each element count needs its own call; the split below
// always yields one to four elements, and the default case takes four.
std::string Join(const std::vector<std::string_view>& e) {
  switch (e.size()) {
    case 1:
      return fs::JoinPath({e[0]});
    case 2:
      return fs::JoinPath({e[0], e[1]});
    case 3:
      return fs::JoinPath({e[0], e[1], e[2]});
    default:
      return fs::JoinPath({e[0], e[1], e[2], e[3]});
  }
}

std::string ShownList(const std::vector<std::string_view>& elements) {
  std::string out = "elements";
  for (std::string_view e : elements) out += " " + Shown(e);
  return out;
}

// What every non-empty join result looks like.
void CheckClean(std::string_view path, const std::string& shown) {
  FUZZ_CHECK(fs::CleanPath(path) == path, "a joined path is clean", shown);
  FUZZ_CHECK(path.find("//") == std::string_view::npos, "a joined path holds no //", shown);
  FUZZ_CHECK(path.find("/./") == std::string_view::npos && !path.ends_with("/.") &&
                 (path == "." || !path.starts_with("./")),
             "a joined path holds no . element", shown);
  FUZZ_CHECK(path == "/" || !path.ends_with('/'), "only the root ends in /", shown);
  FUZZ_CHECK(!path.starts_with('/') ||
                 (path.find("/../") == std::string_view::npos && !path.ends_with("/..")),
             "a rooted path holds no .. element", shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Elements are separated by NUL bytes, which no path can hold; at most four.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> elements;
  // After the fourth element any further bytes are not split off, though the whole input is still
  // cleaned below.
  for (std::size_t start = 0; elements.size() < 4;) {
    const std::size_t end = input.find('\0', start);
    // With no NUL left, substr with npos takes the rest of the input.
    elements.push_back(input.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }

  // The expected join skips empty elements, so they add no separator: {"a", "", "b"} gives "a/b".
  std::string whole;
  bool any = false;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (any) whole += '/';
    whole += e;
    any = true;
  }
  const std::string joined = Join(elements);
  const std::string shown = ShownList(elements) + "\njoined " + Shown(joined);
  // Joining only empty elements must give the empty text, not the "." that cleaning gives.
  if (!any) {
    FUZZ_CHECK(joined.empty(), "joining only empty elements gives the empty text", shown);
    return 0;
  }
  FUZZ_CHECK(joined == ReferenceClean(whole), "joining cleans like the reference",
             shown + "\nreference " + Shown(ReferenceClean(whole)));
  CheckClean(joined, shown);
  FUZZ_CHECK(fs::JoinPath({joined}) == joined && fs::JoinPath({joined, ""}) == joined,
             "joining a joined path again changes nothing", shown);
  // Here the NUL separators stay inside the path as ordinary bytes of one element.
  FUZZ_CHECK(fs::CleanPath(input) == ReferenceClean(input), "cleaning agrees with the reference",
             "path " + Shown(input) + "\ncleaned " + Shown(fs::CleanPath(input)) + "\nreference " +
                 Shown(ReferenceClean(input)));
  // With four elements only the first three take part.
  if (elements.size() >= 3) {
    // Joining in steps gives the same path as joining at once.
    const std::string stepwise =
        fs::JoinPath({fs::JoinPath({elements[0], elements[1]}), elements[2]});
    const std::string at_once = fs::JoinPath({elements[0], elements[1], elements[2]});
    FUZZ_CHECK(stepwise == at_once, "joining in steps equals joining at once",
               shown + "\nstepwise " + Shown(stepwise) + "\nat once " + Shown(at_once));
  }
  return 0;
}
