#include "host/intake.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the length from the string, so embedded zero bytes survive if the string itself holds
// them.
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A directory entry carries no data; it exists to show that expansion yields no member for it.
struct Entry {
  std::string path;
  std::string data;
  bool directory = false;
};

// An archive made with the library's writer: format ARCHIVE_FORMAT_ZIP, or a gzip filter over
// the raw format (one plain file) or over tar.
Bytes makeArchive(const std::vector<Entry>& entries, bool zip, bool tar = false) {
  struct archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_add_filter_gzip(a);
    if (tar) {
      archive_write_set_format_pax_restricted(a);
    } else {
      // The raw format stores only the bytes of a single entry, without its path, so the entry's
      // name does not reach the reader.
      archive_write_set_format_raw(a);
    }
  }
  // The writer cannot grow this buffer: 1 MiB is the limit for the finished archive.
  std::vector<unsigned char> buffer(1 << 20);
  size_t used = 0;
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const Entry& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.directory ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    archive_write_header(a, entry);
    if (!e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing writes out what is still buffered and the archive's end, so `used` is final only after
  // this call.
  archive_write_close(a);
  archive_write_free(a);
  return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(used));
}

// gzip data made with zlib: the pieces one after another in one gzip member, at a level (0
// stores the bytes, so that a changed byte leaves the deflate stream valid and only the
// checksum tells), each piece repeated count times.
Bytes gzipOf(const std::string& piece, int level = Z_DEFAULT_COMPRESSION, size_t count = 1) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out;
  uint8_t block[65536];
  auto pump = [&](const std::string& in, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    do {
      z.next_out = block;
      z.avail_out = sizeof block;
      deflate(&z, flush);
      out.insert(out.end(), block, block + (sizeof block - z.avail_out));
    } while (z.avail_out == 0);
  };
  for (size_t i = 0; i < count; ++i) pump(piece, Z_NO_FLUSH);
  pump("", Z_FINISH);
  deflateEnd(&z);
  return out;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A ZIP of one member holding count copies of piece, written piece by piece, so that the test
// itself never holds the member whole; stored rather than deflated when store is set.
Bytes zipOf(const std::string& name, const std::string& piece, size_t count, bool store = false) {
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  if (store) archive_write_zip_set_compression_store(a);
  std::vector<unsigned char> buffer(4 << 20);
  size_t used = 0;
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  struct archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, name.c_str());
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_size(entry, static_cast<la_int64_t>(piece.size() * count));
  archive_write_header(a, entry);
  for (size_t i = 0; i < count; ++i) archive_write_data(a, piece.data(), piece.size());
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
  return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(used));
}

TEST(ContainerKindTest, ToldByContentNotByName) {
  EXPECT_EQ(host::containerKind(bytesOf("1MHG...")), host::ContainerKind::kPlain);
  // Two letters alone are not enough to be taken for a zip.
  EXPECT_EQ(host::containerKind(bytesOf("PK")), host::ContainerKind::kPlain);
  EXPECT_EQ(host::containerKind(makeArchive({{"a.al3", "x"}}, true)), host::ContainerKind::kZip);
  EXPECT_EQ(host::containerKind(makeArchive({{"a.al3", "x"}}, false)), host::ContainerKind::kGzip);
}

TEST(ExpandArchiveTest, ZipMembersInOrderNamedArchiveColonMember) {
  Bytes zip = makeArchive({{"in/", "", true}, {"in/one.al3", "1MHG first"}, {"two.al3", "second"},
                           {"empty.al3", ""}},
                          true);
  std::vector<host::ArchiveMember> members;
  std::string reason;
  ASSERT_TRUE(host::expandArchive("drop/day.zip", zip, 1000, members, reason)) << reason;
  // Four entries went in; the directory yields no member, while the empty file does.
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].name, "drop/day.zip:in/one.al3");
  EXPECT_EQ(members[0].bytes, bytesOf("1MHG first"));
  EXPECT_EQ(members[1].name, "drop/day.zip:two.al3");
  EXPECT_EQ(members[1].bytes, bytesOf("second"));
  EXPECT_EQ(members[2].name, "drop/day.zip:empty.al3");
  EXPECT_TRUE(members[2].bytes.empty());
}

