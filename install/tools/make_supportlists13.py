#!/usr/bin/env python3
"""Writes edition 1.3's support lists CodeBank/<platform>/<version folder>/Support_List.txt: one
part-name fragment a line, CR LF, naming every flash part of the emulated multi-chip drives, so
that each part the sample line carries counts as supported once a configuration is picked.
Edition 2.0's "Support List.txt" beside it is left alone."""

import os

from qvinstall import INSTALL, VERSIONS, flash_parts, version_folder, write_bytes


def main(root=INSTALL):
    names = [part["name"] for part in flash_parts()]
    text = ("\r\n".join(names) + "\r\n").encode("ascii")
    for platform, versions in VERSIONS.items():
        for version in versions:
            write_bytes(os.path.join(root, "CodeBank", platform, version_folder(version), "Support_List.txt"), text)


if __name__ == "__main__":
    main()
