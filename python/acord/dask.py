"""ACORD archives with Dask: a bag of trees per file, typed frames per segment code, a data
frame of fields.

    import acord.dask
    from dask.distributed import Client
    client = Client("tcp://scheduler:8786")            # optional: without it, Dask runs here
    bag = acord.dask.parse_files("/data/inbox", "/srv/acord/meta")
    trees = bag.compute()                               # one item per file: its trees

Each worker process loads the plug-in once, on its first task, and reuses that Host for every
file after (one Host per process and set of options). Paths are read by the workers: every
worker must see the files, and the metadata directory, under the same names (a shared or
copied file system), and must be able to import acord.
"""

import functools
import os
import threading

import dask
import dask.bag
import dask.dataframe
import pandas

from . import Host
from ._files import list_files

__all__ = ["parse_files", "to_dataframe", "to_frames", "list_files", "worker_host",
           "cached_hosts"]

_hosts = {}
_hosts_lock = threading.Lock()
_labels = {}


def worker_host(metadata, **host_options):
    """The Host of this process for these arguments, made on the first call."""
    key = (None if metadata is None else os.fspath(metadata),
           tuple(sorted(host_options.items())))
    with _hosts_lock:
        host = _hosts.get(key)
        if host is None:
            host = Host(metadata=metadata, **host_options)
            _hosts[key] = host
        return host


def cached_hosts():
    """How many Hosts this process has made through worker_host()."""
    with _hosts_lock:
        return len(_hosts)


def _absolute(metadata):
    # Workers run in directories of their own: a relative name would mean another place.
    return None if metadata is None else os.path.abspath(os.fspath(metadata))


def _parse_file(path, metadata, options):
    return worker_host(metadata, **options).parse_file(path)


def parse_files(paths, metadata, *, partition_size=None, npartitions=None, **host_options):
    """A dask.bag.Bag with one item per file of paths (see list_files): the list of its
    trees, as Host.parse_file gives them. host_options are Host's (plugin, ccsid, encoding,
    tolerant_lengths, keep_unknown_segments); partition_size / npartitions as dask.bag.from_sequence takes them.
    A rejected message fails the computation with its MessageError (file, index, offset)."""
    files = list_files(paths)
    metadata = _absolute(metadata)
    bag = dask.bag.from_sequence(files, partition_size=partition_size, npartitions=npartitions)
    return bag.map(functools.partial(_parse_file, metadata=metadata, options=host_options))


# ---- The data frame of fields ----

_COLUMNS = ["file", "message", "transaction", "code", "segment", "name", "occurrence"]


def _empty_frame(labels):
    columns = {
        "file": pandas.Series([], dtype=object),
        "message": pandas.Series([], dtype="int64"),
        "transaction": pandas.Series([], dtype="Int64"),
        "code": pandas.Series([], dtype=object),
        "segment": pandas.Series([], dtype="int64"),
        "name": pandas.Series([], dtype=object),
        "occurrence": pandas.Series([], dtype="int64"),
    }
    if labels:
        columns["label"] = pandas.Series([], dtype=object)
    columns["value"] = pandas.Series([], dtype=object)
    return pandas.DataFrame(columns)


def read_labels(metadata):
    """labels.tsv of the metadata directory as a dict {(segment code, element): description}.
    A line of five columns is FILE<TAB>ELEMENT<TAB>DESCRIPTION<TAB>FORMAT<TAB>SPECIAL; any
    other line of three columns or more is the older FILE<TAB>ELEMENT<TAB>DESCRIPTION, whose
    description runs to the end of the line (UTF-8). The segment code is the first four
    characters of FILE (the .mtd file's name without extension); when files of one code
    give one element different descriptions, the element has none. {} without the file."""
    path = os.path.join(os.fspath(metadata), "labels.tsv")
    seen = {}
    try:
        with open(path, encoding="utf-8", newline="") as stream:
            for line in stream:
                fields = line.rstrip("\r\n").split("\t")
                if len(fields) < 3 or len(fields[0]) < 4:
                    continue
                key = (fields[0][:4], fields[1])
                description = fields[2] if len(fields) == 5 else "\t".join(fields[2:])
                if key in seen and seen[key] != description:
                    seen[key] = None
                else:
                    seen[key] = description
    except FileNotFoundError:
        return {}
    return {key: text for key, text in seen.items() if text is not None}


def _labels_of(metadata):
    key = os.fspath(metadata)
    with _hosts_lock:
        labels = _labels.get(key)
    if labels is None:
        labels = read_labels(metadata)
        with _hosts_lock:
            _labels[key] = labels
    return labels