TEST(ExpandArchiveTest, GzipHoldsOneMemberNamedAfterTheArchive) {
  std::vector<host::ArchiveMember> members;
  std::string reason;
  ASSERT_TRUE(host::expandArchive("inbox/policy.al3.gz", makeArchive({{"x", "1MHG gz"}}, false),
                                  1000, members, reason))
      << reason;
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].name, "inbox/policy.al3.gz:policy.al3");
  EXPECT_EQ(members[0].bytes, bytesOf("1MHG gz"));

  // A tar counts against the limit whole, its headers and padding included.
  ASSERT_TRUE(host::expandArchive("t.tgz", makeArchive({{"a", "A"}, {"b/c", "C"}}, false, true),
                                  20000, members, reason))
      << reason;
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[1].name, "t.tgz:b/c");
  EXPECT_EQ(members[1].bytes, bytesOf("C"));
}

TEST(ExpandArchiveTest, RefusesWhatExpandsPastTheLimitOrIsDamaged) {
  std::vector<host::ArchiveMember> members;
  std::string reason;
  // 64 KB of one byte packs into a few hundred bytes: the limit counts what comes out.
  Bytes bomb = makeArchive({{"big", std::string(65536, 'A')}}, true);
  // The content is 65536 bytes, exactly one more than allowed.
  EXPECT_FALSE(host::expandArchive("b.zip", bomb, 65535, members, reason));
  EXPECT_EQ(reason, "expands to more than 65535 bytes");
  EXPECT_TRUE(members.empty());

  Bytes cut = makeArchive({{"m", std::string(5000, 'x') + "tail"}}, false);
  // Half a compressed stream ends early. What could be read before the break must not be handed
  // out as a member.
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(host::expandArchive("cut.gz", cut, 100000, members, reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_TRUE(members.empty());

  // The opening bytes are those of a zip's file header, but no usable header follows.
  Bytes garbage = bytesOf("PK\x03\x04 this is no zip at all");
  EXPECT_FALSE(host::expandArchive("g.zip", garbage, 100000, members, reason));
  EXPECT_TRUE(members.empty());
}

TEST(ExpandArchiveTest, GzipIsOnePlainMemberUnlessItHoldsATarHeader) {
  std::vector<host::ArchiveMember> members;
  std::string reason;
  // 512 zero bytes look like a tar's end to a reader that guesses; they are the member's data.
  const std::string zeros(512, '\0');
  const std::string tarLike = zeros + "1MHG after zeros";
  ASSERT_TRUE(host::expandArchive("z.gz", gzipOf(tarLike), 1000, members, reason)) << reason;
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].name, "z.gz:z");
  EXPECT_EQ(members[0].bytes, bytesOf(tarLike));

  // Only zeros, and a block with "ustar" in place whose checksum does not add up.
  std::string badTar(512, 'a');
  std::memcpy(badTar.data() + 257, "ustar", 5);
  for (const std::string& data : {zeros + zeros, badTar}) {
    ASSERT_TRUE(host::expandArchive("d.gz", gzipOf(data), 2000, members, reason)) << reason;
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].bytes, bytesOf(data));
  }

  // Concatenated gzip members are one stream: one file, their data one after another.
  ASSERT_TRUE(host::expandArchive("two.gz", concat(gzipOf("1MHG one "), gzipOf("and two")), 1000,
                                  members, reason))
      << reason;
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].bytes, bytesOf("1MHG one and two"));
}

