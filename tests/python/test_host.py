"""acord.Host against the real acordhost: the same trees, the same bytes, the same errors."""

import json
import os
import pickle
import subprocess
import sys
import threading
import time

import pytest

import acord
from conftest import MESSAGES, good_messages

GOOD = good_messages()


# ---- Trees ----

@pytest.mark.parametrize("path", GOOD + [MESSAGES / "bad" / "junk-after-trailer.al3"],
                         ids=lambda p: p.name)
def test_trees_equal_acordhost_json(host, acordhost, path):
    if path.name == "junk-after-trailer.al3":
        # Split, its first message parses; the rest is rejected on its own.
        with pytest.raises(acord.MessageError) as caught:
            host.parse_file(path)
        assert caught.value.index == 1
        return
    expected = acordhost.trees(path)
    assert host.parse_file(path) == expected
    assert host.parse(path.read_bytes()) == expected
    assert host.parse(bytearray(path.read_bytes())) == expected
    assert host.parse(memoryview(path.read_bytes())) == expected


def test_several_messages_are_split_as_acordhost_splits_them(host, acordhost):
    path = MESSAGES / "good" / "multi-three-messages.al3"
    trees = host.parse_file(path)
    assert len(trees) == 3
    assert trees == acordhost.trees(path)


def test_whole_hands_the_file_over_unsplit(host, acordhost):
    good = MESSAGES / "good" / "rwl-renewal.al3"
    assert host.parse_file(good, whole=True) == acordhost.trees("--whole", good)
    junk = MESSAGES / "bad" / "junk-after-trailer.al3"
    with pytest.raises(acord.MessageError) as caught:
        host.parse(junk.read_bytes(), whole=True)
    error = caught.value
    assert (error.number, error.index, error.offset) == (0xCFFF0015, 0, 0)
    assert str(error) == acordhost.error_line("parse", "--whole", junk).split(": ", 1)[1]


def test_other_code_page(metadata, acordhost):
    # A second Host with other properties shares the loaded plug-in and its metadata.
    host500 = acord.Host(metadata=metadata, ccsid=500)
    path = MESSAGES / "cp500" / "xln-cancellation-cp500.al3"
    assert host500.parse_file(path) == acordhost.trees("--ccsid", "500", path)
    assert host500.parse_file(path) == acord.Host(metadata).parse_file(
        MESSAGES / "good" / "xln-cancellation.al3")


def field_replaced(data, old, new):
    assert len(old) == len(new) and data.count(old) == 1
    return data.replace(old, new)


def test_text_escapes_and_code_page_characters(host, acordhost, tmp_path):
    # An underscore that would read as an escape, and code page 437 letters beyond ASCII.
    original = (MESSAGES / "good" / "rwl-renewal.al3").read_bytes()
    organisation = b"Harbor Lane Insurance Agency"
    assert organisation in original
    data = field_replaced(original, organisation, b"_x0041_ \x82t\x82 \x9c caf\x82 Agency   ")
    path = tmp_path / "escapes.al3"
    path.write_bytes(data)
    trees = host.parse(data)
    assert trees == acordhost.trees(path)
    text = json.dumps(trees, ensure_ascii=False)
    assert "_x005F_x0041_ \u00e9t\u00e9 \u00a3 caf\u00e9 Agency" in text
    assert host.write(trees) == data


# Short values are made once per process and shared; each must still read as acordhost's JSON
# writes it, the first time and every time after (code page 437 bytes: 0x82 e-acute, 0x9c
# pound). "1   " must not be taken for the one-unit "1" of another field of the message.
SHORT_VALUES = [b"1415", b"_x41", b"ab_x", b"\x82\x82\x9c\x82", b"a\x82 _", b"    ",
                b"1   ", b" 1  "]


@pytest.mark.parametrize("value", SHORT_VALUES, ids=repr)
def test_short_values_read_as_acordhost_writes_them(host, acordhost, tmp_path, value):
    original = (MESSAGES / "good" / "rwl-renewal.al3").read_bytes()
    data = field_replaced(original, b"1415", value)
    path = tmp_path / "short.al3"
    path.write_bytes(data)
    expected = acordhost.trees(path)
    assert host.parse(data) == expected
    assert host.parse(data) == expected
    assert host.write(expected) == data


