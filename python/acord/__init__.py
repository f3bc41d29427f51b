"""ACORD messages from Python: parse them into trees, write trees back, ask the plug-in.

    import acord
    host = acord.Host(metadata="/srv/acord/meta")
    trees = host.parse_file("claims.al3")      # one tree per message, as acordhost's JSON
    data = host.write(trees)                   # the bitstreams again

A tree is a dict {"name": str, "type": "name" | "value" | "name-value", "value": str | int,
"children": [...]}, "value" and "children" absent when the element has none: exactly what
`acordhost parse --format json` prints, as json.loads reads it.

Every Host of a process shares one loaded plug-in per plug-in file, and so one metadata
directory: the plug-in reads ACORDMETADIR once, when it is loaded. A Host that asks for another
directory (or other tolerant_lengths or keep_unknown_segments) than the first one of the
process raises ValueError; use another process (as acord.dask's workers are) for other
metadata.
"""

import json
import os

from . import _acord
from ._errors import MessageError
from ._files import list_files
from ._paths import PLUGIN as _PLUGIN_RELATIVE

__all__ = ["Host", "MessageError", "default_plugin", "list_files"]


def default_plugin():
    """The Veskor.lil of the build or installation this package belongs to."""
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.normpath(os.path.join(here, _PLUGIN_RELATIVE))


class Host(_acord.Host):
    """The plug-in, loaded once, and the message properties to parse and write with.

    metadata          the metadata directory (str or path); None: ACORDMETADIR as the
                      environment has it. Shared by every Host of the process.
    plugin            the plug-in file; None: default_plugin()
    ccsid             code page of the messages (property CodedCharSetId), single-byte
    encoding          numeric encoding (property Encoding)
    tolerant_lengths  sets ACORD_TOLERANT_LENGTHS=1 for the plug-in before it is loaded
    keep_unknown_segments  sets ACORD_UNKNOWN_SEGMENTS=keep for the plug-in before it is
                      loaded: a segment without metadata is kept as one element holding its
                      characters, and written back from it

    A Host may be used by many threads at once: the plug-in works without the GIL.
    Errors: MessageError for a message the plug-in rejects, OSError for files and the
    plug-in, ValueError for malformed trees and bad arguments.
    """

    def __init__(self, metadata=None, plugin=None, ccsid=437, encoding=546,
                 tolerant_lengths=False, keep_unknown_segments=False):
        if metadata is not None:
            metadata = os.fspath(metadata)
        plugin = default_plugin() if plugin is None else os.fsdecode(os.fspath(plugin))
        arguments = (metadata, plugin, int(ccsid), int(encoding), bool(tolerant_lengths),
                     bool(keep_unknown_segments))
        super().__init__(*arguments)
        self._arguments = arguments

    # parse(data, whole=False) and parse_file(path, whole=False) come from _acord.Host:
    # the messages of data (bytes or any buffer), split as acordhost splits them unless
    # whole, as a list of trees; MessageError for the first one rejected.
    # fields(data, labels=False, whole=False, exact=False) and fields_file(path, ...) come
    # from it too: per message the fields view, as json.loads reads `acordhost parse --view
    # fields --format json [--labels]` (numbers int or float; decimal.Decimal when exact).

    def frames(self, data_or_paths, labels=False, exact=False):
        """The fields views of the messages of data_or_paths as pandas DataFrames, one per
        segment code: {code: DataFrame}, one row per segment, codes in sorted order.

        data_or_paths: bytes or any buffer (one input), a path (str or os.PathLike; a
        directory stands for its files, as list_files gives them), or a list of these.
        Columns: file, member, message, transaction, id, parent, level, iteration, then one
        per field name as first met (NAME[k] for the k-th repeat within one segment): numbers
        float64 (exact: decimal.Decimal objects), dates datetime64[ns], times timedelta64[ns]
        since midnight, booleans the nullable "boolean" dtype, text str objects; a column of
        mixed types holds the values as fields() gives them. With labels, NAME_text after a
        coded field whose values codes.tsv describes, and frame.attrs["labels"] the fields'
        labels. MessageError for the first message rejected, OSError for files."""
        import pandas

        if isinstance(data_or_paths, (str, os.PathLike)) or not isinstance(
                data_or_paths, (list, tuple)):
            data_or_paths = [data_or_paths]
        inputs = []
        for item in data_or_paths:
            if isinstance(item, (str, os.PathLike)):
                inputs.extend(list_files(item))
            else:
                inputs.append(item)
        tables = self._frames(inputs, bool(labels), bool(exact))
        return {code: _data_frame(pandas, table) for code, table in tables.items()}

    def write(self, trees):
        """Bitstreams of one tree (a dict) or a list of trees, one after another, as
        `acordhost write` writes them. A str is taken as tree text in either form (JSON or
        XML). Nothing is returned when any tree fails: ValueError for a malformed tree,
        MessageError (unit "tree", index the tree's) for one the plug-in rejects."""
        if isinstance(trees, str):
            text = trees
        else:
            try:
                text = json.dumps(trees, ensure_ascii=False, allow_nan=False)
            except (TypeError, ValueError) as error:
                raise ValueError("a tree must be made of dicts, lists, str and int: %s"
                                 % error) from None
        try:
            data = text.encode("utf-8")
        except UnicodeEncodeError:
            raise ValueError("a tree holds a lone surrogate; write it as the escape _xHHHH_"
                             ) from None
        return self._write_text(data)

    def mgmt(self, command, *operands):
        """Sends a management message and returns the reply tree. mgmt("FLUSH:2TRG,1MHG") as
        acordhost's --mgmt option, or mgmt("FLUSH", "2TRG", "1MHG") as its mgmt command."""
        return self._mgmt(command, [str(operand) for operand in operands])

    @property
    def metadata(self):
        """The metadata directory every Host of the process shares (None: the plug-in's
        default, no ACORDMETADIR was set)."""
        return _acord.Host._process_metadata

    def __reduce__(self):
        # A Host sent to another process (a dask worker) is made again there.
        return (Host, self._arguments)

    def __repr__(self):
        metadata, plugin, ccsid, encoding, tolerant, keep = self._arguments
        return "acord.Host(metadata=%r, plugin=%r, ccsid=%d, encoding=%d%s%s)" % (
            self.metadata, plugin, ccsid, encoding, ", tolerant_lengths=True" if tolerant else "",
            ", keep_unknown_segments=True" if keep else "")


def _data_frame(pandas, table):
    columns = {}
    for name, kind, values, mask in table["columns"]:
        if kind == "float" or kind == "int" or kind == "object":
            column = values
        elif kind == "nullable_int":
            column = pandas.arrays.IntegerArray(values, mask)
        elif kind == "boolean":
            column = pandas.arrays.BooleanArray(values, mask)
        elif kind == "datetime":
            column = values.view("datetime64[ns]")
        elif kind == "timedelta":
            column = values.view("timedelta64[ns]")
        else:
            raise AssertionError("column kind %r" % kind)
        columns[name] = column
    frame = pandas.DataFrame(columns, copy=False)
    frame.attrs["labels"] = table["labels"]
    return frame
