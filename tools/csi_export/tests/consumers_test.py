#!/usr/bin/python3
"""csi_export's output read by its real consumers (NumPy, h5py, SciPy, csv),
compared with values decoded here, independently, from the synthesiser's
capture bytes and with the synthesiser's known channel.

Usage: consumers_test.py CSI_EXPORT CSI_SYNTH [unittest options]
"""
import csv
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import h5py
import numpy as np
import scipy.io

EXPORT = SYNTH = None

HEADER = struct.Struct("<4sBBHIHBBQHH6s6sBBHHBBHHIBBbb4b12sHH")
FIELDS = ("magic header_version format_type frame_control global_id header_len trigger_mode dot11_mode rx_time "
          "error features peer_mac bsscfg_mac n_sts n_rx n_sc chip_flag band sideband bandwidth channel rate "
          "rx_bw rx_idx_mask rssi noise a0 a1 a2 a3 reserved data_bytes data_checksum").split()

# Data word packing per format: (sign bit or None for two's complement, shift, bits) for R and I, exponent bits.
PACKING = {
    1: ((22, 14, 8), (13, 5, 8), 5),
    2: ((29, 18, 11), (17, 6, 11), 6),
    3: ((None, 13, 13), (None, 0, 13), 0),
    4: ((None, 14, 14), (None, 0, 14), 0),
    5: ((24, 15, 9), (14, 5, 9), 5),
}
MHZ = {0x4: 20, 0x8: 40, 0x10: 80, 0x20: 160}


def signed(v, bits):
    return np.where(v >= (1 << (bits - 1)), v - (1 << bits), v)


def part(words, sign, shift, bits):
    v = ((words >> shift) & ((1 << bits) - 1)).astype(np.int64)
    if sign is None:
        return signed(v, bits)
    return np.where((words >> sign) & 1, -v, v)


def decode_words(words, fmt):
    if fmt not in PACKING:
        return np.zeros(len(words), np.complex64)
    (r, i, e_bits) = PACKING[fmt]
    exponent = signed((words & ((1 << e_bits) - 1)).astype(np.int64), e_bits) if e_bits else 0
    value = (part(words, *r) + 1j * part(words, *i)) * np.power(2.0, exponent)
    return value.astype(np.complex64)


def subcarrier_numbers(n, centred):
    h = n // 2
    k = np.arange(n)
    if centred:
        return np.where(k < h, k - h, k - h + 1)
    m = (k + h) % n
    return np.where(k < h, m - h + 1, m - h)


def expected_groups(capture, listing):
    """Decodes every whole record listed by the synthesiser, grouped by station."""
    with open(capture, "rb") as f:
        data = f.read()
    groups = {}
    index = 0
    with open(listing) as f:
        for row in csv.DictReader(f):
            if row["written"] != row["length"]:
                continue  # cut short: never delivered
            off = int(row["offset"])
            h = dict(zip(FIELDS, HEADER.unpack_from(data, off)))
            n = h["n_sts"] * h["n_rx"] * h["n_sc"]
            body = data[off + 80: off + 80 + h["data_bytes"]]
            words = np.frombuffer(body[:4 * n], dtype="<u4")
            fmt = h["format_type"] or 1
            checksum = 0 if h["data_checksum"] == 0 else (1 if sum(body) % 65536 == h["data_checksum"] else 2)
            name = "sta_" + h["peer_mac"].hex().upper()
            g = groups.setdefault(name, {"rows": [], "shape": (h["n_sts"], h["n_rx"], h["n_sc"]),
                                         "subcarrier": subcarrier_numbers(h["n_sc"], h["features"] & 1)})
            g["rows"].append({
                "csi": decode_words(words, fmt).reshape(h["n_sts"], h["n_rx"], h["n_sc"]),
                "record": index, "rx_time": h["rx_time"], "global_id": h["global_id"], "rssi": h["rssi"],
                "rssi_ant": [h["a0"], h["a1"], h["a2"], h["a3"]], "noise": h["noise"], "error": h["error"],
                "format": fmt, "bandwidth": MHZ.get(h["bandwidth"], 0), "channel": h["channel"],
                "rate": h["rate"], "frame_control": h["frame_control"], "checksum": checksum,
            })
            index += 1
    out = {}
    for name, g in groups.items():
        arrays = {"csi": np.stack([r["csi"] for r in g["rows"]]), "subcarrier": g["subcarrier"].astype(np.int16)}
        for key in ("record", "rx_time", "global_id", "rssi", "rssi_ant", "noise", "error", "format", "bandwidth",
                    "channel", "rate", "frame_control", "checksum"):
            arrays[key] = np.array([r[key] for r in g["rows"]])
        out[name] = arrays
    return out


