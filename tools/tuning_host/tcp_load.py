#!/usr/bin/env python3
"""Loopback load on tuning_host: idle, dripping, never-reading, slow-reading,
flooding and oversized clients next to a few normal ones. The normal clients
must get every reply right within LATENCY_BOUND seconds; the hostile ones must
get their error line or be let go; a host told --max-seconds must stop on
time with clients still attached. Bounded: at most about 40 s in all.

usage: tcp_load.py HOST_PROGRAM [--sanitized]"""
import json
import socket
import statistics
import subprocess
import sys
import threading
import time

# seconds, for one small request of a normal client under load; sanitizer
# builds (--sanitized) run the shell several times slower
LATENCY_BOUND = 2.0
SANITIZED_LATENCY_BOUND = 8.0
IDLE = 2
SEND = 2
READ = '{"category":"AE_3","key":"setPoint"}'
READ_REPLY = '{"category":"AE_3","key":"setPoint","value":{"current":50.0}}'
BIG = '{"category":"ST","key":"setting"}'  # about 140 KB of reply
TCP_CLOSE = 7  # tcpi_state of a connection that was reset
IDLE_LINE = ('{"error":9,"text":"Timeout","reason":"no whole request within %d s; '
             'the connection is closed"}' % IDLE)

failures = []
lock = threading.Lock()


def fail(text):
    with lock:
        failures.append(text)


def start_host(*extra):
    host = subprocess.Popen([sys.argv[1], "--port", "0", *extra],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    port = int(host.stdout.readline().strip().rsplit(":", 1)[1])
    return host, port


def connect(port):
    return socket.create_connection(("127.0.0.1", port), timeout=15)


def read_lines(sock, count, pace=None, chunk=1 << 16):
    """Reads up to count lines; stops early at the end of the stream."""
    data = b""
    lines = []
    while len(lines) < count:
        try:
            got = sock.recv(chunk)
        except (ConnectionResetError, socket.timeout):
            break
        if not got:
            break
        data += got
        *done, data = data.split(b"\n")
        lines += [line.decode() for line in done]
        if pace:
            time.sleep(pace)
    return lines


def idle_client(port):
    sock = connect(port)
    started = time.monotonic()
    lines = read_lines(sock, 2)
    waited = time.monotonic() - started
    if lines != [IDLE_LINE] or not IDLE - 0.5 <= waited <= IDLE + 8:
        fail(f"idle client: {lines!r} after {waited:.1f} s")
    sock.close()


def dripping_client(port):
    """Sends a request one byte at a time, too slowly to finish it."""
    sock = connect(port)
    try:
        for byte in READ.encode():
            sock.sendall(bytes([byte]))
            time.sleep(0.25)
    except (BrokenPipeError, ConnectionResetError):
        pass
    lines = read_lines(sock, 2)
    if lines[:1] != [IDLE_LINE]:
        fail(f"dripping client: {lines!r}")
    sock.close()


def reset_by_host(sock, within):
    """True when the connection is reset within the given seconds; looks at
    the socket's TCP state, so nothing is read."""
    end = time.monotonic() + within
    while time.monotonic() < end:
        if sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)[0] == TCP_CLOSE:
            return True
        time.sleep(0.1)
    return False


