// Metafile headers and records: the committed fixtures (made by make_metafiles.py), then one table
// of single-field corruptions of a placeable WMF and of an EMF; and the picture helper's request
// and answer, read as the hostile bytes they may be.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filesel/preview/format/Metafile.h"
#include "filesel/preview/format/PictureProtocol.h"
#include "tests/filesel/preview/format/PreviewTestSupport.h"

namespace {

// Reads metafiles and picture messages that are sound, then the same bytes with one field changed.
// The metafile tests load fixtures and compare the kind, the facts or the reason for a refusal;
// the protocol tests encode a struct, patch the wire bytes and parse them again. Each damaged
// input starts from one that is accepted, so a refusal can be put down to the changed field. An
// answer is parsed against the request that asked for it, so the request decides what is allowed
// too. The damaged bytes of the table-driven loops also go to SeedCorpus.
std::vector<uint8_t> Fixture(const std::string& name) {
  return previewtest::ReadFile(PREVIEW_FIXTURE_DIR "/metafiles/" + name);
}

// For an unsound file only the kind and the reason are compared, so those rows leave the size,
// unit and frame at their defaults.
struct FixtureCase {
  const char* file;
  MetafileKind kind;
  bool sound;
  const char* why;  // when unsound: part of the reason
  int width = 0, height = 0;
  MetafileUnit unit = MetafileUnit::None;
  double unitWidth = 0, unitHeight = 0;
  MetafileRect frame = {};
};

TEST(Metafile, Fixtures) {
  const MetafileRect window{0, 0, 400, 300};
  // The sizes agree with 96 pixels to the inch: 400 / 96 is 4.17 inches, and 400 * 25.4 / 96 is
  // 105.83 mm. An EMF row leaves frame empty, because its extent is checked through deviceFrame
  // instead.
  const FixtureCase cases[] = {
      {"placeable.wmf", MetafileKind::WmfPlaceable, true, "", 400, 300, MetafileUnit::Inch, 400 / 96.0, 300 / 96.0, window},
      {"plain.wmf", MetafileKind::WmfPlain, true, "", 400, 300, MetafileUnit::None, 0, 0, window},
      {"quarter.wmf", MetafileKind::WmfPlaceable, true, "", 400, 300, MetafileUnit::Inch, 400 / 96.0, 300 / 96.0, window},
      {"shapes.emf", MetafileKind::Emf, true, "", 400, 300, MetafileUnit::Millimetre, 105.83, 79.37, {}},
      {"text.emf", MetafileKind::Emf, true, "", 400, 300, MetafileUnit::Millimetre, 105.83, 79.37, {}},
      {"cut.wmf", MetafileKind::WmfPlaceable, false, "claims 7 words, 6 left"},
      {"cut.emf", MetafileKind::Emf, false, "ends before its end record"},
      {"huge-record.wmf", MetafileKind::WmfPlaceable, false, "claims 2147483648 words"},
      {"huge-record.emf", MetafileKind::Emf, false, "claims 4294967280 bytes"},
      {"loop.wmf", MetafileKind::WmfPlaceable, false, "claims 0 words"},
      {"loop.emf", MetafileKind::Emf, false, "claims 0 bytes"},
  };
  for (const FixtureCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> bytes = Fixture(c.file);
    ASSERT_FALSE(bytes.empty());
    // The kind comes from the first bytes alone, so a cut or looping file is still recognised;
    // only the full read below refuses it.
    EXPECT_EQ(SniffMetafile(bytes.data(), bytes.size()), c.kind);
    MetafileFacts facts;
    std::string why;
    EXPECT_EQ(ReadMetafileFacts(bytes.data(), bytes.size(), &facts, &why), c.sound) << why;
    if (!c.sound) {
      // Looks for a part of the message, so its wording may grow around the numbers given in the
      // table.
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
      continue;
    }
    EXPECT_EQ(facts.width, c.width);
    EXPECT_EQ(facts.height, c.height);
    EXPECT_EQ(facts.unit, c.unit);
    // The millimetre sizes in the table are rounded to two places, hence the tolerance.
    EXPECT_NEAR(facts.unitWidth, c.unitWidth, 0.01);
    EXPECT_NEAR(facts.unitHeight, c.unitHeight, 0.01);
    EXPECT_EQ(facts.frame.left, c.frame.left);
    EXPECT_EQ(facts.frame.top, c.frame.top);
    EXPECT_EQ(facts.frame.right, c.frame.right);
    EXPECT_EQ(facts.frame.bottom, c.frame.bottom);
    if (c.kind == MetafileKind::Emf) {
      EXPECT_EQ(facts.deviceFrame.Width(), 400);
      EXPECT_EQ(facts.deviceFrame.Height(), 300);
    } else {
      // The map mode (8 bytes), the window's origin and extent (10 each), as in the file.
      EXPECT_EQ(facts.mappingRecords.size(), 28u);
    }
  }
  const std::string text = "Just some words, not a metafile at all; nothing to see.";
  EXPECT_EQ(SniffMetafile(reinterpret_cast<const uint8_t*>(text.data()), text.size()), MetafileKind::None);
}

struct Corruption {
  const char* what;
  const char* base;
  size_t offset;
  // Replaces as many bytes at offset, with numbers stored low byte first: {0xFF, 0xFF, 0, 0} is
  // 65535.
  std::vector<uint8_t> bytes;
  bool sound;
  const char* why;
};

// Overwrites in place and never grows b. memcpy checks no bounds, so the caller must make sure
// that the bytes fit.
void Put(std::vector<uint8_t>& b, size_t at, const std::vector<uint8_t>& bytes) {
  std::memcpy(b.data() + at, bytes.data(), bytes.size());
}

// One field at a time. placeable.wmf: placeable header (22), WMF header (18), then the records,
// the map mode's first; text.emf: the header record (88), the map mode's first.
TEST(Metafile, SingleFieldCorruptions) {
  // In the WMF the first record starts at 22 + 18 = 40 with its size in 16-bit words. Size and
  // function number alone take three words, so a claim of two can't be a record. In the EMF the
  // first record after the header starts at 88, with its type, and its size in bytes follows at
  // 92. Bytes 60 and 64 hold the description's length and position. Bounds and frame fill bytes 8
  // to 39, so 32 zeros clear both and leave nothing to take a size from.
  const std::vector<Corruption> cases = {
      {"placeable key", "placeable.wmf", 0, {0, 0, 0, 0}, false, "no metafile header"},
      {"units per inch 0: no size of its own", "placeable.wmf", 14, {0, 0}, true, ""},
      {"bounds upside down are put right", "placeable.wmf", 6, {0x90, 0x01, 0x2C, 0x01, 0, 0, 0, 0}, true, ""},
      {"WMF header version", "placeable.wmf", 26, {0x00, 0x02}, false, "not a WMF header"},
      {"WMF header words", "placeable.wmf", 24, {10, 0}, false, "not a WMF header"},
      {"first record of 2 words", "placeable.wmf", 40, {2, 0, 0, 0}, false, "claims 2 words"},
      {"first record past the end", "placeable.wmf", 40, {0xFF, 0xFF, 0, 0}, false, "claims 65535 words"},
      {"end record gone", "placeable.wmf", 278, {0x03, 0x01}, false, "ends before its end record"},
      {"EMF signature", "text.emf", 40, {0, 0, 0, 0}, false, "no metafile header"},
      {"EMF header larger than the file", "text.emf", 4, {0, 0, 1, 0}, false, "EMF header claims 65536 bytes"},
      {"EMF header of 84 bytes", "text.emf", 4, {84, 0, 0, 0}, false, "EMF header claims 84 bytes"},
      {"EMF record not a multiple of 4", "text.emf", 92, {13, 0, 0, 0}, false, "claims 13 bytes"},
      {"EMF reference device of 0 pixels: the bounds decide", "text.emf", 72, {0, 0, 0, 0}, true, ""},
      {"EMF description past the header", "text.emf", 60, {0x7e, 0, 0, 0, 88, 0, 0, 0}, false,
       "EMF description of 126 characters at byte 88 lies outside the 88-byte header"},
      {"EMF description before the header's end", "text.emf", 60, {1, 0, 0, 0, 0, 0, 0, 0}, false, "at byte 0"},
      {"a WMF's largest record claimed far too large: only libwmf reads it", "placeable.wmf", 34, {0, 0, 0, 0x40},
       true, ""},
      {"EMF frame and bounds empty", "text.emf", 8, std::vector<uint8_t>(32, 0), false, "both empty"},
  };
  for (const Corruption& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = Fixture(c.base);
    // Guards the memcpy in Put: a fixture made anew with a shorter layout must fail here.
    ASSERT_LE(c.offset + c.bytes.size(), b.size());
    Put(b, c.offset, c.bytes);
    MetafileFacts facts;
    std::string why;
    EXPECT_EQ(ReadMetafileFacts(b.data(), b.size(), &facts, &why), c.sound) << why;
    if (!c.sound) {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    previewtest::SeedCorpus("metafile", c.what, b);
  }
}

TEST(Metafile, CorruptionsAsTheyRead) {
  // Inch 0: no unit, and the window (400 x 300 in an anisotropic map mode) is taken as pixels.
  std::vector<uint8_t> b = Fixture("placeable.wmf");
  Put(b, 14, {0, 0});
  MetafileFacts facts;
  std::string why;
  ASSERT_TRUE(ReadMetafileFacts(b.data(), b.size(), &facts, &why));
  EXPECT_EQ(facts.unit, MetafileUnit::None);
  EXPECT_EQ(facts.width, 400);
  // No reference device: the header's bounds (0..399 inclusive) give the size.
  b = Fixture("text.emf");
  // Clears only the device's width in pixels and leaves its height: one side of 0 is enough for
  // the device to be set aside.
  Put(b, 72, {0, 0, 0, 0});
  ASSERT_TRUE(ReadMetafileFacts(b.data(), b.size(), &facts, &why));
  EXPECT_TRUE(facts.deviceFrame.Empty());
  EXPECT_EQ(facts.width, 400);
  EXPECT_EQ(facts.height, 300);
}

TEST(PictureProtocol, RequestsRoundTripAndRefuseWhatIsOutOfBounds) {
  PictureRequest q;
  q.kind = PictureKind::Jpeg;
  q.boxWidth = 640;
  q.boxHeight = 480;
  // The target lies within the box; the cases below push one side past it or clear one side and
  // leave the other.
  q.targetWidth = 320;
  q.targetHeight = 240;
  q.bytes = 1234;
  std::vector<uint8_t> wire = EncodePictureRequest(q);
  ASSERT_EQ(wire.size(), kPictureRequestBytes);
  PictureRequest back;
  std::string why;
  ASSERT_TRUE(ParsePictureRequest(wire.data(), wire.size(), &back, &why)) << why;
  EXPECT_EQ(back.kind, q.kind);
  EXPECT_EQ(back.boxWidth, 640u);
  EXPECT_EQ(back.targetHeight, 240u);
  EXPECT_EQ(back.bytes, 1234u);
  struct Bad {
    const char* what;
    size_t at;
    uint32_t value;
  };
  // Offsets into the encoded request: box sides at 8 and 12, target sides at 16 and 20, the byte
  // count at 24. The limits are tried at the first value past them, 641 against a box of 640.
  const Bad bad[] = {
      {"magic", 0, 0},           {"kind", 4, 9},
      {"box of 0", 8, 0},        {"box past the limit", 12, kPictureMaxSide + 1},
      {"target past the box", 16, 641}, {"a target side alone", 20, 0},
      {"no bytes", 24, 0},       {"too many bytes", 24, kPictureMaxInputBytes + 1},
  };
  for (const Bad& b : bad) {
    // Each case starts from the request accepted above, so no second fault can be what gets it
    // refused.
    std::vector<uint8_t> w = wire;
    // The kind is a single byte; the other fields are 32 bits wide and written low byte first.
    if (b.at == 4) {
      w[4] = static_cast<uint8_t>(b.value);
    } else {
      for (int i = 0; i < 4; ++i) w[b.at + i] = static_cast<uint8_t>(b.value >> (8 * i));
    }
    EXPECT_FALSE(ParsePictureRequest(w.data(), w.size(), &back, &why)) << b.what;
    previewtest::SeedCorpus("protocol", std::string("request ") + b.what, w);
  }
  // One byte short of the fixed length is refused, although the fields that are there are valid.
  EXPECT_FALSE(ParsePictureRequest(wire.data(), wire.size() - 1, &back, &why));
}

TEST(PictureProtocol, AnswersAreHeldToTheRequest) {
  PictureRequest asked;
  asked.boxWidth = 130;
  asked.boxHeight = 104;
  PictureAnswer a;
  a.status = PictureStatus::Ok;
  a.unit = PictureUnit::Millimetre;
  a.naturalWidth = 400;
  a.naturalHeight = 300;
  // The 400 x 300 picture fitted to a width of 130: 130 * 300 / 400 is 97.5, cut to 97, which is
  // within the box height of 104.
  a.imageWidth = 130;
  a.imageHeight = 97;
  const std::vector<uint8_t> wire = EncodePictureAnswer(a);
  ASSERT_EQ(wire.size(), kPictureAnswerBytes);
  PictureAnswer back;
  // Starts at 1 so that the check for 0 shows that the parser wrote it.
  uint32_t message = 1;
  uint64_t pixels = 0;
  std::string why;
  ASSERT_TRUE(ParsePictureAnswer(wire.data(), wire.size(), asked, &back, &message, &pixels, &why)) << why;
  EXPECT_EQ(message, 0u);
  // Four bytes to a pixel: 130 * 97 * 4 = 50440 bytes that are to follow the answer.
  EXPECT_EQ(pixels, 130u * 97 * 4);
  EXPECT_EQ(back.unit, PictureUnit::Millimetre);

  PictureAnswer refusal;
  refusal.status = PictureStatus::Unsound;
  refusal.message = std::string(kPictureMaxMessage + 100, 'x');
  const std::vector<uint8_t> said = EncodePictureAnswer(refusal);
  EXPECT_EQ(said.size(), kPictureAnswerBytes + kPictureMaxMessage) << "a long message is cut";
  // Hands over the fixed part only. The parser reports how many message bytes come after it, so a
  // reader can learn the length before it takes the message.
  ASSERT_TRUE(ParsePictureAnswer(said.data(), kPictureAnswerBytes, asked, &back, &message, &pixels, &why));
  EXPECT_EQ(message, kPictureMaxMessage);
  EXPECT_EQ(pixels, 0u);

  struct Bad {
    const char* what;
    size_t at;
    uint32_t value;
  };
  // The image limits come from the request, not from a constant: 131 and 105 are one past the box
  // of 130 x 104.
  const Bad bad[] = {
      {"magic", 0, 0},
      {"status", 4, 9},
      {"unit", 5, 7},
      {"image wider than the box", 24, 131},
      {"image taller than the box", 28, 105},
      {"image of no width", 24, 0},
      {"natural size past the limit", 8, kPictureMaxNaturalSide + 1},
      {"natural size of 0", 12, 0},
      {"message past the limit", 32, kPictureMaxMessage + 1},
      {"document bytes for a picture", 36, 16},
  };
  for (const Bad& b : bad) {
    std::vector<uint8_t> w = wire;
    if (b.at == 4 || b.at == 5) {
      w[b.at] = static_cast<uint8_t>(b.value);
    } else {
      for (int i = 0; i < 4; ++i) w[b.at + i] = static_cast<uint8_t>(b.value >> (8 * i));
    }
    EXPECT_FALSE(ParsePictureAnswer(w.data(), w.size(), asked, &back, &message, &pixels, &why)) << b.what;
    previewtest::SeedCorpus("protocol", std::string("answer ") + b.what, w);
  }
  // A refusal that brings pixels along.
  std::vector<uint8_t> w = wire;
  // Only the status changes, so the image sides of 130 x 97 remain and contradict the refusal.
  w[4] = static_cast<uint8_t>(PictureStatus::Failed);
  EXPECT_FALSE(ParsePictureAnswer(w.data(), w.size(), asked, &back, &message, &pixels, &why));

  // In a box of the largest sides, an image within the pixel limit and one past it.
  PictureRequest large;
  large.boxWidth = large.boxHeight = kPictureMaxSide;
  PictureAnswer wide = a;
  wide.imageWidth = kPictureMaxSide;
  // The division rounds down, so this is the greatest height that keeps a full-width image within
  // the pixel limit; the one row added below takes it past.
  wide.imageHeight = static_cast<uint32_t>(kPictureMaxPixels / kPictureMaxSide);
  std::vector<uint8_t> within = EncodePictureAnswer(wide);
  EXPECT_TRUE(ParsePictureAnswer(within.data(), within.size(), large, &back, &message, &pixels, &why)) << why;
  ++wide.imageHeight;
  std::vector<uint8_t> past = EncodePictureAnswer(wide);
  EXPECT_FALSE(ParsePictureAnswer(past.data(), past.size(), large, &back, &message, &pixels, &why));
}

// A document's answer brings its bytes and never pixels; a compound file's is one byte.
TEST(PictureProtocol, DocumentAnswersBringBytesWithinTheirLimit) {
  struct Case {
    const char* what;
    PictureKind kind;
    // Image sides are needed for a picture and must be 0 for a document; documentBytes goes the
    // other way round.
    uint32_t imageWidth, imageHeight, documentBytes;
    bool taken;
  };
  const Case cases[] = {
      {"an RTF document", PictureKind::RtfDocument, 0, 0, 5000, true},
      {"an RTF document at the limit", PictureKind::RtfDocument, 0, 0, kDocumentMaxAnswerBytes, true},
      {"an RTF document past the limit", PictureKind::RtfDocument, 0, 0, kDocumentMaxAnswerBytes + 1, false},
      {"an RTF document of no bytes", PictureKind::RtfDocument, 0, 0, 0, false},
      {"an RTF document with pixels", PictureKind::RtfDocument, 10, 10, 5000, false},
      {"a compound file's byte", PictureKind::CompoundFile, 0, 0, 1, true},
      {"a compound file's two bytes", PictureKind::CompoundFile, 0, 0, 2, false},
      {"a picture with document bytes", PictureKind::Png, 10, 10, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PictureRequest asked;
    asked.kind = c.kind;
    asked.boxWidth = asked.boxHeight = 64;
    PictureAnswer a;
    a.status = PictureStatus::Ok;
    a.naturalWidth = a.naturalHeight = 10;
    a.imageWidth = c.imageWidth;
    a.imageHeight = c.imageHeight;
    a.documentBytes = c.documentBytes;
    const std::vector<uint8_t> wire = EncodePictureAnswer(a);
    PictureAnswer back;
    uint32_t message = 0;
    uint64_t bytes = 0;
    std::string why;
    EXPECT_EQ(ParsePictureAnswer(wire.data(), wire.size(), asked, &back, &message, &bytes, &why), c.taken) << why;
    if (c.taken) {
      // The same output that gives the pixel bytes of a picture gives the document's length here,
      // so the caller has one count of what to read next.
      EXPECT_EQ(bytes, c.documentBytes);
    }
  }
  // A document request may be larger than a picture's.
  PictureRequest q;
  q.kind = PictureKind::RtfDocument;
  q.boxWidth = q.boxHeight = 1;
  // The size that was refused for a JPEG above: the limit on input bytes depends on the kind.
  q.bytes = kPictureMaxInputBytes + 1;
  PictureRequest back;
  std::string why;
  std::vector<uint8_t> wire = EncodePictureRequest(q);
  EXPECT_TRUE(ParsePictureRequest(wire.data(), wire.size(), &back, &why)) << why;
  // Documents have a higher limit, not none; one byte past it is refused.
  q.bytes = kDocumentMaxInputBytes + 1;
  wire = EncodePictureRequest(q);
  EXPECT_FALSE(ParsePictureRequest(wire.data(), wire.size(), &back, &why));
}

}  // namespace
