#!/usr/bin/env python3
"""A network's pace on loopback: forwards 127.0.0.1:<port> to 127.0.0.1:<upstream> and holds every piece
of an answer <delay> ms after it came from the upstream, in order, so that each answer on a kept-alive
connection arrives that much later, as over a link with that round trip. Requests pass at once.

    bench/delayproxy.py <port> <upstream-port> <delay-ms>

Prints "ready" once it listens; runs until SIGTERM.
"""

import asyncio
import signal
import sys


async def forward_requests(reader, writer):
    try:
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
    finally:
        writer.close()


async def hold_answers(reader, writer, delay):
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def deliver():
        while (item := await queue.get()) is not None:
            due, data = item
            await asyncio.sleep(max(0.0, due - loop.time()))
            writer.write(data)
            await writer.drain()
        writer.close()

    delivery = asyncio.create_task(deliver())
    try:
        while data := await reader.read(65536):
            queue.put_nowait((loop.time() + delay, data))
    finally:
        queue.put_nowait(None)
        await delivery


async def serve(port, upstream, delay):
    async def on_client(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", upstream)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(forward_requests(client_reader, server_writer),
                             hold_answers(server_reader, client_writer, delay), return_exceptions=True)

    server = await asyncio.start_server(on_client, "127.0.0.1", port, reuse_address=True)
    stop = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set)
    print("ready", flush=True)
    async with server:
        await stop.wait()


def main(argv):
    port, upstream, delay_ms = int(argv[1]), int(argv[2]), float(argv[3])
    asyncio.run(serve(port, upstream, delay_ms / 1000))


if __name__ == "__main__":
    main(sys.argv)
