// Extended attributes that travel with a copied file or directory: the code
// signatures of a bundle's scripts and resources live in them on macOS.
#pragma once

#include <string>

#include "errors/errors.h"

namespace fs {

// One end of an attribute copy: an open descriptor where the caller holds
// one (`fd` >= 0), else `path`, which is never followed if it is a link.
// `path` names the entry in errors either way.
struct XattrEntry {
  int fd;
  const std::string& path;
};

// Gives `to` every extended attribute of `from` that a copy carries, names
// and values byte for byte: on macOS all but the ones the system manages
// for each file itself (quarantine, privacy grants, provenance), on Linux
// those of the "user." namespace. A source file system without attributes
// has none to give; any other failure to read or set one is an error that
// names the entry and the attribute.
errors::Status CopyXattrs(XattrEntry from, XattrEntry to);

}  // namespace fs
