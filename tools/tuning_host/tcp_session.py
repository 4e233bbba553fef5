#!/usr/bin/env python3
"""Drives a tuning_host over loopback TCP: replays a scripted session and
compares every reply with the expected text, exports the settings, resets,
imports them back and checks that the database text is the same, peeks and
pokes a register, and runs a few concurrent clients whose replies must carry
only their own messages. Bounded in requests and time.

usage: tcp_session.py HOST_PROGRAM SESSION EXPECTED [TRANSCRIPT]"""
import json
import socket
import subprocess
import sys
import threading
import time

DEADLINE = time.monotonic() + 60


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.buffer = b""

    def ask(self, text):
        if time.monotonic() > DEADLINE:
            raise RuntimeError("session took too long")
        self.sock.sendall(text.encode() + b"\n")
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                raise RuntimeError("host closed the connection")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode()

    def close(self):
        self.sock.close()


def item(category, key, current=None):
    request = {"category": category, "key": key}
    if current is not None:
        request["value"] = {"current": current}
    return json.dumps(request, separators=(",", ":"))


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    program, session, expected = sys.argv[1:4]
    transcript = open(sys.argv[4], "w") if len(sys.argv) > 4 else None
    host = subprocess.Popen([program, "--port", "0", "--threads", "4", "--max-seconds", "60"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    failures = []
    try:
        port = int(host.stdout.readline().strip().rsplit(":", 1)[1])
        client = Client(port)

        def exchange(request, want=None):
            reply = client.ask(request)
            if transcript:
                transcript.write("> " + request[:200] + "\n< " + reply[:200] + "\n")
            if want is not None and reply != want:
                failures.append(f"request {request[:80]}\n  want {want[:200]}\n  got  {reply[:200]}")
            return reply

        requests = [line.rstrip("\n") for line in open(session) if line.strip()]
        replies = [line.rstrip("\n") for line in open(expected)]
        for request, want in zip(requests, replies):
            exchange(request, want)

        # export, reset, import: the database comes back to the same text
        exchange(item("IPT", "isStream", True))
        exchange(item("AE_3", "setPoint", 42.25))
        exchange(item("GC", "curve", [0, 100, 200]))
        exported = json.loads(exchange(item("ST", "setting")))["value"]["current"]
        exchange(item("ST", "isReset", True), '{"category":"ST","key":"isReset"}')
        exchange(item("AE_3", "setPoint"), '{"category":"AE_3","key":"setPoint","value":{"current":50.0}}')
        exchange(item("ST", "setting", exported), '{"category":"ST","key":"setting"}')
        again = json.loads(exchange(item("ST", "setting")))["value"]["current"]
        if again != exported:
            failures.append("export after import differs from the first export")
        exchange(item("AE_3", "setPoint"), '{"category":"AE_3","key":"setPoint","value":{"current":42.25}}')

        # register poke then peek
        exchange("[" + ",".join([item("RGT", "address", "0x100"), item("RGT", "type", 32),
                                 item("RGT", "value", "C0FFEE")]) + "]")
        exchange(item("RGT", "value"), '{"category":"RGT","key":"value","value":{"current":"00C0FFEE"}}')

        # a last request without its newline is answered when the client ends its side
        last = socket.create_connection(("127.0.0.1", port), timeout=20)
        last.sendall(item("AE_3", "setPoint").encode())
        last.shutdown(socket.SHUT_WR)
        answered = b""
        while chunk := last.recv(1 << 16):
            answered += chunk
        last.close()
        want = b'{"category":"AE_3","key":"setPoint","value":{"current":42.25}}\n'
        if answered != want:
            failures.append(f"request without newline\n  want {want!r}\n  got  {answered!r}")

        # concurrent clients: each reply carries only its own client's messages
        def worker(n):
            other = Client(port)
            try:
                for round_ in range(50):
                    key = f"c{n}r{round_}"
                    want = (f'{{"category":"TL","key":"{key}","value":null,'
                            f'"message":["Shell: TL/{key} is never registered"]}}')
                    reply = other.ask(item("TL", key))
                    if reply != want:
                        failures.append(f"client {n}: {reply}")
            finally:
                other.close()

        threads = [threading.Thread(target=worker, args=(n,)) for n in range(3)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        client.close()
    finally:
        host.terminate()
        host.wait(timeout=10)
        if transcript:
            transcript.close()
    for failure in failures:
        print("FAIL", failure)
    print(f"tcp session: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
