// The EDID field readers and the vendor names, case by case.
#include "sensors/monitor/edid.hpp"

#include <gtest/gtest.h>

#include "unit/sensors/monitor/edid_builder.hpp"

namespace quillora {
namespace {

using testing::build_edid;
using testing::EdidFields;
using testing::text_bytes;

std::vector<std::uint8_t> bytes_8_9(std::uint8_t hi, std::uint8_t lo) {
  std::vector<std::uint8_t> e(10, 0);
  e[8] = hi;
  e[9] = lo;
  return e;
}

TEST(EdidManufacturerId, LetterCodes) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> edid;
    std::string expected;
  };
  const Case cases[] = {
      {"Dell", bytes_8_9(0x10, 0xAC), "DEL"},
      {"Samsung GSM", bytes_8_9(0x1E, 0x6D), "GSM"},
      {"first letter code 0", bytes_8_9(0x00, 0xAC), "?EL"},
      {"all codes 0", bytes_8_9(0x00, 0x00), "???"},
      {"codes 27 and 31", bytes_8_9(0x6F, 0xFF), "???"},  // 27, 31, 31
      {"code 26 is Z", bytes_8_9(0x6B, 0x5A), "ZZZ"},
      {"top bit ignored", bytes_8_9(0x90, 0xAC), "DEL"},
      {"9 bytes", std::vector<std::uint8_t>(9, 0x41), ""},
      {"empty", {}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(edid_manufacturer_id(c.edid), c.expected) << "case: " << c.what;
}

TEST(EdidProductAndSerial, FixedFields) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> edid;
    std::string product;
    std::string serial;
  };
  auto with = [](std::size_t size,
                 std::initializer_list<std::pair<std::size_t, std::uint8_t>> set) {
    std::vector<std::uint8_t> e(size, 0);
    for (auto [at, value] : set) e[at] = value;
    return e;
  };
  const Case cases[] = {
      {"product 1234", with(16, {{10, 0x34}, {11, 0x12}}), "1234", ""},
      {"product 0000 is not empty", with(16, {}), "0000", ""},
      {"product upper-case hex", with(16, {{10, 0xB1}, {11, 0x40}}), "40B1", ""},
      {"serial little-endian", with(16, {{12, 0x04}, {13, 0x03}, {14, 0x02}, {15, 0x01}}), "0000",
       "01020304"},
      {"serial zero-padded", with(16, {{12, 0x0F}}), "0000", "0000000F"},
      {"serial all ones", with(16, {{12, 0xFF}, {13, 0xFF}, {14, 0xFF}, {15, 0xFF}}), "0000",
       "FFFFFFFF"},
      {"11 bytes", with(11, {{10, 0x34}}), "", ""},
      {"15 bytes", with(15, {{12, 0x04}}), "0000", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(edid_product_code(c.edid), c.product) << "case: " << c.what;
    EXPECT_EQ(edid_serial_number(c.edid), c.serial) << "case: " << c.what;
  }
}

TEST(EdidTextFromBytes, FiltersAndStops) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"line feed ends", text_bytes("QX27\n   "), "QX27"},
      {"NUL ends", {'A', 'B', 0x00, 'C'}, "AB"},
      {"control and high bytes skipped", {'A', 0x01, 'B', 0x80, 0xFF, 0x7F, 'C'}, "ABC"},
      {"spaces kept", text_bytes(" AB C "), " AB C "},
      {"empty", {}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(edid_text_from_bytes(c.bytes), c.expected) << "case: " << c.what;
}

