"""acord.dask: a LocalCluster of two worker processes gives what one process gives, and the
field rows are acordhost's CSV rows."""

import csv
import io
import os
import shutil
import subprocess
import sys

import pandas
import pytest
from dask.distributed import Client, LocalCluster

import acord
import acord.dask
from conftest import MESSAGES, SAMPLES, good_messages


@pytest.fixture(scope="module")
def inbox(tmp_path_factory):
    """A directory of messages, one level nested, as an archive would be."""
    root = tmp_path_factory.mktemp("inbox")
    (root / "b-later").mkdir()
    for path in good_messages():
        shutil.copy(path, root / path.name)
        shutil.copy(path, root / "b-later" / ("copy-" + path.name))
    return root


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                      dashboard_address=None, silence_logs=40) as cluster:
        with Client(cluster) as client:
            yield client


def test_list_files_walks_directories_as_acordhost(inbox):
    files = acord.dask.list_files(inbox)
    names = [os.path.relpath(f, inbox) for f in files]
    good = sorted(p.name for p in good_messages())
    # Sorted by name, "b-later" between the files around it.
    expected = sorted(good + ["b-later"])
    at = expected.index("b-later")
    expected[at:at + 1] = ["b-later/copy-" + name for name in good]
    assert names == expected
    assert acord.dask.list_files([inbox / good[0], str(inbox / good[1])]) == [
        str(inbox / good[0]), str(inbox / good[1])]
    with pytest.raises(FileNotFoundError):
        acord.dask.list_files(inbox / "missing")


def test_cluster_parses_as_one_process(client, host, metadata, inbox):
    files = acord.dask.list_files(inbox)
    expected = [host.parse_file(path) for path in files]
    bag = acord.dask.parse_files(inbox, metadata, npartitions=6)
    assert bag.npartitions > 1
    assert bag.compute() == expected
    # The work ran in the workers: each made its one Host there, none was made here.
    assert acord.dask.cached_hosts() == 0
    counts = client.run(acord.dask.cached_hosts)
    assert len(counts) == 2
    assert set(counts.values()) <= {0, 1} and sum(counts.values()) >= 1
    pids = client.run(os.getpid)
    assert os.getpid() not in pids.values()
    # A second run reuses the workers' Hosts.
    assert acord.dask.parse_files(inbox, metadata).compute() == expected
    assert set(client.run(acord.dask.cached_hosts).values()) <= {0, 1}


def test_cluster_sends_back_message_errors(client, metadata):
    bad = MESSAGES / "mixed" / "batch-second-bad.al3"
    with pytest.raises(acord.MessageError) as caught:
        acord.dask.parse_files([bad], metadata).compute()
    error = caught.value
    assert (error.number, error.index, error.file) == (0xCFFF0017, 1, str(bad))
    assert error.offset > 0


def test_without_a_cluster(host, metadata, inbox):
    files = acord.dask.list_files(inbox)
    bag = acord.dask.parse_files(files[:3], metadata)
    assert bag.compute(scheduler="sync") == [host.parse_file(path) for path in files[:3]]


def acordhost_csv_rows(acordhost, *paths):
    result = acordhost.run("parse", "--format", "csv", *paths)
    assert result.returncode == 0, result.stderr
    rows = list(csv.reader(io.StringIO(result.stdout.decode("utf-8"), newline="")))
    assert rows[0] == ["file", "message", "segment", "code", "path", "occurrence", "value"]
    return [tuple(row) for row in rows[1:]]


def frame_rows(frame):
    return [(row.file, str(row.message), str(row.segment), row.code, row.name,
             str(row.occurrence), row.value) for row in frame.itertuples()]


def test_dataframe_rows_are_acordhost_csv_rows(client, acordhost, metadata, inbox):
    frame = acord.dask.to_dataframe(inbox, metadata, files_per_partition=4).compute()
    assert list(frame.columns) == ["file", "message", "transaction", "code", "segment", "name",
                                   "occurrence", "value"]
    assert frame_rows(frame) == acordhost_csv_rows(acordhost, inbox)
    assert str(frame["transaction"].dtype) == "Int64"