DTYPES = {"csi": np.complex64, "subcarrier": np.int16, "record": np.uint32, "rx_time": np.uint64,
          "global_id": np.uint32, "rssi": np.int8, "rssi_ant": np.int8, "noise": np.int8, "error": np.uint16,
          "format": np.uint8, "bandwidth": np.uint16, "channel": np.uint16, "rate": np.uint32,
          "frame_control": np.uint16, "checksum": np.uint8, "amplitude": np.float32, "phase": np.float32}


def run(*args, check=True, **kw):
    p = subprocess.run(list(args), capture_output=True, text=True, **kw)
    if check and p.returncode != 0:
        raise AssertionError(f"{args} failed ({p.returncode}):\n{p.stdout}\n{p.stderr}")
    return p


class ExportTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="csi_export_test_")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def synth(self, name, *options):
        listing = self.path(name + ".list")
        with open(listing, "w") as f:
            subprocess.run([SYNTH, "--out", self.path(name), "--list", *options], stdout=f, check=True)
        return self.path(name), listing

    def export(self, *args, check=True, **kw):
        return run(EXPORT, *args, check=check, **kw)

    def assert_arrays(self, loaded, expected, where):
        """loaded: {group: {array: ndarray}}; every expected array equal, dtype and shape included."""
        self.assertEqual(sorted(loaded), sorted(expected), where)
        for group, arrays in expected.items():
            for key, want in arrays.items():
                with self.subTest(where=where, group=group, array=key):
                    got = loaded[group][key]
                    self.assertEqual(got.dtype, DTYPES[key])
                    self.assertEqual(got.shape, want.shape)
                    np.testing.assert_array_equal(got, want.astype(DTYPES[key]))


# Three stations in three formats, bandwidths and stream counts, with lost and
# duplicated records, error codes, wrong checksums, garbage and a cut record.
MIXED = ("--stations", "3", "--records", "120", "--format", "1,3,5", "--bw", "20,40,80", "--nsts", "1,2,1",
         "--nrx", "2,1,3", "--gap-every", "25:2", "--dup-every", "31", "--error-every", "17",
         "--bad-checksum-every", "13", "--garbage", "40:5", "--split-last", "--seed", "11")


class Formats(ExportTest):
    def test_every_format_loads_equal_to_the_capture(self):
        capture, listing = self.synth("mixed.bin", *MIXED)
        expected = expected_groups(capture, listing)
        self.assertEqual(len(expected), 3)

        readers = {
            "out.npz": lambda p: split_flat(dict(np.load(p))),
            "npy/": lambda p: split_flat({f[:-4]: np.load(os.path.join(p, f)) for f in os.listdir(p)}),
            "out.h5": read_hdf5,
            "out.mat": lambda p: read_mat(p, expected),
            "out.csv": lambda p: read_csv(p, expected),
        }
        for name, reader in readers.items():
            self.export(capture, "-o", self.path(name))
            self.assert_arrays(reader(self.path(name)), expected, name)

    def test_standard_input_gives_the_same_arrays(self):
        capture, listing = self.synth("mixed.bin", *MIXED)
        with open(capture, "rb") as f:
            self.export("-o", self.path("stdin.npz"), stdin=f)
        self.assert_arrays(split_flat(dict(np.load(self.path("stdin.npz")))), expected_groups(capture, listing),
                           "stdin")

    def test_files_follow_the_umask(self):
        capture, _ = self.synth("one.bin", "--records", "3")
        for name in ("out.npz", "out.h5", "out.mat", "out.csv", "npy/"):
            with self.subTest(name=name):
                run("bash", "-c", 'umask 027; exec "$@"', "-", EXPORT, capture, "-o", self.path(name))
                made = [f for f in os.listdir(self.dir) if f.startswith("out")]
                if name == "npy/":
                    made = [os.path.join("npy", f) for f in os.listdir(self.path("npy"))]
                self.assertTrue(made)
                for f in made:
                    self.assertEqual(os.stat(self.path(f)).st_mode & 0o777, 0o640, f)
                    os.remove(self.path(f))

    def test_format_option_overrides_the_name(self):
        capture, _ = self.synth("one.bin", "--records", "5")
        self.export(capture, "-o", self.path("data.bin"), "--format", "hdf5")
        with h5py.File(self.path("data.bin")) as f:
            self.assertEqual(f["sta_020000000001"].attrs["mac"].decode(), "02:00:00:00:00:01")
            self.assertEqual(f["sta_020000000001/csi"].shape, (5, 1, 1, 64))


