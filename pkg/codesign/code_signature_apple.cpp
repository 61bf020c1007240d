// Code signing on Apple systems, through the Security framework's C API and
// Core Foundation. The cross build reads stand-ins of the two umbrella
// headers (cmake/macos/include); a build on a Mac reads the SDK's.
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "code_signature.h"

namespace codesign {
namespace {

// Owns one Core Foundation object (what a Create or Copy call returned) and
// releases it once.
template <typename Ref>
class CFHandle {
 public:
  CFHandle() = default;
  explicit CFHandle(Ref ref) : ref_(ref) {}
  CFHandle(CFHandle&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
  CFHandle& operator=(CFHandle&& other) noexcept {
    if (this != &other) {
      reset();
      ref_ = std::exchange(other.ref_, nullptr);
    }
    return *this;
  }
  CFHandle(const CFHandle&) = delete;
  CFHandle& operator=(const CFHandle&) = delete;
  ~CFHandle() { reset(); }

  Ref get() const { return ref_; }
  // Where a call that hands back a new object stores it.
  Ref* out() {
    reset();
    return &ref_;
  }

 private:
  void reset() {
    if (ref_ != nullptr) CFRelease(ref_);
    ref_ = nullptr;
  }

  Ref ref_ = nullptr;
};

// `value` as a `Ref` when it is an object of the type `type_id` names;
// nullptr otherwise (also for nullptr).
template <typename Ref>
Ref As(const void* value, CFTypeID type_id) {
  if (value == nullptr || CFGetTypeID(value) != type_id) return nullptr;
  return static_cast<Ref>(value);
}

std::string Utf8(CFStringRef text) {
  CFRange all = {0, CFStringGetLength(text)};
  CFIndex size = 0;
  CFStringGetBytes(text, all, kCFStringEncodingUTF8, 0, false, nullptr, 0, &size);
  std::string out(static_cast<size_t>(size), '\0');
  CFStringGetBytes(text, all, kCFStringEncodingUTF8, 0, false, reinterpret_cast<UInt8*>(out.data()),
                   size, &size);
  out.resize(static_cast<size_t>(size));
  return out;
}

// The system's words for `status`, as this program's messages are written:
// lower case first, no full stop.
std::string StatusText(OSStatus status) {
  CFHandle<CFStringRef> message(SecCopyErrorMessageString(status, nullptr));
  std::string text =
      message.get() != nullptr ? Utf8(message.get()) : "OSStatus " + std::to_string(status);
  if (!text.empty() && text.back() == '.') text.pop_back();
  // "The specified item..." but not "UNIX ...".
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

errors::Error SecError(std::string_view op, std::string_view what, OSStatus status) {
  std::string message(op);
  message += ' ';
  message += what;
  message += ": ";
  message += StatusText(status);
  return errors::Error(message);
}

// A path or a name from a code-signing error's details: a file URL as its
// absolute path, a text as it is; empty for anything else.
std::string PlaceText(const void* value) {
  if (auto text = As<CFStringRef>(value, CFStringGetTypeID())) return Utf8(text);
  auto url = As<CFURLRef>(value, CFURLGetTypeID());
  if (url == nullptr) return "";
  CFHandle<CFURLRef> absolute(CFURLCopyAbsoluteURL(url));
  if (absolute.get() == nullptr) return "";
  CFHandle<CFStringRef> path(CFURLCopyFileSystemPath(absolute.get(), kCFURLPOSIXPathStyle));
  return path.get() != nullptr ? Utf8(path.get()) : "";
}

// Where a validation failed, from its error's details: " (altered: /path)",
// naming the first file of each kind and the architecture and nested code
// concerned, whichever the system gave; empty when it gave none.
std::string WhereText(CFErrorRef error) {
  if (error == nullptr) return "";
  CFHandle<CFDictionaryRef> info(CFErrorCopyUserInfo(error));
  if (info.get() == nullptr) return "";
  const std::pair<CFStringRef, const char*> keys[] = {
      {kSecCFErrorResourceAltered, "altered"},
      {kSecCFErrorResourceAdded, "added"},
      {kSecCFErrorResourceMissing, "missing"},
      {kSecCFErrorArchitecture, "architecture"},
      {kSecCFErrorPath, "path"},
  };
  std::string where;
  for (const auto& [key, label] : keys) {
    const void* value = CFDictionaryGetValue(info.get(), key);
    // Files come as a list of every one found; the first says where.
    if (auto list = As<CFArrayRef>(value, CFArrayGetTypeID())) {
      value = CFArrayGetCount(list) > 0 ? CFArrayGetValueAtIndex(list, 0) : nullptr;
    }
    std::string place = PlaceText(value);
    if (place.empty()) continue;
    where += where.empty() ? " (" : ", ";
    where += label;
    where += ": ";
    where += place;
  }
  if (!where.empty()) where += ')';
  return where;
}

errors::Result<CFHandle<SecStaticCodeRef>> OpenCode(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errors::SysError("stat", path, errno);
  CFHandle<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
      nullptr, reinterpret_cast<const UInt8*>(path.data()), static_cast<CFIndex>(path.size()),
      S_ISDIR(st.st_mode) ? true : false));
  if (url.get() == nullptr) return errors::Error("open code " + path + ": not a file URL");
  CFHandle<SecStaticCodeRef> code;
  OSStatus status = SecStaticCodeCreateWithPath(url.get(), kSecCSDefaultFlags, code.out());
  if (status != errSecSuccess) return SecError("open code", path, status);
  return code;
}

// What the signature of `code` (found at `path`) says.
errors::Result<Signature> SignatureOf(SecStaticCodeRef code, const std::string& path) {
  CFHandle<CFDictionaryRef> info;
  OSStatus status = SecCodeCopySigningInformation(code, kSecCSSigningInformation, info.out());
  if (status != errSecSuccess) return SecError("read signature of", path, status);

  Signature signature;
  // Unsigned code has no identifier, and nothing else to read.
  auto identifier = As<CFStringRef>(CFDictionaryGetValue(info.get(), kSecCodeInfoIdentifier),
                                    CFStringGetTypeID());
  if (identifier == nullptr) return signature;
  signature.identifier = Utf8(identifier);

  int64_t flags = 0;
  if (auto number = As<CFNumberRef>(CFDictionaryGetValue(info.get(), kSecCodeInfoFlags),
                                    CFNumberGetTypeID())) {
    CFNumberGetValue(number, kCFNumberSInt64Type, &flags);
  }
  auto certificates = As<CFArrayRef>(CFDictionaryGetValue(info.get(), kSecCodeInfoCertificates),
                                     CFArrayGetTypeID());
  bool adhoc = (flags & kSecCodeSignatureAdhoc) != 0;
  if (adhoc || certificates == nullptr || CFArrayGetCount(certificates) == 0) {
    signature.signer = Signer::kAdHoc;
    return signature;
  }

  signature.signer = Signer::kCertificate;
  if (auto team = As<CFStringRef>(CFDictionaryGetValue(info.get(), kSecCodeInfoTeamIdentifier),
                                  CFStringGetTypeID())) {
    signature.team_id = Utf8(team);
  }
  CFHandle<SecRequirementRef> requirement;
  status = SecCodeCopyDesignatedRequirement(code, kSecCSDefaultFlags, requirement.out());
  if (status != errSecSuccess) return SecError("read designated requirement of", path, status);
  CFHandle<CFStringRef> text;
  status = SecRequirementCopyString(requirement.get(), kSecCSDefaultFlags, text.out());
  if (status != errSecSuccess) return SecError("read designated requirement of", path, status);
  signature.designated_requirement = Utf8(text.get());
  return signature;
}

}  // namespace

bool Supported() {
  return true;
}

errors::Result<Signature> ReadSignature(const std::string& path) {
  auto code = OpenCode(path);
  if (!code.ok()) return code.error();
  return SignatureOf(code.value().get(), path);
}

errors::Result<Check> CheckSignature(const std::string& path, const std::string& requirement) {
  auto code = OpenCode(path);
  if (!code.ok()) return code.error();

  CFHandle<CFStringRef> text(CFStringCreateWithBytes(
      nullptr, reinterpret_cast<const UInt8*>(requirement.data()),
      static_cast<CFIndex>(requirement.size()), kCFStringEncodingUTF8, false));
  if (text.get() == nullptr) {
    return errors::Error("parse requirement " + requirement + ": not UTF-8 text");
  }
  CFHandle<SecRequirementRef> compiled;
  OSStatus status = SecRequirementCreateWithString(text.get(), kSecCSDefaultFlags, compiled.out());
  if (status != errSecSuccess) return SecError("parse requirement", requirement, status);

  CFHandle<CFErrorRef> error;
  status = SecStaticCodeCheckValidityWithErrors(
      code.value().get(),
      kSecCSCheckAllArchitectures | kSecCSCheckNestedCode | kSecCSStrictValidate, compiled.get(),
      error.out());
  Check check;
  switch (status) {
    case errSecSuccess:
      check.verdict = Verdict::kValid;
      break;
    case errSecCSUnsigned:
      check.verdict = Verdict::kUnsigned;
      break;
    case errSecCSReqFailed:
      check.verdict = Verdict::kRequirementNotMet;
      break;
    default:
      check.verdict = Verdict::kInvalid;
      check.detail = StatusText(status) + WhereText(error.get());
      break;
  }

  auto signature = SignatureOf(code.value().get(), path);
  if (signature.ok()) {
    check.signature = std::move(signature.value());
  } else if (check.verdict != Verdict::kInvalid) {
    // A signature that does not hold may not read either; one that held
    // must.
    return signature.error();
  }
  return check;
}

}  // namespace codesign
