/*
 * Checks how input files are taken in before parsing: telling containers by their first bytes,
 * expanding zip and gzip data into named members under a size limit, skipping blanks ahead of the
 * first segment, and choosing paths by patterns. The archives are built in memory with
 * libarchive's writer, so no test needs a file on disk. Most rules are held in small tables of
 * cases, each traced by its input.
 */
#include "host/intake.h"

#include <archive.h>
#include <archive_entry.h>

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
  // The member is named after the archive's last path part without ".gz"; the "x" given to the
  // writer plays no role.
  EXPECT_EQ(members[0].name, "inbox/policy.al3.gz:policy.al3");
  EXPECT_EQ(members[0].bytes, bytesOf("1MHG gz"));

  ASSERT_TRUE(host::expandArchive("t.tgz", makeArchive({{"a", "A"}, {"b/c", "C"}}, false, true),
                                  1000, members, reason))
      << reason;
  // The list still held the member from the first call, so a size of two shows that a call
  // replaces the list instead of adding to it.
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