TEST(ExpandArchiveTest, GzipChecksumsLengthAndTrailingDataAreChecked) {
  const Bytes good = gzipOf("1MHG checked", 0);
  // gzip's trailer: CRC-32 then the length, both little-endian, in the last 8 bytes.
  Bytes dataChanged = good;
  dataChanged[dataChanged.size() - 9] ^= 0x01;  // the last byte of the stored data
  Bytes crcChanged = good;
  crcChanged[crcChanged.size() - 8] ^= 0x01;
  Bytes lengthChanged = good;
  lengthChanged[lengthChanged.size() - 4] ^= 0x01;
  Bytes cut = good;
  cut.resize(cut.size() - 3);
  struct Case {
    const char* what;
    Bytes bytes;
    std::string reason;
  };
  const Case cases[] = {
      {"a changed data byte", dataChanged, "damaged gzip data: incorrect data check"},
      {"a changed CRC", crcChanged, "damaged gzip data: incorrect data check"},
      {"a changed length", lengthChanged, "damaged gzip data: incorrect length check"},
      {"a cut trailer", cut, "gzip data cut short"},
      {"trailing garbage", concat(good, bytesOf("junk!")),
       "trailing data after the gzip stream: 5 bytes at offset " +
           std::to_string(good.size())},
      {"trailing zeros", concat(good, Bytes(4, 0)),
       "trailing data after the gzip stream: 4 bytes at offset " +
           std::to_string(good.size())},
  };
  std::vector<host::ArchiveMember> members;
  std::string reason;
  ASSERT_TRUE(host::expandArchive("m.gz", good, 1000, members, reason)) << reason;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(host::expandArchive("m.gz", c.bytes, 1000, members, reason));
    EXPECT_EQ(reason, c.reason);
    EXPECT_TRUE(members.empty());
  }
  // A tar inside gzip goes through the same checks.
  Bytes tgz = makeArchive({{"a", "A"}}, false, true);
  tgz.push_back('x');
  EXPECT_FALSE(host::expandArchive("t.tgz", tgz, 100000, members, reason));
  EXPECT_EQ(reason.rfind("trailing data after the gzip stream", 0), 0u) << reason;
}

TEST(ExpandArchiveTest, ZipChecksumIsChecked) {
  Bytes zip = zipOf("m.al3", "1MHG stored member", 1, true);
  std::vector<host::ArchiveMember> members;
  std::string reason;
  ASSERT_TRUE(host::expandArchive("s.zip", zip, 1000, members, reason)) << reason;
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].bytes, bytesOf("1MHG stored member"));
  // The member is stored: change one byte of its data, the CRC-32 no longer matches.
  const Bytes data = bytesOf("stored");
  auto at = std::search(zip.begin(), zip.end(), data.begin(), data.end());
  ASSERT_NE(at, zip.end());
  *at = 'X';
  EXPECT_FALSE(host::expandArchive("s.zip", zip, 1000, members, reason));
  EXPECT_EQ(reason.rfind("s.zip:m.al3: ", 0), 0u) << reason;
  EXPECT_TRUE(members.empty());
}

TEST(ExpandArchiveTest, ZerosPastTheLimitAreRefusedWhateverTheirLength) {
  std::vector<host::ArchiveMember> members;
  std::string reason;
  const std::string block(65536, '\0');
  const Bytes zeros = gzipOf(block, Z_DEFAULT_COMPRESSION, 40);  // 2.5 MiB of zeros
  EXPECT_FALSE(host::expandArchive("zeros.gz", zeros, 1 << 20, members, reason));
  EXPECT_EQ(reason, "expands to more than 1048576 bytes");
  EXPECT_TRUE(members.empty());
  ASSERT_TRUE(host::expandArchive("zeros.gz", zeros, 40 << 16, members, reason)) << reason;
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].bytes.size(), 40u << 16);
}