TEST(EdidDescriptorText, FindsTheFirstMatchingDescriptor) {
  using testing::name_descriptor;
  using testing::serial_descriptor;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> edid;
    std::uint8_t tag;
    std::string expected;
  };
  auto edid_with = [](std::vector<std::optional<testing::EdidDescriptor>> d) {
    EdidFields f;
    f.descriptors = std::move(d);
    return build_edid(f);
  };
  auto truncated = [](std::vector<std::uint8_t> e, std::size_t n) {
    e.resize(n);
    return e;
  };
  std::vector<std::uint8_t> name_in_third =
      edid_with({std::nullopt, std::nullopt, name_descriptor("THIRD")});
  std::vector<std::uint8_t> not_display = edid_with({name_descriptor("BAD")});
  not_display[54 + 4] = 1;  // byte 4 must be 0
  std::vector<std::uint8_t> timing_first =
      edid_with({name_descriptor("X"), name_descriptor("SECOND")});
  timing_first[54] = 0x02;  // a detailed timing, not a display descriptor
  const Case cases[] = {
      {"name with line feed and spaces", edid_with({name_descriptor("QX27\n        ")}), 0xFC,
       "QX27"},
      {"leading space kept, trailing removed", edid_with({name_descriptor(" ABC   ")}), 0xFC,
       " ABC"},
      {"13 letters", edid_with({name_descriptor("ABCDEFGHIJKLM")}), 0xFC, "ABCDEFGHIJKLM"},
      {"serial tag", edid_with({name_descriptor("N"), serial_descriptor("SN-1\n")}), 0xFF, "SN-1"},
      {"first of two", edid_with({name_descriptor("ONE"), name_descriptor("TWO")}), 0xFC, "ONE"},
      {"fourth slot",
       edid_with({std::nullopt, std::nullopt, std::nullopt, name_descriptor("LAST")}), 0xFC,
       "LAST"},
      {"not found", edid_with({serial_descriptor("S")}), 0xFC, ""},
      {"byte 4 not zero", not_display, 0xFC, ""},
      {"timing skipped", timing_first, 0xFC, "SECOND"},
      {"100 bytes reach only two slots", truncated(name_in_third, 100), 0xFC, ""},
      {"108 bytes reach the third slot", truncated(name_in_third, 108), 0xFC, "THIRD"},
      {"107 bytes", truncated(name_in_third, 107), 0xFC, ""},
      {"only spaces", edid_with({name_descriptor("    ")}), 0xFC, ""},
      {"too short for any", std::vector<std::uint8_t>(71, 0), 0x00, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(edid_descriptor_text(c.edid, c.tag), c.expected) << "case: " << c.what;
}

TEST(EdidHex, LowerCaseWithoutSeparators) {
  EXPECT_EQ(edid_hex(std::vector<std::uint8_t>{0x00, 0xAB, 0x0F, 0xF0}), "00ab0ff0");
  EXPECT_EQ(edid_hex({}), "");
}

TEST(ManufacturerDisplayName, VendorTable) {
  struct Case {
    std::string id;
    std::string expected;
  };
  const Case cases[] = {
      {"DEL", "Dell (DEL)"},
      {"GSM", "Samsung (GSM)"},
      {"SAM", "Samsung (SAM)"},
      {"SEC", "Samsung (SEC)"},
      {"XMI", "Xiaomi (XMI)"},
      {"CMN", "Chi Mei / Innolux (CMN)"},
      {"SDC", "Samsung Display (SDC)"},
      {"APP", "Apple (APP)"},
      {"ben", "BenQ (ben)"},
      {"dEl", "Dell (dEl)"},
      {"UNK", "Generic"},
      {"unk", "Generic"},
      {"GEN", "Generic"},
      {"?EL", "?EL"},
      {"ABCD", "ABCD"},
      {"DE", "DE"},
      {"", ""},
      {"\u017Fam", "Samsung (\u017Fam)"},  // long s upper-cases to S
      {"ms\u0131", "MSI (ms\u0131)"},      // dotless i upper-cases to I
      {"D\u00C9L", "D\u00C9L"},            // not ASCII after upper-casing
      {"DEL\u00DF", "DEL\u00DF"},          // upper-cases to DELSS, five bytes
  };
  for (const auto& c : cases)
    EXPECT_EQ(manufacturer_display_name(c.id), c.expected) << "id: " << c.id;
}

}  // namespace
}  // namespace quillora
