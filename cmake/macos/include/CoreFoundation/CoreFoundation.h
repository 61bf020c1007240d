/* The part of Core Foundation that the code-signing library uses, for the
 * cross build only: Zig's bundled macOS headers have no frameworks. Types,
 * values and declarations are those of the macOS SDK's CoreFoundation headers
 * (CFBase.h, CFArray.h, CFDictionary.h, CFNumber.h, CFError.h, CFString.h,
 * CFURL.h), written for C++, the only language that includes this; a native
 * build on a Mac uses the SDK's own header. Every function here is listed in
 * cmake/macos/CoreFoundation.tbd and nothing else is, so a call to anything
 * more fails the cross build's link. */
#ifndef UPDATER_MACOS_COREFOUNDATION_H
#define UPDATER_MACOS_COREFOUNDATION_H

#include <MacTypes.h>

extern "C" {

/* CFBase.h */
typedef unsigned long CFTypeID;
typedef signed long CFIndex;
typedef const void *CFTypeRef;
typedef const struct __CFString *CFStringRef;
typedef const struct __CFAllocator *CFAllocatorRef;
typedef struct {
  CFIndex location;
  CFIndex length;
} CFRange;

CFTypeID CFGetTypeID(CFTypeRef cf);
void CFRelease(CFTypeRef cf);

/* CFArray.h */
typedef const struct __CFArray *CFArrayRef;

CFTypeID CFArrayGetTypeID(void);
CFIndex CFArrayGetCount(CFArrayRef theArray);
const void *CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);

/* CFDictionary.h */
typedef const struct __CFDictionary *CFDictionaryRef;

const void *CFDictionaryGetValue(CFDictionaryRef theDict, const void *key);

/* CFNumber.h */
typedef const struct __CFNumber *CFNumberRef;
enum CFNumberType : CFIndex {
  kCFNumberSInt64Type = 4,
};

CFTypeID CFNumberGetTypeID(void);
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void *valuePtr);

/* CFError.h */
typedef struct __CFError *CFErrorRef;

CFDictionaryRef CFErrorCopyUserInfo(CFErrorRef err);

/* CFString.h */
typedef UInt32 CFStringEncoding;
enum CFStringBuiltInEncodings : CFStringEncoding {
  kCFStringEncodingUTF8 = 0x08000100,
};

CFTypeID CFStringGetTypeID(void);
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8 *bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
CFIndex CFStringGetLength(CFStringRef theString);
CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding,
                         UInt8 lossByte, Boolean isExternalRepresentation, UInt8 *buffer,
                         CFIndex maxBufLen, CFIndex *usedBufLen);

/* CFURL.h */
typedef const struct __CFURL *CFURLRef;
enum CFURLPathStyle : CFIndex {
  kCFURLPOSIXPathStyle = 0,
};

CFTypeID CFURLGetTypeID(void);
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator, const UInt8 *buffer,
                                                 CFIndex bufLen, Boolean isDirectory);
CFURLRef CFURLCopyAbsoluteURL(CFURLRef relativeURL);
CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle);

}  // extern "C"

#endif
