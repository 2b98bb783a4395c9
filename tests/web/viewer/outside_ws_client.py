#!/usr/bin/python3
"""A WebSocket client that none of us wrote (Debian's python3-websockets),
driven through one scenario against our server. Prints one line per event:

  MSG t|b <hex>    a message received (text or binary, bytes in hex)
  READY            the start of the scenario is done; the test may publish
  PONG             the server answered our ping
  CLOSED <code>    the closing handshake finished with this code
  ERROR <text>     something went wrong (the test fails on it)

Usage: outside_ws_client.py stream <port> <pin> | relay <port> <room>
                            | listen <port> <room>
"""

import asyncio
import sys

import websockets


def show(message):
    if isinstance(message, str):
        print("MSG t " + message.encode("utf-8").hex(), flush=True)
    else:
        print("MSG b " + message.hex(), flush=True)


async def stream(port, pin):
    url = f"ws://127.0.0.1:{port}/ws/stream?pin={pin}"
    async with websockets.connect(url, max_size=None) as ws:
        # The cursor shape, then the start permissions.
        for _ in range(2):
            show(await ws.recv())
        print("READY", flush=True)
        # The test publishes a keyframe, a sound packet and a rumble.
        for _ in range(3):
            show(await ws.recv())
        pong = await ws.ping(b"outside")
        await asyncio.wait_for(pong, 10)
        print("PONG", flush=True)
        # An echo request in two fragments comes back whole.
        await ws.send(iter([b"\x07\x01", b"\x02\x03"]))
        show(await ws.recv())
        await ws.close()
        print(f"CLOSED {ws.close_code}", flush=True)


async def relay(port, room):
    url = f"ws://127.0.0.1:{port}/ws/relay/{room}"
    async with websockets.connect(url, max_size=None) as ws:
        print("READY", flush=True)
        show(await ws.recv())
        pong = await ws.ping(b"outside")
        await asyncio.wait_for(pong, 10)
        print("PONG", flush=True)
        # A text message in three fragments reaches the others as one binary one.
        await ws.send(iter(["fr", "agm", "ented"]))
        await ws.send(b"\x00\x01\x02")
        await ws.close()
        print(f"CLOSED {ws.close_code}", flush=True)


async def listen(port, room):
    # A member that only listens: it sends no message, and its library
    # answers the server's pings on its own.
    url = f"ws://127.0.0.1:{port}/ws/relay/{room}"
    async with websockets.connect(url, max_size=None, ping_interval=None) as ws:
        print("READY", flush=True)
        show(await ws.recv())
        await ws.close()
        print(f"CLOSED {ws.close_code}", flush=True)


def main():
    mode, port, arg = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    scenarios = {"stream": stream, "relay": relay, "listen": listen}
    scenario = scenarios[mode](port, arg)
    try:
        asyncio.run(asyncio.wait_for(scenario, 60))
    except Exception as e:  # the test reads the line and fails
        print(f"ERROR {type(e).__name__}: {e}", flush=True)
        sys.exit(1)


if __name__ == "__main__":
    main()
