// Lexical path helpers: joining, cleaning, the directory and the last
// element; the file system is never consulted.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace fs {

// The shortest path equal to `path` by lexical rules: runs of "/" become one,
// "." elements go, ".." removes the element before it (at the start of a
// rooted path it is dropped), no trailing "/" except for the root, and an
// empty result is ".".
std::string CleanPath(std::string_view path);

// Joins the non-empty elements with "/" and cleans the result; all elements
// empty gives "".
std::string JoinPath(std::initializer_list<std::string_view> elements);

// The directory that holds the entry `path` names: its last element goes,
// with the separators around it ("a/b/" gives "a"); "/" for an entry in the
// root, "." when there is no "/".
std::string DirName(std::string_view path);

// The part of `path` after its last "/" (the whole path when it has none).
std::string_view BaseName(std::string_view path);

}  // namespace fs