def split_flat(flat):
    """{"sta_X_csi": a} -> {"sta_X": {"csi": a}}."""
    out = {}
    for key, value in flat.items():
        group, array = key[:16], key[17:]
        out.setdefault(group, {})[array] = value
    return out


def read_hdf5(path):
    with h5py.File(path) as f:
        return {g: {k: f[g][k][()] for k in f[g]} for g in f}


def read_mat(path, expected):
    m = scipy.io.loadmat(path)
    flat = {k: v for k, v in m.items() if not k.startswith("__")}
    out = split_flat(flat)
    for group, arrays in out.items():
        for key, value in arrays.items():
            want = expected[group][key].shape if key in expected.get(group, {}) else value.shape
            arrays[key] = value.reshape(want) if value.ndim == 2 and value.shape[1] == 1 else value
    return out


def read_csv(path, expected):
    stem = path[:-4]
    out = {}
    for group, want in expected.items():
        with open(f"{stem}_{group}.csv", newline="") as f:
            rows = list(csv.reader(f))
        header, body = rows[0], rows[1:]
        col = {name: i for i, name in enumerate(header)}
        n_sts, n_rx, n_sc = want["csi"].shape[1:]
        arrays = {}
        for key in ("record", "rx_time", "global_id", "rssi", "noise", "error", "format", "bandwidth", "channel",
                    "rate", "frame_control", "checksum"):
            arrays[key] = np.array([int(r[col[key]]) for r in body]).astype(DTYPES[key])
        arrays["rssi_ant"] = np.array([[int(r[col[f"rssi_ant{a}"]]) for a in range(4)] for r in body], np.int8)
        names = [f"s{s}_r{r}_sc{sc}" for s in range(n_sts) for r in range(n_rx) for sc in want["subcarrier"]]
        re = np.array([[float(r[col["re_" + n]]) for n in names] for r in body], np.float32)
        im = np.array([[float(r[col["im_" + n]]) for n in names] for r in body], np.float32)
        arrays["csi"] = (re + 1j * im).astype(np.complex64).reshape(len(body), n_sts, n_rx, n_sc)
        arrays["subcarrier"] = np.array([int(h.rsplit("sc", 1)[1]) for h in header if h.startswith("re_s0_r0_")],
                                        np.int16)
        out[group] = arrays
    return out


