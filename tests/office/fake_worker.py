"""A scriptable Office worker for the client's tests: standard library only, run as a
program (the tests put a `#!` line naming their interpreter in front of this text).

It reads its plan, a JSON list of steps, from the file named by FAKE_WORKER_PLAN and logs
one JSON line per event to the file named by FAKE_WORKER_LOG: its start, every frame it
reads (type, request id, payload) and the process id of any pipe holder it spawns. When the
plan is done it reads and logs frames until its input ends, then exits with status 0.

Steps ("op" and its members):
- "handshake": read a frame, answer READY with its request id;
- "read": read one frame; "read_until" with "type": read frames up to one of that type;
- "reply": write a frame: "type", "payload" (default {"required": {}}), "id" ("same": the
  last frame read, the default; "other": a fresh one), "major" (1), "magic" ("VEM1"),
  "length_delta" (added to the announced length), "payload_hex" (raw payload bytes),
  "chunks" (write the frame in pieces of this size, pausing "pause" seconds between them),
  "stop_after" (write only this many bytes of the frame, then close stdout);
- "flood": write the frame of "type" and "payload" (as "reply" does) without end, in
  batches of "batch" frames (default 256), until the client stops the fake;
- "raw": write the bytes of "hex"; "close_stdout";
- "sleep": "seconds"; "stderr": write "text" "repeat" times;
- "exit": write "stderr" to stderr, exit with "code";
- "hold_pipes": start a child that keeps stdout and stderr open for "seconds", log its id;
- "ignore_term": ignore the termination signal from now on (otherwise it logs the frames
  still waiting in its input, then exits).
Run with an argument, it takes that argument as its plan (the one-shot command's form).
"""

import json
import os
import select
import signal
import struct
import subprocess
import sys
import time
import uuid

HEADER = struct.Struct(">4sHHHH16sI")
STDIN = open(0, "rb", buffering=0, closefd=False)
STDOUT = open(1, "wb", buffering=0, closefd=False)


def log(event):
    with open(os.environ["FAKE_WORKER_LOG"], "a", encoding="utf-8") as handle:
        handle.write(json.dumps({"pid": os.getpid(), **event}) + "\n")


# What has been read of the input and not yet taken as frames: a termination in the
# middle of a frame loses nothing of it.
BUFFER = bytearray()


def fill(length, wait=None):
    while len(BUFFER) < length:
        # A termination may interrupt the wait, never the read: between a read's return and
        # its bytes reaching the buffer it would lose what the client had sent.
        if not select.select([STDIN], [], [], wait)[0]:
            return False
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
        try:
            chunk = STDIN.read(65536)
            if chunk:
                BUFFER.extend(chunk)
        finally:
            signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGTERM})
        if not chunk:
            return False
    return True


def read_frame(wait=None):
    if not fill(HEADER.size, wait):
        return None
    _magic, _major, _minor, kind, _flags, request_id, length = HEADER.unpack(
        bytes(BUFFER[: HEADER.size])
    )
    if not fill(HEADER.size + length, wait):
        return None
    # A frame taken from the buffer is logged before a termination can interrupt.
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
    try:
        payload = bytes(BUFFER[HEADER.size : HEADER.size + length])
        del BUFFER[: HEADER.size + length]
        frame = {"type": kind, "id": request_id.hex(), "payload": json.loads(payload)}
        log({"frame": frame})
    finally:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGTERM})
    return frame


def encode(step, request_id):
    if "payload_hex" in step:
        payload = bytes.fromhex(step["payload_hex"])
    else:
        payload = json.dumps(step.get("payload", {"required": {}})).encode("utf-8")
    header = HEADER.pack(
        step.get("magic", "VEM1").encode("ascii"),
        step.get("major", 1),
        0,
        step["type"],
        1,
        request_id,
        len(payload) + step.get("length_delta", 0),
    )
    return header + payload


def write(data):
    view = memoryview(data)
    while view:
        view = view[STDOUT.write(view) :]


class Terminated(Exception):
    """The client asked the fake to terminate."""


def on_terminate(_signum, _frame):
    raise Terminated


def drain_and_log():
    # Whatever the client had sent before it stopped the fake is logged too, so that a test
    # can tell which frames went out.
    os.set_blocking(0, False)
    try:
        while read_frame(0) is not None:
            pass
    except (OSError, ValueError):
        pass


def main():
    signal.signal(signal.SIGTERM, on_terminate)
    try:
        return run()
    except Terminated:
        drain_and_log()
        return 0


def run():
    if len(sys.argv) > 1:
        # A one-shot command: the plan is the first argument.
        plan = json.loads(sys.argv[1])
    else:
        with open(os.environ["FAKE_WORKER_PLAN"], encoding="utf-8") as handle:
            plan = json.load(handle)
    log({"event": "start"})
    last_id = bytes(16)
    for step in plan:
        op = step["op"]
        if op == "handshake":
            frame = read_frame()
            if frame is None:
                return 0
            last_id = bytes.fromhex(frame["id"])
            write(encode({"type": 2, "payload": {"required": {}, "optional": {}}}, last_id))
        elif op == "read":
            frame = read_frame()
            if frame is None:
                return 0
            last_id = bytes.fromhex(frame["id"])
        elif op == "read_until":
            while True:
                frame = read_frame()
                if frame is None:
                    return 0
                last_id = bytes.fromhex(frame["id"])
                if frame["type"] == step["type"]:
                    break
        elif op == "reply":
            request_id = uuid.uuid4().bytes if step.get("id") == "other" else last_id
            data = encode(step, request_id)
            if "stop_after" in step:
                write(data[: step["stop_after"]])
                STDOUT.close()
                os.close(1)
            elif "chunks" in step:
                size = step["chunks"]
                for start in range(0, len(data), size):
                    write(data[start : start + size])
                    time.sleep(step.get("pause", 0))
            else:
                write(data)
        elif op == "flood":
            batch = encode(step, last_id) * step.get("batch", 256)
            while True:
                write(batch)
        elif op == "raw":
            write(bytes.fromhex(step["hex"]))
        elif op == "close_stdout":
            os.close(1)
        elif op == "sleep":
            time.sleep(step["seconds"])
        elif op == "stderr":
            sys.stderr.write(step["text"] * step.get("repeat", 1))
            sys.stderr.flush()
        elif op == "exit":
            sys.stderr.write(step.get("stderr", ""))
            sys.stderr.flush()
            os._exit(step["code"])
        elif op == "hold_pipes":
            holder = subprocess.Popen(
                [sys.executable, "-c", f"import time; time.sleep({step['seconds']})"],
                stdin=subprocess.DEVNULL,
            )
            log({"event": "holder", "holder": holder.pid})
        elif op == "ignore_term":
            signal.signal(signal.SIGTERM, signal.SIG_IGN)
    while read_frame() is not None:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
