"""The files of paths as acordhost reads its arguments (shared by Host.frames and acord.dask)."""

import os


def list_files(paths):
    """The files of paths as acordhost reads its arguments: a file stands for itself, a
    directory for every regular file below it, recursed in sorted order (symbolic links to
    directories are not followed). paths is one path or a list of them."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    files = []
    for path in paths:
        path = os.fsdecode(os.fspath(path))
        if os.path.isdir(path):
            _add_directory(path, files)
        elif os.path.exists(path):
            files.append(path)
        else:
            raise FileNotFoundError(2, "no such file or directory", path)
    return files


def _add_directory(directory, files):
    with os.scandir(directory) as scan:
        entries = sorted(scan, key=lambda entry: os.fsencode(entry.name))
    for entry in entries:
        if entry.is_symlink() and entry.is_dir():
            continue
        if entry.is_dir():
            _add_directory(entry.path, files)
        elif entry.is_file():
            files.append(entry.path)
