"""Host.fields against the real acordhost's fields view, with the labels.tsv the real talmek
writes (this file runs in its own process, so its metadata directory is its own)."""

import decimal
import json
import threading

import pytest

import acord
from conftest import MESSAGES, AcordHost, build_metadata, good_messages

GOOD = good_messages()


@pytest.fixture(scope="module")
def metadata(tmp_path_factory):
    """Metadata from the sample standard and copybook; labels.tsv as talmek wrote it."""
    meta = build_metadata(tmp_path_factory.mktemp("fields"), talmek_labels=True)
    assert (meta / "labels.tsv").stat().st_size > 0
    return meta


@pytest.fixture(scope="module")
def host(metadata):
    return acord.Host(metadata=metadata)


@pytest.fixture(scope="module")
def acordhost(metadata):
    return AcordHost(metadata)


def acordhost_fields(acordhost, *arguments, parse_float=None):
    """json.loads of `acordhost parse --view fields --format json`, always a list."""
    result = acordhost.run("parse", "--view", "fields", "--format", "json", *arguments)
    assert result.returncode == 0, result.stderr
    document = json.loads(result.stdout, parse_float=parse_float)
    return document if isinstance(document, list) else [document]


def without_source(views, file=None):
    """The views with their source left out, after checking it: bytes come from no file."""
    out = []
    for view in views:
        view = dict(view)
        source = view.pop("source")
        assert source["file"] == file and source["member"] is None
        out.append(view)
    return out


def value_types(views):
    return {type(field["value"]) for view in views for segment in view["segments"]
            for field in segment["fields"]}


@pytest.mark.parametrize("labels", [False, True], ids=["plain", "labels"])
@pytest.mark.parametrize("path", GOOD, ids=lambda p: p.name)
def test_fields_equal_acordhost_json(host, acordhost, path, labels):
    flags = ["--labels"] if labels else []
    expected = acordhost_fields(acordhost, *flags, path)
    assert host.fields_file(path, labels=labels) == expected
    flat = without_source(expected, str(path))
    assert without_source(host.fields(path.read_bytes(), labels=labels)) == flat
    assert without_source(host.fields(memoryview(path.read_bytes()), labels)) == flat
    # The same values with the same types: 1 == 1.0 == True would hide a wrong one.
    got = host.fields_file(path, labels=labels)
    assert json.dumps(got, sort_keys=True) == json.dumps(expected, sort_keys=True)
    exact = acordhost_fields(acordhost, *flags, path, parse_float=decimal.Decimal)
    assert host.fields_file(path, labels=labels, exact=True) == exact


def test_the_samples_hold_every_kind_of_value(host):
    # Otherwise the comparison above would not see one of the conversions.
    kinds = set()
    for path in GOOD:
        kinds |= value_types(host.fields_file(path))
    assert {str, int, float, bool} <= kinds
    exact = set()
    for path in GOOD:
        exact |= value_types(host.fields_file(path, exact=True))
    assert decimal.Decimal in exact and float not in exact


def test_labels_come_from_talmeks_file(host, metadata):
    views = host.fields_file(MESSAGES / "good" / "nbs-new-business.al3", labels=True)
    labelled = [field for view in views for segment in view["segments"]
                for field in segment["fields"] if "label" in field]
    assert labelled, "talmek's labels.tsv gave no label"
    described = set()
    for line in (metadata / "labels.tsv").read_text(encoding="utf-8").splitlines():
        # FILE, ELEMENT, DESCRIPTION, FORMAT, SPECIAL
        parts = line.split("\t")
        assert len(parts) == 5, line
        described.add(parts[2])
    assert all(field["label"] in described for field in labelled)
    plain = host.fields_file(MESSAGES / "good" / "nbs-new-business.al3")
    assert all("label" not in field for view in plain for segment in view["segments"]
               for field in segment["fields"])


def test_code_texts_come_from_talmeks_codes_tsv(host, metadata):
    path = MESSAGES / "good" / "nbs-new-business.al3"
    texts = {(segment["code"], field["name"], field["value"]): field["text"]
             for view in host.fields_file(path, labels=True) for segment in view["segments"]
             for field in segment["fields"] if "text" in field}
    # CODES.DAT describes TRNTY NBS; the 2TRG segment carries it.
    assert texts[("2TRG", "TRNTY", "NBS")] == "New Business"
    described = set()
    for line in (metadata / "codes.tsv").read_text(encoding="utf-8").splitlines():
        parts = line.split("\t")  # FILE, ELEMENT, VALUE, DESCRIPTION
        described.add((parts[1], parts[2], parts[3]))
    assert all((name, value, text) in described for (_, name, value), text in texts.items())
    plain = host.fields_file(path)
    assert all("text" not in field for view in plain for segment in view["segments"]
               for field in segment["fields"])


def test_several_messages_and_whole(host, acordhost):
    path = MESSAGES / "good" / "multi-three-messages.al3"
    views = host.fields_file(path)
    assert len(views) == 3
    assert views == acordhost_fields(acordhost, path)
    good = MESSAGES / "good" / "rwl-renewal.al3"
    assert host.fields_file(good, whole=True) == acordhost_fields(acordhost, "--whole", good)


def test_rejected_message_raises_as_parse_does(host):
    path = MESSAGES / "bad" / "junk-after-trailer.al3"
    with pytest.raises(acord.MessageError) as caught:
        host.fields_file(path)
    with pytest.raises(acord.MessageError) as parsed:
        host.parse_file(path)
    assert caught.value.index == parsed.value.index == 1
    assert caught.value.offset == parsed.value.offset
    assert caught.value.file == str(path)
    assert str(caught.value) == str(parsed.value)


@pytest.mark.parametrize("call, argument, error", [
    ("fields", "text", TypeError),
    ("fields", 12, TypeError),
    ("fields_file", "/nonexistent/acord.al3", FileNotFoundError),
    ("fields_file", "/", IsADirectoryError),
])
def test_input_failures(host, call, argument, error):
    with pytest.raises(error):
        getattr(host, call)(argument)


def test_threads_get_the_same_views(host):
    paths = GOOD * 4
    expected = {path: host.fields_file(path, labels=True) for path in GOOD}
    results = [None] * len(paths)

    def work(slot):
        results[slot] = host.fields(paths[slot].read_bytes(), labels=True)

    threads = [threading.Thread(target=work, args=(slot,)) for slot in range(len(paths))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    # Bytes come from no file: the views of the file with their source's file None.
    assert results == [[dict(view, source=dict(view["source"], file=None))
                        for view in expected[path]] for path in paths]
