#!/usr/bin/env python3
"""Writes the drive store's template: a 32,768-byte personal-folders file in the ANSI layout.

Built from the published personal-folders file format (ANSI, 32-bit block ids): the header with
its root structure, the first allocation map and page map, one leaf page of the node tree and one
of the block tree, and one data block per node. The nodes are those of an empty store: the message
store (display name "~DuroROD", the entry ids of its top folders), the named-property map, the root
folder, "Top of Personal Folders" and "Search Root" with their hierarchy, contents and associated
contents tables, and the three table templates. No folder holds an item; the mail client stand-in
keeps the store's content beside the file.

Usage: make_sync_template.py OUTPUT
"""
import struct
import sys

SIZE = 32768
STORE_NAME = b"~DuroROD"
AMAP_OFFSET = 0x4400
PMAP_OFFSET = 0x4600
FIRST_PAGE = 0x4800
PAGE = 512
# The store's provider id: the record key, repeated in every entry id of the store.
STORE_UID = bytes.fromhex("4d61696c42726964676553796e634d21")

PT_SHORT, PT_LONG, PT_BOOLEAN, PT_I8 = 0x0002, 0x0003, 0x000B, 0x0014
PT_STRING8, PT_SYSTIME, PT_BINARY, PT_MV_LONG = 0x001E, 0x0040, 0x0102, 0x1003

NID_MESSAGE_STORE = 0x21
NID_NAME_TO_ID_MAP = 0x61
NID_ROOT_FOLDER = 0x122
NID_IPM_SUBTREE = 0x8022
NID_SEARCH_ROOT = 0x8042
NID_HIERARCHY_TABLE_TEMPLATE = 0x60D
NID_CONTENTS_TABLE_TEMPLATE = 0x60E
NID_ASSOC_CONTENTS_TABLE_TEMPLATE = 0x60F
NID_TYPE_HIERARCHY_TABLE, NID_TYPE_CONTENTS_TABLE, NID_TYPE_ASSOC_CONTENTS_TABLE = 0xD, 0xE, 0xF


def crc32(data: bytes) -> int:
    # The format's CRC: the reflected polynomial 0xEDB88320, starting at 0, no final inversion.
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xEDB88320 if crc & 1 else crc >> 1
    return crc


def signature(ib: int, bid: int) -> int:
    v = (ib ^ bid) & 0xFFFFFFFF
    return ((v >> 16) ^ v) & 0xFFFF


# ---- heap on node, property and table contexts ------------------------------------------------

def heap(client_sig: int, allocations: list, user_root_index: int) -> bytes:
    """A heap-on-node of one block: header, the allocations (HIDs 0x20, 0x40, ...), the page map."""
    body = bytearray(12)
    offsets = []
    for a in allocations:
        offsets.append(len(body))
        body += a
    offsets.append(len(body))
    if len(body) % 2:
        body += b"\0"
    ib_map = len(body)
    body += struct.pack("<HH", len(allocations), 0)
    for o in offsets:
        body += struct.pack("<H", o)
    struct.pack_into("<HBBI", body, 0, ib_map, 0xEC, client_sig, user_root_index << 5)
    return bytes(body)


def property_context(props: list) -> bytes:
    """props: (id, type, value) with value int (fixed, 4 bytes or less), or bytes (variable)."""
    allocs = [None]  # the B-tree header comes first
    records = bytearray()
    for pid, ptype, value in sorted(props):
        if isinstance(value, (bytes, bytearray)):
            if value:
                allocs.append(bytes(value))
                ref = len(allocs) << 5
            else:
                ref = 0
        elif ptype in (PT_I8, PT_SYSTIME):
            allocs.append(struct.pack("<Q", value))
            ref = len(allocs) << 5
        else:
            ref = value & 0xFFFFFFFF
        records += struct.pack("<HHI", pid, ptype, ref)
    allocs.append(bytes(records))
    allocs[0] = struct.pack("<BBBBI", 0xB5, 2, 6, 0, len(allocs) << 5)
    return heap(0xBC, allocs, 1)


