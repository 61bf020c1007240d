/* The part of the Security framework's code-signing API that the
 * code-signing library uses, for the cross build only: Zig's bundled macOS
 * headers have no frameworks. Types, values and declarations are those of
 * the macOS SDK's Security headers (SecBase.h, CSCommon.h, SecCode.h,
 * SecStaticCode.h, SecRequirement.h), written for C++, the only language that
 * includes this; a native build on a Mac uses the SDK's own header. Every
 * function and constant here is listed in cmake/macos/Security.tbd and
 * nothing else is, so a use of anything more fails the cross build's link. */
#ifndef UPDATER_MACOS_SECURITY_H
#define UPDATER_MACOS_SECURITY_H

#include <CoreFoundation/CoreFoundation.h>
#include <stdint.h>

extern "C" {

/* SecBase.h */
enum : OSStatus {
  errSecSuccess = 0,
};

CFStringRef SecCopyErrorMessageString(OSStatus status, void *reserved);

/* CSCommon.h */
enum : OSStatus {
  errSecCSUnsigned = -67062,
  errSecCSReqFailed = -67050,
};

extern const CFStringRef kSecCFErrorArchitecture;
extern const CFStringRef kSecCFErrorResourceAdded;
extern const CFStringRef kSecCFErrorResourceAltered;
extern const CFStringRef kSecCFErrorResourceMissing;
extern const CFStringRef kSecCFErrorPath;

typedef const struct __SecCode *SecStaticCodeRef;
typedef struct __SecRequirement *SecRequirementRef;

typedef uint32_t SecCSFlags;
enum : SecCSFlags {
  kSecCSDefaultFlags = 0,
};

typedef uint32_t SecCodeSignatureFlags;
enum : SecCodeSignatureFlags {
  kSecCodeSignatureAdhoc = 0x0002,
};

/* SecCode.h */
enum : uint32_t {
  kSecCSSigningInformation = 1 << 1,
};

extern const CFStringRef kSecCodeInfoCertificates;
extern const CFStringRef kSecCodeInfoFlags;
extern const CFStringRef kSecCodeInfoIdentifier;
extern const CFStringRef kSecCodeInfoTeamIdentifier;

OSStatus SecCodeCopyDesignatedRequirement(SecStaticCodeRef code, SecCSFlags flags,
                                          SecRequirementRef *requirement);
OSStatus SecCodeCopySigningInformation(SecStaticCodeRef code, SecCSFlags flags,
                                       CFDictionaryRef *information);

/* SecStaticCode.h */
enum : uint32_t {
  kSecCSCheckAllArchitectures = 1 << 0,
  kSecCSCheckNestedCode = 1 << 3,
  kSecCSStrictValidate = 1 << 4,
};

OSStatus SecStaticCodeCreateWithPath(CFURLRef path, SecCSFlags flags, SecStaticCodeRef *staticCode);
OSStatus SecStaticCodeCheckValidityWithErrors(SecStaticCodeRef staticCode, SecCSFlags flags,
                                              SecRequirementRef requirement, CFErrorRef *errors);

/* SecRequirement.h */
OSStatus SecRequirementCreateWithString(CFStringRef text, SecCSFlags flags,
                                        SecRequirementRef *requirement);
OSStatus SecRequirementCopyString(SecRequirementRef requirement, SecCSFlags flags,
                                  CFStringRef *text);

}  // extern "C"

#endif
