#!/usr/bin/env python3
"""The record hash of a list of typed values, computed independently of the client.

Each argument is KIND:VALUE. Every value is packed here from the layout of the variant hash
(integers little-endian at their width, booleans as 16 bits, currency as the 64-bit count of
ten-thousandths, doubles and dates as IEEE doubles, texts as UTF-16LE, byte arrays as their
bytes); null, unassigned and empty values add nothing. The record hash is the upper-case hex
SHA-256 of the concatenated SHA-256 digests, or nothing when no value had bytes.
"""
import hashlib
import struct
import sys
from decimal import Decimal


def pack(kind, value):
    if kind == "int16":
        return struct.pack("<h", int(value))
    if kind == "int32":
        return struct.pack("<i", int(value))
    if kind == "int64":
        return struct.pack("<q", int(value))
    if kind == "double" or kind == "date":
        return struct.pack("<d", float(value))
    if kind == "currency":
        return struct.pack("<q", int(Decimal(value) * 10000))
    if kind == "bool":
        return b"\xff\xff" if value == "true" else b"\x00\x00"
    if kind == "text":
        return value.encode("utf-16-le")
    if kind == "bytes":
        return bytes.fromhex(value)
    if kind in ("null", "empty"):
        return b""
    raise SystemExit("unknown kind " + kind)


def main():
    digests = b""
    for argument in sys.argv[1:]:
        kind, _, value = argument.partition(":")
        packed = pack(kind, value)
        if packed:
            digests += hashlib.sha256(packed).digest()
    print(hashlib.sha256(digests).hexdigest().upper() if digests else "", end="")


main()