def table_context(columns: list) -> bytes:
    """An empty table with these (tag) columns, laid out as the format places them: the row id and
    row version first, the other 4- and 8-byte cells, then the 2-byte and 1-byte ones, then the
    cell-existence bitmap."""
    def width(tag):
        t = tag & 0xFFFF
        if t in (PT_I8, PT_SYSTIME):
            return 8
        if t == PT_SHORT:
            return 2
        if t == PT_BOOLEAN:
            return 1
        return 4  # fixed 4-byte values, and the heap references of variable ones

    row_id, row_ver = 0x67F20003, 0x67F30003
    others = [c for c in columns if c not in (row_id, row_ver)]
    ordered = [row_id, row_ver] + [c for c in others if width(c) >= 4] + \
              [c for c in others if width(c) == 2] + [c for c in others if width(c) == 1]
    place = {}
    ib = 0
    ends = {}
    for i, tag in enumerate(ordered):
        place[tag] = (ib, width(tag), i)
        ib += width(tag)
        ends[width(tag)] = ib
    end4 = max(v for k, v in ends.items() if k >= 4)
    end2 = ends.get(2, end4)
    end1 = ends.get(1, end2)
    bitmap_end = end1 + (len(ordered) + 7) // 8
    info = bytearray(struct.pack("<BB4HIII", 0x7C, len(ordered), end4, end2, end1, bitmap_end,
                                 2 << 5, 0, 0))
    for tag in sorted(ordered):
        ib, cb, bit = place[tag]
        info += struct.pack("<IHBB", tag, ib, cb, bit)
    row_index = struct.pack("<BBBBI", 0xB5, 4, 2, 0, 0)  # row id -> row number, no rows yet
    return heap(0x7C, [bytes(info), row_index], 1)


HIERARCHY_COLUMNS = [0x0E300003, 0x0E330014, 0x0E340102, 0x0E380003, 0x3001001E, 0x36020003,
                     0x36030003, 0x360A000B, 0x3613001E, 0x66350003, 0x66360003, 0x67F20003, 0x67F30003]
CONTENTS_COLUMNS = [0x00170003, 0x001A001E, 0x00360003, 0x0037001E, 0x00390040, 0x0042001E,
                    0x0057000B, 0x0058000B, 0x0070001E, 0x00710102, 0x0E03001E, 0x0E04001E,
                    0x0E060040, 0x0E070003, 0x0E080003, 0x0E170003, 0x0E300003, 0x0E330014,
                    0x0E340102, 0x0E380003, 0x0E3C0102, 0x0E3D0102, 0x30080040, 0x65C60003,
                    0x67F20003, 0x67F30003]
ASSOC_COLUMNS = [0x001A001E, 0x0E070003, 0x0E170003, 0x3001001E, 0x67F20003, 0x67F30003]


def entry_id(nid: int) -> bytes:
    return b"\0\0\0\0" + STORE_UID + struct.pack("<I", nid)


def folder(name: bytes, has_subfolders: bool) -> bytes:
    return property_context([
        (0x3001, PT_STRING8, name),
        (0x3602, PT_LONG, 0),
        (0x3603, PT_LONG, 0),
        (0x360A, PT_BOOLEAN, 1 if has_subfolders else 0),
    ])


def nodes() -> list:
    """(nid, parent nid, data) of every node of the empty store, in node id order."""
    store = property_context([
        (0x0FF9, PT_BINARY, STORE_UID),                    # record key
        (0x3001, PT_STRING8, STORE_NAME),                  # display name
        (0x35E0, PT_BINARY, entry_id(NID_IPM_SUBTREE)),    # top of the user's folders
        (0x35E7, PT_BINARY, entry_id(NID_SEARCH_ROOT)),    # search folders
        (0x67FF, PT_LONG, 0),                              # no password
    ])
    # The named-property map with the one mapping a new store carries for reminders: the common
    # property set's LID 0x8501 (reminder delta) as property 0x8000, in the bucket of its hash.
    buckets = 251
    guid_common = struct.pack("<IHH8s", 0x00062008, 0, 0, bytes.fromhex("C000000000000046"))
    lid, guid_index, prop_index = 0x8501, 3, 0  # GUID 3: the first of the GUID stream
    entry = struct.pack("<IHH", lid, guid_index << 1, prop_index)
    bucket = 0x1000 + (lid ^ (guid_index << 1)) % buckets
    name_map = property_context([
        (0x0001, PT_LONG, buckets),
        (0x0002, PT_BINARY, guid_common),  # GUID stream
        (0x0003, PT_BINARY, entry),        # entry stream
        (0x0004, PT_BINARY, b""),          # string stream
        (bucket, PT_BINARY, entry),
    ])
    out = [
        (NID_MESSAGE_STORE, 0, store),
        (NID_NAME_TO_ID_MAP, 0, name_map),
        (NID_ROOT_FOLDER, NID_ROOT_FOLDER, folder(b"", True)),
        (NID_HIERARCHY_TABLE_TEMPLATE, 0, table_context(HIERARCHY_COLUMNS)),
        (NID_CONTENTS_TABLE_TEMPLATE, 0, table_context(CONTENTS_COLUMNS)),
        (NID_ASSOC_CONTENTS_TABLE_TEMPLATE, 0, table_context(ASSOC_COLUMNS)),
        (NID_IPM_SUBTREE, NID_ROOT_FOLDER, folder(b"Top of Personal Folders", False)),
        (NID_SEARCH_ROOT, NID_ROOT_FOLDER, folder(b"Search Root", False)),
    ]
    for f in (NID_ROOT_FOLDER, NID_IPM_SUBTREE, NID_SEARCH_ROOT):
        base = f & ~0x1F
        out.append((base | NID_TYPE_HIERARCHY_TABLE, 0, table_context(HIERARCHY_COLUMNS)))
        out.append((base | NID_TYPE_CONTENTS_TABLE, 0, table_context(CONTENTS_COLUMNS)))
        out.append((base | NID_TYPE_ASSOC_CONTENTS_TABLE, 0, table_context(ASSOC_COLUMNS)))
    return sorted(out)


