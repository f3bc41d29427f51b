"""Prints where this interpreter searches for packages installed under a prefix, relative to
the prefix: the directory `cmake --install` puts the acord package in.

    python3 install_dir.py PREFIX

Debian's interpreter searches /usr/lib/python3/dist-packages (its packages' own) and
/usr/local/lib/python3.X/dist-packages (the local administrator's), with schemes of its own
for both; any other prefix gets the interpreter's standard layout for a prefix, which is
also a virtual environment's.
"""
import os
import sys
import sysconfig

prefix = os.path.normpath(sys.argv[1])
schemes = sysconfig.get_scheme_names()
if prefix == "/usr" and "deb_system" in schemes:
    scheme, base = "deb_system", prefix
elif prefix == "/usr/local" and "posix_local" in schemes:
    scheme, base = "posix_local", "/usr"  # the scheme adds local/ itself
else:
    scheme, base = "posix_prefix", prefix
path = sysconfig.get_path("platlib", scheme, vars={"base": base, "platbase": base})
print(os.path.relpath(path, prefix))