long peakResidentKilobytes() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A bomb is refused while it is counted, before anything is kept: the peak resident size grows
// by far less than the limit (the whole limit's worth would be held if the bytes were kept as
// they came). The bombs themselves are a few hundred KB.
TEST(ExpandArchiveTest, BombCostsFarLessMemoryThanTheLimit) {
  const std::string block(65536, '\0');
  const size_t blocks = 2048;  // 128 MiB expanded
  const uint64_t limit = 96u << 20;
  const Bytes bombs[] = {zipOf("bomb", block, blocks), gzipOf(block, 9, blocks)};
  for (const Bytes& bomb : bombs) {
    const long before = peakResidentKilobytes();
    std::vector<host::ArchiveMember> members;
    std::string reason;
    EXPECT_FALSE(host::expandArchive("bomb", bomb, limit, members, reason));
    EXPECT_NE(reason.find("expands to more than 100663296 bytes"), std::string::npos) << reason;
    EXPECT_LT(peakResidentKilobytes() - before, 16 * 1024) << "KB more at the peak";
  }
}

TEST(ExpandArchiveTest, ArchivesInsideArchivesAreOpenedToThreeLevels) {
  auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  // Level 3: a ZIP holding a file; level 2 a ZIP holding it; level 1 the archive named.
  // Members come in archive order, each nested archive in its place.
  Bytes third = makeArchive({{"c.al3", "C"}}, true);
  Bytes second = makeArchive({{"b.al3", "B"}, {"third.zip", text(third)}}, true);
  Bytes first = makeArchive({{"a.al3", "A"}, {"in/second.zip", text(second)}, {"e.al3", "E"}},
                            true);
  std::vector<host::ArchiveMember> members;
  std::string reason;
  ASSERT_TRUE(host::expandArchive("day.zip", first, 100000, members, reason)) << reason;
  std::vector<std::string> names;
  std::string contents;
  for (const host::ArchiveMember& m : members) {
    names.push_back(m.name);
    contents += text(m.bytes);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"day.zip:a.al3", "day.zip:in/second.zip:b.al3",
                                             "day.zip:in/second.zip:third.zip:c.al3",
                                             "day.zip:e.al3"}));
  EXPECT_EQ(contents, "ABCE");

  // One level more is refused, naming the archive that is too deep.
  Bytes fourth = makeArchive({{"top.zip", text(first)}}, true);
  EXPECT_FALSE(host::expandArchive("deep.zip", fourth, 100000, members, reason));
  EXPECT_EQ(reason,
            "deep.zip:top.zip:in/second.zip:third.zip: an archive nested more than 3 levels deep");
  EXPECT_TRUE(members.empty());
  // A gzip file inside a ZIP inside a ZIP is the third level: still opened.
  Bytes gz = makeArchive({{"x", "G"}}, false);
  Bytes inner = makeArchive({{"g.gz", text(gz)}}, true);
  ASSERT_TRUE(host::expandArchive("o.zip", makeArchive({{"i.zip", text(inner)}}, true), 100000,
                                  members, reason))
      << reason;
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].name, "o.zip:i.zip:g.gz:g");
  EXPECT_EQ(text(members[0].bytes), "G");
}

TEST(ExpandArchiveTest, TheLimitsAreCountedOverAllLevels) {
  auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  // The inner archive's own bytes count at the outer level, its member's 1000 bytes at the
  // inner one: the two levels need inner.size() + 1000 bytes, one byte less is refused,
  // though each level alone would fit.
  Bytes inner = makeArchive({{"big", std::string(1000, 'B')}}, true, false);
  Bytes outer = makeArchive({{"inner.zip", text(inner)}}, true);
  const uint64_t needed = inner.size() + 1000;
  std::vector<host::ArchiveMember> members;
  std::string reason;
  EXPECT_TRUE(host::expandArchive("o.zip", outer, needed, members, reason)) << reason;
  EXPECT_FALSE(host::expandArchive("o.zip", outer, needed - 1, members, reason));
  EXPECT_EQ(reason, "expands to more than " + std::to_string(needed - 1) + " bytes");
  EXPECT_TRUE(members.empty());
}

