#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 that counts the bytes it carries each way.

Usage: sync_relay.py UPSTREAM_PORT COUNTS_FILE. Prints its own port on the first line of its output,
then forwards every connection to 127.0.0.1:UPSTREAM_PORT. COUNTS_FILE always holds "UP DOWN": the
bytes sent towards the upstream server and the bytes it sent back, over every connection so far.
"""
import asyncio
import os
import sys

upstream_port, counts_file = int(sys.argv[1]), sys.argv[2]
counts = {"up": 0, "down": 0}


def write_counts():
    tmp = counts_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(f"{counts['up']} {counts['down']}\n")
    os.replace(tmp, counts_file)


async def pipe(reader, writer, direction):
    try:
        while data := await reader.read(65536):
            counts[direction] += len(data)
            writer.write(data)
            await writer.drain()
    except ConnectionError:
        pass
    finally:
        write_counts()
        writer.close()


async def serve(client_reader, client_writer):
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", upstream_port)
    except OSError:
        client_writer.close()
        return
    await asyncio.gather(pipe(client_reader, server_writer, "up"), pipe(server_reader, client_writer, "down"))


async def main():
    write_counts()
    server = await asyncio.start_server(serve, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


asyncio.run(main())