# ---- Errors ----

# (file, message number, message index) as samples/README.md gives them.
REJECTED = [
    ("bad/no-message-header.al3", 0xCFFF000A, 0),
    ("bad/no-transaction-header.al3", 0xCFFF000C, 0),
    ("bad/no-message-trailer.al3", 0xCFFF000B, 0),
    ("bad/bad-segment-length.al3", 0xCFFF0014, 0),
    ("bad/length-past-end.al3", 0xCFFF0014, 0),
    ("bad/junk-after-trailer.al3", 0xCFFF000A, 1),
    ("bad/unknown-segment.al3", 0xCFFF0017, 0),
    ("bad/length-mismatch.al3", 0xCFFF0018, 0),
    ("mixed/batch-second-bad.al3", 0xCFFF0017, 1),
]


@pytest.mark.parametrize("relative, number, index", REJECTED, ids=[r[0] for r in REJECTED])
def test_rejected_message_raises_with_its_fields(host, acordhost, relative, number, index):
    path = MESSAGES / relative
    with pytest.raises(acord.MessageError) as caught:
        host.parse_file(path)
    error = caught.value
    assert (error.number, error.index, error.file) == (number, index, str(path))
    # acordhost names the same message, offset, function, source, trace and inserts.
    assert str(error) == acordhost.error_line("parse", path)
    assert error.function and error.trace and error.source and error.line > 0
    assert isinstance(error.inserts, list)
    assert f'[inserts: {" ".join(chr(34) + i + chr(34) for i in error.inserts)}]' in str(error) \
        or not error.inserts
    # From bytes there is no file, the rest is the same.
    with pytest.raises(acord.MessageError) as from_bytes:
        host.parse(path.read_bytes())
    assert from_bytes.value.file is None
    assert (from_bytes.value.number, from_bytes.value.offset) == (number, error.offset)


def test_rejected_message_offsets(host):
    # The second message of the mixed file starts after the first one's bytes.
    mixed = (MESSAGES / "mixed" / "batch-second-bad.al3").read_bytes()
    first = (MESSAGES / "good" / "pch-policy-change.al3").read_bytes()
    assert mixed.startswith(first)
    with pytest.raises(acord.MessageError) as caught:
        host.parse(mixed)
    assert caught.value.offset >= len(first)
    assert mixed[caught.value.offset:caught.value.offset + 4] == b"1MHG"


def test_message_error_survives_pickling(host):
    with pytest.raises(acord.MessageError) as caught:
        host.parse_file(MESSAGES / "bad" / "length-mismatch.al3")
    copy = pickle.loads(pickle.dumps(caught.value))
    assert isinstance(copy, acord.MessageError)
    assert str(copy) == str(caught.value)
    for name in acord.MessageError._FIELDS:
        assert getattr(copy, name) == getattr(caught.value, name)
    assert copy.inserts == ["118", "120", "5BPI", "371"]


def test_empty_data_is_one_rejected_message(host):
    with pytest.raises(acord.MessageError) as caught:
        host.parse(b"")
    assert (caught.value.index, caught.value.offset) == (0, 0)


@pytest.mark.parametrize("call, error", [
    (lambda h: h.parse_file("/nonexistent/claims.al3"), FileNotFoundError),
    (lambda h: h.parse_file(MESSAGES), IsADirectoryError),
    (lambda h: h.parse("text, not bytes"), TypeError),
    (lambda h: h.parse(12), TypeError),
])
def test_input_failures(host, call, error):
    with pytest.raises(error):
        call(host)


def test_load_failures(metadata, tmp_path):
    with pytest.raises(FileNotFoundError):
        acord.Host(metadata=metadata, plugin=tmp_path / "missing.lil")
    not_a_plugin = tmp_path / "empty.lil"
    not_a_plugin.write_bytes(b"")
    with pytest.raises(OSError, match="empty.lil"):
        acord.Host(metadata=metadata, plugin=not_a_plugin)
    with pytest.raises(OSError, match="metadata directory"):
        acord.Host(metadata=tmp_path / "no-such-directory")
    with pytest.raises(ValueError, match="code page"):
        acord.Host(metadata=metadata, ccsid=1208)


