"""The exception of a message the plug-in rejects."""

__all__ = ["MessageError"]


def _printable(text):
    # As acordhost prints the plug-in's texts: control characters as \xHH.
    return "".join("\\x%02X" % ord(c) if ord(c) < 0x20 or ord(c) == 0x7F else c for c in text)


class MessageError(Exception):
    """A message (or, in Host.write, a tree) that the plug-in rejected.

    Attributes:
        number    the exception's message number (an int; printed in hex, 0xcfff0014)
        function  the plug-in function that raised it
        trace     the trace text
        inserts   the inserts, a list of str
        index     the message's index in its data (from 0), or the tree's in a write
        offset    the byte offset of the message in its data (None for a write or a
                  management message)
        source    the plug-in's source module, line its line
        kind      the exception type the plug-in gave, catalog its message catalog
        file      the file parsed (Host.parse_file), else None
        unit      "message", or "tree" for a tree of Host.write
        segment   in Host.write: the path of the segment element the write stopped at (as
                  "Tran[1]._5PIN"), segment_index its index among the tree's segments;
                  None when it cannot be told
        rejected_segment  in a parse: the code of the segment the exception names,
                  rejected_segment_index its index in the message, rejected_offset the
                  byte offset of its first byte in the data (before runs are expanded);
                  None when the exception names no segment (a framing error)
    """

    __module__ = "acord"

    _FIELDS = ("number", "function", "trace", "inserts", "index", "offset", "source", "line",
               "kind", "catalog", "file", "unit", "segment", "segment_index",
               "rejected_segment", "rejected_segment_index", "rejected_offset")

    def __init__(self, *, number, function, trace, inserts, index, offset, source="", line=0,
                 kind=0, catalog="", file=None, unit="message", segment=None,
                 segment_index=None, rejected_segment=None, rejected_segment_index=None,
                 rejected_offset=None):
        self.number = number
        self.function = function
        self.trace = trace
        self.inserts = list(inserts)
        self.index = index
        self.offset = offset
        self.source = source
        self.line = line
        self.kind = kind
        self.catalog = catalog
        self.file = file
        self.unit = unit
        self.segment = segment
        self.segment_index = segment_index
        self.rejected_segment = rejected_segment
        self.rejected_segment_index = rejected_segment_index
        self.rejected_offset = rejected_offset
        super().__init__(self._describe())

    def _describe(self):
        where = []
        if self.file is not None:
            where.append(self.file + ": ")
        if self.offset is not None:
            where.append("message %d at byte offset %d: " % (self.index, self.offset))
        else:
            where.append("%s %d: " % (self.unit, self.index))
        if self.segment is not None:
            where.append("segment %d (%s): " % (self.segment_index, _printable(self.segment)))
        text = "%sexception 0x%08x in %s (%s:%d): %s" % (
            "".join(where), self.number, _printable(self.function), _printable(self.source),
            self.line, _printable(self.trace.rstrip("\r\n")))
        if self.inserts:
            text += " [inserts: %s]" % " ".join('"%s"' % _printable(i) for i in self.inserts)
        if self.rejected_segment is not None:
            text += "; rejected segment %d (%s) at byte offset %d" % (
                self.rejected_segment_index, _printable(self.rejected_segment),
                self.rejected_offset)
        return text

    def __reduce__(self):
        # Keyword-only fields: pickle (as dask.distributed does to bring a worker's exception
        # back) must rebuild from them, not from args.
        return (_rebuild, ({name: getattr(self, name) for name in self._FIELDS},))


def _rebuild(fields):
    return MessageError(**fields)
