/*
 * Checks the text-to-value helpers and the pugixml read and write wrappers built on them.
 * TryStrToInt leaves its target unchanged when it fails. The Read helpers return the given default
 * whenever an element or attribute is missing or its text does not convert. EncodeLineBreaks and
 * DecodeLineBreaks turn CR LF into the entity text '&#xD;' and back, which is how WriteStrAttr and
 * ReadStrAttr store line breaks.
 */
#include "model/xml_helpers.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Leading spaces are skipped, but a tab or a trailing space is refused. '$' and '0x' mark hex in
// either case. Hex is read as 32 bits, so $FFFFFFFF is -1 and $80000000 is INT32_MIN. A decimal
// outside int32_t fails, and so does hex of more than 8 digits.
TEST(TextToNumber, ConvertsOnlyWhatFitsAndStandsAlone) {
  struct Case {
    const char* text;
    std::optional<int32_t> expected;
  };
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"-6", -6},
      {"+7", 7},
      {"   15", 15},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"$FF", 255},
      {"$ff", 255},
      {"0x1A", 26},
      {"0X1a", 26},
      {"-$10", -16},
      {"$FFFFFFFF", -1},
      {"$80000000", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"$100000000", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"12 ", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"abc", std::nullopt},
      {"$G1", std::nullopt},
      {"0b101", std::nullopt},
      {"--1", std::nullopt},
      {"\t5", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    // No case converts to 12345, so if the value is still 12345 the failed conversion left the
    // target alone.
    int32_t value = 12345;
    const bool converted = TryStrToInt(c.text, value);
    EXPECT_EQ(converted, c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(value, *c.expected);
    } else {
      EXPECT_EQ(value, 12345) << "a failed conversion must leave the target alone";
    }
  }
}

// Numbers are tried first, so ' 0' and '$0' are false and any nonzero number is true. Otherwise
// only 'true' or 'false', in any case and with no spaces around them, convert.
TEST(TextToBoolean, NumbersThenTrueFalseInAnyCase) {
  struct Case {
    const char* text;
    std::optional<bool> expected;
  };
  const Case cases[] = {
      {"-1", true},
      {"1", true},
      {"0", false},
      {"42", true},
      {" 0", false},
      {"$0", false},
      {"True", true},
      {"TRUE", true},
      {"tRuE", true},
      {"False", false},
      {"false", false},
      {"FALSE", false},
      {"yes", std::nullopt},
      {"", std::nullopt},
      {" True", std::nullopt},
      {"True ", std::nullopt},
      {"T", std::nullopt},
      {"0.0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    bool value = false;
    EXPECT_EQ(TryStrToBool(c.text, value), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(value, *c.expected);
    }
  }
}

// Only a CR LF pair becomes '&#xD;'. A lone CR or LF is kept, so "\n\r\n\r" encodes as LF, entity,
// CR.
TEST(LineBreaks, OnlyCrLfPairsAndTheExactEntityTravel) {
  struct Case {
    std::string plain;
    std::string encoded;
  };
  const Case roundTrips[] = {
      {"", ""},
      {"a\r\nb", "a&#xD;b"},
      {"\r\n\r\n", "&#xD;&#xD;"},
      {"lone\rcr and lone\nlf", "lone\rcr and lone\nlf"},
      {"\n\r\n\r", "\n&#xD;\r"},
      {"no breaks", "no breaks"},
  };
  for (const Case& c : roundTrips) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(EncodeLineBreaks(c.plain), c.encoded);
    EXPECT_EQ(DecodeLineBreaks(c.encoded), c.plain);
  }
  // Typed by the user: the entity becomes a line break; other spellings are left alone.
  EXPECT_EQ(DecodeLineBreaks("x&#xD;y"), "x\r\ny");
  // Only the exact spelling, with lowercase x, uppercase D and a closing ';', decodes.
  EXPECT_EQ(DecodeLineBreaks("x&#xd;y&#XD;z&#xD"), "x&#xd;y&#XD;z&#xD");
  // A stray '&' before the entity does not hide it; the match starts at the second '&'.
  EXPECT_EQ(DecodeLineBreaks("&&#xD;;"), "&\r\n;");
}

