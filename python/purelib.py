"""Prints the directory this interpreter takes pure-Python modules from for
an install under PREFIX: where `cmake --install` puts the tavik module.

Usage: python3 purelib.py PREFIX
"""

import os
import sys
import sysconfig


def purelib(prefix):
    prefix = os.path.normpath(os.path.abspath(prefix))
    # (get_default_scheme is public from 3.10 on.)
    scheme = getattr(sysconfig, "get_default_scheme", None) or sysconfig._get_default_scheme
    scheme = scheme()
    if scheme == "posix_local":
        # Debian's python3. Its default scheme is the place under /usr/local
        # of the interpreter in /usr: it adds "local" to the base it is
        # given, so it holds only for that prefix. Debian's own packages go
        # under /usr itself; any other prefix has the plain layout.
        own = os.path.normpath(sys.prefix)
        if prefix == os.path.join(own, "local"):
            return sysconfig.get_path("purelib", "posix_local", vars={"base": own, "platbase": own})
        if prefix == own:
            scheme = "deb_system"
        else:
            scheme = "posix_prefix"
    return sysconfig.get_path("purelib", scheme, vars={"base": prefix, "platbase": prefix})


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: purelib.py PREFIX")
    print(purelib(sys.argv[1]))