def _frame_of_files(files, metadata, labels, options):
    host = worker_host(metadata, **options)
    frames = []
    for path in files:
        columns = host._field_rows(path)
        count = len(columns["message"])
        frame = {
            "file": pandas.Series([path] * count, dtype=object),
            "message": pandas.Series(columns["message"], dtype="int64"),
            "transaction": pandas.Series(columns["transaction"], dtype="Int64"),
            "code": pandas.Series(columns["code"], dtype=object),
            "segment": pandas.Series(columns["segment"], dtype="int64"),
            "name": pandas.Series(columns["name"], dtype=object),
            "occurrence": pandas.Series(columns["occurrence"], dtype="int64"),
        }
        if labels:
            table = _labels_of(metadata) if metadata is not None else {}
            frame["label"] = pandas.Series(
                [table.get((code, element)) for code, element in
                 zip(columns["code"], columns["element"])], dtype=object)
        frame["value"] = pandas.Series(columns["value"], dtype=object)
        frames.append(pandas.DataFrame(frame))
    if not frames:
        return _empty_frame(labels)
    return pandas.concat(frames, ignore_index=True)


def to_dataframe(paths, metadata, labels=False, *, files_per_partition=16, **host_options):
    """A dask DataFrame with one row per field of every message of the files of paths (see
    list_files), as `acordhost parse --format csv` makes rows:

        file         the file's path
        message      the message's index in its file, from 0
        transaction  the index of the message's Tran group the segment is in, from 0;
                     <NA> for segments outside any transaction (1MHG, 3MTG)
        code         the segment code read from the bitstream
        segment      the segment's index in its message, from 0 (inside and outside Tran)
        name         the path from the segment element down to the field, joined by "."
                     (a group not the first of its name written Name[k])
        occurrence   the field's index among its same-named siblings
        label        (labels=True) the field's description from labels.tsv, else None
        value        the text of the value (integers as decimal text), "" when none

    Each partition holds the rows of files_per_partition files."""
    files = list_files(paths)
    metadata = _absolute(metadata)
    if files_per_partition < 1:
        raise ValueError("files_per_partition must be at least 1")
    chunks = [files[i:i + files_per_partition] for i in range(0, len(files), files_per_partition)]
    meta = _empty_frame(labels)
    if not chunks:
        return dask.dataframe.from_pandas(meta, npartitions=1)
    return dask.dataframe.from_map(
        _frame_of_files, chunks, meta=meta, label="acord-fields",
        enforce_metadata=False, metadata=metadata, labels=bool(labels), options=host_options)


# ---- Typed frames per segment code ----

def _frames_of_files(files, metadata, labels, exact, options):
    return worker_host(metadata, **options).frames(files, labels=labels, exact=exact)


def _column_order(frames):
    """The columns of frames of one code, in the order Host.frames gives them for all their
    rows: each new column after the ones met before, a code's text right after its field."""
    order = []
    known = set()
    for frame in frames:
        for name in frame.columns:
            if name in known:
                continue
            field = name[:-len("_text")] if name.endswith("_text") else None
            if field is not None and field in known:
                order.insert(order.index(field) + 1, name)
            else:
                order.append(name)
            known.add(name)
    return order


def _joined_frames(parts):
    by_code = {}
    for part in parts:
        for code, frame in part.items():
            by_code.setdefault(code, []).append(frame)
    joined = {}
    for code in sorted(by_code):
        frames = by_code[code]
        frame = pandas.concat(frames, ignore_index=True, sort=False)[_column_order(frames)]
        labels = {}
        for part in frames:
            for name, label in part.attrs.get("labels", {}).items():
                labels.setdefault(name, label)
        frame.attrs["labels"] = labels
        joined[code] = frame
    return joined


def to_frames(paths, metadata, labels=False, exact=False, *, files_per_partition=16,
              **host_options):
    """A dask Delayed whose compute() gives what Host.frames gives for the files of paths (see
    list_files): {segment code: pandas DataFrame}, one row per segment, typed columns. Each
    task makes the frames of files_per_partition files on a worker; one last task joins them
    by code (a column one task's frame lacks is missing, NA, in its rows)."""
    files = list_files(paths)
    metadata = _absolute(metadata)
    if files_per_partition < 1:
        raise ValueError("files_per_partition must be at least 1")
    chunks = [files[i:i + files_per_partition] for i in range(0, len(files), files_per_partition)]
    task = dask.delayed(_frames_of_files, pure=True)
    parts = [task(chunk, metadata, bool(labels), bool(exact), host_options) for chunk in chunks]
    return dask.delayed(_joined_frames, pure=True)(parts)