class ManyGroups(ExportTest):
    def test_many_groups_with_few_files_open(self):
        """100 stations in two shapes: 200 groups, 3,000 .npy files written
        while reading by a process that may hold only 32 files open."""
        first, first_list = self.synth("one.bin", "--stations", "100", "--records", "300", "--nrx", "1")
        second, second_list = self.synth("two.bin", "--stations", "100", "--records", "300", "--nrx", "2",
                                         "--format", "3", "--seed", "5")
        out = self.path("npy/")
        p = subprocess.run(["bash", "-c", 'ulimit -n 32; exec "$@"', "-", EXPORT, first, second, "-o", out],
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("in 200 groups", p.stderr)
        expected = expected_groups(first, first_list)
        for name, arrays in expected_groups(second, second_list).items():
            arrays["record"] = arrays["record"] + 300  # after the first input's records
            expected[name + "_shape2"] = arrays
        loaded = {}
        for f in os.listdir(out):
            group, array = re.fullmatch(r"(sta_[0-9A-F]{12}(?:_shape\d+)?)_(\w+)\.npy", f).groups()
            loaded.setdefault(group, {})[array] = np.load(os.path.join(out, f))
        self.assertEqual(len(loaded), 200)
        self.assert_arrays(loaded, expected, "200 groups")


class KnownChannel(ExportTest):
    """One direct path and no noise: the synthesiser's channel has the same
    magnitude on every subcarrier that carries signal, none on its guard
    subcarriers, and a phase that is linear in the subcarrier number."""

    SIGNAL_HALF = {20: 28, 40: 58, 80: 122}

    def channel(self, bw, fmt):
        return self.synth(f"clean{bw}.bin", "--records", "8", "--bw", str(bw), "--format", str(fmt), "--taps", "1",
                          "--noise", "0", "--nrx", "2", "--seed", "3")

    def test_amplitude_and_unwrapped_phase(self):
        for bw, fmt in ((20, 1), (40, 3), (80, 5)):
            with self.subTest(bw=bw):
                capture, _ = self.channel(bw, fmt)
                out = self.path(f"clean{bw}.npz")
                self.export(capture, "-o", out, "--amplitude", "--unwrap")
                z = np.load(out)
                sc = z["sta_020000000001_subcarrier"]
                amp = z["sta_020000000001_amplitude"]
                phase = z["sta_020000000001_phase"]
                np.testing.assert_allclose(amp, np.abs(z["sta_020000000001_csi"]), rtol=1e-6)
                signal = (np.abs(sc) <= self.SIGNAL_HALF[bw]) & ((bw == 20) | (np.abs(sc) > 1))
                self.assertTrue(np.all(amp[..., ~signal] == 0))
                for row in amp.reshape(-1, len(sc)):
                    level = row[signal]
                    self.assertLess(np.ptp(level) / level.mean(), 0.01)
                # Unwrapped along the positions: a straight line over each run of
                # consecutive signal subcarriers, in the order the record holds them.
                order = np.argsort(sc)
                run = order[np.isin(order, np.nonzero(signal)[0])]
                run = run[sc[run] > 1]  # the positive half: one contiguous run of positions
                for row in phase.reshape(-1, len(sc)):
                    p = row[run].astype(np.float64)
                    fit = np.polyval(np.polyfit(sc[run], p, 1), sc[run])
                    self.assertLess(np.max(np.abs(p - fit)), 0.02)

    def test_phase_is_atan2_and_unwrap_matches_numpy(self):
        capture, _ = self.synth("multi.bin", "--records", "6", "--bw", "40", "--nsts", "2", "--nrx", "2")
        self.export(capture, "-o", self.path("p.npz"), "--phase")
        self.export(capture, "-o", self.path("u.npz"), "--unwrap")
        csi = np.load(self.path("p.npz"))["sta_020000000001_csi"]
        phase = np.load(self.path("p.npz"))["sta_020000000001_phase"]
        unwrapped = np.load(self.path("u.npz"))["sta_020000000001_phase"]
        np.testing.assert_allclose(phase, np.angle(csi), atol=2e-6)
        self.assertTrue(np.any(phase < -np.pi / 2) and np.any(phase > np.pi / 2))  # all four quadrants
        np.testing.assert_allclose(unwrapped, np.unwrap(np.angle(csi).astype(np.float64), axis=-1), atol=1e-4)

    def test_masking_by_the_tone_plan(self):
        capture, _ = self.channel(80, 3)
        full = np.load(self.export_npz(capture, "full.npz"))
        dropped = np.load(self.export_npz(capture, "drop.npz", "--drop", "null", "--zero", "pilot"))
        sc_full = full["sta_020000000001_subcarrier"]
        sc = dropped["sta_020000000001_subcarrier"]
        used = [n for n in range(-128, 129) if 2 <= abs(n) <= 122]
        self.assertEqual(sorted(sc.tolist()), used)
        pilots = np.isin(np.abs(sc), [11, 39, 75, 103])
        self.assertEqual(int(pilots.sum()), 8)
        csi = dropped["sta_020000000001_csi"]
        self.assertTrue(np.all(csi[..., pilots] == 0))
        kept = np.array([np.nonzero(sc_full == n)[0][0] for n in sc])
        np.testing.assert_array_equal(csi[..., ~pilots], full["sta_020000000001_csi"][..., kept][..., ~pilots])
        self.assertTrue(np.all(np.abs(csi[..., ~pilots]) > 0))  # every kept data tone carries signal

    def export_npz(self, capture, name, *options):
        self.export(capture, "-o", self.path(name), *options)
        return self.path(name)


class Live(ExportTest):
    def test_ctrl_c_on_a_live_stream_writes_what_was_read(self):
        """A capture piped in as it runs: Ctrl-C ends the export, which then
        writes every record read so far and exits with status 0."""
        capture, listing = self.synth("live.bin", "--records", "50", "--stations", "2", "--split-last")
        with open(capture, "rb") as f:
            data = f.read()
        out = self.path("live.npz")
        # The library's banner on standard error says the parser is up (and
        # Ctrl-C handled); from then on the program's reads are the capture's.
        p = subprocess.Popen([EXPORT, "-o", out, "--messages", "-"], stdin=subprocess.PIPE, stderr=subprocess.PIPE)
        while b"MODULE" not in p.stderr.readline():
            self.assertIsNone(p.poll(), "csi_export ended before reading")
        start = read_bytes(p.pid)
        p.stdin.write(data)
        p.stdin.flush()  # the pipe stays open, as with a running capture
        deadline = time.monotonic() + 20
        while read_bytes(p.pid) < start + len(data) and time.monotonic() < deadline:
            time.sleep(0.01)
        p.send_signal(signal.SIGINT)
        _, err = p.communicate(timeout=30)
        p.stdin.close()
        self.assertEqual(p.returncode, 0, err)
        self.assertIn(b"interrupted", err)
        self.assert_arrays(split_flat(dict(np.load(out))), expected_groups(capture, listing), "live")


def read_bytes(pid):
    """Bytes the process has read so far (its read calls, from /proc)."""
    with open(f"/proc/{pid}/io") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("rchar:"))


