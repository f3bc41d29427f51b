/*
 * Turns command line arguments into a list of files, and a listed file into message sources.
 * collectInputs settles the list first, walking directories and counting what it cannot use;
 * readInputFiles or openParseInput then opens one path at a time. Both look at the content to tell
 * a plain file from an archive and hand archives to the same expansion code. They differ for plain
 * files: the first loads the bytes, the second keeps an open stream.
 */
#include "host/cli/inputs.h"

#include <algorithm>
#include <filesystem>

#include "host/cli/session.h"
#include "host/cli/stream.h"
#include "host/intake.h"

namespace acordhost {

namespace {

namespace fs = std::filesystem;

// Holds references only, to spare passing both lists through the recursion; the caller's vectors
// must outlive it.
struct Patterns {
  const std::vector<std::string>& include;
  const std::vector<std::string>& exclude;
};

// Depth first: relative is the path below the directory named, either empty or ending in a slash.
// For argument "in" and file in/x/a.xml the patterns see "x/a.xml", while the list gets
// "in/x/a.xml".
void addDirectory(const fs::path& directory, const std::string& relative, InputList& list,
                  std::ostream& err, const Patterns& patterns) {
  std::error_code error;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(*it);
  }
  // An error part way through the listing drops the entries already seen, so a directory's own
  // files are never taken in part. It counts as one missing input and the walk goes on elsewhere.
  if (error) {
    err << "acordhost: cannot read directory " << printableName(directory.string()) << ": " << error.message()
        << '\n';
    ++list.missing;
    return;
  }
  // Directory iteration has no specified order; sorting by name makes runs repeatable. A
  // subdirectory's files land at the place of its own name among its siblings.
  std::sort(entries.begin(), entries.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) {
              return a.path().filename().string() < b.path().filename().string();
            });
  for (const fs::directory_entry& entry : entries) {
    std::error_code statusError;
    // is_directory follows links, so a linked directory has to be caught before the test below;
    // following it could loop forever. A link to a regular file is still taken.
    if (entry.is_symlink(statusError) && entry.is_directory(statusError)) continue;
    const std::string path = relative + entry.path().filename().string();
    // Patterns are not tried on directories, only on the files found in them, so an excluded name
    // does not stop the descent.
    if (entry.is_directory(statusError)) {
      addDirectory(entry.path(), path + "/", list, err, patterns);
    } else if (entry.is_regular_file(statusError) &&
               host::selectedByPatterns(path, patterns.include, patterns.exclude)) {
      list.files.push_back(entry.path().string());
    }
  }
}

}  // namespace

InputList collectInputs(const std::vector<std::string>& arguments, std::ostream& err,
                        const std::vector<std::string>& include,
                        const std::vector<std::string>& exclude) {
  const Patterns patterns{include, exclude};
  InputList list;
  bool standardInput = false;
  for (const std::string& argument : arguments) {
    if (argument == kStandardInput) {
      // Standard input can be read once only.
      if (standardInput) {
        err << "acordhost: - (standard input) is given more than once\n";
        ++list.missing;
        continue;
      }
      standardInput = true;
      list.files.push_back(argument);
      continue;
    }
    std::error_code error;
    // status follows symbolic links, so a link to a directory is walked when it is named as an
    // argument, unlike one met during the walk.
    fs::file_status status = fs::status(argument, error);
    if (!error && fs::is_directory(status)) {
      addDirectory(argument, "", list, err, patterns);
    } else if (!error && (fs::is_regular_file(status) || fs::is_fifo(status) ||
                          fs::is_character_file(status))) {
      // A FIFO or a character device is read as a stream, within the same limit as a file.
      list.files.push_back(argument);
    } else if (!error && fs::exists(status)) {
      err << "acordhost: " << printableName(argument)
          << ": not a regular file, FIFO or character device\n";
      ++list.missing;
    } else if (error && error != std::errc::no_such_file_or_directory) {
      err << "acordhost: " << printableName(argument) << ": " << error.message() << '\n';
      ++list.missing;
    } else {
      err << "acordhost: " << printableName(argument) << ": no such file or directory\n";
      ++list.missing;
    }
  }
  return list;
}

namespace {

// The members of an archive's bytes as InputFiles (readInputFiles' rules).
bool archiveFiles(const std::string& path, std::span<const uint8_t> bytes,
                  std::vector<InputFile>& files, std::string& reason,
                  const std::vector<std::string>& include,
                  const std::vector<std::string>& exclude) {
  std::vector<host::ArchiveMember> members;
  host::MemberFilter wanted;
  // With no patterns the filter stays default-constructed. Otherwise it captures both lists by
  // reference, which holds because it is used only during this call.
  if (!include.empty() || !exclude.empty()) {
    wanted = [&](const std::string& member) {
      return host::selectedByPatterns(member, include, exclude);
    };
  }
  if (!host::expandArchive(path, bytes, kMaxInputBytes, members, reason, wanted)) {
    reason = "archive: " + reason;
    return false;
  }
  files.reserve(members.size());
  for (host::ArchiveMember& member : members) {
    // expandArchive names each member "ARCHIVE:MEMBER" after the path it was given.
    std::string own = member.name.size() > path.size() ? member.name.substr(path.size() + 1)
                                                       : std::string();
    // own was copied out before member.name is moved here. For path "in.zip" and name
    // "in.zip:a/b.xml", substr(7) skips the six characters and the colon, leaving "a/b.xml".
    files.push_back(InputFile{std::move(member.name), std::move(member.bytes), std::move(own)});
  }
  return true;
}

}  // namespace

bool readInputFiles(const std::string& path, std::vector<InputFile>& files, std::string& reason,
                    const std::vector<std::string>& include,
                    const std::vector<std::string>& exclude) {
  // Cleared first, so results of an earlier call never mix with this one, and a failure leaves the
  // list empty.
  files.clear();
  InputFile file;
  file.name = path;
  if (!readFile(path, file.bytes, reason)) {
    if (reason.empty()) reason = "read error";
    return false;
  }
  if (host::containerKind(file.bytes) == host::ContainerKind::kPlain) {
    files.push_back(std::move(file));
    return true;
  }
  return archiveFiles(path, file.bytes, files, reason, include, exclude);
}

bool openParseInput(const std::string& path, const host::ByteTable& table, bool whole,
                    ParseInput& input, std::string& reason, const std::vector<std::string>& include,
                    const std::vector<std::string>& exclude) {
  // Resets both parts, so that after success a null stream tells the caller to use members.
  input = ParseInput();
  auto stream = std::make_unique<MessageStream>(table, whole);
  if (!stream->open(path, reason)) {
    if (reason.empty()) reason = "read error";
    return false;
  }
  // Only the head is examined, so a plain file is handed over without being loaded whole and the
  // size limit below does not apply to it.
  if (host::containerKind(stream->head()) == host::ContainerKind::kPlain) {
    input.stream = std::move(stream);
    return true;
  }
  std::vector<uint8_t> bytes;
  // An archive is expanded from memory, so here the stream is read out up to the limit. It is
  // closed on return and input.stream stays null.
  if (!stream->readWhole(bytes, reason, kMaxInputBytes)) {
    if (reason.empty()) reason = "read error";
    return false;
  }
  return archiveFiles(path, bytes, input.members, reason, include, exclude);
}

}  // namespace acordhost