class XmlValues : public ::testing::Test {
 protected:
  // The XML parser turns '&amp;' into '&', so the Line attribute holds the entity text that
  // ReadStrAttr must decode. ASSERT in SetUp ends the test if the string does not parse.
  void SetUp() override {
    ASSERT_TRUE(fDoc.load_string(R"(<Node Empty="" Num=" 12" Bad="x" Yes="True" Line="a&amp;#xD;b">
        <!-- a comment first --><Int>-5</Int><Int>9</Int><Word>abc</Word><Flag>tRUE</Flag>
        <Blank/><Nested><Int>3</Int></Nested></Node>)"));
    fNode = fDoc.child("Node");
  }
  pugi::xml_document fDoc;
  pugi::xml_node fNode;
};

TEST_F(XmlValues, ReadersFallBackToTheDefault) {
  // The leading comment node is passed over, and the first Int, -5, is read rather than the later
  // 9.
  EXPECT_EQ(ReadIntElem(fNode, "Int", 7), -5) << "the first child of that name counts";
  EXPECT_EQ(ReadIntElem(fNode, "Word", 7), 7);
  EXPECT_EQ(ReadIntElem(fNode, "Blank", 7), 7);
  EXPECT_EQ(ReadIntElem(fNode, "Missing", 7), 7);
  EXPECT_EQ(ReadIntElem(fNode, "int", 7), 7) << "names are case-sensitive";
  EXPECT_TRUE(ReadBoolElem(fNode, "Flag", false));
  // -5 is nonzero, so it reads as true.
  EXPECT_TRUE(ReadBoolElem(fNode, "Int", false));
  EXPECT_FALSE(ReadBoolElem(fNode, "Word", false));
  EXPECT_TRUE(ReadBoolElem(fNode, "Word", true));

  EXPECT_EQ(ReadStrAttr(fNode, "Empty", "dflt"), "") << "an empty attribute is not absent";
  EXPECT_EQ(ReadStrAttr(fNode, "Missing", "dflt"), "dflt");
  EXPECT_EQ(ReadStrAttr(fNode, "Line", ""), "a\r\nb");
  // ' 12' converts because TryStrToInt allows leading spaces.
  EXPECT_EQ(ReadIntAttr(fNode, "Num", 0), 12);
  EXPECT_EQ(ReadIntAttr(fNode, "Bad", 4), 4);
  EXPECT_EQ(ReadIntAttr(fNode, "Empty", 4), 4);
  EXPECT_EQ(ReadIntAttr(fNode, "Missing", 4), 4);
  EXPECT_TRUE(ReadBoolAttr(fNode, "Yes", false));
  // Text that does not convert gives back whichever default is passed.
  EXPECT_TRUE(ReadBoolAttr(fNode, "Bad", true));
  EXPECT_FALSE(ReadBoolAttr(fNode, "Bad", false));
}

// Booleans are written as -1 and 0. WriteStrAttr stores CR LF as the entity text, which
// ReadStrAttr turns back.
TEST(XmlWriters, WriteNumbersAndBooleansAsText) {
  pugi::xml_document doc;
  pugi::xml_node node = doc.append_child("N");
  // -2147483647 - 1 spells INT32_MIN without a literal too large for int.
  WriteIntElem(node, "A", -2147483647 - 1);
  WriteBoolElem(node, "T", true);
  WriteBoolElem(node, "F", false);
  WriteIntAttr(node, "I", 300);
  WriteBoolAttr(node, "B", true);
  WriteStrAttr(node, "S", "one\r\ntwo");
  EXPECT_STREQ(node.child("A").child_value(), "-2147483648");
  EXPECT_STREQ(node.child("T").child_value(), "-1");
  EXPECT_STREQ(node.child("F").child_value(), "0");
  EXPECT_STREQ(node.attribute("I").value(), "300");
  EXPECT_STREQ(node.attribute("B").value(), "-1");
  EXPECT_STREQ(node.attribute("S").value(), "one&#xD;two");
  EXPECT_EQ(ReadStrAttr(node, "S", ""), "one\r\ntwo");
}

}  // namespace
