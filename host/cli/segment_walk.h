// Where the segments of one message lie: for each, its code, its index, its position in the
// message's working copy (characters after compressed runs are expanded, counted from 0 as the
// plug-in counts them in its exceptions) and the offset of its first byte in the message
// before runs are expanded. The walk reads lengths, runs and the control characters between
// segments by the rules of host/split.h and stops where that walk stops.
#ifndef ACORD_HOST_CLI_SEGMENT_WALK_H_
#define ACORD_HOST_CLI_SEGMENT_WALK_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/split.h"

namespace acordhost {

struct SegmentPlace {
  std::string code;       // the first four characters as bytes
  size_t index = 0;       // in the message
  size_t position = 0;    // in the working copy
  size_t byteOffset = 0;  // in the message as it stands; inside a run, the run's first byte
  // The offset after its last byte, and where the next segment starts (or the message ends):
  // the bytes between are the control characters that follow it. Both npos when the segment
  // ends inside a compressed run or is cut off by the end of the message.
  size_t byteEnd = std::string::npos;
  size_t nextOffset = std::string::npos;
};

std::vector<SegmentPlace> segmentPlaces(std::span<const uint8_t> message,
                                        const host::ByteTable& table);

// The segment an exception's inserts point at: a decimal insert that is the position of a
// segment start whose code is an insert too (a position alone may be a message's end, not a
// segment's). None when nothing fits.
std::optional<SegmentPlace> rejectedSegment(const std::vector<SegmentPlace>& places,
                                            const std::vector<std::string>& inserts);

}  // namespace acordhost

#endif  // ACORD_HOST_CLI_SEGMENT_WALK_H_
