"""Reads a capture file for the view tests, independently of the programs:
the records, the counters the statistics must show for them, and the
amplitudes of one record."""
import math
import struct

HEADER = struct.Struct("<IBBHIHBBQHH6s6sBBHHBBHHIBBbb4b12sHH")
assert HEADER.size == 80
MAGIC = 0x4E524F56


def mac_text(raw):
    return ":".join("%02X" % b for b in raw)


def read_records(path):
    """Every record of a well-formed capture, as (header fields, data bytes)."""
    with open(path, "rb") as f:
        blob = f.read()
    records, pos = [], 0
    while pos + 80 <= len(blob):
        h = HEADER.unpack_from(blob, pos)
        assert h[0] == MAGIC, "fixture is not a clean capture at byte %d" % pos
        data_bytes = h[31]  # the four antenna values take four places
        rec = {
            "format": h[2] or 1, "id": h[4], "error": h[9], "features": h[10], "mac": mac_text(h[11]),
            "sts": h[13], "rx": h[14], "sc": h[15], "rssi": h[24],
            "data": blob[pos + 80:pos + 80 + data_bytes],
        }
        records.append(rec)
        pos += 80 + data_bytes
    return records


def kind_of(error):
    if error == 0:
        return None
    if error == 2:
        return "checksum"
    if error in (20, 21) or 100 <= error <= 112:
        return "noack"
    if 30 <= error <= 35:
        return "read"
    if error == 36:
        return "ps"
    return "generic"


def expected_counters(records):
    """What the page must show: per station received, good, bad and bad by
    kind; over all stations lost and duplicated by the running number."""
    stations, lost, duplicated, last_id = {}, 0, 0, 0
    for r in records:
        if last_id != 0:
            delta = (r["id"] - last_id) & 0xFFFF
            if delta == 0:
                duplicated += 1
            elif delta >= 2:
                lost += delta - 1
        last_id = r["id"]
        s = stations.setdefault(r["mac"], {"received": 0, "good": 0, "bad": 0, "checksum": 0, "noack": 0,
                                           "read": 0, "ps": 0, "generic": 0})
        s["received"] += 1
        kind = kind_of(r["error"])
        if kind is None:
            s["good"] += 1
        else:
            s["bad"] += 1
            s[kind] += 1
    return stations, lost, duplicated


def _signed(value, bits):
    return value - (1 << bits) if value & (1 << (bits - 1)) else value


def amplitudes(record, chain):
    """Amplitude per subcarrier position of stream 0 on `chain` (format 1 only)."""
    assert record["format"] == 1
    n_sc = record["sc"]
    out = []
    for k in range(n_sc):
        (w,) = struct.unpack_from("<I", record["data"], 4 * (chain * n_sc + k))
        re = (w >> 14) & 0xFF
        im = (w >> 5) & 0xFF
        re = -re if w & (1 << 22) else re
        im = -im if w & (1 << 13) else im
        e = _signed(w & 0x1F, 5)
        out.append(math.hypot(re, im) * 2.0 ** e)
    return out