def test_dataframe_transactions(metadata):
    path = MESSAGES / "good" / "two-transactions.al3"
    frame = acord.dask.to_dataframe(path, metadata).compute(scheduler="sync")
    by_segment = frame.groupby("segment")["transaction"].first()
    # 1MHG, then a PCH of five segments and an XLN of four, then 3MTG.
    expected = [pandas.NA] + [0] * 5 + [1] * 4 + [pandas.NA]
    assert [None if pandas.isna(v) else int(v) for v in by_segment] == \
        [None if v is pandas.NA else v for v in expected]
    codes = frame.groupby("segment")["code"].first().tolist()
    assert codes[0] == "1MHG" and codes[1] == "2TRG" and codes[6] == "2TRG" and codes[-1] == "3MTG"


def test_dataframe_labels(metadata):
    path = MESSAGES / "good" / "pch-policy-change.al3"
    frame = acord.dask.to_dataframe(path, metadata, labels=True).compute(scheduler="sync")
    assert list(frame.columns)[-2:] == ["label", "value"]
    labelled = {(row.code, row.name): row.label for row in frame.itertuples()}
    assert labelled[("5BPI", "BasicPolicyInfo.POLNO")] == "Policy number"
    assert labelled[("5BPI", "BasicPolicyInfo.EFFDT")] == "Effective date"
    assert labelled[("2TRG", "_2TRG.TRNTY")] == "Transaction type"
    # Two files of code 1MHG describe SNDID differently; header fields have no line.
    assert labelled[("1MHG", "_1MHG.SNDID")] is None
    assert labelled[("1MHG", "_1MHG.Header.Identifier")] is None
    assert sum(label is not None for label in labelled.values()) == 3


def test_dataframe_of_nothing(metadata, tmp_path):
    frame = acord.dask.to_dataframe(tmp_path, metadata).compute(scheduler="sync")
    assert len(frame) == 0 and "value" in frame.columns


def test_read_labels_takes_both_layouts(tmp_path):
    # Five columns (description, format, special code) as talmek writes them now, and three
    # (the description to the end of the line) as an older talmek wrote them.
    (tmp_path / "labels.tsv").write_text(
        "5BPI1\tPOLNO\tPolicy number\tA\t\n"
        "5BPI1\tPHONE\tPhone\tN\tPH\n"
        "5LAG1\tNOTE\tNote\twith a tab\n", encoding="utf-8")
    assert acord.dask.read_labels(tmp_path) == {
        ("5BPI", "POLNO"): "Policy number",
        ("5BPI", "PHONE"): "Phone",
        ("5LAG", "NOTE"): "Note\twith a tab",
    }


def test_cluster_frames_are_host_frames(client, host, metadata, inbox):
    expected = host.frames(inbox, labels=True)
    for per_task in (1, 3, 100):
        frames = acord.dask.to_frames(inbox, metadata, labels=True,
                                      files_per_partition=per_task).compute()
        assert list(frames) == list(expected)
        for code, frame in expected.items():
            pandas.testing.assert_frame_equal(frames[code], frame)
            assert frames[code].attrs == frame.attrs
    # Tasks that hold different codes and columns: joined as one call of Host.frames.
    files = acord.dask.list_files(inbox)
    frames = acord.dask.to_frames([files[0], files[-1]], metadata).compute()
    for code, frame in host.frames([files[0], files[-1]]).items():
        pandas.testing.assert_frame_equal(frames[code], frame)
    assert acord.dask.to_frames([], metadata).compute() == {}
    with pytest.raises(ValueError):
        acord.dask.to_frames(inbox, metadata, files_per_partition=0)


def python_block_after(heading):
    """The first ```python block after a heading of docs/python.md."""
    text = (SAMPLES.parent / "docs" / "python.md").read_text(encoding="utf-8")
    after = text[text.index("\n" + heading + "\n"):]
    start = after.index("```python\n") + len("```python\n")
    return after[start:after.index("```", start)]


def test_the_documented_pandas_recipe_prints_the_premium(metadata, tmp_path):
    (tmp_path / "inbox").mkdir()
    shutil.copy(MESSAGES / "good" / "nbs-new-business.al3", tmp_path / "inbox")
    recipe = python_block_after("## pandas")
    assert '"/srv/acord/meta"' in recipe
    code = recipe.replace('"/srv/acord/meta"', repr(str(metadata)))
    result = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True,
                            text=True, check=False)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    # The premium of the sample's 5BPI is +0000120956 with two implied decimals.
    assert lines[0] == "1209.56"
    assert lines[1:3] == ["file", "inbox/nbs-new-business.al3    1209.56"]
