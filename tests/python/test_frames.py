"""Host.frames: per segment code a DataFrame whose rows and typed values are those of the
fields view (this file runs in its own process, with talmek's labels.tsv and codes.tsv)."""

import decimal
import math

import pandas
import pytest

import acord
from conftest import MESSAGES, build_metadata, good_messages

GOOD = good_messages()
FIXED = ["file", "member", "message", "transaction", "id", "parent", "level", "iteration"]


@pytest.fixture(scope="module")
def metadata(tmp_path_factory):
    return build_metadata(tmp_path_factory.mktemp("frames"), talmek_labels=True)


@pytest.fixture(scope="module")
def host(metadata):
    return acord.Host(metadata=metadata)


def column_names(segment):
    """The field columns of a view's segment: the name, NAME[k] for its k-th repeat."""
    seen = {}
    for field in segment["fields"]:
        k = seen.get(field["name"], 0)
        seen[field["name"]] = k + 1
        yield (field["name"] if k == 0 else "%s[%d]" % (field["name"], k)), field


def expected_cell(field, exact):
    """What a typed column holds for a value of the fields view, converted here on its own."""
    value = field["value"]
    if isinstance(value, bool):
        return value
    if isinstance(value, (int, float, decimal.Decimal)):
        return decimal.Decimal(str(value)) if exact else float(value)
    return value  # str: text, date or time (converted below by the column's dtype)


def same(got, want, dtype):
    dtype = str(dtype)
    if dtype == "datetime64[ns]":
        return got == pandas.Timestamp(want)
    if dtype == "timedelta64[ns]":
        hours, minutes, *seconds = map(int, want.split(":"))
        return got == pandas.Timedelta(hours=hours, minutes=minutes, seconds=sum(seconds))
    if dtype == "boolean":
        return isinstance(want, bool) and bool(got) is want
    if dtype == "float64":
        return isinstance(want, float) and float(got) == want
    # Objects: str, decimal.Decimal (exact) or bool, exactly as the view gives them.
    return type(got) is type(want) and got == want


@pytest.mark.parametrize("exact", [False, True], ids=["float", "exact"])
def test_frames_hold_the_fields_views_values(host, exact):
    frames = host.frames(GOOD, exact=exact)
    rows = {code: 0 for code in frames}
    checked = set()
    for path in GOOD:
        for view in host.fields_file(path, exact=exact):
            for segment in view["segments"]:
                frame = frames[segment["code"]]
                row = frame.iloc[rows[segment["code"]]]
                rows[segment["code"]] += 1
                assert list(frame.columns[:8]) == FIXED
                assert row["file"] == str(path) and row["member"] is None
                assert row["message"] == view["source"]["message"]
                assert row["transaction"] == segment["transaction"]
                assert row["id"] == segment["id"]
                for column in ("parent", "level", "iteration"):
                    if segment[column] is None:
                        assert pandas.isna(row[column])
                    else:
                        assert row[column] == segment[column]
                names = dict(column_names(segment))
                for name in frame.columns[8:]:
                    if name not in names:
                        assert pandas.isna(row[name]), (segment["code"], name)
                        continue
                    want = expected_cell(names[name], exact)
                    assert same(row[name], want, frame[name].dtype), (name, row[name], want)
                    checked.add(str(frame[name].dtype))
    assert rows == {code: len(frame) for code, frame in frames.items()}
    # Every typed kind was seen (otherwise the loop above would miss a conversion).
    kinds = {"object", "datetime64[ns]", "timedelta64[ns]", "boolean"}
    kinds.add("object" if exact else "float64")
    assert kinds <= checked


def test_dtypes_by_field_type(host):
    frames = host.frames(MESSAGES / "good" / "nbs-new-business.al3")
    policy = frames["5BPI"]
    assert {name: str(policy[name].dtype) for name in policy.columns} == {
        "file": "object", "member": "object", "message": "int64", "transaction": "int64",
        "id": "int64", "parent": "Int64", "level": "object", "iteration": "Int64",
        "POLNO": "object", "LOBCD": "object", "EFFDT": "datetime64[ns]",
        "EXPDT": "datetime64[ns]", "TERMM": "float64", "BILCD": "object", "AUTOR": "boolean",
        "WPREM": "float64", "CHGPR": "float64", "PRMFE": "float64"}
    header = frames["1MHG"]
    assert str(header["MSGTM"].dtype) == "timedelta64[ns]"
    assert header["MSGTM"][0] == pandas.Timedelta(hours=9, minutes=30)
    assert header["MSGDT"][0] == pandas.Timestamp("2027-01-15")
    assert header["TSTFL"].tolist() == [False]
    # Outside any transaction: no level or iteration; transaction 0.
    assert header["transaction"][0] == 0 and header["level"][0] is None
    assert pandas.isna(header["iteration"][0])


