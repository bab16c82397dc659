#!/usr/bin/env python3
"""Writes the hand-made seeds of fuzz_table into corpus/fuzz_table/ (the
layout is described at the top of fuzz_table.cpp). Run it from anywhere;
files it writes are named seed-*, the fuzzer's own finds keep their hashes."""
import os
import sys

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus", "fuzz_table")

# Indexes into IntegerOddities and BooleanOddities of fuzz_table.cpp.
INT = {"null": 0, "empty": 1, "blank": 2, " 7 ": 3, "+3": 4, "1e1": 5, "1.0": 6, "-0": 7, "3.0": 8,
       "max": 9, "min": 10, "max-1": 11, "max+1": 12, "min-1": 13, "2^32": 14, "2^32+1": 15,
       "i64max": 16, "i64min": 17, "2.5": 18, "-0.5": 19, "abc": 20, "12abc": 21, "0x1F": 22,
       "inf": 23, "NaN": 24, "true": 25, "1 2": 26, "huge": 27}
BOOL = {"null": 0, "empty": 1, "blank": 2, "tab": 3, "true": 4, "FALSE": 5, " yes ": 6, "No": 7,
        "2": 8, "-1": 9, "i64max": 10, "0.5": 11, "0": 12, "1": 13, "0.0": 14, "maybe": 15, "t": 16,
        "yess": 17, "2x": 18, "inf": 19}


def key(v):
    if isinstance(v, str):
        return bytes([0xC0 + INT[v]])
    if -2 <= v <= 11:
        return bytes([v + 2])
    assert 12 <= v <= 8203
    w = v - 12
    return bytes([0xA0 + w // 256, w % 256])


def flag(v):
    if isinstance(v, str):
        return bytes([0x80 + BOOL[v]])
    return bytes([1 if v else 0])


def label(v):
    if v is None:
        return b"\x00"
    if isinstance(v, tuple):  # (kind, ...)
        kind = v[0]
        if kind == "int":
            return bytes([1, v[1] & 0xFF])
        if kind == "long":
            return bytes([2, v[1], ord(v[2])])
        if kind == "blob":
            data = v[1]
            assert len(data) < 16
            return bytes([(len(data) << 4) | 3]) + data
    data = v.encode("utf-8") if isinstance(v, str) else v
    assert len(data) < 16, v
    return bytes([(len(data) << 4) | 4]) + data


def table(rows, flags=0):
    out = bytes([flags])
    for k, p, f, l in rows:
        out += key(k) + key(p) + flag(f) + label(l)
    return out


SEEDS = {
    "empty": table([]),
    "sample": table([(1, 0, True, "Letters"), (2, 1, False, "To Anna"), (3, 0, True, "Empty"), (4, 0, False, "note")]),
    "order": table([(1, 0, False, "b"), (2, 0, True, "A"), (3, 0, False, "a"), (4, 0, False, "a"),
                    (5, 0, False, "B"), (6, 0, True, "apple"), (7, 0, False, "Äb"), (8, 0, False, "Ab")]),
    "loop-of-three": table([(1, 2, True, "a"), (2, 3, True, "b"), (3, 1, True, "c"), (4, 2, False, "under b")]),
    "self-and-duplicates": table([(1, 1, True, "self"), (1, 0, False, "dup"), (2, 1, False, "child"), (2, 2, True, "x")]),
    "key-zero-and-orphans": table([(0, 0, True, "zero"), (5, 11, False, "orphan"), (6, 5, False, "child"),
                                   (0, 6, False, "zero again"), (7, -1, True, "lost")]),
    "child-before-parent": table([(3, 2, False, "leaf"), (2, 1, True, "inner"), (1, 0, True, "outer")]),
    "item-with-children": table([(1, 0, False, "item"), (2, 1, False, "child"), (3, 2, True, "folder in item")]),
    "limits": table([("max", 0, True, "max"), ("min", "max", False, "min"), ("max-1", "min", False, "m")]),
    "large-ints-flag": table([(1, 0, True, "a"), ("max", 1, False, "b"), (2, "max", False, "c")], flags=1),
    "numbers-as-text": table([(" 7 ", "empty", " yes ", "seven"), ("+3", " 7 ", "true", "three"),
                              ("1e1", "blank", "No", "ten"), ("1.0", "-0", "0.0", "one"), ("3.0", 10, "2", "x")]),
    "null-everywhere": table([("null", "null", "null", None), (5, "null", "null", None)]),
    "bad-key-text": table([(1, 0, False, "fine"), ("abc", 0, False, "bad")]),
    "bad-every-column": table([("12abc", "abc", "maybe", "x")]),
    "bad-parent-wraps": table([(1, 0, True, "one"), (2, "2^32+1", False, "wraps")]),
    "bad-key-beyond-max": table([("max+1", 0, False, "x")]),
    "bad-key-beyond-min": table([("min-1", 0, False, "x")]),
    "bad-key-i64": table([("i64max", 0, False, "x"), ("i64min", 0, False, "y")]),
    "bad-key-fraction": table([("2.5", 0, False, "x")]),
    "bad-key-huge-text": table([("huge", 0, False, "x")]),
    "bad-key-hex": table([("0x1F", 0, False, "x")]),
    "bad-parent-inf": table([(1, "inf", False, "x")]),
    "bad-folder-t": table([(1, 0, "t", "x")]),
    "bad-folder-after-good": table([(1, 0, "i64max", "x"), (2, 1, "0.5", "y"), (3, 2, "yess", "z")]),
    "labels-unicode": table([(1, 0, False, "Äb"), (2, 0, False, "ab"), (3, 0, False, "AB"), (4, 0, False, "ä"),
                             (5, 0, False, "中文"), (6, 0, False, "e\u0301"), (7, 0, False, "é")]),
    "labels-bytes": table([(1, 0, False, b"\xff\xfe"), (2, 0, False, b"a\x00b"), (3, 0, False, b"\xc3"),
                           (4, 0, False, ("blob", b"\x00\x01")), (5, 0, False, ("int", 7)), (6, 0, False, b""),
                           (7, 0, False, ("blob", b""))]),
    "labels-long": table([(1, 0, False, ("long", 255, "z")), (2, 0, False, ("long", 255, "y")),
                          (3, 0, False, ("long", 254, "y"))]),
    "chain-300": table([(k, k - 1 if k > 12 else 0, True, "n") for k in range(311, 11, -1)]),
    "loop-300": table([(k, k + 1 if k < 311 else 12, True, "n") for k in range(12, 312)]),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, "seed-" + name), "wb") as f:
            f.write(data)
    print(f"{len(SEEDS)} seeds written to {os.path.normpath(OUT)}", file=sys.stderr)


if __name__ == "__main__":
    main()