class Failures(ExportTest):
    def test_unwritable_output_leaves_nothing_under_the_final_name(self):
        capture, _ = self.synth("big.bin", "--records", "400", "--bw", "80")
        for name in ("out.npz", "out.h5", "out.mat", "out.csv", "npy/"):
            with self.subTest(name=name):
                target = self.path(name)
                # A file-size limit makes every write beyond 64 KiB fail (EFBIG).
                p = subprocess.run(["bash", "-c", 'trap "" XFSZ; ulimit -f 64; exec "$@"', "-", EXPORT, capture,
                                    "-o", target], capture_output=True, text=True)
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertIn("nothing written", p.stderr)
                left = [f for f in os.listdir(self.dir) if f.startswith("out")]
                self.assertEqual(left, [], f"{name}: {left}")
                # The folder this export made goes too (its files were written while reading).
                self.assertFalse(os.path.exists(target), name)

    def test_failed_rename_leaves_nothing_under_a_final_name(self):
        """A folder stands where one of the finished files should go: the
        export fails, and the files renamed before that one are removed."""
        capture, _ = self.synth("one.bin", "--records", "3")
        os.makedirs(self.path("npy/sta_020000000001_rx_time.npy"))
        p = self.export(capture, "-o", self.path("npy/"), check=False)
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertIn("cannot rename the finished output", p.stderr)
        self.assertEqual(os.listdir(self.path("npy")), ["sta_020000000001_rx_time.npy"])

    def test_failed_input_after_streamed_output_leaves_nothing(self):
        """The .npy files of a first input are written while it is read; a
        missing second input still ends with nothing under a final name, and
        a folder that existed before is kept, empty."""
        capture, _ = self.synth("big.bin", "--records", "400", "--bw", "80")
        os.mkdir(self.path("kept"))
        p = self.export(capture, self.path("missing.bin"), "-o", self.path("made/"), check=False)
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertIn("nothing written", p.stderr)
        self.assertFalse(os.path.exists(self.path("made")))
        p = self.export(capture, self.path("missing.bin"), "-o", self.path("kept"), check=False)
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertEqual(os.listdir(self.path("kept")), [])

    def test_missing_folder_and_missing_input(self):
        capture, _ = self.synth("one.bin", "--records", "3")
        for out in ("no/such/out.npz", "no/such/npy/"):
            p = self.export(capture, "-o", self.path(out), check=False)
            self.assertEqual(p.returncode, 1, out)
            self.assertIn("nothing written", p.stderr)
        p = self.export(capture, self.path("missing.bin"), "-o", self.path("x.npz"), check=False)
        self.assertEqual(p.returncode, 1)
        self.assertFalse(os.path.exists(self.path("x.npz")))

    def test_missing_formats_module(self):
        """HDF5 and MAT output need the module beside the program; without it
        the export fails plainly, and the other formats still work."""
        capture, _ = self.synth("one.bin", "--records", "3")
        alone = self.path("alone")
        os.mkdir(alone)
        shutil.copy(EXPORT, alone)
        program = os.path.join(alone, os.path.basename(EXPORT))
        for out in ("out.h5", "out.mat"):
            p = run(program, capture, "-o", self.path(out), check=False)
            self.assertEqual(p.returncode, 1, p.stderr)
            self.assertIn("cannot load the HDF5 and MAT writers", p.stderr)
            self.assertIn("nothing written", p.stderr)
            self.assertFalse(os.path.exists(self.path(out)))
        run(program, capture, "-o", self.path("out.npz"))
        self.assertEqual(np.load(self.path("out.npz"))["sta_020000000001_csi"].shape, (3, 1, 1, 64))

    def test_usage_errors(self):
        for args in (["-o", "x.unknown"], [], ["--zero", "edges", "-o", "x.npz"], ["--station", "02:00", "--info"],
                     ["-m", "7", "--info"], ["--format", "xls", "-o", "x"]):
            with self.subTest(args=args):
                p = self.export(*args, check=False, stdin=subprocess.DEVNULL, cwd=self.dir)
                self.assertEqual(p.returncode, 2, p.stderr)
                self.assertIn("Try '", p.stderr)


if __name__ == "__main__":
    EXPORT, SYNTH = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
