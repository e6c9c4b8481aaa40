#!/usr/bin/env python3
"""A step scan through the panel's remote endpoint: move a step, wait for its end, read the
position, repeat. Standard library only.

Start the panel with its remote endpoint first, for example with the virtual controller:

    QT740_COM1=sim qt740control --remote

then run:

    python3 step_scan.py --steps 5 --amount 250
"""

import argparse
import json
import os
import socket
import sys


def default_address(name="qt740control"):
    """The panel's endpoint for a name, as the panel computes it (see docs/remote.md)."""
    if "/" in name:
        return name
    runtime = os.environ.get("XDG_RUNTIME_DIR")
    if runtime and os.path.isdir(runtime):
        return os.path.join(runtime, name + ".socket")
    tmp = os.environ.get("TMPDIR") or "/tmp"
    return os.path.join(tmp, "%s-%d.socket" % (name, os.geteuid()))


class Panel:
    """One connection to the panel: one request a line, the reply with the same id."""

    def __init__(self, address):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(address)
        self.reader = self.sock.makefile("r", encoding="utf-8", newline="\n")
        self.next_id = 0
        hello = self._line()
        if hello.get("event") != "hello" or hello.get("protocol") != 1:
            raise RuntimeError("not a panel of protocol 1: %r" % hello)

    def _line(self):
        line = self.reader.readline()
        if not line:
            raise RuntimeError("the panel closed the connection")
        return json.loads(line)

    def request(self, op, **arguments):
        self.next_id += 1
        message = dict(arguments, op=op, id=self.next_id)
        self.sock.sendall((json.dumps(message) + "\n").encode("utf-8"))
        while True:
            reply = self._line()
            if "event" in reply:
                if reply["event"] == "operator-stop":
                    raise RuntimeError("the operator stopped the script")
                continue
            if reply.get("id") == self.next_id:
                if not reply.get("ok"):
                    raise RuntimeError("%s: %s (%s)" % (op, reply.get("message"), reply.get("error")))
                return reply


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--address", default=default_address())
    parser.add_argument("--axis", default="X")
    parser.add_argument("--steps", type=int, default=5)
    parser.add_argument("--amount", type=int, default=100)
    parser.add_argument("--direction", choices=["plus", "minus"], default="plus")
    args = parser.parse_args()

    panel = Panel(args.address)
    identity = panel.request("identity")
    print("controller: %s, %d axes" % (identity["identity"], identity["axes"]))
    panel.request("axis", axis=args.axis)
    panel.request("style", style="step")
    panel.request("set", entry="step", value=str(args.amount))
    for step in range(1, args.steps + 1):
        panel.request("click", button=args.direction)
        done = panel.request("wait", timeout_ms=60000)
        print("step %d: position %s, status %s" % (step, done["position"], done["status"]))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (OSError, RuntimeError) as error:
        print("step_scan: %s" % error, file=sys.stderr)
        sys.exit(1)