def never_reading_client(port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
    sock.settimeout(3)
    sock.connect(("127.0.0.1", port))
    try:
        for _ in range(200):
            sock.sendall((BIG + "\n").encode())
    except (socket.timeout, BrokenPipeError, ConnectionResetError):
        pass
    if not reset_by_host(sock, 25):
        fail("never-reading client: the host kept its connection")
    sock.close()


def slow_reader(port):
    sock = connect(port)
    sock.sendall((BIG + "\n") .encode() * 5)
    lines = read_lines(sock, 5, pace=0.01, chunk=8192)
    if len(lines) != 5 or any(not line.startswith('{"category":"ST","key":"setting","value"') for line in lines):
        fail(f"slow reader: {len(lines)} replies, first {lines[:1]!r:.120}")
    sock.close()


def flooding_client(port):
    sock = connect(port)
    count = 300
    sender = threading.Thread(target=lambda: sock.sendall((READ + "\n").encode() * count))
    sender.start()
    lines = read_lines(sock, count)
    sender.join()
    if lines != [READ_REPLY] * count:
        fail(f"flooding client: {len(lines)} replies, {sum(l != READ_REPLY for l in lines)} wrong")
    sock.close()


def oversized_client(port):
    sock = connect(port)
    sock.sendall(("[" + ",".join([BIG] * 4000) + "]\n" + READ + "\n").encode())
    lines = read_lines(sock, 2)
    want = ['{"error":14,"text":"Overflow","reason":"a request holds at most 64 items; nothing was done"}',
            READ_REPLY]
    if lines != want:
        fail(f"oversized request: {lines!r:.300}")
    sock.close()


def long_line_client(port):
    sock = connect(port)
    try:
        sock.sendall(b"x" * ((1 << 20) + 10))
    except (BrokenPipeError, ConnectionResetError):
        pass
    lines = read_lines(sock, 2)
    want = ['{"error":14,"text":"Overflow","reason":"a request line holds at most 1048576 bytes; '
            'the connection is closed"}']
    if lines != want:
        fail(f"long line: {lines!r:.300}")
    sock.close()


def normal_client(port, latencies, rounds):
    sock = connect(port)
    buffer = b""
    for _ in range(rounds):
        started = time.monotonic()
        sock.sendall((READ + "\n").encode())
        while b"\n" not in buffer:
            got = sock.recv(1 << 16)
            if not got:
                fail("normal client: connection closed")
                return
            buffer += got
        line, buffer = buffer.split(b"\n", 1)
        latencies.append(time.monotonic() - started)
        if line.decode() != READ_REPLY:
            fail(f"normal client: {line[:200]!r}")
        time.sleep(0.05)
    sock.close()


def crowd():
    host, port = start_host("--threads", "2", "--max-clients", "40", "--idle-seconds", str(IDLE),
                            "--send-seconds", str(SEND), "--max-seconds", "30")
    latencies = []
    hostile = ([idle_client] * 6 + [dripping_client] * 2 + [never_reading_client] * 2 + [slow_reader] * 2 +
               [flooding_client] * 2 + [oversized_client, long_line_client])
    threads = [threading.Thread(target=client, args=(port,)) for client in hostile]
    for thread in threads:
        thread.start()
    time.sleep(0.3)
    normal = [threading.Thread(target=normal_client, args=(port, latencies, 60)) for _ in range(3)]
    for thread in normal:
        thread.start()
    for thread in threads + normal:
        thread.join(timeout=30)
        if thread.is_alive():
            fail("a client did not finish within 30 s")
    host.terminate()
    host.wait(timeout=10)
    if len(latencies) != 180:
        fail(f"normal clients got {len(latencies)} of 180 replies")
    if latencies:
        print(f"normal clients: {len(latencies)} replies, latency median {statistics.median(latencies) * 1000:.1f} ms,"
              f" max {max(latencies) * 1000:.1f} ms (bound {LATENCY_BOUND * 1000:.0f} ms)")
        if max(latencies) > LATENCY_BOUND:
            fail(f"a normal client waited {max(latencies):.2f} s")


def full_house_and_deadline():
    """More clients than --max-clients are refused at once, and --max-seconds
    ends the host although idle and never-reading clients stay attached
    (within 10 s, host start-up included)."""
    started = time.monotonic()
    host, port = start_host("--threads", "1", "--max-clients", "3", "--idle-seconds", "60",
                            "--send-seconds", "60", "--max-seconds", "4")
    held = [connect(port) for _ in range(2)]
    flooder = connect(port)
    flooder.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    flooder.settimeout(1)
    try:
        for _ in range(100):
            flooder.sendall((BIG + "\n").encode())
    except (socket.timeout, BrokenPipeError, ConnectionResetError):
        pass
    extra = connect(port)
    refused = read_lines(extra, 2)
    if refused != ['{"error":7,"text":"Busy","reason":"3 clients are connected; try again later"}']:
        fail(f"client beyond --max-clients: {refused!r}")
    try:
        out, _ = host.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        host.kill()
        host.wait()
        fail("--max-seconds 4: the host was still running 10 s later")
        return
    took = time.monotonic() - started
    if took > 10 or not out.startswith("served ") or host.returncode != 0:
        fail(f"--max-seconds 4: stopped after {took:.1f} s with status {host.returncode} saying {out!r}")
    for sock in held + [flooder, extra]:
        sock.close()


def main():
    global LATENCY_BOUND
    if len(sys.argv) not in (2, 3) or sys.argv[2:] not in ([], ["--sanitized"]):
        print(__doc__, file=sys.stderr)
        return 2
    if sys.argv[2:] == ["--sanitized"]:
        LATENCY_BOUND = SANITIZED_LATENCY_BOUND
    crowd()
    full_house_and_deadline()
    for failure in failures:
        print("FAIL", failure)
    print(f"tcp load: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
