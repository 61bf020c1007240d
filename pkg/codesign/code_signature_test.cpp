// The system's code signing read and checked on real code: /bin/ls (signed
// by Apple's certificate, as every program of the system is) and copies of
// it that codesign(1) signs again ad hoc or strips, or that have one byte
// changed, and a small bundle with a changed resource.
#include "codesign/code_signature.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fs/testing/files.h"
#include "fs/testing/temp_dir.h"
#include "sys/testing/run.h"

namespace codesign {
namespace {

constexpr const char* kSystemProgram = "/bin/ls";

// /bin/ls's own signature: the requirement every other case is checked
// against.
Signature SystemSignature() {
  auto signature = ReadSignature(kSystemProgram);
  EXPECT_TRUE(signature.ok()) << signature.error().message();
  return signature.ok() ? signature.value() : Signature{};
}

void Copy(const std::string& from, const std::string& to) {
  fs::testing::WriteFile(to, fs::testing::ReadFile(from), 0755);
}

void Codesign(const std::string& arguments, const std::string& path) {
  ASSERT_TRUE(sys::testing::Run("/usr/bin/codesign " + arguments + " '" + path + "' 2>/dev/null"))
      << "codesign " << arguments << " " << path;
}

// Flips one bit a third of the way into the code of the Mach-O file at
// `path` (into its first architecture, in a universal file), well before
// the signature at the end.
void ChangeOneCodeByte(const std::string& path) {
  std::string bytes = fs::testing::ReadFile(path);
  auto big_endian = [&](size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
  };
  size_t start = 0;
  size_t size = bytes.size();
  if (bytes.size() >= 24 && big_endian(0) == 0xCAFEBABE) {
    start = big_endian(16);
    size = big_endian(20);
  }
  ASSERT_LE(start + size, bytes.size()) << path;
  bytes[start + size / 3] ^= 1;
  fs::testing::WriteFile(path, bytes, 0755);
}

TEST(CodeSignature, IsSupported) {
  EXPECT_TRUE(Supported());
}

TEST(CodeSignature, SystemProgramIsSignedWithACertificate) {
  Signature signature = SystemSignature();
  EXPECT_EQ(signature.signer, Signer::kCertificate);
  EXPECT_EQ(signature.identifier, "com.apple.ls");
  EXPECT_NE(signature.designated_requirement.find("com.apple.ls"), std::string::npos)
      << signature.designated_requirement;
}

TEST(CodeSignature, ReadsAndChecksAgainstTheSystemProgramsRequirement) {
  fs::testing::ScopedTempDir dir;
  std::string adhoc = dir / "ls-adhoc";
  Copy(kSystemProgram, adhoc);
  Codesign("--force --sign -", adhoc);
  std::string unsigned_copy = dir / "ls-unsigned";
  Copy(kSystemProgram, unsigned_copy);
  Codesign("--remove-signature", unsigned_copy);
  std::string requirement = SystemSignature().designated_requirement;
  ASSERT_FALSE(requirement.empty());

  struct Case {
    const char* name;
    std::string path;
    Signer signer;
    Verdict verdict;
  };
  const Case cases[] = {
      {"the program itself", kSystemProgram, Signer::kCertificate, Verdict::kValid},
      {"signed again ad hoc", adhoc, Signer::kAdHoc, Verdict::kRequirementNotMet},
      {"signature removed", unsigned_copy, Signer::kUnsigned, Verdict::kUnsigned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = ReadSignature(c.path);
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(read.value().signer, c.signer);
    EXPECT_EQ(read.value().identifier.empty(), c.signer == Signer::kUnsigned);
    EXPECT_EQ(read.value().designated_requirement.empty(), c.signer != Signer::kCertificate);

    auto check = CheckSignature(c.path, requirement);
    ASSERT_TRUE(check.ok()) << check.error().message();
    EXPECT_EQ(check.value().verdict, c.verdict);
    EXPECT_EQ(check.value().detail, "");
    EXPECT_EQ(check.value().signature.signer, c.signer);
    EXPECT_EQ(check.value().signature.identifier, read.value().identifier);
  }
}

TEST(CodeSignature, ChangedCodeIsInvalid) {
  fs::testing::ScopedTempDir dir;
  std::string changed = dir / "ls-changed";
  Copy(kSystemProgram, changed);
  ChangeOneCodeByte(changed);

  auto check = CheckSignature(changed, SystemSignature().designated_requirement);
  ASSERT_TRUE(check.ok()) << check.error().message();
  EXPECT_EQ(check.value().verdict, Verdict::kInvalid);
  EXPECT_NE(check.value().detail, "");
}

TEST(CodeSignature, ChangedResourceIsInvalidAndNamed) {
  fs::testing::ScopedTempDir dir;
  std::string app = dir / "Sample.app";
  fs::testing::WriteFile(app + "/Contents/Info.plist",
                         R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleExecutable</key><string>Sample</string>
<key>CFBundleIdentifier</key><string>com.example.sample</string>
<key>CFBundlePackageType</key><string>APPL</string>
</dict></plist>
)");
  Copy(kSystemProgram, app + "/Contents/MacOS/Sample");
  fs::testing::WriteFile(app + "/Contents/Resources/data.txt", "as signed\n");
  Codesign("--force --sign -", app);
  auto read = ReadSignature(app);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read.value().signer, Signer::kAdHoc);
  EXPECT_EQ(read.value().identifier, "com.example.sample");

  fs::testing::WriteFile(app + "/Contents/Resources/data.txt", "changed\n");
  // A requirement the bundle meets, so that only the changed resource can
  // fail the check.
  auto check = CheckSignature(app, R"(identifier "com.example.sample")");
  ASSERT_TRUE(check.ok()) << check.error().message();
  EXPECT_EQ(check.value().verdict, Verdict::kInvalid);
  const std::string& detail = check.value().detail;
  EXPECT_NE(detail.find("(altered: "), std::string::npos) << detail;
  EXPECT_NE(detail.find("/Sample.app/Contents/Resources/data.txt"), std::string::npos) << detail;
}

TEST(CodeSignature, CheckThatCannotRunIsAnError) {
  fs::testing::ScopedTempDir dir;
  std::string missing = dir / "missing";
  auto read = ReadSignature(missing);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind(), errors::Kind::kNotFound);
  EXPECT_NE(read.error().message().find(missing), std::string::npos) << read.error().message();

  auto no_code = CheckSignature(missing, SystemSignature().designated_requirement);
  ASSERT_FALSE(no_code.ok());
  EXPECT_EQ(no_code.error().kind(), errors::Kind::kNotFound);

  auto bad_requirement = CheckSignature(kSystemProgram, "identifier and or");
  ASSERT_FALSE(bad_requirement.ok());
  EXPECT_NE(bad_requirement.error().message().find("parse requirement identifier and or: "),
            std::string::npos)
      << bad_requirement.error().message();
}

}  // namespace
}  // namespace codesign
