// The version resource of a Windows binary, read from its bytes: a small
// image made here, its damaged forms, and (in the windows build) the
// deliverables themselves.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/pe_image.h"
#include "host/plugin_library.h"
#include "tests/built_plugins.h"

namespace {

using Bytes = std::vector<unsigned char>;

void put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<unsigned char>(v);
  b[at + 1] = static_cast<unsigned char>(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<unsigned char>(v >> (8 * k));
}

// A version block as the resource compiler writes it: length, value length,
// type, UTF-16 key, value and children each on 4 bytes.
struct Block {
  std::string key;
  Bytes value;
  bool text = false;
  std::vector<Block> children;
};

void pad4(Bytes& out) {
  while (out.size() % 4) out.push_back(0);
}

void writeUtf16(Bytes& out, const std::string& ascii) {
  for (char c : ascii) {
    out.push_back(static_cast<unsigned char>(c));
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(0);
}

void writeBlock(Bytes& out, const Block& block) {
  const size_t start = out.size();
  out.resize(start + 6);
  writeUtf16(out, block.key);
  pad4(out);
  out.insert(out.end(), block.value.begin(), block.value.end());
  for (const Block& child : block.children) {
    pad4(out);
    writeBlock(out, child);
  }
  put16(out, start, static_cast<uint32_t>(out.size() - start));
  put16(out, start + 2,
        static_cast<uint32_t>(block.text ? block.value.size() / 2 : block.value.size()));
  put16(out, start + 4, block.text ? 1 : 0);
}

Block textValue(const std::string& key, const std::string& text) {
  Block b{key, {}, true, {}};
  writeUtf16(b.value, text);
  return b;
}

// A text value given as UTF-16 code units, as they stand in the file.
Block unitsValue(const std::string& key, const std::vector<uint16_t>& units) {
  Block b{key, {}, true, {}};
  for (uint16_t u : units) {
    b.value.push_back(static_cast<unsigned char>(u));
    b.value.push_back(static_cast<unsigned char>(u >> 8));
  }
  b.value.push_back(0);
  b.value.push_back(0);
  return b;
}

Bytes versionInfo(uint32_t fileMs, uint32_t fileLs, uint32_t signature = 0xFEEF04BD) {
  Bytes fixed(52, 0);
  put32(fixed, 0, signature);
  put32(fixed, 4, 0x10000);
  put32(fixed, 8, fileMs);
  put32(fixed, 12, fileLs);
  put32(fixed, 16, fileMs);
  put32(fixed, 20, fileLs);
  Block table{"040904B0",
              {},
              true,
              {textValue("FileDescription", "BPM Clock2"), textValue("FileVersion", "1.2.0"),
               textValue("OriginalFilename", "tempoclock.dll"),
               // U+00DC, a pair for U+1F3B5, a lone high surrogate, then "x"
               unitsValue("Comments", {0x00DC, 'b', 0xD83C, 0xDFB5, 0xD800, 'x'})}};
  Block root{"VS_VERSION_INFO",
             fixed,
             false,
             {Block{"StringFileInfo", {}, true, {table}}, Block{"VarFileInfo", {}, true, {}}}};
  Bytes out;
  writeBlock(out, root);
  return out;
}

// Where the pieces of the small image are (file offsets; the one section,
// .rsrc, maps RVA 0x1000 to file offset 0x200).
constexpr size_t kPe = 0x40, kOptional = kPe + 24, kDirectories = kOptional + 96;
constexpr size_t kResourceField = kDirectories + 16;
constexpr size_t kSection = 0x200, kTypeDir = kSection, kNameDir = kSection + 0x18,
                 kLangDir = kSection + 0x30, kDataEntry = kSection + 0x48, kInfo = kSection + 0x60;

Bytes imageWith(const Bytes& info) {
  Bytes b(kInfo + info.size() + 0x20, 0);
  b[0] = 'M';
  b[1] = 'Z';
  put32(b, 0x3C, kPe);
  std::memcpy(&b[kPe], "PE\0\0", 4);
  put16(b, kPe + 4, 0x14C);
  put16(b, kPe + 6, 1);      // one section
  put16(b, kPe + 20, 0xE0);  // optional header size
  put16(b, kOptional, 0x10B);
  put32(b, kOptional + 92, 16);
  put32(b, kResourceField, 0x1000);
  put32(b, kResourceField + 4, static_cast<uint32_t>(b.size() - kSection));
  const size_t table = kOptional + 0xE0;
  std::memcpy(&b[table], ".rsrc", 5);
  const uint32_t size = static_cast<uint32_t>(b.size() - kSection);
  put32(b, table + 8, size);
  put32(b, table + 12, 0x1000);
  put32(b, table + 16, size);
  put32(b, table + 20, kSection);
  // type 16 -> name 1 -> language 0x409 -> the data entry
  put16(b, kTypeDir + 14, 1);
  put32(b, kTypeDir + 16, 16);
  put32(b, kTypeDir + 20, 0x80000000u | (kNameDir - kSection));
  put16(b, kNameDir + 14, 1);
  put32(b, kNameDir + 16, 1);
  put32(b, kNameDir + 20, 0x80000000u | (kLangDir - kSection));
  put16(b, kLangDir + 14, 1);
  put32(b, kLangDir + 16, 0x409);
  put32(b, kLangDir + 20, kDataEntry - kSection);
  put32(b, kDataEntry, static_cast<uint32_t>(0x1000 + kInfo - kSection));
  put32(b, kDataEntry + 4, static_cast<uint32_t>(info.size()));
  std::memcpy(&b[kInfo], info.data(), info.size());
  return b;
}

Bytes with32(Bytes b, size_t at, uint32_t v) {
  put32(b, at, v);
  return b;
}

TEST(PeVersion, ReadsTheFixedNumbersAndTheStrings) {
  std::string why;
  const auto tables = host::readPeTables(imageWith(versionInfo(0x10002, 0x30004)), &why);
  ASSERT_TRUE(tables) << why;
  ASSERT_TRUE(tables->version) << tables->versionProblem;
  EXPECT_EQ(tables->version->fileText(), "1.2.3.4");
  EXPECT_EQ(tables->version->product[1], 2);
  EXPECT_EQ(tables->version->text("FileDescription"), "BPM Clock2");
  EXPECT_EQ(tables->version->text("FileVersion"), "1.2.0");
  EXPECT_EQ(tables->version->text("OriginalFilename"), "tempoclock.dll");
  EXPECT_EQ(tables->version->text("NoSuchKey"), "");
  EXPECT_EQ(tables->version->text("Comments"),
            "\xC3\x9C"
            "b"
            "\xF0\x9F\x8E\xB5"
            "\xEF\xBF\xBD"
            "x");
  EXPECT_EQ(tables->versionProblem, "");
}

TEST(PeVersion, AnImageWithoutOneHasNoVersionAndNoProblem) {
  const Bytes plain = with32(imageWith(versionInfo(1, 0)), kResourceField, 0);
  const auto tables = host::readPeTables(plain);
  ASSERT_TRUE(tables);
  EXPECT_FALSE(tables->version);
  EXPECT_EQ(tables->versionProblem, "");
  // A resource tree without a version type is no problem either.
  const auto other = host::readPeTables(with32(imageWith(versionInfo(1, 0)), kTypeDir + 16, 3));
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->version);
  EXPECT_EQ(other->versionProblem, "");
}

// A damaged resource leaves the version out with the reason, and the image's
// other tables are still read; nothing is read outside the bytes.
TEST(PeVersion, DamagedResourcesGiveNoVersionAndTheReason) {
  const Bytes good = versionInfo(0x10002, 0);
  Bytes zeroLength = good;
  put16(zeroLength, 0, 0);
  Bytes longerThanData = good;
  put16(longerThanData, 0, static_cast<uint32_t>(good.size() + 100));
  Bytes wrongKey = good;
  wrongKey[6] = 'X';
  Bytes endlessKey(40, 'A');  // no NUL in the block
  put16(endlessKey, 0, 40);
  const struct {
    const char* what;
    Bytes image;
    const char* reason;
  } cases[] = {
      {"data far outside", with32(imageWith(good), kDataEntry, 0x7FFFFFF0), "outside the file"},
      {"data size past the end", with32(imageWith(good), kDataEntry + 4, 0x10000),
       "outside the file"},
      {"name level not a directory", with32(imageWith(good), kTypeDir + 20, kNameDir - kSection),
       "damaged"},
      {"directory pointing at itself", with32(imageWith(good), kTypeDir + 20, 0x80000000u),
       "damaged"},
      {"subdirectory beyond the tree", with32(imageWith(good), kNameDir + 20, 0x80FFFFF0u),
       "damaged"},
      {"entry count past the tree", with32(imageWith(good), kTypeDir + 12, 0x0001FFFFu), "damaged"},
      {"language level without entries", with32(imageWith(good), kLangDir + 12, 0), "damaged"},
      {"block of length 0", imageWith(zeroLength), "VS_VERSION_INFO"},
      {"block longer than its data", imageWith(longerThanData), "VS_VERSION_INFO"},
      {"another key", imageWith(wrongKey), "VS_VERSION_INFO"},
      {"key without an end", imageWith(endlessKey), "VS_VERSION_INFO"},
      {"no fixed signature", imageWith(versionInfo(1, 0, 0x12345678)), "fixed file information"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    const auto tables = host::readPeTables(c.image, &why);
    ASSERT_TRUE(tables) << why;
    EXPECT_FALSE(tables->version);
    EXPECT_NE(tables->versionProblem.find(c.reason), std::string::npos) << tables->versionProblem;
  }
}

// Every cut of the image is read without a read past its end (the
// sanitizer build watches) and never yields numbers that are not there.
TEST(PeVersion, EveryCutOfTheImageIsReadSafely) {
  const Bytes image = imageWith(versionInfo(0x10002, 0x30004));
  for (size_t size = 0; size < image.size(); ++size) {
    const Bytes cut(image.begin(), image.begin() + static_cast<long>(size));
    const auto tables = host::readPeTables(cut);
    if (tables && tables->version) {
      EXPECT_EQ(tables->version->fileText(), "1.2.3.4") << size;
    }
  }
}

#if defined(_WIN32)
// Each deliverable says which version it is and which module it holds, and
// so does plughost.exe; a plug-in made for tests carries no resource.
TEST(PeVersion, EveryDeliverableCarriesTheProjectVersionAndItsModuleName) {
  const std::vector<std::string> plugins = built::deliverables();
  ASSERT_FALSE(plugins.empty()) << "no deliverables.txt in " << built::binFolder();
  const std::string version = PLUG_PROJECT_VERSION;
  for (const std::string& name : plugins) {
    SCOPED_TRACE(name);
    const std::string path = host::pluginPath(name);
    const auto tables = host::readPeTables(path);
    ASSERT_TRUE(tables);
    ASSERT_TRUE(tables->version) << tables->versionProblem;
    const host::PeVersion& v = *tables->version;
    EXPECT_EQ(v.fileText(), version + ".0");
    EXPECT_EQ(v.text("FileVersion"), version);
    EXPECT_EQ(v.text("ProductVersion"), version);
    EXPECT_EQ(v.text("OriginalFilename"), name + ".dll");
    EXPECT_EQ(v.text("FileDescription"), host::PluginLibrary::load(path)->identity().name);
    for (const char* key : {"ProductName", "CompanyName", "LegalCopyright"})
      EXPECT_NE(v.text(key), "") << key;
  }
  const auto program = host::readPeTables(built::binFolder() + "plughost.exe");
  ASSERT_TRUE(program);
  ASSERT_TRUE(program->version) << program->versionProblem;
  EXPECT_EQ(program->version->fileText(), version + ".0");
  EXPECT_EQ(program->version->text("OriginalFilename"), "plughost.exe");
  const auto fixture = host::readPeTables(built::fixturePath("fixture2230"));
  ASSERT_TRUE(fixture);
  EXPECT_FALSE(fixture->version);
}
#endif

}  // namespace