TEST(ExpandArchiveTest, MembersAreChosenByTheFilterButArchivesAreOpenedWhateverTheirName) {
  auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  Bytes inner = makeArchive({{"x.al3", "X"}, {"notes.txt", "N"}}, true);
  Bytes outer = makeArchive({{"README.txt", "read me"},
                             {"a.al3", "A"},
                             {"sub/b.al3", "B"},
                             {"more.zip", text(inner)},
                             {"tiny", "PK"}},
                            true);
  std::vector<host::ArchiveMember> members;
  std::string reason;
  // By the path inside the archive that holds each member: the filter sees no archive name.
  std::vector<std::string> asked;
  auto onlyAl3 = [&](const std::string& path) {
    asked.push_back(path);
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".al3") == 0;
  };
  ASSERT_TRUE(host::expandArchive("in.zip", outer, 100000, members, reason, onlyAl3)) << reason;
  std::vector<std::string> names;
  for (const host::ArchiveMember& m : members) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"in.zip:a.al3", "in.zip:sub/b.al3",
                                             "in.zip:more.zip:x.al3"}));
  EXPECT_EQ(members[2].bytes, bytesOf("X"));
  // Asked once per member in each of the two passes over a ZIP.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "notes.txt"), 2);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "tiny"), 2);
}

TEST(LeadingNoiseTest, PassesOverBomBlankLinesAndLineEnds) {
  const host::ByteTable ascii = host::asciiByteTable();
  struct Case {
    std::string data;
    size_t offset;
  };
  // In the fourth case the offset adds up as 3 bytes of mark, a blank, a tab and two line ends of
  // 2 bytes each: 9.
  const Case cases[] = {
      {"1MHG", 0},
      {"\r\n1MHG", 2},
      {"\xEF\xBB\xBF" "1MHG", 3},
      {"\xEF\xBB\xBF \t\r\n\r\n1MHG", 9},
      {"\n\n", 2},
      {"", 0},
      {"x\r\n1MHG", 0},            // text before the first segment is the parser's to reject
      {" \xEF\xBB\xBF" "1MHG", 1},  // a byte order mark counts only at the very start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(host::leadingNoise(bytesOf(c.data), ascii), c.offset);
  }
  // An EBCDIC file: blanks are 0x40 and NEL 0x15 there.
  host::ByteTable ebcdic = ascii;
  // Only these three entries differ from the ASCII table. Byte 0x20 is made a non-blank, so blanks
  // must be judged by the table, not by byte value.
  ebcdic[0x40] = u' ';
  ebcdic[0x15] = u'\x85';
  ebcdic[0x20] = u'\xFFFD';
  // 0x40 and 0x15 are passed over. 0x25 keeps its ASCII meaning, a percent sign, so the scan stops
  // at offset 2.
  EXPECT_EQ(host::leadingNoise(Bytes{0x40, 0x15, 0x25, 0xF1}, ebcdic), 2u);
}

TEST(SelectedByPatternsTest, IncludeThenExclude) {
  struct Case {
    std::string path;
    std::vector<std::string> include;
    std::vector<std::string> exclude;
    bool taken;
  };
  // An empty include list takes every path, and a matching exclude wins over an include. A pattern
  // without a slash is held against the last path part, so "*.al3" takes a/b/x.al3; one with a
  // slash is held against the whole path.
  const Case cases[] = {
      {"README", {}, {}, true},
      {"README", {"*.al3"}, {}, false},
      {"a/b/x.al3", {"*.al3"}, {}, true},
      {"a/b/x.AL3", {"*.al3", "*.AL3"}, {}, true},
      {"a/b/x.al3", {"*.al3"}, {"x.*"}, false},
      {"a/b/x.al3", {"a/*.al3"}, {}, false},  // '*' does not cross '/'
      {"a/b/x.al3", {"a/*/*.al3"}, {}, true},
      {"old/x.al3", {}, {"old/*"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(host::selectedByPatterns(c.path, c.include, c.exclude), c.taken);
  }
}

}  // namespace