def test_written_premium_sums_to_the_amount(host):
    frames = host.frames(MESSAGES / "good" / "nbs-new-business.al3")
    assert frames["5BPI"]["WPREM"].sum() == 1209.56
    assert str(frames["5BPI"]["WPREM"].sum()) == "1209.56"
    exact = host.frames(MESSAGES / "good" / "nbs-new-business.al3", exact=True)["5BPI"]
    assert exact["WPREM"].tolist() == [decimal.Decimal("1209.56")]
    assert exact["PRMFE"][0].as_tuple().exponent == -2  # "25.00" keeps its two places
    assert str(exact["WPREM"].dtype) == "object"


def test_id_and_parent_give_the_hierarchy(host):
    frames = host.frames(MESSAGES / "good" / "nbs-new-business.al3")
    vehicles, coverages = frames["5VEH"], frames["6CVA"]
    # Both coverages (6CVA, iterations 1 and 2) belong to the vehicle, segment 6.
    assert vehicles["id"].tolist() == [6]
    assert coverages["id"].tolist() == [7, 8]
    assert coverages["parent"].tolist() == [6, 6]
    assert coverages["iteration"].tolist() == [1, 2]
    joined = coverages.merge(vehicles[["id", "VMAKE"]], left_on="parent", right_on="id")
    assert joined["VMAKE"].tolist() == ["Subaru", "Subaru"]
    assert frames["5BPI"]["parent"].isna().all()


def test_repeats_within_a_segment_get_numbered_columns(host):
    frames = host.frames(MESSAGES / "good" / "nbs-new-business.al3")
    columns = list(frames["2TCG"].columns[8:])
    assert columns == ["STDNO", "STDVR", "STDNO[1]", "STDVR[1]"]
    assert frames["2TCG"].iloc[0, 8:].tolist() == ["910", "10", "735", "05"]


def test_labels_give_code_texts_and_labels(host):
    frames = host.frames(MESSAGES / "good" / "nbs-new-business.al3", labels=True)
    policy = frames["5BPI"]
    # samples/standard/CODES.DAT: LOBCD AUTOP Personal Auto; TRNTY NBS New Business.
    assert list(policy.columns[8:11]) == ["POLNO", "LOBCD", "LOBCD_text"]
    assert policy["LOBCD_text"][0] == "Personal Auto"
    assert frames["2TRG"]["TRNTY_text"][0] == "New Business"
    assert policy.attrs["labels"]["POLNO"] == "Policy number"
    plain = host.frames(MESSAGES / "good" / "nbs-new-business.al3")["5BPI"]
    assert not any(name.endswith("_text") for name in plain.columns)
    assert plain.attrs["labels"] == {}


def test_inputs_bytes_directories_and_lists(host):
    path = MESSAGES / "good" / "multi-three-messages.al3"
    from_bytes = host.frames(path.read_bytes())
    from_file = host.frames(path)
    assert set(from_bytes) == set(from_file)
    for code, frame in from_file.items():
        assert from_bytes[code]["file"].isna().all()
        pandas.testing.assert_frame_equal(from_bytes[code].drop(columns="file"),
                                          frame.drop(columns="file"))
    assert from_file["5BPI"]["message"].tolist() == [0, 1, 2]
    whole = host.frames(MESSAGES / "good")
    listed = host.frames([str(p) for p in GOOD])
    for code in whole:
        pandas.testing.assert_frame_equal(whole[code], listed[code])
    assert sorted(whole) == list(whole)


def test_rejected_messages_and_missing_files_raise(host):
    with pytest.raises(acord.MessageError) as caught:
        host.frames(MESSAGES / "bad" / "junk-after-trailer.al3")
    assert caught.value.index == 1
    with pytest.raises(FileNotFoundError):
        host.frames("/nonexistent/acord.al3")
    with pytest.raises(TypeError):
        host.frames(12)
    assert host.frames([]) == {}