# ---- node database: pages, blocks, header --------------------------------------------------------

def page(data: bytes, ptype: int, bid: int, ib: int, signed: bool) -> bytes:
    assert len(data) == PAGE - 12
    sig = signature(ib, bid) if signed else 0
    return data + struct.pack("<BBHII", ptype, ptype, sig, bid, crc32(data))


def bt_page(entries: list, entry_size: int, ptype: int, bid: int, ib: int) -> bytes:
    body = b"".join(entries).ljust(496, b"\0")
    body += struct.pack("<BBBB", len(entries), 496 // entry_size, entry_size, 0)
    return page(body, ptype, bid, ib, True)


def build() -> bytes:
    out = bytearray(SIZE)
    node_list = nodes()
    nbt_ib, bbt_ib = FIRST_PAGE, FIRST_PAGE + PAGE
    nbt_bid, bbt_bid = 0x100, 0x104
    ib = FIRST_PAGE + 2 * PAGE
    bid = 4
    nbt_entries, bbt_entries = [], []
    for nid, parent, data in node_list:
        slot = (len(data) + 12 + 63) // 64 * 64
        assert ib + slot <= SIZE, "the store does not fit in the template"
        out[ib:ib + len(data)] = data
        out[ib + slot - 12:ib + slot] = struct.pack("<HHII", len(data), signature(ib, bid), bid, crc32(data))
        nbt_entries.append(struct.pack("<IIII", nid, bid, 0, parent))
        bbt_entries.append(struct.pack("<IIHH", bid, ib, len(data), 2))
        ib += slot
        bid += 4
    used_end = ib
    assert len(nbt_entries) <= 31 and len(bbt_entries) <= 41
    out[nbt_ib:nbt_ib + PAGE] = bt_page(nbt_entries, 16, 0x81, nbt_bid, nbt_ib)
    out[bbt_ib:bbt_ib + PAGE] = bt_page(bbt_entries, 12, 0x80, bbt_bid, bbt_ib)

    # Allocation map: one bit per 64 bytes from the map itself on; the maps, the two tree pages and
    # the blocks are in use, the rest of the file is free.
    bits = bytearray(496)
    for unit in range((used_end - AMAP_OFFSET) // 64):
        bits[unit // 8] |= 0x80 >> (unit % 8)
    free = SIZE - used_end
    out[AMAP_OFFSET:AMAP_OFFSET + PAGE] = page(bytes(bits) + bytes(4), 0x84, AMAP_OFFSET, AMAP_OFFSET, False)
    out[PMAP_OFFSET:PMAP_OFFSET + PAGE] = page(b"\xff" * 496 + bytes(4), 0x83, PMAP_OFFSET, PMAP_OFFSET, False)

    h = bytearray(512)
    h[0:4] = b"!BDN"
    h[8:10] = b"SM"
    struct.pack_into("<HHBB", h, 10, 14, 19, 0x01, 0x01)  # format 14 (ANSI), client 19, platforms
    struct.pack_into("<III", h, 24, bid, 0x108, 1)         # next block id, next page id, unique
    next_index = [0x400] * 32                               # next node index of each node type
    next_index[0x02] = (NID_SEARCH_ROOT >> 5) + 1           # normal folders
    next_index[0x03] = 0x4000                               # search folders
    next_index[0x04] = 0x10000                              # messages
    next_index[0x08] = 0x8000                               # associated messages
    struct.pack_into("<32I", h, 36, *next_index)
    root = 164
    struct.pack_into("<IIIII", h, root, 0, SIZE, AMAP_OFFSET, free, 0)
    struct.pack_into("<IIII", h, root + 20, nbt_bid, nbt_ib, bbt_bid, bbt_ib)
    # The file ends before the region its first allocation map covers: the map is marked for the
    # client to rebuild rather than claimed valid.
    h[root + 36] = 0x00
    h[root + 40 + 128 + 128] = 0x80  # bSentinel after rgbFM and rgbFP
    h[root + 40 + 128 + 128 + 1] = 0x00  # bCryptMethod: none
    struct.pack_into("<I", h, 4, crc32(bytes(h[8:8 + 471])))
    out[0:512] = h
    return bytes(out)


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    data = build()
    assert len(data) == SIZE
    with open(sys.argv[1], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