def test_hosts_of_a_process_share_one_metadata_directory(host, metadata, tmp_path):
    # The same directory by another name is the same directory.
    assert acord.Host(metadata=str(metadata) + "/").metadata == str(metadata)
    assert acord.Host().metadata == str(metadata)
    other = tmp_path / "other-meta"
    other.mkdir()
    with pytest.raises(ValueError, match="one metadata directory"):
        acord.Host(metadata=other)
    with pytest.raises(ValueError, match="tolerant_lengths"):
        acord.Host(metadata=metadata, tolerant_lengths=True)


def test_host_survives_pickling(host):
    copy = pickle.loads(pickle.dumps(host))
    path = MESSAGES / "good" / "pch-policy-change.al3"
    assert copy.parse_file(path) == host.parse_file(path)
    assert (copy.plugin, copy.ccsid, copy.encoding) == (host.plugin, 437, 546)


# ---- Writing ----

@pytest.mark.parametrize("path", GOOD, ids=lambda p: p.name)
def test_write_equals_acordhost_write(host, acordhost, tmp_path, path):
    trees = host.parse_file(path)
    tree_file = tmp_path / "trees.json"
    tree_file.write_text(json.dumps(trees), encoding="utf-8")
    out = tmp_path / "out.al3"
    result = acordhost.run("write", tree_file, "--output", out)
    assert result.returncode == 0, result.stderr
    assert host.write(trees) == out.read_bytes()
    if len(trees) == 1:
        assert host.write(trees[0]) == out.read_bytes()


@pytest.mark.parametrize("name, written", [
    ("nbs-new-business.al3", "nbs-new-business.al3"),
    ("pch-policy-change.al3", "pch-policy-change.al3"),
    ("rwl-renewal.al3", "rwl-renewal.al3"),
    ("xln-cancellation.al3", "xln-cancellation.al3"),
    ("two-transactions.al3", "two-transactions.al3"),
    # Compressed runs are written out expanded.
    ("rwl-renewal-compressed.al3", "rwl-renewal.al3"),
])
def test_write_gives_the_messages_back(host, name, written):
    trees = host.parse_file(MESSAGES / "good" / name)
    assert host.write(trees) == (MESSAGES / "good" / written).read_bytes()


def test_write_reads_tree_text_in_either_form(host, acordhost):
    path = MESSAGES / "good" / "two-transactions.al3"
    for form in ("json", "xml"):
        result = acordhost.run("parse", "--format", form, path)
        assert result.returncode == 0
        assert host.write(result.stdout.decode("utf-8")) == path.read_bytes()


MALFORMED = [
    {"name": "ACORD", "bogus": 1},
    {"type": "name"},
    {"name": "ACORD", "type": "element"},
    {"name": "ACORD", "value": 1.5},
    {"name": "ACORD", "value": True},
    {"name": "ACORD", "children": {"name": "x"}},
    [{"name": "ACORD"}, "not an element"],
    {"name": "ACORD", "value": 2 ** 63},
]


@pytest.mark.parametrize("tree", MALFORMED, ids=range(len(MALFORMED)))
def test_malformed_tree_is_a_value_error_as_acordhost_says(host, acordhost, tmp_path, tree):
    tree_file = tmp_path / "tree.json"
    tree_file.write_text(json.dumps(tree), encoding="utf-8")
    expected = acordhost.error_line("write", tree_file)
    assert expected.startswith(str(tree_file) + ": ")
    with pytest.raises(ValueError) as caught:
        host.write(tree)
    assert str(caught.value) == expected[len(str(tree_file)) + 2:]


@pytest.mark.parametrize("tree", [{"name": float("nan")}, {"name": {1, 2}}, "{not json"],
                         ids=["nan", "set", "text"])
def test_trees_json_cannot_carry_are_value_errors(host, tree):
    with pytest.raises(ValueError):
        host.write(tree)


