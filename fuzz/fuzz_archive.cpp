// Any bytes as an archive: what comes out stays within the limit and the member count, every
// member is named after the archive, a refusal leaves no member and says why, and the same
// bytes always give the same answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "host/intake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint64_t kLimit = 1 << 20;
  const std::string archive = "in.gz";
  std::span<const uint8_t> bytes(data, size);
  std::vector<host::ArchiveMember> members;
  std::string reason;
  const bool read = host::expandArchive(archive, bytes, kLimit, members, reason);
  if (!read) {
    if (!members.empty() || reason.empty()) std::abort();
  } else {
    if (members.size() > host::kMaxArchiveMembers) std::abort();
    uint64_t total = 0;
    for (const host::ArchiveMember& member : members) {
      if (member.name.compare(0, archive.size() + 1, archive + ":") != 0) std::abort();
      total += member.bytes.size();
    }
    if (total > kLimit) std::abort();
  }
  std::vector<host::ArchiveMember> again;
  std::string reasonAgain;
  if (host::expandArchive(archive, bytes, kLimit, again, reasonAgain) != read) std::abort();
  if (again.size() != members.size()) std::abort();
  for (size_t i = 0; read && i < members.size(); ++i) {
    if (again[i].name != members[i].name || again[i].bytes != members[i].bytes) std::abort();
  }
  if (!read && reasonAgain != reason) std::abort();
  return 0;
}
