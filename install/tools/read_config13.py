#!/usr/bin/env python3
"""Reads an edition 1.3 product configuration (.cfg) and prints one "TAG=value" line per section:
the first line after the "[TAGNAME_...]" line that is not a "//" comment. FLASH_PARA gives its 512
bytes as hexadecimal pairs, DEFINED_CARD_SIZE and AG_SIZE_LIST their values joined by commas, and
PWD its bytes in hexadecimal (the encoded form is binary)."""

import sys


def sections(raw):
    lines = raw.split(b"\r\n")
    out = {}
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith(b"[TAGNAME_") and line.endswith(b"]"):
            tag = line[9:-1].decode("latin-1")
            i += 1
            body = []
            while i < len(lines) and not lines[i].startswith(b"[TAGNAME_"):
                if not lines[i].startswith(b"//"):
                    body.append(lines[i])
                i += 1
            out[tag] = body
            continue
        i += 1
    return out


def value_of(tag, body):
    if tag == "FLASH_PARA":
        values = []
        for line in body[:32]:
            values += line.decode("latin-1").split()
        return "".join(values)
    if tag == "PWD":
        return body[0].hex() if body else ""
    if tag in ("DEFINED_CARD_SIZE", "AG_SIZE_LIST"):
        items = []
        for line in body:
            if not line.strip():
                break
            items += line.decode("latin-1").split()
        return ",".join(items)
    return body[0].decode("latin-1") if body else ""


def main():
    raw = open(sys.argv[1], "rb").read()
    for tag, body in sections(raw).items():
        print(f"{tag}={value_of(tag, body)}")


if __name__ == "__main__":
    main()