def test_rejected_tree_names_its_index(host, acordhost, tmp_path):
    good = host.parse_file(MESSAGES / "good" / "pch-policy-change.al3")[0]
    bad = json.loads(json.dumps(good))
    bad["children"][-1]["name"] = "_5XYZ"  # a segment without metadata
    tree_file = tmp_path / "trees.json"
    tree_file.write_text(json.dumps([good, bad]), encoding="utf-8")
    expected = acordhost.error_line("write", tree_file)
    with pytest.raises(acord.MessageError) as caught:
        host.write([good, bad])
    error = caught.value
    assert (error.unit, error.index, error.offset) == ("tree", 1, None)
    segments = [c["name"] for c in bad["children"] if c["name"] != "Tran"]
    transactions = [c for c in bad["children"] if c["name"] == "Tran"]
    in_transactions = sum(len(t["children"]) for t in transactions)
    assert (error.segment, error.segment_index) == ("_5XYZ", len(segments) + in_transactions - 1)
    assert error.number == 0xCFFF0017
    assert str(tree_file) + ": " + str(error) == expected


# ---- Management messages ----

def test_mgmt_equals_acordhost_mgmt(host, acordhost):
    result = acordhost.run("mgmt", "--format", "json", "GETLEVEL")
    assert result.returncode == 0, result.stderr
    assert host.mgmt("GETLEVEL") == json.loads(result.stdout)


def cached_files(reply):
    entries = reply["children"][0].get("children", [])
    return {field["value"] for entry in entries for field in entry["children"]
            if field["name"] == "FileName"}


@pytest.mark.parametrize("request_", [("FLUSH:5BPI,2TRG",), ("FLUSH", "5BPI", "2TRG")],
                         ids=["option form", "operands"])
def test_mgmt_flush_in_either_form(host, request_):
    host.parse_file(MESSAGES / "good" / "pch-policy-change.al3")
    assert {"5BPI2", "2TRG1", "1MHG1"} <= cached_files(host.mgmt("CACHSTAT"))
    after = cached_files(host.mgmt(*request_))
    assert "1MHG1" in after and "5BPI2" not in after and "2TRG1" not in after


def test_mgmt_stats_counts_this_process(host):
    host.parse_file(MESSAGES / "good" / "pch-policy-change.al3")
    reply = host.mgmt("STATS")
    assert reply["name"] == "ACORD"
    assert reply["children"][0]["name"] == "Statistics"


@pytest.mark.parametrize("command, reason", [
    ("", "empty"),
    ("TOOLONGCMD", "longer than 8"),
    ("FLUSH:TOOLONGNAME", "longer than 8"),
    ("FL\x01SH", "printable ASCII"),
])
def test_mgmt_request_that_does_not_fit(host, command, reason):
    with pytest.raises(ValueError, match=reason):
        host.mgmt(command)


# ---- Threads ----

