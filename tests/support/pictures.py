"""Pictures of both formats for the tests that run the program or the
library: a header with the values given, then zeros to the length the run
count asks for (never shorter than the header)."""


def single(width, height, depth, runs):
    header = bytearray(b"S.P.R." + bytes(10))
    header[6], header[8] = width >> 8, width & 0xFF
    header[10], header[12] = height >> 8, height & 0xFF
    header[14] = depth
    return bytes(header) + b"\x00" * max(0, 2 * runs - len(header))


def packed(width, height, depth, records):
    header = bytearray(b"P..P..R.." + bytes(15))
    header[9], header[12] = width >> 8, width & 0xFF
    header[15], header[18] = height >> 8, height & 0xFF
    header[21] = depth
    return bytes(header) + b"\x00" * max(0, 3 * records - len(header))
