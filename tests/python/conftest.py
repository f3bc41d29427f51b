"""Shared fixtures: the build's programs, metadata made by the real talmek and korvath from
samples/, one Host over it, and a way to run the real acordhost beside the module."""

import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest

import acord

BIN = Path(os.environ["ACORD_BIN_DIR"]).resolve()
SAMPLES = Path(os.environ["ACORD_SAMPLES_DIR"]).resolve()
MESSAGES = SAMPLES / "messages"

# Descriptions the labels tests expect (written into the metadata directory below; the
# plug-in does not read the file).
LABELS_TSV = (
    "5BPI2\tPOLNO\tPolicy number\n"
    "5BPI2\tEFFDT\tEffective date\n"
    "2TRG1\tTRNTY\tTransaction type\n"
    # Two files of one code that disagree: the element gets no label.
    "1MHG1\tSNDID\tSender\n"
    "1MHG7\tSNDID\tSomeone else\n"
)


def run(program, *arguments, cwd=None):
    return subprocess.run([str(BIN / program), *map(str, arguments)], cwd=cwd,
                          capture_output=True, check=False)


def build_metadata(root, talmek_labels=False):
    """root/meta: the sample standard and copybook made into metadata by the real talmek and
    korvath; with talmek_labels, the labels.tsv and codes.tsv talmek wrote go along."""
    standard, copybook, meta = root / "standard", root / "copybook", root / "meta"
    for directory in (standard, copybook, meta):
        directory.mkdir()
    for name in ("demo.asc", "REPEAT.DAT", "defnames.dat", "CODES.DAT"):
        shutil.copy(SAMPLES / "standard" / name, standard / name)
    shutil.copy(SAMPLES / "copybook" / "5PAY.cpy", copybook / "5PAY.cpy")
    assert run("talmek", "demo.asc", cwd=standard).returncode == 0
    assert run("korvath", "5PAY.cpy", "5PAY.mtd", cwd=copybook).returncode == 0
    for directory in (standard, copybook):
        for path in directory.iterdir():
            if path.suffix in (".mtd", ".MTE") or (
                    talmek_labels and path.name in ("labels.tsv", "codes.tsv")):
                shutil.copy(path, meta / path.name)
    return meta


@pytest.fixture(scope="session")
def metadata(tmp_path_factory):
    meta = build_metadata(tmp_path_factory.mktemp("acord"))
    (meta / "labels.tsv").write_text(LABELS_TSV, encoding="utf-8")
    return meta


@pytest.fixture(scope="session")
def host(metadata):
    return acord.Host(metadata=metadata)


class AcordHost:
    """The real acordhost of this build, with the same metadata."""

    def __init__(self, metadata):
        self.metadata = metadata

    def run(self, command, *arguments):
        return run("acordhost", command, "--metadata", self.metadata, *arguments)

    def trees(self, *arguments):
        """What `acordhost parse --format json` prints, always as a list of trees."""
        result = self.run("parse", "--format", "json", *arguments)
        assert result.returncode == 0, result.stderr
        document = json.loads(result.stdout)
        return document if isinstance(document, list) else [document]

    def error_line(self, command, *arguments):
        """The diagnostic that ended a failing command (its last line, since acordhost
        write reports earlier trees' warnings as it goes, but not the hint line that may
        follow it), without the program's name."""
        result = self.run(command, *arguments)
        assert result.returncode != 0
        lines = result.stderr.decode("utf-8").strip().splitlines()
        line = [l for l in lines if not l.startswith("acordhost: hint: ")][-1]
        assert line.startswith("acordhost: "), line
        return line[len("acordhost: "):]


@pytest.fixture(scope="session")
def acordhost(metadata):
    return AcordHost(metadata)


def good_messages():
    return sorted((MESSAGES / "good").glob("*.al3"))