def test_threads_parse_in_parallel_with_one_host(host):
    files = GOOD + [MESSAGES / "mixed" / "batch-second-bad.al3"]
    inputs = [(path.read_bytes(), path.name == "batch-second-bad.al3") for path in files]
    expected = []
    for data, bad in inputs:
        if bad:
            with pytest.raises(acord.MessageError) as caught:
                host.parse(data)
            expected.append(("error", caught.value.index, caught.value.offset))
        else:
            expected.append(host.parse(data))
    failures = []
    start = threading.Barrier(8)

    def work(seed):
        start.wait()
        for round_ in range(40):
            k = (seed + round_) % len(inputs)
            data, bad = inputs[k]
            try:
                got = host.parse(data)
                if got != expected[k]:
                    failures.append(("trees differ", k))
                if round_ % 5 == 0 and host.parse(host.write(got)) != got:
                    failures.append(("write differs", k))
            except acord.MessageError as error:
                if expected[k] != ("error", error.index, error.offset):
                    failures.append(("unexpected error", k, str(error)))

    threads = [threading.Thread(target=work, args=(seed,)) for seed in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


def test_threads_each_parsing_many_batches_get_one_threads_trees(host):
    # Each thread its own data of many messages (batches of them are parsed while the other
    # threads make their dicts); every result equals what one thread alone was given, and
    # what the files give one by one.
    files = GOOD
    singles = [host.parse(path.read_bytes()) for path in files]
    inputs, expected = [], []
    for seed in range(8):
        order = [(seed + k) % len(files) for k in range(len(files))] * (20 + seed)
        inputs.append(b"".join(files[k].read_bytes() for k in order))
        expected.append([tree for k in order for tree in singles[k]])
    alone = [host.parse(data) for data in inputs]
    assert alone == expected
    assert min(len(trees) for trees in alone) > 130
    results = [None] * len(inputs)
    start = threading.Barrier(len(inputs))

    def work(slot):
        start.wait()
        for _ in range(3):
            results[slot] = host.parse(inputs[slot])
            if results[slot] != alone[slot]:
                return

    threads = [threading.Thread(target=work, args=(slot,)) for slot in range(len(inputs))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == alone


# ---- The process-wide settings, each in a fresh interpreter ----

def run_python(code, **environment):
    env = {key: value for key, value in os.environ.items()
           if key not in ("ACORDMETADIR", "ACORD_TOLERANT_LENGTHS", "ACORD_UNKNOWN_SEGMENTS")}
    env.update(environment)
    result = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                            text=True, check=False)
    assert result.returncode == 0, result.stderr
    return result.stdout.split()


def test_tolerant_lengths_is_set_for_the_plugin_before_it_loads(metadata):
    assert run_python(f"""
import os, acord
print(os.environ.get("ACORD_TOLERANT_LENGTHS", "unset"))
host = acord.Host(metadata={str(metadata)!r}, tolerant_lengths=True)
print(os.environ["ACORD_TOLERANT_LENGTHS"], os.environ["ACORDMETADIR"] == {str(metadata)!r})
print(host.tolerant_lengths, acord.Host(tolerant_lengths=True).metadata == {str(metadata)!r})
""") == ["unset", "1", "True", "True", "True"]


def test_keep_unknown_segments_is_set_for_the_plugin_and_keeps_such_a_segment(metadata):
    # A segment no .mtd describes (9XYZ, 25 characters) among the sample's: kept as one
    # name-value element holding it, and written back as it came.
    assert run_python(f"""
import os, acord
print(os.environ.get("ACORD_UNKNOWN_SEGMENTS", "unset"))
host = acord.Host(metadata={str(metadata)!r}, keep_unknown_segments=True)
print(os.environ["ACORD_UNKNOWN_SEGMENTS"], host.keep_unknown_segments, host.tolerant_lengths)
print("keep_unknown_segments=True" in repr(host))
try:
    acord.Host(metadata={str(metadata)!r})
except ValueError as error:
    print("keep_unknown_segments=True" in str(error))
data = open({str(MESSAGES / "good" / "rwl-renewal.al3")!r}, "rb").read()
segment = b"9XYZ025 B our own text 12"
at = data.rindex(b"3MTG")
data = data[:at] + segment + data[at:]
tree, = host.parse(data)
kept = [e for e in tree["children"][1]["children"] if e["name"] == "_9XYZ"]
print(kept == [{{"name": "_9XYZ", "type": "name-value", "value": segment.decode()}}])
written = host.write(tree)
at = written.index(b"9XYZ")
print(written[at:at + 25] == segment, written[at + 25:at + 29] == b"3MTG")
""") == ["unset", "keep", "True", "False", "True", "True", "True", "True", "True"]


def test_a_failed_load_leaves_the_environment_and_nothing_fixed(metadata, tmp_path):
    other = tmp_path / "other"
    other.mkdir()
    assert run_python(f"""
import os, acord
try:
    acord.Host(metadata={str(other)!r}, plugin={str(tmp_path / "empty.lil")!r})
except OSError:
    print("refused")
print(os.environ.get("ACORDMETADIR", "unset"))
print(acord.Host(metadata={str(metadata)!r}).metadata == {str(metadata)!r})
""") == ["refused", "unset", "True"]


def test_metadata_from_the_environment(metadata, tmp_path):
    assert run_python(f"""
import acord
host = acord.Host()
print(host.metadata == {str(metadata)!r})
print(len(host.parse_file({str(MESSAGES / "good" / "rwl-renewal.al3")!r})))
""", ACORDMETADIR=str(metadata)) == ["True", "1"]
    # Without any, the plug-in keeps its default, and a directory asked for later is refused.
    assert run_python(f"""
import acord
print(acord.Host().metadata)
try:
    acord.Host(metadata={str(metadata)!r})
except ValueError as error:
    print("refused" if "none given" in str(error) else str(error))
""") == ["None", "refused"]


def test_parse_lets_other_threads_run(host):
    # With the interpreter never preempting a thread on its own, another thread can run during
    # parse() only if parse() gives the GIL up.
    data = (MESSAGES / "good" / "multi-three-messages.al3").read_bytes() * 40
    counter = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            counter[0] += 1
            time.sleep(0)  # gives the GIL up and takes it again

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    thread = threading.Thread(target=count)
    thread.start()
    try:
        ran = False
        for _ in range(50):
            before = counter[0]
            trees = host.parse(data)
            if counter[0] != before:
                ran = True
                break
        assert len(trees) == 120
        assert ran
    finally:
        stop.set()
        thread.join()
        sys.setswitchinterval(interval)


def test_rejected_tree_names_the_segment_inside_a_transaction(host, acordhost, tmp_path):
    tree = host.parse_file(MESSAGES / "good" / "two-transactions.al3")[0]
    names = [child["name"] for child in tree["children"]]
    assert names[:3] == ["_1MHG", "Tran", "Tran"]
    second = tree["children"][2]
    second["children"][1]["name"] = "_5XYZ"
    tree_file = tmp_path / "tree.json"
    tree_file.write_text(json.dumps(tree), encoding="utf-8")
    with pytest.raises(acord.MessageError) as caught:
        host.write(tree)
    first_transaction = len(tree["children"][1]["children"])
    # 1MHG, the first transaction's segments, then the second one's 2TRG and the bad one.
    assert caught.value.segment == "Tran[1]._5XYZ"
    assert caught.value.segment_index == 1 + first_transaction + 1
    assert str(tree_file) + ": " + str(caught.value) == acordhost.error_line("write", tree_file)


def test_inputs_are_read_as_acordhost_reads_them(host, tmp_path):
    # A FIFO is a stream: it gives what its writer wrote. A directory is no input file.
    fifo = tmp_path / "in.fifo"
    os.mkfifo(fifo)
    data = (MESSAGES / "good" / "nbs-new-business.al3").read_bytes()
    writer = threading.Thread(target=lambda: fifo.write_bytes(data))
    writer.start()
    trees = host.parse_file(fifo)
    writer.join()
    assert trees == host.parse(data)
    with pytest.raises(IsADirectoryError):
        host.parse_file(tmp_path)


def test_parse_leaves_the_collector_as_it_found_it(host):
    import gc
    good = (MESSAGES / "good" / "rwl-renewal.al3").read_bytes()
    assert gc.isenabled()
    host.parse(good * 100)
    assert gc.isenabled()
    with pytest.raises(acord.MessageError):
        host.parse(good + b"junk")
    assert gc.isenabled()
    gc.disable()
    try:
        host.parse(good)
        assert not gc.isenabled()
    finally:
        gc.enable()


@pytest.mark.parametrize("call", ["parse_file", "fields_file"])
def test_a_call_waiting_for_a_fifo_leaves_the_collector_running(host, tmp_path, call):
    # The collector pauses only while a call makes its objects, not while it waits for input.
    import gc
    fifo = tmp_path / "in.fifo"
    os.mkfifo(fifo)
    data = (MESSAGES / "good" / "nbs-new-business.al3").read_bytes()
    results = []
    reader = threading.Thread(target=lambda: results.append(getattr(host, call)(fifo)))
    reader.start()
    try:
        time.sleep(0.2)  # the reader is in the call, waiting for a writer
        assert reader.is_alive()
        assert gc.isenabled()
    finally:
        fifo.write_bytes(data)
        reader.join()
    assert len(results[0]) == 1
    assert gc.isenabled()
