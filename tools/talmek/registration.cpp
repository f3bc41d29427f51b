/*
 * Chooses a segment's version suffix and enters the segment in the two lists. registerSegment
 * builds a key from standard number, standard version, code and v, looks it up in the snapshot and
 * appends it to the standards if it is new. The snapshot is fixed at construction, so records
 * appended during the run are not found by later lookups.
 */
#include "tools/talmek/registration.h"

#include "mtd/segment_lists.h"

namespace talmek {
namespace {

// Compares as the single-byte text is compared in the lists: bytes above 127 are below all.
bool above(char c, char floor) { return static_cast<signed char>(c) > floor; }

}  // namespace

std::string chooseSegmentVersion(const AscLine& line) {
  char group = line.at(kGroupVersionOfs);
  // Group version "3" gives "3"; "b" with standard version "24" gives "24". A result of two
  // characters therefore tells registerSegment that there was no group version.
  if (above(group, ' ') && group != 'b') return std::string(1, group);
  if (above(line.at(kStandardVersionOfs), '0')) {
    return std::string(line.field(kStandardVersionOfs, mtd::kStandardVersionSize));
  }
  return " ";
}

Registrar::Registrar(std::string_view standardsSnapshot, TextSink& standards,
                     TextSink& defaults, TextSink& report, TextSink& console)
    : snapshot_(standardsSnapshot),
      standards_(standards),
      defaults_(defaults),
      report_(report),
      console_(console) {
  gapBlanks_ = partialRecordGap(standardsSnapshot.size());
  snapshot_.append(mtd::kListZeroTail, '\0');
}

size_t Registrar::partialRecordGap(size_t snapshotSize) {
  // A snapshot of 23 bytes has 3 in its last record and lacks 7.
  size_t rest = snapshotSize % mtd::kStandardRecordSize;
  return rest == 0 ? 0 : mtd::kStandardRecordSize - rest;
}

std::string Registrar::registerSegment(const AscLine& line, std::string_view code) {
  std::string v = chooseSegmentVersion(line);
  std::string key(line.field(kStandardNumberOfs, mtd::kStandardNumberSize));
  key += line.field(kStandardVersionOfs, mtd::kStandardVersionSize);
  key += code;
  key += v;
  std::string keyText(cText(key));
  // A two-character v would make the key one byte longer than a record, so no standard entry is
  // made.
  if (v.size() == 2) {
    report_.print("No segment version - entry not added (%s)\n", keyText.c_str());
  } else {
    bool duplicate = false;
    std::string_view withoutVersion = std::string_view(key).substr(0, key.size() - 1);
    // Records start below the content's end, so record + key.size() stays in the zero tail.
    for (size_t at = 0; snapshot_[at] != '\0'; at += mtd::kStandardRecordSize) {
      std::string_view record(snapshot_.data() + at, mtd::kStandardRecordSize);
      if (record.substr(0, key.size()) == key) {
        report_.print("Duplicate entry exists - not added (%s)\n", keyText.c_str());
        duplicate = true;
        break;
      }
      // Same number, standard version and code with another v (byte 9) only warns. The scan goes
      // on, since an exact match may still follow, and the new record is added if none does.
      if (record.substr(0, withoutVersion.size()) == withoutVersion && record[9] != v[0]) {
        std::string conflict = formatText(
            "Different group version in current stdfile entry (%c) is different than in this "
            "file (%s) for %s\n",
            record[9], v.c_str(), keyText.c_str());
        report_.write(conflict);
        console_.write(conflict);
      }
    }
    if (!duplicate) {
      if (above(key[0], ' ')) {
        // Paid once, and only when a record really follows, so a run that adds none leaves the
        // list's end as it was.
        if (gapBlanks_ > 0) {
          standards_.write(std::string(gapBlanks_, ' '));
          gapBlanks_ = 0;
        }
        standards_.write(key);
        report_.print("Standard number inserted (%s)\n", keyText.c_str());
      } else {
        report_.print("Standard number is blank (%s)\n", keyText.c_str());
      }
    }
  }
  // Written on every path, duplicates and blank numbers included. A one-character v is padded so
  // that the record keeps its size: "5BIS" and "3" give "5BIS3 ".
  std::string record(code);
  record += v;
  if (v.size() == 1) record += ' ';
  defaults_.write(record);
  return v;
}

}  // namespace talmek
